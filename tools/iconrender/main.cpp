// Writes the program's icon as PNG files for the hicolor icon theme:
//   yammerly_iconrender FOLDER NAME SIZE...
// makes FOLDER/SIZExSIZE/apps/NAME.png for each SIZE.

#include "Artwork.h"

#include <QDir>
#include <QImage>
#include <QImageWriter>

#include <cstdio>

int main(int argc, char* argv[])
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s FOLDER NAME SIZE...\n", argc > 0 ? argv[0] : "yammerly_iconrender");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    int failures = 0;
    for (int i = 3; i < argc; ++i) {
        bool ok = false;
        const int size = QByteArray(argv[i]).toInt(&ok);
        if (!ok || size < 1 || size > 1024) {
            std::fprintf(stderr, "yammerly_iconrender: not an icon size: %s\n", argv[i]);
            return 2;
        }
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(folder, QString::number(size));
        const QString path = QStringLiteral("%1/%2.png").arg(dir, name);
        QImageWriter writer(path, "png");
        // Painting into an image needs no application object and no display.
        if (!QDir().mkpath(dir) || !writer.write(Artwork::iconImage(size))) {
            std::fprintf(stderr, "yammerly_iconrender: cannot write %s: %s\n", qPrintable(path),
                         qPrintable(writer.errorString()));
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
