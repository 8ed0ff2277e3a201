#include "Artwork.h"

#include <QBitmap>
#include <QCursor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QResource>

#include <array>
#include <cstring>

namespace {

// A picture as yammerly_iconrender wrote it: width and height, then premultiplied ARGB32 rows.
// The resources are stored uncompressed, so the image reads its pixels where the program is
// mapped: no copy on the heap, and no decompressor run or kept in memory; a picture on a page not
// yet shown costs nothing until it is painted. Null if the bytes are not a picture. Opaque
// pictures are taken as RGB32 (the same bits), so their pixmaps carry no alpha channel.
QImage picture(const QString& name, QImage::Format format = QImage::Format_ARGB32_Premultiplied)
{
    const QResource resource(QStringLiteral(":/pictures/") + name + QStringLiteral(".pixels"));
    // Only a resource compressed after all is decompressed, into bytes the image then copies.
    QByteArray decompressed;
    const char* bytes = reinterpret_cast<const char*>(resource.data());
    qsizetype length = qsizetype(resource.size());
    if (resource.compressionAlgorithm() != QResource::NoCompression) {
        decompressed = resource.uncompressedData();
        bytes = decompressed.constData();
        length = decompressed.size();
    }
    quint32 size[2] = {0, 0};
    if (!bytes || length < qsizetype(sizeof size))
        return {};
    std::memcpy(size, bytes, sizeof size);
    const qsizetype rowBytes = qsizetype(size[0]) * 4;
    if (size[0] == 0 || length != qsizetype(sizeof size) + rowBytes * size[1])
        return {};
    const QImage image(reinterpret_cast<const uchar*>(bytes + sizeof size), static_cast<int>(size[0]),
                       static_cast<int>(size[1]), rowBytes, format);
    return decompressed.isNull() ? image : image.copy();
}

QPixmap pixmap(const QString& name, QImage::Format format = QImage::Format_ARGB32_Premultiplied)
{
    return QPixmap::fromImage(picture(name, format));
}

QPixmap opaquePixmap(const QString& name)
{
    return pixmap(name, QImage::Format_RGB32);
}

// The pointing hand: X is black, . is white, a space lets the screen show through.
constexpr std::array<const char*, 20> handRows{
    "     XX",           "    X..X",          "    X..X",          "    X..X",          "    X..X",
    "    X..XXX",        "    X..X..XXX",     "    X..X..X..XXX",  "    X..X..X..X..X", " XX X..X..X..X..X",
    "X..XX...........X", "X...X...........X", " X..............X", "  X.............X", "  X.............X",
    "   X...........X",  "   X...........X",  "    X.........X",   "    X.........X",   "    XXXXXXXXXXX",
};

} // namespace

namespace Artwork {

QImage iconImage(int size)
{
    return picture(QStringLiteral("icon-") + QString::number(size));
}

QIcon windowIcon()
{
    // Up to 64 pixels: what window managers and task bars draw. The menu and larger views take
    // the icon theme's sizes, installed with the desktop entry.
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64})
        icon.addPixmap(pixmap(QStringLiteral("icon-") + QString::number(size)));
    return icon;
}

QPixmap minimizeGlyph()
{
    return opaquePixmap(QStringLiteral("minimize"));
}

QPixmap exitGlyph()
{
    return opaquePixmap(QStringLiteral("exit"));
}

QCursor linkCursor()
{
    // One bit a pixel, least significant bit first: the bitmap says black, the mask says drawn.
    constexpr int side = 32, rowBytes = side / 8;
    std::array<uchar, side * rowBytes> bits{};
    std::array<uchar, side * rowBytes> mask{};
    for (std::size_t y = 0; y < handRows.size(); ++y) {
        const char* row = handRows[y];
        for (std::size_t x = 0; x < std::strlen(row); ++x) {
            const uchar bit = uchar(1u << (x % 8));
            const std::size_t at = y * rowBytes + x / 8;
            if (row[x] != ' ')
                mask[at] |= bit;
            if (row[x] == 'X')
                bits[at] |= bit;
        }
    }
    const QBitmap bitmap = QBitmap::fromData(QSize(side, side), bits.data());
    const QBitmap maskBitmap = QBitmap::fromData(QSize(side, side), mask.data());
    return QCursor(bitmap, maskBitmap, 6, 0);
}

QPixmap welcomePicture()
{
    return opaquePixmap(QStringLiteral("welcome"));
}

QPixmap pictureLink()
{
    return pixmap(QStringLiteral("picture-link"));
}

} // namespace Artwork
