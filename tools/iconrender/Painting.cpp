/*
 * Builds each picture as a QImage in memory and returns it by value; nothing here touches a file
 * or a window. The mark and both larger pictures take their speech bubble outlines from one
 * helper, and the mark and the welcome picture also share the gradient fill. Every image is filled
 * with black or transparency first, because a new QImage holds undefined pixels. Within a picture
 * the order of steps matters twice: later shapes cover earlier ones, and the painter's pen, brush
 * and font stay set until something replaces them.
 */
#include "Painting.h"

#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <array>

namespace {

// The mark's colours: a warm front bubble that talks, a cool one behind it that answers.
const QColor talkFill(0xFF, 0x8A, 0x1E);
const QColor talkShade(0xF2, 0x4E, 0x12);
const QColor talkEdge(0x6B, 0x22, 0x00);
const QColor answerFill(0x2E, 0xC4, 0xB6);
const QColor answerShade(0x13, 0x8A, 0x86);
const QColor answerEdge(0x0A, 0x42, 0x40);
const QColor faceInk(0x3A, 0x14, 0x00);

// The size is in pixels, not points, so lettering keeps its place in the fixed layouts whatever
// the screen resolution. If the family is not installed, the style hint steers Qt to another
// sans-serif, whose letter widths may differ.
QFont pictureFont(int pixelSize)
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setBold(true);
    return font;
}

// A rounded speech bubble in rect whose tail leaves the lower edge at tailBase (two x positions) and
// ends in tailTip.
QPainterPath bubble(const QRectF& rect, qreal radius, qreal tailFrom, qreal tailTo, const QPointF& tailTip)
{
    // The tail starts half a radius above the lower edge so that it overlaps the body; for a rect
    // ending at y 136 with radius 40 it starts at y 116. Uniting the two removes the lines inside,
    // which the outline pen would otherwise draw across the join.
    QPainterPath body;
    body.addRoundedRect(rect, radius, radius);
    QPainterPath tail;
    tail.moveTo(tailFrom, rect.bottom() - radius / 2);
    tail.lineTo(tailTip);
    tail.lineTo(tailTo, rect.bottom() - radius / 2);
    tail.closeSubpath();
    return body.united(tail).simplified();
}

void fillBubble(QPainter& painter, const QPainterPath& path, const QColor& fill, const QColor& shade,
                const QColor& edge, qreal edgeWidth)
{
    // The box includes the tail, so the full shade is reached at the tail's tip and not at the
    // body's lower edge. The pen and brush set here remain on the painter afterwards, so callers
    // set their own before drawing more.
    const QRectF box = path.boundingRect();
    QLinearGradient gradient(box.topLeft(), box.bottomLeft());
    gradient.setColorAt(0, fill.lighter(115));
    gradient.setColorAt(0.55, fill);
    gradient.setColorAt(1, shade);
    painter.setBrush(gradient);
    painter.setPen(QPen(edge, edgeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(path);
}

// The chat-bubble mark on a 256-unit square; art/yammerly.svg draws the same shapes. Below 32 pixels
// the answering bubble and the face would turn to mush, so the small mark is one bubble with dots.
void paintMark(QPainter& painter, int size)
{
    painter.setRenderHint(QPainter::Antialiasing);
    // From here on coordinates are in 256ths of the picture's side. The divisor is a
    // floating-point number because whole-number division would give a scale of 0 for sizes below
    // 256.
    painter.scale(size / 256.0, size / 256.0);
    const bool small = size < 32;
    // Line width is scaled too: 18 units are about 1.1 pixels at size 16, where 8 units would be
    // half a pixel. At size 32 the 8 units make exactly one pixel.
    const qreal edge = small ? 18 : 8;

    // The answering bubble goes first so that the talking one overlaps it.
    if (!small) {
        const QPainterPath answer = bubble(QRectF(100, 24, 140, 112), 40, 168, 208, QPointF(222, 170));
        fillBubble(painter, answer, answerFill, answerShade, answerEdge, edge);
    }

    // The small bubble nearly fills the square: its right edge is at 244, and half the 18-unit
    // outline takes it to 253 of 256.
    const QRectF talkRect = small ? QRectF(12, 28, 232, 168) : QRectF(16, 68, 184, 136);
    const QPainterPath talk = bubble(talkRect, small ? 60 : 48, 48, 104, QPointF(small ? 28 : 32, 244));
    fillBubble(painter, talk, talkFill, talkShade, talkEdge, edge);

    painter.setBrush(small ? QColor(Qt::white) : faceInk);
    painter.setPen(Qt::NoPen);
    if (small) {
        for (int i = 0; i < 3; ++i)
            painter.drawEllipse(QPointF(64 + 64 * i, 112), 22, 22);
        return;
    }
    painter.drawEllipse(QPointF(80, 120), 13, 15);
    painter.drawEllipse(QPointF(136, 120), 13, 15);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(faceInk, 11, Qt::SolidLine, Qt::RoundCap));
    QPainterPath smile;
    smile.moveTo(70, 152);
    // The control point is not on the curve: the smile's lowest point is halfway between 152 and
    // 184, at y 168.
    smile.quadTo(108, 184, 146, 152);
    painter.drawPath(smile);
}

// An opaque picture on black, as the window's pictures are.
QImage blackImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::black);
    return image;
}

