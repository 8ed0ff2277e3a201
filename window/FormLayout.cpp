/*
 * Describes the form as data: one ControlSpec row per control, with its page, place in twips,
 * caption, colours, font and flags. Small helpers fill in what rows of a kind share,
 * buildWorkingControls() collects the rows and joins each help label to its control, and
 * workingControls() keeps the finished list. FormBuilder::build() turns rows into widgets, taking
 * fonts from FontSpec::toFont() and colours from colour(). The order of the rows is the order of
 * creation, and with it Qt's default Tab order and stacking.
 */
#include "FormLayout.h"

#include "Colour.h"
#include "Cues.h"
#include "GlyphFaces.h"

#include <utility>

using L = QLatin1StringView;
using namespace ControlFlag;

QFont FontSpec::toFont() const
{
    // Metric-compatible free faces, so captions fit the fixed control sizes they were drawn for.
    const bool serif = family == L("Times New Roman");
    QFont font(serif ? QStringLiteral("Liberation Serif") : QStringLiteral("Liberation Sans"));
    font.setStyleHint(serif ? QFont::Serif : QFont::SansSerif);
    // An emoji the face lacks comes from the colour emoji face.
    GlyphFaces::preferEmojiFace();
    // Set in pixels at a fixed 96 per inch, so the text keeps its proportion to the fixed control
    // sizes whatever the screen reports: 9.75 points give 13 pixels.
    font.setPixelSize(qRound(points * 96.0 / 72.0));
    font.setBold(bold);
    // MS Sans Serif runs about a twentieth narrower than Arial at the same size; without that the
    // longer help texts need a line more than their labels hold.
    if (family == L("MS Sans Serif"))
        font.setStretch(95);
    return font;
}

