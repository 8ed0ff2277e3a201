/*
 * Describes the controls of four tab pages as rows of data and gives the finished widgets their
 * click behaviour. The row functions lay out captions, links and buttons in twips; once widgets
 * have been made from those rows, the InfoTabs constructor finds them under the window by object
 * name and connects them. Names therefore tie the parts together: a link's name has to be the same
 * in its row, in the link table and on its widget. A click then opens an address, changes the
 * window title or shows a message, and each of these ends by calling the focus callback.
 */
#include "InfoTabs.h"

#include "Artwork.h"
#include "LinkLabel.h"
#include "MainWindow.h"
#include "MessageBoxes.h"
#include "PictureBox.h"
#include "Shelldoc.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QWidget>

#include <algorithm>
#include <iterator>

using L = QLatin1StringView;
using namespace ControlFlag;

namespace {

// Page indexes of the tab control, counted from 0. Pages 1 and 2 get no rows here. Both the rows
// and the filters in welcomeControls() and informationPageControls() use these values, so an index
// has to agree with the order of the tabs.
constexpr int welcome = 0;
constexpr int placesOfInterest = 3;
constexpr int otherSoftware = 4;
constexpr int helpAndSupport = 5;

using namespace FormColour;

// The table is a function-local static, built on the first call and kept for the rest of the
// program, so references to it stay valid. Its strings are views of literals, which is why they
// can be copied into rows and click handlers without owning any text. Caption and address are
// separate because they can differ: Label39 shows the site but opens a download.
const std::vector<InfoLink>& linkTable()
{
    static const std::vector<InfoLink> links{
        // Places of Interest
        {L("lblPlace1"), L("https://www.wikipedia.org"), L("https://www.wikipedia.org/")},
        {L("lblPlace2"), L("https://archive.org"), L("https://archive.org/")},
        {L("lblPlace3"), L("https://www.openstreetmap.org"), L("https://www.openstreetmap.org/")},
        {L("lblTolvane"), L("https://yammerly.example"), L("https://yammerly.example/")},
        // Other Software: two download pages, our own program file, and a home page
        {L("Label37"), L("https://www.mozilla.org/firefox"), L("https://www.mozilla.org/firefox/new/")},
        {L("Label38"), L("https://www.audacityteam.org"), L("https://www.audacityteam.org/download/")},
        {L("Label39"), L("https://yammerly.example"), L("https://yammerly.example/download/yammerly.tar.gz")},
        {L("Label40"), L("https://www.thunderbird.net"), L("https://www.thunderbird.net/")},
        // Help and Support
        {L("lblVisit"), L("https://yammerly.example"), L("https://yammerly.example/")},
        {L("Label21"), L("tolvane@yammerly.example"), L("mailto:tolvane@yammerly.example")},
        // Preferences & Options
        {L("Picture1"), L(), L("https://yammerly.example/")},
    };
    return links;
}

// Looks the caption up by control name, so a link's text and its address are kept in the same
// table row.
L captionOf(L linkName)
{
    const std::vector<InfoLink>& links = linkTable();
    const auto it =
        std::find_if(links.begin(), links.end(), [linkName](const InfoLink& link) { return link.name == linkName; });
    // A name absent from the table stops a debug build here; a release build goes on with an empty
    // caption.
    Q_ASSERT(it != links.end());
    return it == links.end() ? L() : it->caption;
}

// The flags start as WordWrap, so callers add theirs with |= to keep the wrapping; a plain
// assignment would drop it.
ControlSpec label(L name, int page, int l, int t, int w, int h, L caption)
{
    ControlSpec c{name, ControlKind::Label, page, l, t, w, h, caption};
    c.flags = WordWrap;
    return c;
}

// A label as wide and high as its caption, on one line.
ControlSpec autoLabel(L name, int page, int l, int t, L caption)
{
    // Width and height stay 0 because AutoSize takes the size from the caption; the left and top
    // given here are what fix its place.
    ControlSpec c{name, ControlKind::Label, page, l, t, 0, 0, caption};
    c.flags = AutoSize;
    return c;
}

// A heading across the page: bold and centred on the page's own background.
ControlSpec heading(L name, int page, int l, int t, L caption, std::optional<quint32> colour = std::nullopt)
{
    // The fixed box is 6735 by 255 twips, which toPixels() turns into 449 by 17 pixels: (6735 + 7)
    // / 15 is 449 in whole numbers. Centring works within that width, so headings given the same
    // left edge line up on one axis.
    ControlSpec c = label(name, page, l, t, 6735, 255, caption);
    c.foreColour = colour;
    c.font = boldFont;
    c.flags |= Centered | Transparent;
    return c;
}

// The name must already be in linkTable(), since the caption comes from there and the constructor
// connects the click through the same table.
ControlSpec linkLabel(L name, int page, int l, int t)
{
    ControlSpec c{name, ControlKind::LinkLabel, page, l, t, 0, 0, captionOf(name)};
    c.foreColour = red;
    c.font = boldFont;
    c.flags = Transparent | AutoSize;
    return c;
}

// For a line, the fields named width and height carry the end point, not an extent. Line3 runs
// from x 1680 to x 7560, that is from pixel 112 to pixel 504, at one height.
ControlSpec line(L name, int page, int x1, int y1, int x2, int y2)
{
    return ControlSpec{name, ControlKind::Line, page, x1, y1, x2, y2};
}

// Makes a fresh list on each call, page by page. Rows are copied in by push_back, so a row has to
// be complete before it is added; later changes to the local variable would not reach the list.
std::vector<ControlSpec> buildInfoTabControls()
{
    std::vector<ControlSpec> rows;

    // Welcome
    ControlSpec picture{L("picgone"), ControlKind::Picture, welcome, 1560, 1680, 5745, 3255};
    picture.backColour = black;
    picture.toolTip = L("Minimize");
    // The tooltip names what a click does, not what is shown, so the picture needs a name of its
    // own for screen readers.
    picture.accessibleName = L("Welcome to Yammerly");
    rows.push_back(picture);
    ControlSpec tagline{L("Label16"), ControlKind::Label,
                        welcome,      1560,
                        5280,         5820,
                        210,          L("Yammerly by Tolvane: just you, a friend and a good chat!")};
    tagline.font = arialBold;
    tagline.flags = Centered;
    rows.push_back(tagline);

    // Places of Interest
    rows.push_back(heading(L("Label17"), placesOfInterest, 1200, 960,
                           L("Click on the banners below to visit some of the web's best places.")));
    rows.push_back(heading(L("Label18"), placesOfInterest, 1200, 1200,
                           L("No animals were harmed while making these advertisements."), blue));
    struct Place {
        L link;
        int linkLeft, linkTop;
        L description;
        int descriptionLeft, descriptionTop;
        L text;
    };
    // Each description has its own left edge because a label sized to its caption grows from the
    // left: the shorter the text, the further right it has to start to sit under its link.
    const Place places[] = {
        {L("lblPlace1"), 3240, 2040, L("Label43"), 3360, 2280, L("Settle any argument here.")},
        {L("lblPlace2"), 3240, 2880, L("Label45"), 3405, 3120, L("The web's attic.")},
        {L("lblPlace3"), 3480, 3720, L("Label47"), 3840, 3960, L("Free maps of the world.")},
        {L("lblTolvane"), 3600, 4560, L("Label46"), 3795, 4800, L("Where Yammerly lives.")},
    };
    for (const Place& place : places) {
        rows.push_back(linkLabel(place.link, placesOfInterest, place.linkLeft, place.linkTop));
        ControlSpec description =
            autoLabel(place.description, placesOfInterest, place.descriptionLeft, place.descriptionTop, place.text);
        description.flags |= Centered;
        rows.push_back(description);
    }

    // Other Software
    rows.push_back(heading(L("Label32"), otherSoftware, 1080, 1200,
                           L("Click on the links below to download some great software.")));
    rows.push_back(heading(L("Label41"), otherSoftware, 1080, 1440,
                           L("Very few animals were harmed while making these links."), blue));
    struct Product {
        L description;
        L text;
        L link;
    };
    const Product products[] = {
        {L("Label33"), L("Firefox - the free web browser"), L("Label37")},
        {L("Label34"), L("Audacity - record your own sounds"), L("Label38")},
        {L("Label35"), L("Yammerly - a copy for your friend"), L("Label39")},
        {L("Label36"), L("Thunderbird - free e-mail program"), L("Label40")},
    };
    // Description and link share one top, 600 twips (40 pixels) below the pair before. The four
    // rows fall at 2160, 2760, 3360 and 3960, above the line at 4680; a fifth would start at 4560
    // and run into it.
    int top = 2160;
    for (const Product& product : products) {
        ControlSpec description = autoLabel(product.description, otherSoftware, 1800, top, product.text);
        description.flags |= Transparent;
        rows.push_back(description);
        rows.push_back(linkLabel(product.link, otherSoftware, 5400, top));
        top += 600;
    }
    rows.push_back(line(L("Line3"), otherSoftware, 1680, 4680, 7560, 4680));
    rows.push_back(line(L("Line4"), otherSoftware, 1680, 5640, 7560, 5640));
    ControlSpec explanation =
        label(L("Label42"), otherSoftware, 1680, 4800, 5895, 435,
              L("Change the label on the top of the program! Enter whatever you'd like it to say here and then press "
                "the button.  This will also change the program name in status bar..."));
    explanation.flags |= Transparent;
    rows.push_back(explanation);
    ControlSpec programName{L("txtProgramName"), ControlKind::TextBox, otherSoftware, 1680, 5280, 4575, 285};
    programName.foreColour = lightCyan;
    programName.backColour = black;
    programName.flags = Centered;
    programName.accessibleName = L("New program title");
    // Refers by name to the explanation row above, so renaming that label means changing this as
    // well.
    programName.describedBy = L("Label42");
    rows.push_back(programName);
    rows.push_back(
        ControlSpec{L("Command2"), ControlKind::Button, otherSoftware, 6360, 5280, 1215, 255, L("Change It!")});
    rows.push_back(ControlSpec{L("Command1"), ControlKind::Button, otherSoftware, 1920, 5880, 5415, 495,
                               L("This is probably not a good button to press...")});

    // Help and Support
    ControlSpec visitText =
        autoLabel(L("Label5"), helpAndSupport, 360, 960, L("Click to visit the official Yammerly web site:"));
    visitText.flags |= Transparent;
    rows.push_back(visitText);
    rows.push_back(linkLabel(L("lblVisit"), helpAndSupport, 3840, 960));
    ControlSpec mailText =
        autoLabel(L("Label20"), helpAndSupport, 360, 1440, L("Click to send an email to Yammerly creator:"));
    mailText.flags |= Transparent;
    rows.push_back(mailText);
    rows.push_back(linkLabel(L("Label21"), helpAndSupport, 3840, 1440));
    rows.push_back(line(L("Line2"), helpAndSupport, 360, 2040, 8280, 2040));
    ControlSpec troubleshooting =
        label(L("Label22"), helpAndSupport, 360, 2400, 5580, 555,
              L("If you are having trouble using Yammerly, please check the following before contacting Tolvane:"));
    troubleshooting.foreColour = darkBlue;
    troubleshooting.flags |= Transparent;
    rows.push_back(troubleshooting);
    // A flat list of pairs: control name at even positions, text at odd ones. The loop steps by
    // two and reads i + 1, so an entry without its partner would make it read past the end.
    const L checklist[] = {
        L("Label23"), L("*  You are connected to the Internet."),
        L("Label24"), L("*  You have given your friend the correct IP address to connect to."),
        L("Label25"), L("*  Your friend has given you the correct IP address to connect to."),
        L("Label26"), L("*  You and your friend are both using the same port number to connect."),
        L("Label27"), L("*  Neither you nor your friend are behind a firewall, or you have access allowed."),
        L("Label28"), L("*  You are an Atlanta Braves fan."),
        L("Label29"), L("*  Alien abductions are only real for the delusional."),
        L("Label30"), L("*  You are in no way associated with the Federal Government."),
        L("Label31"), L("*  If you hare still having trouble, email me at the address listed above."),
    };
    // Reuses the variable from the software page, so it has to be set again. Nine items at 360
    // twips apart put the last one at 5880.
    top = 3000;
    for (std::size_t i = 0; i < std::size(checklist); i += 2) {
        ControlSpec item = autoLabel(checklist[i], helpAndSupport, 1080, top, checklist[i + 1]);
        item.flags |= Transparent;
        rows.push_back(item);
        top += 360;
    }
    return rows;
}

} // namespace