// Takes a plain function pointer, so a lambda passed here cannot capture anything; the ink colour
// is reachable because it is a namespace-level constant.
QImage glyph(void (*draw)(QPainter&))
{
    QImage image = blackImage(19, 19);
    QPainter painter(&image);
    draw(painter);
    return image;
}

const QColor glyphInk(0xE8, 0xE8, 0xE8);

void drawSparkle(QPainter& painter, const QPointF& at, qreal radius, const QColor& colour)
{
    // Each side bends towards the centre, which is the control point of all four curves. With
    // radius 8, the middle of a side is only 2 pixels across and 2 down or up from the centre,
    // which leaves four thin points.
    QPainterPath star;
    star.moveTo(at.x(), at.y() - radius);
    star.quadTo(at, QPointF(at.x() + radius, at.y()));
    star.quadTo(at, QPointF(at.x(), at.y() + radius));
    star.quadTo(at, QPointF(at.x() - radius, at.y()));
    star.quadTo(at, QPointF(at.x(), at.y() - radius));
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawPath(star);
}

} // namespace

namespace Painting {

QImage iconImage(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintMark(painter, size);
    return image;
}

QImage minimizeGlyph()
{
    // Without antialiasing this covers whole pixels, columns 5 to 13, leaving 5 free on either
    // side of the 19.
    return glyph([](QPainter& painter) { painter.fillRect(5, 12, 9, 3, glyphInk); });
}

QImage exitGlyph()
{
    return glyph([](QPainter& painter) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(glyphInk, 2.4, Qt::SolidLine, Qt::SquareCap));
        // The ends lie on pixel centres, and the strokes cross at 9.5, the middle of the 19-pixel
        // square.
        painter.drawLine(QPointF(5.5, 5.5), QPointF(13.5, 13.5));
        painter.drawLine(QPointF(13.5, 5.5), QPointF(5.5, 13.5));
    });
}

QImage welcomePicture()
{
    QImage image = blackImage(383, 217);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    // A soft glow behind the name.
    QRadialGradient glow(QPointF(191, 170), 190);
    glow.setColorAt(0, QColor(0x30, 0x18, 0x50));
    glow.setColorAt(1, Qt::black);
    // Beyond the gradient's radius its last colour continues, so the glow runs out into plain
    // black without a visible rim.
    painter.fillRect(image.rect(), glow);

    const QPainterPath hello = bubble(QRectF(14, 10, 178, 64), 28, 40, 74, QPointF(26, 98));
    // These edges are light, unlike the mark's dark ones, which would hardly show against the
    // black background.
    fillBubble(painter, hello, talkFill, talkShade, QColor(0xFF, 0xE0, 0xA0), 3);
    const QPainterPath reply = bubble(QRectF(188, 38, 180, 64), 28, 310, 344, QPointF(360, 124));
    fillBubble(painter, reply, answerFill, answerShade, QColor(0xC0, 0xFF, 0xF4), 3);

    painter.setPen(Qt::white);
    painter.setFont(pictureFont(24));
    // The text box is 4 pixels shorter than the bubble's body, which lifts the centred words by 2.
    painter.drawText(QRectF(14, 10, 178, 60), Qt::AlignCenter, QStringLiteral("Hi there!"));
    painter.drawText(QRectF(188, 38, 180, 60), Qt::AlignCenter, QStringLiteral("Let's yammer!"));

    // The name, one bright colour a letter.
    const QString name = QStringLiteral("Yammerly");
    const std::array<QColor, 8> letterColours{
        QColor(0xFF, 0x3B, 0x3B), QColor(0xFF, 0x8A, 0x1E), QColor(0xFF, 0xD8, 0x1E), QColor(0x5E, 0xE0, 0x3A),
        QColor(0x2E, 0xC4, 0xB6), QColor(0x3E, 0x9B, 0xFF), QColor(0xA8, 0x6B, 0xFF), QColor(0xFF, 0x5C, 0xC8)};
    const QFont nameFont = pictureFont(72);
    QPainterPath word;
    // This path is only measured, never drawn. Its box, laid out from a baseline at 0, gives the
    // shift that centres the name on (191.5, 166).
    word.addText(0, 0, nameFont, name);
    const QRectF wordBox = word.boundingRect();
    const QPointF origin(191.5 - wordBox.center().x(), 166 - wordBox.center().y());
    const QFontMetricsF metrics(nameFont);
    qreal x = origin.x();
    // Each letter needs a path of its own because it has its own brush; x moves on by the letter's
    // advance width, not by the width of its ink.
    for (int i = 0; i < name.size(); ++i) {
        const QString letter = name.mid(i, 1);
        QPainterPath path;
        path.addText(x, origin.y(), nameFont, letter);
        const QColor colour = letterColours[std::size_t(i) % letterColours.size()];
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour.darker(300));
        // The shadow must precede its letter, which then covers all but the part showing at the
        // lower right.
        painter.drawPath(path.translated(4, 4));
        // The gradient is fixed to the baseline, not to each letter's box, so tall and short
        // letters share one light. Parts below the baseline take the plain colour.
        QLinearGradient shine(0, origin.y() - 54, 0, origin.y());
        shine.setColorAt(0, colour.lighter(140));
        shine.setColorAt(1, colour);
        painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(shine);
        painter.drawPath(path);
        x += metrics.horizontalAdvance(letter);
    }

    drawSparkle(painter, QPointF(202, 16), 8, QColor(0xFF, 0xF0, 0x80));
    drawSparkle(painter, QPointF(30, 128), 6, QColor(0xC0, 0xFF, 0xF4));
    drawSparkle(painter, QPointF(358, 140), 7, QColor(0xFF, 0xB0, 0xE8));
    drawSparkle(painter, QPointF(176, 110), 5, QColor(0xFF, 0xFF, 0xFF));
    return image;
}