namespace FormLayout {

// The position in this list is the page number that the rows use, so a caption moved here needs
// the constants below changed too. A doubled ampersand shows as one; a single one would mark a
// shortcut key.
const std::vector<QLatin1StringView>& tabCaptions()
{
    static const std::vector<QLatin1StringView> captions{
        L("Welcome"),        L("Message Center"),   L("Preferences && Options"), L("Places of Interest"),
        L("Other Software"), L("Help and Support"),
    };
    return captions;
}

// Only doubled ampersands are reduced: "Preferences && Options" becomes "Preferences & Options". A
// single one, which marks a shortcut key, stays in the text.
QString readableCaption(QLatin1StringView caption)
{
    return QString(caption).replace(QStringLiteral("&&"), QStringLiteral("&"));
}

namespace {

// Positions in tabCaptions(), counted from 0. A row with page -1 goes on the window itself.
constexpr int messageCenter = 1;
constexpr int preferences = 2;

using namespace FormColour;

constexpr FontSpec timesFont{L("Times New Roman"), 9.75, false};

// Word wrap is on from the start, so callers add flags with |=; a plain assignment would turn it
// off.
ControlSpec label(L name, int page, int l, int t, int w, int h, L caption)
{
    ControlSpec c{name, ControlKind::Label, page, l, t, w, h, caption};
    c.flags = WordWrap;
    return c;
}

ControlSpec helpLabel(L name, int l, int t, int w, int h, L caption)
{
    return label(name, preferences, l, t, w, h, caption);
}

// The field captions share one column and differ only in their top. Being transparent, they get no
// background fill of their own.
ControlSpec fieldLabel(L name, int t, L caption)
{
    ControlSpec c = label(name, preferences, 240, t, 2535, 255, caption);
    c.foreColour = blue;
    c.flags |= Transparent;
    return c;
}

ControlSpec button(L name, int page, int l, int t, int w, int h, L caption)
{
    return ControlSpec{name, ControlKind::Button, page, l, t, w, h, caption};
}

// A text box has no caption to take a name from, so the accessible name is a required argument
// here.
ControlSpec textBox(L name, int page, int l, int t, int w, int h, quint32 fore, L accessibleName)
{
    ControlSpec c{name, ControlKind::TextBox, page, l, t, w, h};
    c.foreColour = fore;
    c.backColour = black;
    c.accessibleName = accessibleName;
    return c;
}

// Assigning the flags outright loses nothing, as textBox() sets none. Callers that need more must
// use |= to keep the text centered.
ControlSpec addressBox(L name, int t, quint32 fore, L accessibleName)
{
    ControlSpec c = textBox(name, preferences, 240, t, 2655, 330, fore, accessibleName);
    c.font = timesFont;
    c.flags = Centered;
    return c;
}

// Pictures start out on the window with a black background. The tool tip also becomes the
// accessible name when the row gives none.
ControlSpec picture(L name, int l, int t, int w, int h, L toolTip)
{
    ControlSpec c{name, ControlKind::Picture, -1, l, t, w, h};
    c.backColour = black;
    c.toolTip = toolTip;
    return c;
}

ControlSpec optionButton(L name, int t, int w, L caption, quint32 fore)
{
    ControlSpec c{name, ControlKind::OptionButton, preferences, 360, t, w, 375, caption};
    c.foreColour = fore;
    c.backColour = activeBorder;
    c.font = boldFont;
    return c;
}

// The cue buttons stand in a column beside the transcript, in pairs.
int cueButtonTop(SoundCue cue)
{
    // After the single button at 1080, each pair begins 960 below the one before: 1800, 2760, 3720
    // and so on. Within a pair the tops are 360 apart and the buttons 375 high, so the two meet
    // without a gap. With no default case, a compiler that warns about unhandled enumerators
    // points out a cue added without a place; such a cue would get top 0.
    switch (cue) {
    case SoundCue::Slap: return 1080;
    case SoundCue::Sting: return 1800;
    case SoundCue::BeBack: return 2160;
    case SoundCue::Mock: return 2760;
    case SoundCue::Poop: return 3120;
    case SoundCue::Laugh: return 3720;
    case SoundCue::Spring: return 4080;
    case SoundCue::Horn: return 4680;
    case SoundCue::Doorbell: return 5040;
    case SoundCue::Cuckoo: return 5640;
    case SoundCue::Cough: return 6000;
    }
    return 0;
}

L cueButtonCaption(SoundCue cue)
{
    // Two cues have their captions written here; the others show their name from the cue table.
    switch (cue) {
    case SoundCue::Mock: return L("Mocking Me?");
    case SoundCue::Poop: return L("Even Me :)");
    default: return Cues::info(cue).name;
    }
}

std::vector<ControlSpec> buildWorkingControls()
{
    std::vector<ControlSpec> rows;

    // On the window
    rows.push_back(picture(L("picMin"), 7920, 0, 285, 285, L("Minimize")));
    rows.push_back(picture(L("picExit"), 8400, 0, 285, 285, L("Exit")));
    ControlSpec status{
        L("lblStatus"), ControlKind::Label, -1, 0, 7080, 8775, 255, L("Status Bar    -    Yammerly by Tolvane")};
    status.foreColour = yellow;
    status.font = boldFont;
    // Assigned outright, so the line does not wrap. Status makes FormBuilder create a StatusLine
    // instead of a QLabel, and Border centers the text vertically as well.
    status.flags = Centered | Border | Transparent | Status;
    rows.push_back(status);

    // Message Center
    ControlSpec heading = label(L("Label4"), messageCenter, 6960, 720, 1575, 255, L("Sound Effects"));
    heading.foreColour = darkBlue;
    heading.font = boldFont;
    heading.flags |= Centered;
    rows.push_back(heading);
    // Ends at 720 + 4245 = 4965, just above the file strip at 5040. Making it taller would cover
    // that strip.
    ControlSpec transcript{L("RTFText"), ControlKind::RichText, messageCenter, 120, 720, 6855, 4245};
    transcript.font = FontSpec{L("Arial"), 9.75};
    transcript.accessibleName = L("Conversation");
    rows.push_back(transcript);
    // Three rows of a box and its button follow, 360 apart. Each box ends at 120 + 5775 = 5895,
    // which leaves 105 before the button at 6000.
    rows.push_back(textBox(L("txtMessage"), messageCenter, 120, 5400, 5775, 285, lightYellow, L("Message")));
    rows.push_back(button(L("cmdSend"), messageCenter, 6000, 5400, 975, 255, L("Send!")));
    rows.push_back(textBox(L("txtPopup"), messageCenter, 120, 5760, 5775, 285, orange, L("Popup note")));
    rows.push_back(button(L("cmdPopUp"), messageCenter, 6000, 5760, 975, 255, L("Popup!")));
    rows.push_back(textBox(L("txtURL"), messageCenter, 120, 6120, 5775, 285, lightGreen, L("Web site address")));
    rows.push_back(button(L("cmdWebSite"), messageCenter, 6000, 6120, 975, 255, L("Web Site!")));
    // Files, in a strip taken from the bottom of the conversation: the button, the progress of the
    // file under way (its text says which and how far) and its Cancel, shown while one travels.
    ControlSpec sendFile = button(L("cmdSendFile"), messageCenter, 120, 5040, 1215, 255, L("Send &File..."));
    // Given by hand because readableCaption() would leave the shortcut's ampersand in the name.
    sendFile.accessibleName = L("Send File...");
    rows.push_back(sendFile);
    // Fills the space between its neighbours with a gap of 105 on both sides: the button ends at
    // 1335, the bar runs from 1440 to 5895, and Cancel starts at 6000.
    ControlSpec fileProgress{L("barFile"), ControlKind::ProgressBar, messageCenter, 1440, 5040, 4455, 255};
    fileProgress.accessibleName = L("File progress");
    rows.push_back(fileProgress);
    rows.push_back(button(L("cmdCancelFile"), messageCenter, 6000, 5040, 975, 255, L("Cancel")));
    for (const CueInfo& cue : Cues::table()) {
        rows.push_back(
            button(cue.button, messageCenter, 7200, cueButtonTop(cue.cue), 1215, 375, cueButtonCaption(cue.cue)));
    }

    // Preferences & Options
    ControlSpec intro = label(L("Label6"), preferences, 1680, 1080, 5700, 195,
                              L("Adjust different preferences for using Yammerly in this section."));
    intro.font = boldFont;
    rows.push_back(intro);
    // The address a friend outside calls while the router forwards the port, in the free strip
    // between the page's heading and the first field.
    ControlSpec internetLabel = label(L("lblInternetIP"), preferences, 240, 1350, 1335, 255, L("Internet address:"));
    internetLabel.foreColour = blue;
    internetLabel.flags |= Transparent;
    rows.push_back(internetLabel);
    ControlSpec internetIP = textBox(L("txtInternetIP"), preferences, 1620, 1320, 3780, 315, lightYellow,
                                     L("Internet address"));
    internetIP.font = timesFont;
    // Read-only, and for a text box NoFocus still allows focus by a click: the Tab key passes it
    // by, but the address can be selected and copied.
    internetIP.flags = Centered | Locked | NoFocus;
    rows.push_back(internetIP);
    // The link a friend opens to call, while listening, in the band above the heading.
    ControlSpec linkLabel = label(L("lblCallLink"), preferences, 240, 690, 1335, 255, L("Call link:"));
    linkLabel.foreColour = blue;
    linkLabel.flags |= Transparent;
    rows.push_back(linkLabel);
    ControlSpec link = textBox(L("txtCallLink"), preferences, 1620, 660, 2940, 315, lightYellow, L("Call link"));
    link.font = timesFont;
    link.flags = Centered | Locked | NoFocus;
    rows.push_back(link);
    // Ends at 4620 + 780 = 5400, in line with the right edge of the Internet address box below it.
    rows.push_back(button(L("cmdCopyLink"), preferences, 4620, 645, 780, 345, L("Copy")));
    // "Copy" alone does not say what is copied when heard without the page around it. back() is
    // the Copy button only until the next row is added.
    rows.back().accessibleName = L("Copy the call link");
    rows.push_back(fieldLabel(L("Label2"), 1680, L("Local IP Address:")));
    ControlSpec localIP = addressBox(L("txtLocalIP"), 1920, lightYellow, L("Local IP Address"));
    localIP.flags |= Locked | NoFocus;
    rows.push_back(localIP);
    rows.push_back(helpLabel(L("Label7"), 3000, 1920, 2115, 555,
                             L("This is your IP address. Give it to the other person to talk with them.")));
    rows.push_back(fieldLabel(L("Label1"), 2640, L("Remote IP To Connect To:")));
    rows.push_back(addressBox(L("txtRemoteIP"), 2880, white, L("Remote IP To Connect To")));
    // Listeners found on the network, beside the caption of the address they fill in.
    ControlSpec listeners{L("cboListeners"), ControlKind::ComboBox, preferences, 3000, 2505, 2400, 345};
    listeners.accessibleName = L("Listeners on your network");
    rows.push_back(listeners);
    rows.push_back(
        helpLabel(L("Label8"), 3000, 2880, 2295, 675,
                  L("This is the other computer's IP. Type it here to connect, or when they call you, it will show.")));
    rows.push_back(fieldLabel(L("Label3"), 3600, L("Port To Listen or Connect To:")));
    rows.push_back(addressBox(L("txtPort"), 3840, white, L("Port To Listen or Connect To")));
    rows.push_back(helpLabel(
        L("Label9"), 3000, 3840, 2400, 675,
        L("This is the port to use to talk. It is used to send data to and receive from the other  computer.")));
    // For a line, the last four numbers are two end points, not a place and a size: this one runs
    // straight down from (5520, 1920) to (5520, 6360).
    ControlSpec divider{L("Line1"), ControlKind::Line, preferences, 5520, 1920, 5520, 6360};
    divider.foreColour = blue;
    divider.lineWidth = 4;
    rows.push_back(divider);
    // Private calls: in the free band above the connection buttons.
    rows.push_back(ControlSpec{L("chkPrivate"), ControlKind::CheckBox, preferences, 5640, 1380, 1320, 375,
                               L("Private call")});
    rows.push_back(helpLabel(L("lblPrivateHelp"), 6960, 1380, 1740, 435, L("Encrypted, with code words to compare.")));
    rows.push_back(button(L("cmdClear"), preferences, 5640, 1920, 1215, 375, L("Clear Session")));
    rows.push_back(helpLabel(L("Label10"), 6960, 1920, 1470, 435, L("Click here to clear the message box.")));
    rows.push_back(button(L("cmdListen"), preferences, 5640, 2520, 1215, 375, L("Listen")));
    rows.push_back(
        helpLabel(L("Label11"), 6960, 2520, 1575, 435, L("Click here to \"listen\" for someone to talk to.")));
    rows.push_back(button(L("cmdDisconnect"), preferences, 5640, 3120, 1215, 375, L("Disconnect")));
    rows.push_back(helpLabel(L("Label12"), 6960, 3120, 1575, 435, L("When you wish to hang up, click here.")));
    rows.push_back(button(L("cmdConnect"), preferences, 5640, 3720, 1215, 375, L("Connect")));
    rows.push_back(helpLabel(L("Label13"), 6960, 3720, 1575, 435, L("Click here to talk with the other computer.")));
    ControlSpec pictureLink = picture(L("Picture1"), 6000, 4440, 2250, 1950, L("Move that mouse! (or click here...)"));
    // picture() put it on the window with a black background; both are undone here, so that the
    // transparent picture shows the page behind it. At 15 twips to a pixel its 2250 x 1950 are the
    // 150 x 130 of Artwork::pictureLink().
    pictureLink.page = preferences;
    pictureLink.backColour.reset();
    pictureLink.flags = NoFocus;
    rows.push_back(pictureLink);
    // Both option buttons get the same page as parent, and Qt lets only one radio button among
    // siblings be checked, so no group is needed.
    rows.push_back(optionButton(L("Option2"), 4800, 1455, L("Sounds Off!"), darkRed));
    rows.push_back(
        helpLabel(L("Label14"), 1800, 4800, 2775, 435, L("If you do not want to hear the sound effects, click here.")));
    rows.push_back(optionButton(L("Option1"), 5400, 1335, L("Sounds On!"), teal));
    rows.push_back(
        helpLabel(L("Label15"), 1800, 5400, 2775, 435, L("If you want to hear the sound effects, click here.")));
    ControlSpec allowWeb{L("Check1"), ControlKind::CheckBox, preferences, 360, 5880, 1335, 495, L("Allow Web!")};
    allowWeb.font = arialBold;
    rows.push_back(allowWeb);
    rows.push_back(helpLabel(L("Label19"), 1800, 6000, 2895, 435,
                             L("Uncheck this box to disable others from sending web links that auto open.")));

    // Each help label explains the control beside it.
    const std::pair<L, L> helpOf[] = {
        {L("txtLocalIP"), L("Label7")},  {L("txtRemoteIP"), L("Label8")}, {L("txtPort"), L("Label9")},
        {L("cmdClear"), L("Label10")},   {L("cmdListen"), L("Label11")},  {L("cmdDisconnect"), L("Label12")},
        {L("cmdConnect"), L("Label13")}, {L("Option2"), L("Label14")},    {L("Option1"), L("Label15")},
        {L("Check1"), L("Label19")},     {L("chkPrivate"), L("lblPrivateHelp")},
    };
    // Runs after all rows are in, so a control and its help may come in any order. Names must
    // match exactly: one that fits no row is passed over without a message. FormBuilder later
    // finds the help label by this name and makes its text the control's description.
    for (const auto& [control, help] : helpOf) {
        for (ControlSpec& row : rows) {
            if (row.name == control)
                row.describedBy = help;
        }
    }
    return rows;
}

} // namespace

// Kept out of workingControls(), so a build from that list does not create it. It has no caption
// at first, and ends at 120 + 7680 = 7800, short of the minimize picture at 7920.
const ControlSpec& privateCodeLabel()
{
    static const ControlSpec row = [] {
        ControlSpec c{L("lblPrivateCode"), ControlKind::Label, -1, 120, 45, 7680, 270};
        c.foreColour = lightGreen;
        c.font = boldFont;
        c.flags = Transparent | Status;
        return c;
    }();
    return row;
}

// Built at the first call and kept until the program ends, so references to the rows stay valid;
// being const, the list cannot drift from what was built.
const std::vector<ControlSpec>& workingControls()
{
    static const std::vector<ControlSpec> rows = buildWorkingControls();
    return rows;
}

QColor systemColour(quint32 number)
{
    // The classic desktop's defaults for the few system colours the form names.
    switch (number) {
    case 10: return QColor(0xB4, 0xB4, 0xB4); // active window border
    case 15: return QColor(0xF0, 0xF0, 0xF0); // button face
    default: return QColor(0xF0, 0xF0, 0xF0);
    }
}

// The top bit tells the two kinds of value apart. When set, the low byte is a system colour's
// number: 0x8000000A gives number 10, the grey B4B4B4. Otherwise the value is itself a colour,
// with its bytes in blue, green, red order.
QColor colour(quint32 value)
{
    if (value & 0x80000000u)
        return systemColour(value & 0xFFu);
    return QColor::fromRgb(fromBgr(value));
}

} // namespace FormLayout
