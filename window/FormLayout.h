#pragma once

// The window's controls as data: one row a control, in the units the form is drawn in
// (twips, &H00BBGGRR colours, classic font names), turned into Qt widgets by FormBuilder.

#include <QColor>
#include <QFont>
#include <QLatin1StringView>
#include <QRect>

#include <optional>
#include <vector>

namespace Twips {
inline constexpr int perPixel = 15;
constexpr int toPixels(int twips)
{
    return (twips + perPixel / 2) / perPixel;
}
constexpr QRect toPixels(int left, int top, int width, int height)
{
    return QRect(toPixels(left), toPixels(top), toPixels(width), toPixels(height));
}
} // namespace Twips

enum class ControlKind { Label, LinkLabel, TextBox, Button, OptionButton, CheckBox, Picture, Line, RichText, ComboBox, ProgressBar };

// A font as the form names it. Classic Windows faces are mapped to metric-compatible free faces,
// sized in pixels at 96 dots per inch so captions fit whatever the screen reports.
struct FontSpec {
    QLatin1StringView family{"MS Sans Serif"};
    double points = 8.25;
    bool bold = false;

    QFont toFont() const;
};

inline constexpr FontSpec defaultFont{};
inline constexpr FontSpec boldFont{QLatin1StringView("MS Sans Serif"), 8.25, true};
inline constexpr FontSpec arialBold{QLatin1StringView("Arial"), 8.25, true};

// The colours the form names, as &H00BBGGRR values (and one system colour).
namespace FormColour {
inline constexpr quint32 black = 0x00000000;
inline constexpr quint32 white = 0x00FFFFFF;
inline constexpr quint32 red = 0x000000FF;
inline constexpr quint32 yellow = 0x0000FFFF;
inline constexpr quint32 lightYellow = 0x00C0FFFF;
inline constexpr quint32 lightCyan = 0x00FFFFC0;
inline constexpr quint32 orange = 0x000080FF;
inline constexpr quint32 lightGreen = 0x00C0FFC0;
inline constexpr quint32 blue = 0x00C00000;
inline constexpr quint32 darkBlue = 0x00800000;
inline constexpr quint32 darkRed = 0x000000C0;
inline constexpr quint32 teal = 0x00808000;
inline constexpr quint32 activeBorder = 0x8000000A; // system colour 10
} // namespace FormColour

namespace ControlFlag {
enum : unsigned {
    None = 0,
    Centered = 1 << 0,
    Transparent = 1 << 1, // no background of its own: the page shows through
    Border = 1 << 2,      // single fixed border
    Locked = 1 << 3,      // text box the user cannot edit
    AutoSize = 1 << 4,    // label sized to its caption, from its left and top
    WordWrap = 1 << 5,
    NoFocus = 1 << 6, // not a stop of the Tab key
    Status = 1 << 7,  // the status line: its changes are announced to screen readers
};
}

struct ControlSpec {
    QLatin1StringView name;
    ControlKind kind = ControlKind::Label;
    int page = -1; // -1: on the window; 0 to 5: a page of the tab control
    // Twips. For a Line: x1, y1, x2, y2.
    int left = 0, top = 0, width = 0, height = 0;
    QLatin1StringView caption{};
    std::optional<quint32> foreColour{}; // &H00BBGGRR
    std::optional<quint32> backColour{};
    FontSpec font{};
    unsigned flags = ControlFlag::None;
    QLatin1StringView toolTip{};
    // What a screen reader says for it, where neither its caption nor its tooltip says it.
    QLatin1StringView accessibleName{};
    int lineWidth = 1; // Line only, in pixels
    // The help label beside it, whose text a screen reader gives as the control's description.
    QLatin1StringView describedBy{};
};

namespace FormLayout {

inline constexpr int clientWidth = 8805;
inline constexpr int clientHeight = 7350;
inline constexpr int screenLeft = 2265;
inline constexpr int screenTop = 1365;

// The tab control: place, the pages' captions in caption syntax ("&&" shows as one "&"),
// three tabs a row.
inline constexpr int tabLeft = 0, tabTop = 360, tabWidth = 8805, tabHeight = 6615;
inline constexpr int tabRowHeightTwips = 295;
inline constexpr int tabsPerRow = 3;
const std::vector<QLatin1StringView>& tabCaptions();

// A caption as the user reads it: in caption syntax "&&" stands for one "&".
QString readableCaption(QLatin1StringView caption);

// The working controls of the window, the Message Center and Preferences & Options.
const std::vector<ControlSpec>& workingControls();
// The code of a private call, above the tabs so it stays in sight with the conversation. It exists
// only while a private call has a code: its text says what it is and is its accessible name.
const ControlSpec& privateCodeLabel();

// The color of system colour number 10, the active window border.
QColor systemColour(quint32 value);
// &H00BBGGRR, or a system colour (&H80000000 + number).
QColor colour(quint32 value);

} // namespace FormLayout
