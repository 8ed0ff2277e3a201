#pragma once

#include <QColor>
#include <QtGlobal>

// Colours are given as &H00BBGGRR values: blue in the high byte, red in the low byte.
constexpr QRgb fromBgr(quint32 bgr)
{
    return qRgb(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
}

namespace TranscriptColours {
// What this side sent or typed.
inline constexpr QRgb own = fromBgr(0x00C0FFFF);
// What the peer sent.
inline constexpr QRgb received = fromBgr(0x0000FF00);
} // namespace TranscriptColours