const std::vector<InfoLink>& infoLinks()
{
    return linkTable();
}

std::vector<ControlSpec> infoTabControls()
{
    return buildInfoTabControls();
}

// Builds all the rows and keeps those of the welcome page. With informationPageControls(), which
// keeps the rest, it covers each row exactly once, and both preserve the order of the full list.
std::vector<ControlSpec> InfoTabs::welcomeControls()
{
    std::vector<ControlSpec> rows = buildInfoTabControls();
    rows.erase(std::remove_if(rows.begin(), rows.end(), [](const ControlSpec& row) { return row.page != welcome; }),
               rows.end());
    return rows;
}

std::vector<ControlSpec> InfoTabs::informationPageControls()
{
    std::vector<ControlSpec> rows = buildInfoTabControls();
    rows.erase(std::remove_if(rows.begin(), rows.end(), [](const ControlSpec& row) { return row.page == welcome; }),
               rows.end());
    return rows;
}

// The widgets must exist before this runs: a control that is not found is passed over silently and
// its clicks do nothing. The window is used again on later clicks, so it has to live as long as
// they can arrive. The focus callback must not be empty, because it is called without a check and
// an empty std::function throws.
InfoTabs::InfoTabs(QWidget* window, Shelldoc& shell, MessageBoxes& boxes, std::function<void()> focusReturn,
                   QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_shell(shell)
    , m_boxes(boxes)
    , m_focusReturn(std::move(focusReturn))
{
    const QCursor pointer = Artwork::linkCursor();
    for (const InfoLink& link : linkTable()) {
        const QString name(link.name);
        const L address = link.address;
        // findChild() matches type as well as name, so a name that belongs to a picture gives null
        // here and is tried as a PictureBox next. The handlers capture the address view by value,
        // and it points at a literal that outlives them. Passing this as context ends the
        // connections when this object is destroyed.
        if (auto* label = window->findChild<LinkLabel*>(name)) {
            label->setCursor(pointer);
            connect(label, &LinkLabel::clicked, this, [this, address] { openLink(address); });
        } else if (auto* picture = window->findChild<PictureBox*>(name)) {
            connect(picture, &PictureBox::clicked, this, [this, address] { openLink(address); });
        }
    }
    if (auto* button = window->findChild<QAbstractButton*>(QStringLiteral("Command2")))
        connect(button, &QAbstractButton::clicked, this, &InfoTabs::changeTitle);
    if (auto* button = window->findChild<QAbstractButton*>(QStringLiteral("Command1")))
        connect(button, &QAbstractButton::clicked, this, &InfoTabs::pressJokeButton);
}

// Web and mailto addresses take the same route; the shell is handed the text as it stands in the
// table.
void InfoTabs::openLink(QLatin1StringView address)
{
    // Whether the desktop could open it or not, the program says nothing about it.
    QString file(address);
    m_shell.OpenDocument(file, QStringLiteral("Open"));
    m_focusReturn();
}

void InfoTabs::changeTitle()
{
    auto* box = m_window->findChild<QLineEdit*>(QStringLiteral("txtProgramName"));
    const QString text = box ? box->text() : QString();
    // An empty box brings the standard title back, so pressing the button with nothing typed
    // undoes an earlier change. The text is not trimmed: a few spaces count as a title.
    m_window->setWindowTitle(text.isEmpty() ? MainWindow::versionTitle() : text);
    // Clearing comes after the text has been copied and used, and leaves the box ready for the
    // next title.
    if (box)
        box->clear();
    m_focusReturn();
}

// Focus is handed back after the message call returns, as the other two handlers do once their
// work is done.
void InfoTabs::pressJokeButton()
{
    m_boxes.message(
        m_window, QStringLiteral("Humans!"),
        QStringLiteral("...but of course you went ahead and\r\npressed it anyway.\r\n\r\nI knew you would."));
    m_focusReturn();
}
