#pragma once

class QCursor;
class QIcon;
class QImage;
class QPixmap;

// The program's pictures. All but the pointer are painted at build time by yammerly_iconrender
// (tools/iconrender) and kept in the resources as plain pixels, which take microseconds to load
// (painting them took milliseconds, decoding them as PNG files one or two). The scalable form of
// the window icon, for the desktop's icon theme, is art/yammerly.svg, drawn to the same design.
namespace Artwork {

// The chat-bubble mark for the window, at 16, 24, 32, 48 and 64 pixels.
QIcon windowIcon();
// The mark at one of the icon theme's sizes (16, 24, 32, 48, 64, 128, 256), square, on a
// transparent background; a null image at any other size.
QImage iconImage(int size);

// 19 x 19 glyphs, light on black, for the minimize and exit pictures.
QPixmap minimizeGlyph();
QPixmap exitGlyph();

// The pointer of the link labels: a monochrome 32 x 32 pointing hand, hot spot at the fingertip (6, 0).
QCursor linkCursor();

// The Welcome page's picture, 383 x 217.
QPixmap welcomePicture();
// The picture link on Preferences & Options, 150 x 130, on a transparent background.
QPixmap pictureLink();

} // namespace Artwork