QImage pictureLink()
{
    QImage image(150, 130, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    const QColor ink(0x20, 0x20, 0x30);

    // The cable, curling up from the mouse.
    QPainterPath cable;
    // The cable starts at y 56, just inside the mouse's top edge at 54, so the body painted later
    // hides its end.
    cable.moveTo(48, 56);
    cable.cubicTo(46, 36, 16, 48, 12, 26);
    cable.cubicTo(9, 10, 26, 4, 34, 12);
    painter.setPen(QPen(QColor(0x30, 0x30, 0x38), 3.5, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(cable);

    // The mouse: a rounded body, its left button lit, and a friendly face.
    const QRectF body(8, 54, 80, 72);
    QLinearGradient shell(body.topLeft(), body.bottomRight());
    shell.setColorAt(0, QColor(0xFA, 0xFA, 0xFF));
    shell.setColorAt(1, QColor(0xA8, 0xB0, 0xC4));
    painter.setPen(QPen(ink, 2.5));
    painter.setBrush(shell);
    painter.drawRoundedRect(body, 36, 32);
    QPainterPath outline;
    // The body's 2.5-pixel outline reaches 1.25 pixels inwards; insetting by 1.5 keeps the red
    // clear of it. The intersection then gives the button the body's rounded corner.
    outline.addRoundedRect(body.adjusted(1.5, 1.5, -1.5, -1.5), 35, 31);
    QPainterPath leftButton;
    leftButton.addRect(QRectF(8, 54, 40, 26));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xE8, 0x30, 0x30));
    painter.drawPath(outline.intersected(leftButton));
    painter.setPen(QPen(ink, 2));
    painter.drawLine(QPointF(48, 55), QPointF(48, 80));
    painter.drawLine(QPointF(9.5, 80), QPointF(86.5, 80));

    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawEllipse(QPointF(38, 97), 3.5, 4.5);
    painter.drawEllipse(QPointF(58, 97), 3.5, 4.5);
    painter.setPen(QPen(ink, 2.6, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    QPainterPath smile;
    smile.moveTo(36, 107);
    smile.quadTo(48, 117, 60, 107);
    painter.drawPath(smile);

    // Motion lines: the mouse wants to move.
    painter.setPen(QPen(QColor(0x3E, 0x9B, 0xFF), 3, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(94, 92), QPointF(108, 92));
    painter.drawLine(QPointF(94, 104), QPointF(114, 104));
    painter.drawLine(QPointF(94, 116), QPointF(106, 116));

    // Its speech bubble.
    const QRectF speech(62, 4, 84, 50);
    // The tail's tip lies inside the mouse's body, so the bubble has to be painted after the mouse
    // to stay whole.
    const QPainterPath says = bubble(speech, 16, 76, 94, QPointF(68, 62));
    painter.setPen(QPen(ink, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(QColor(0xFF, 0xF6, 0xC8));
    painter.drawPath(says);
    painter.setPen(QColor(0xD0, 0x10, 0x10));
    painter.setFont(pictureFont(16));
    painter.drawText(speech.adjusted(0, 0, 0, -2), Qt::AlignCenter, QStringLiteral("Click\nme!"));
    return image;
}

} // namespace Painting
