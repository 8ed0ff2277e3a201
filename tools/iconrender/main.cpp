// Paints the program's pictures at build time:
//   yammerly_iconrender FOLDER NAME SIZE...
//     the icon for the hicolor icon theme: FOLDER/SIZExSIZE/apps/NAME.png for each SIZE;
//   yammerly_iconrender --pictures FOLDER PICTURE...
//     the window's pictures, FOLDER/PICTURE.pixels each: welcome, picture-link, minimize, exit, or
//     icon-SIZE for the mark at SIZE pixels. A .pixels file is the picture's width and height (two
//     32-bit integers) and its rows of premultiplied ARGB32 pixels, unpadded, in this machine's byte
//     order: the window takes them as an image's pixels as they are, where decoding a PNG file took
//     a millisecond or two.

#include "Painting.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QSaveFile>

#include <cstdio>
#include <optional>

namespace {

std::optional<int> iconSize(const QString& text)
{
    bool ok = false;
    const int size = text.toInt(&ok);
    if (!ok || size < 1 || size > 1024)
        return std::nullopt;
    return size;
}

QImage picture(const QString& name)
{
    if (name == QLatin1StringView("welcome"))
        return Painting::welcomePicture();
    if (name == QLatin1StringView("picture-link"))
        return Painting::pictureLink();
    if (name == QLatin1StringView("minimize"))
        return Painting::minimizeGlyph();
    if (name == QLatin1StringView("exit"))
        return Painting::exitGlyph();
    if (name.startsWith(QLatin1StringView("icon-"))) {
        if (const std::optional<int> size = iconSize(name.mid(5)))
            return Painting::iconImage(*size);
    }
    return {};
}

bool writePixels(const QImage& picture, const QString& path)
{
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const quint32 size[2] = {quint32(image.width()), quint32(image.height())};
    QSaveFile file(path);
    bool ok =
        file.open(QIODevice::WriteOnly) && file.write(reinterpret_cast<const char*>(size), sizeof size) == sizeof size;
    for (int y = 0; ok && y < image.height(); ++y) {
        const qint64 rowBytes = qint64(image.width()) * 4;
        ok = file.write(reinterpret_cast<const char*>(image.constScanLine(y)), rowBytes) == rowBytes;
    }
    if (ok && file.commit())
        return true;
    std::fprintf(stderr, "yammerly_iconrender: cannot write %s: %s\n", qPrintable(path),
                 qPrintable(file.errorString()));
    return false;
}

bool writePng(const QImage& image, const QString& dir, const QString& path)
{
    QImageWriter writer(path, "png");
    if (QDir().mkpath(dir) && writer.write(image))
        return true;
    std::fprintf(stderr, "yammerly_iconrender: cannot write %s: %s\n", qPrintable(path),
                 qPrintable(writer.errorString()));
    return false;
}

int usage(const char* program)
{
    std::fprintf(stderr, "usage: %s FOLDER NAME SIZE...\n       %s --pictures FOLDER PICTURE...\n", program, program);
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    const char* program = argc > 0 ? argv[0] : "yammerly_iconrender";
    if (argc < 4)
        return usage(program);
    // Text needs Qt's font database and so an application; nothing is ever shown.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();

    int failures = 0;
    if (args.at(1) == QLatin1StringView("--pictures")) {
        const QString folder = args.at(2);
        for (const QString& name : args.mid(3)) {
            const QImage image = picture(name);
            if (image.isNull()) {
                std::fprintf(stderr, "yammerly_iconrender: no such picture: %s\n", qPrintable(name));
                return 2;
            }
            failures += !QDir().mkpath(folder) || !writePixels(image, QStringLiteral("%1/%2.pixels").arg(folder, name));
        }
        return failures == 0 ? 0 : 1;
    }

    const QString folder = args.at(1);
    const QString name = args.at(2);
    for (const QString& text : args.mid(3)) {
        const std::optional<int> size = iconSize(text);
        if (!size) {
            std::fprintf(stderr, "yammerly_iconrender: not an icon size: %s\n", qPrintable(text));
            return 2;
        }
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(folder, QString::number(*size));
        failures += !writePng(Painting::iconImage(*size), dir, QStringLiteral("%1/%2.png").arg(dir, name));
    }
    return failures == 0 ? 0 : 1;
}
