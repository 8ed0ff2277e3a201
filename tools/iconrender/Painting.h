#pragma once

class QImage;

// The program's pictures, painted in code at build time: the window loads them as PNG files from
// its resources. The scalable form of the window icon, for the desktop's icon theme, is
// window/art/yammerly.svg, drawn to the same design.
namespace Painting {

// The chat-bubble mark at one size, square, on a transparent background.
QImage iconImage(int size);

// 19 x 19 glyphs, light on black, for the minimize and exit pictures.
QImage minimizeGlyph();
QImage exitGlyph();

// The Welcome page's picture, 383 x 217, opaque. It draws text: it needs a QGuiApplication.
QImage welcomePicture();
// The picture link on Preferences & Options, 150 x 130, on a transparent background; draws text.
QImage pictureLink();

} // namespace Painting
