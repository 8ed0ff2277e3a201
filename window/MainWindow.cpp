#include "MainWindow.h"

#include "AfterFirstPaint.h"
#include "Artwork.h"
#include "Attention.h"
#include "CallLinkControl.h"
#include "Colour.h"
#include "ConnectionControl.h"
#include "Failure.h"
#include "Discovery.h"
#include "DiscoveryControl.h"
#include "FirstInput.h"
#include "FocusReturn.h"
#include "FormAccessible.h"
#include "FileTransfers.h"
#include "FormBuilder.h"
#include "ForwardingControl.h"
#include "IncomingMessages.h"
#include "InfoTabs.h"
#include "MessageBoxes.h"
#include "Notifier.h"
#include "OutgoingActions.h"
#include "PictureBox.h"
#include "PortMapper.h"
#include "PrivateCallCode.h"
#include "Shelldoc.h"
#include "SocketControl.h"
#include "SoundPlayer.h"
#include "StatusLine.h"
#include "SystemNetwork.h"
#include "TabControl.h"
#include "TranscriptAccessible.h"
#include "TranscriptView.h"
#include "Version.h"
#include "WireFormat.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDropEvent>
#include <QMimeData>
#include <QProgressBar>
#include <QStandardPaths>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace {

// While one of the program's modal boxes is open, the socket's events wait: no handler runs
// inside another, and at most one note box is open however many notes arrive.
class HoldingMessageBoxes : public MessageBoxes {
public:
    HoldingMessageBoxes(MessageBoxes& boxes, SocketControl& socket)
        : m_boxes(boxes)
        , m_socket(socket)
    {
    }

    void information(QWidget* parent, const QString& title, const QString& text) override
    {
        Hold hold(m_socket);
        m_boxes.information(parent, title, text);
    }
    bool askOkCancel(QWidget* parent, const QString& title, const QString& text) override
    {
        Hold hold(m_socket);
        return m_boxes.askOkCancel(parent, title, text);
    }
    void message(QWidget* parent, const QString& title, const QString& text) override
    {
        Hold hold(m_socket);
        m_boxes.message(parent, title, text);
    }
    // Waits for nothing, so it holds nothing.
    std::function<void()> askLater(QWidget* parent, const QString& title, const QString& text, const QString& yes,
                                   const QString& no, std::function<void(bool)> answered) override
    {
        return m_boxes.askLater(parent, title, text, yes, no, std::move(answered));
    }

private:
    struct Hold {
        explicit Hold(SocketControl& s)
            : socket(s)
        {
            socket.holdEvents();
        }
        ~Hold() { socket.releaseEvents(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        SocketControl& socket;
    };

    MessageBoxes& m_boxes;
    SocketControl& m_socket;
};

void installAccessibleFactories()
{
    static const bool installed = [] {
        QAccessible::installFactory(formAccessibleFactory);
        QAccessible::installFactory(tabControlAccessibleFactory);
        QAccessible::installFactory(transcriptAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed)
}

// Tab stops of the window and of every page, in order; the stops of hidden pages are skipped.
// clang-format off
const char* const focusOrder[] = {
    "picExit", "SSTab1",
    // first groups of the pages
    "picgone",
    "txtMessage", "cmdSend", "cmdPopUp", "txtPopup", "cmdCuckoo", "cmdLaugh", "cmdCough", "cmdSpring", "cmdHorn",
    "cmdDoorbell",
    "cmdConnect", "cmdDisconnect", "cmdListen", "cmdClear", "txtRemoteIP", "txtPort", "Option1", "Option2", "Check1",
    "picMin",
    // second groups of the pages
    "txtURL", "cmdWebSite", "cmdSendFile", "cmdCancelFile", "cmdMock", "cmdPoop", "cmdSting", "cmdbeback", "cmdSlap",
    "Command1", "txtProgramName", "Command2",
    // added to the form: after all of its stops
    "chkPrivate", "cboListeners", "cmdCopyLink",
    // the links of the information pages, after the pages' own stops
    "lblPlace1", "lblPlace2", "lblPlace3", "lblTolvane",
    "Label37", "Label38", "Label39", "Label40",
    "lblVisit", "Label21",
};
// clang-format on

} // namespace

template <typename T> T* MainWindow::control(const char* name) const
{
    return findChild<T*>(QLatin1StringView(name));
}

Platform::Platform()
    : network(&SystemNetwork::current)
{
}
Platform::Platform(Platform&&) noexcept = default;
Platform& Platform::operator=(Platform&&) noexcept = default;
Platform::~Platform() = default;

MainWindow::MainWindow(Platform platform, QWidget* parent, InformationPages informationPages)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , m_platform(std::move(platform))
{
    installAccessibleFactories();
    setObjectName(QStringLiteral("frmMain"));
    m_platform.socket->setParent(this);
    m_platform.socket->setObjectName(QStringLiteral("Winsock1"));
    m_boxes = std::make_unique<HoldingMessageBoxes>(*m_platform.boxes, *m_platform.socket);

    QPalette windowPalette = palette();
    windowPalette.setColor(QPalette::Window, Qt::black);
    setPalette(windowPalette);
    setAutoFillBackground(true);
    setFont(defaultFont.toFont());
    setWindowIcon(Artwork::windowIcon());
    const QRect client = Twips::toPixels(FormLayout::screenLeft, FormLayout::screenTop, FormLayout::clientWidth,
                                         FormLayout::clientHeight);
    setFixedSize(client.size());
    setGeometry(client);

    auto* tabs = new TabControl(FormLayout::tabCaptions(), FormLayout::tabsPerRow,
                                Twips::toPixels(FormLayout::tabRowHeightTwips), this);
    tabs->setObjectName(QStringLiteral("SSTab1"));
    tabs->setAccessibleName(QStringLiteral("Tabs"));
    QPalette pagePalette = QPalette(QColor(0xF0, 0xF0, 0xF0));
    tabs->setPalette(pagePalette);
    tabs->setGeometry(
        Twips::toPixels(FormLayout::tabLeft, FormLayout::tabTop, FormLayout::tabWidth, FormLayout::tabHeight));

    FormBuilder::build(FormLayout::workingControls(), this, tabs);
    FormBuilder::build(InfoTabs::welcomeControls(), this, tabs);
    m_tabs = tabs;
    m_transcript = control<TranscriptView>("RTFText");

    m_controls.window = this;
    m_controls.lblStatus = control<StatusLine>("lblStatus");
    m_controls.cmdListen = control<QPushButton>("cmdListen");
    m_controls.cmdConnect = control<QPushButton>("cmdConnect");
    m_controls.cmdDisconnect = control<QPushButton>("cmdDisconnect");
    m_controls.txtPort = control<QLineEdit>("txtPort");
    m_controls.txtRemoteIP = control<QLineEdit>("txtRemoteIP");
    m_controls.Option1 = control<QRadioButton>("Option1");
    m_controls.Check1 = control<QCheckBox>("Check1");
    m_controls.RTFText = transcript();
    m_controls.txtMessage = control<QLineEdit>("txtMessage");
    m_controls.txtPopup = control<QLineEdit>("txtPopup");
    m_controls.txtURL = control<QLineEdit>("txtURL");
    m_controls.cmdSend = control<QPushButton>("cmdSend");
    m_controls.cmdPopUp = control<QPushButton>("cmdPopUp");
    m_controls.cmdWebSite = control<QPushButton>("cmdWebSite");
    for (std::size_t i = 0; i < Cues::table().size(); ++i)
        m_controls.cueButtons[i] = findChild<QPushButton*>(QString(Cues::table()[i].button));
    m_controls.cmdSend->setDefault(true);
    // The transcript hands on any focus it gets but for reading (F6). With the chat line as its
    // focus proxy the focus goes there in its place, so screen readers are told of the chat line
    // alone; handing it on from the transcript's focus-in would announce the transcript last.
    transcript()->setHandOn(m_controls.txtMessage);
    // The local address is no stop of the Tab key, so its caption carries it for a screen reader
    // reading the page.
    auto* localIP = control<QLineEdit>("txtLocalIP");
    auto* localCaption = control<QLabel>("Label2");
    connect(localIP, &QLineEdit::textChanged, localCaption, [localCaption](const QString& address) {
        localCaption->setAccessibleName(localCaption->text() + QLatin1Char(' ') + address);
    });
    // So is the internet address, which also says why there is none.
    auto* internetIP = control<QLineEdit>("txtInternetIP");
    auto* internetCaption = control<QLabel>("lblInternetIP");
    const QString none = m_platform.portMapper ? QStringLiteral("none, nothing is forwarded")
                                               : QStringLiteral("none, port forwarding is off");
    const auto nameInternetCaption = [internetCaption, none](const QString& address) {
        internetCaption->setAccessibleName(internetCaption->text() + QLatin1Char(' ') +
                                           (address.isEmpty() ? none : address));
    };
    nameInternetCaption(internetIP->text());
    connect(internetIP, &QLineEdit::textChanged, internetCaption, nameInternetCaption);

    SocketControl& winsock = *m_platform.socket;
    m_connection = std::make_unique<ConnectionControl>(m_controls, winsock, *m_platform.sound);
    m_outgoing = std::make_unique<OutgoingActions>(m_controls, winsock, *m_platform.sound);
    m_incoming =
        std::make_unique<IncomingMessages>(m_controls, winsock, *m_platform.sound, *m_platform.shell, *m_boxes);
    m_incoming->setNetwork(m_platform.network);
    if (m_platform.portMapper) {
        m_forwarding = std::make_unique<ForwardingControl>(m_controls, control<QLineEdit>("txtInternetIP"), winsock,
                                                           *m_platform.portMapper, m_platform.pinholeMapper.get());
    }
    auto* listeners = control<QComboBox>("cboListeners");
    // A screen reader names a combo box by the entry showing: what the list is, it hears here.
    listeners->setAccessibleDescription(
        QStringLiteral("Listeners on your network. Pick one to fill in its address and port, then Connect."));
    listeners->view()->setAccessibleName(QStringLiteral("Listeners on your network"));
    if (m_platform.discovery) {
        m_discovery = std::make_unique<DiscoveryControl>(m_controls, listeners, control<QCheckBox>("chkPrivate"),
                                                         winsock, *m_platform.discovery);
    } else {
        listeners->addItem(DiscoveryControl::headline(Discovery::State::Unavailable, 0));
    }
    m_callLink = std::make_unique<CallLinkControl>(m_controls, control<QLineEdit>("txtCallLink"),
                                                   control<QPushButton>("cmdCopyLink"), control<QCheckBox>("chkPrivate"),
                                                   localIP, winsock, m_platform.portMapper.get());
    m_privateCall = std::make_unique<PrivateCallCode>(
        control<QCheckBox>("chkPrivate"),
        [this] {
            FormBuilder::build({FormLayout::privateCodeLabel()}, this, m_tabs);
            auto* label = control<StatusLine>("lblPrivateCode");
            label->setRole(QAccessible::StaticText);
            return label;
        },
        winsock,
        std::initializer_list<QAbstractButton*>{m_controls.cmdConnect, m_controls.cmdListen, m_controls.cmdDisconnect});
    const QString downloads = m_platform.downloadFolder.isEmpty()
                                  ? QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)
                                  : m_platform.downloadFolder;
    m_files = std::make_unique<FileTransfers>(
        m_controls,
        FileControls{control<QPushButton>("cmdSendFile"), control<QProgressBar>("barFile"), nullptr,
                     control<QPushButton>("cmdCancelFile")},
        winsock, *m_boxes, downloads);
    auto* sendFilesAction = new QAction(QStringLiteral("Send Files..."), this);
    connect(sendFilesAction, &QAction::triggered, m_files.get(), &FileTransfers::chooseFiles);
    transcript()->addContextAction(sendFilesAction);
    setAcceptDrops(true);
    if (m_platform.notifier)
        m_attention = std::make_unique<Attention>(m_controls, winsock, *m_incoming, *m_platform.notifier);

    auto* picMin = control<PictureBox>("picMin");
    auto* picExit = control<PictureBox>("picExit");
    picMin->setPixmap(Artwork::minimizeGlyph());
    picExit->setPixmap(Artwork::exitGlyph());
    control<PictureBox>("picgone")->setPixmap(Artwork::welcomePicture());
    control<PictureBox>("Picture1")->setPixmap(Artwork::pictureLink());
    connect(picMin, &PictureBox::clicked, this, &MainWindow::minimize);
    connect(picExit, &PictureBox::clicked, this, &MainWindow::exit);
    connect(control<QPushButton>("cmdClear"), &QPushButton::clicked, this, &MainWindow::clearSession);

    if (informationPages == InformationPages::WithWindow) {
        buildInformationPages();
    } else {
        orderFocus();
        connect(tabs, &TabControl::currentChanged, this, &MainWindow::buildInformationPages);
    }
    picExit->setFocus(Qt::OtherFocusReason);

    load();
    // The search for listeners on the network, and its daemon, wait until the window is on the
    // screen: the list is what a friend looks at once it is there.
    if (m_platform.discovery)
        new AfterFirstPaint(this, [this] { m_platform.discovery->start(); });
    // The sound server and the wave files (and the sound library itself) wait until something can
    // soon call for a sound: the person's first pointer movement, click or key press, or a
    // connection being started, which is how a peer's cues can begin. A sound asked for sooner
    // still gets ready by itself.
    auto* firstInput = new FirstInput(this, [this] { m_platform.sound->prepare(); });
    for (QPushButton* start : {m_controls.cmdListen, m_controls.cmdConnect})
        connect(start, &QPushButton::clicked, firstInput, &FirstInput::runNow);
}

void MainWindow::buildInformationPages()
{
    if (m_infoTabs)
        return;
    FormBuilder::build(InfoTabs::informationPageControls(), this, m_tabs);
    m_infoTabs = std::make_unique<InfoTabs>(this, *m_platform.shell, *m_boxes, [this] { focusReturn(); });
    // Made after the rest of the window, the new stops are put in their places among the others.
    orderFocus();
}

void MainWindow::orderFocus()
{
    QWidget* previous = nullptr;
    for (const char* name : focusOrder) {
        QWidget* stop = name == std::string_view("SSTab1") ? m_tabs : findChild<QWidget*>(QLatin1StringView(name));
        if (!stop)
            continue;
        if (previous)
            setTabOrder(previous, stop);
        previous = stop;
    }
    // Right behind its focus proxy, the transcript is passed over by the Tab key; elsewhere in the
    // chain it would be a stop that lands on the chat line.
    setTabOrder(m_controls.txtMessage, transcript());
}

MainWindow::~MainWindow()
{
    // The handlers hold references to the platform's services: they go first.
    m_forwarding.reset();
    m_discovery.reset();
    m_callLink.reset();
    m_files.reset();
    m_infoTabs.reset();
    m_attention.reset();
    m_privateCall.reset();
    m_incoming.reset();
    m_outgoing.reset();
    m_connection.reset();
}

SocketControl& MainWindow::socket() const
{
    return *m_platform.socket;
}

TabControl* MainWindow::tabs() const
{
    return m_tabs;
}

TranscriptView* MainWindow::transcript() const
{
    return m_transcript;
}

IncomingMessages& MainWindow::incoming() const
{
    return *m_incoming;
}

FileTransfers& MainWindow::files() const
{
    return *m_files;
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (std::any_of(urls.cbegin(), urls.cend(), [](const QUrl& url) { return url.isLocalFile(); }))
        event->acceptProposedAction();
}

// Files dropped on the window are offered, or the status line says why they cannot be.
void MainWindow::dropEvent(QDropEvent* event)
{
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    }
    if (paths.isEmpty())
        return;
    event->acceptProposedAction();
    m_files->sendFiles(paths);
}

QString MainWindow::versionTitle()
{
    return QStringLiteral("Yammerly - ") + QStringLiteral("Version ") + QString::number(Version::major) +
           QLatin1Char('.') + QString::number(Version::minor) + QString::number(Version::revision);
}

void MainWindow::focusReturn()
{
    returnFocusTo(m_controls.txtMessage);
}

void MainWindow::load()
{
    control<QLineEdit>("txtLocalIP")->setText(m_platform.socket->LocalIP());
    m_controls.txtPort->setText(QString::number(defaultPort));
    m_controls.Option1->setChecked(true);
    m_controls.Check1->setCheckState(Qt::Checked);
    tabs()->setCurrentIndex(0);
    setWindowTitle(versionTitle());
}

void MainWindow::minimize()
{
    setWindowState(windowState() | Qt::WindowMinimized);
}

void MainWindow::exit()
{
    m_platform.socket->Close();
    if (m_platform.portMapper)
        m_platform.portMapper->release();
    if (m_platform.pinholeMapper)
        m_platform.pinholeMapper->release();
    if (m_platform.discovery)
        m_platform.discovery->withdraw();
    close();
}

void MainWindow::openCallLink(const QString& link)
{
    m_callLink->open(link);
}

void MainWindow::changeEvent(QEvent* event)
{
    // The title is the window's accessible name, and Qt does not announce its change itself.
    if (event->type() == QEvent::WindowTitleChange) {
        QAccessibleEvent titleChanged(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&titleChanged);
    }
    QWidget::changeEvent(event);
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    // Send! is the default button: Enter fires it wherever the focus is, but on another button,
    // which answers Enter itself. The keypad's Enter carries the keypad modifier.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier &&
        m_controls.cmdSend->isEnabled()) {
        m_controls.cmdSend->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MainWindow::clearSession()
{
    if (m_boxes->askOkCancel(this, QStringLiteral("Clear Session?"), QStringLiteral("Clear the current chat session?")))
        transcript()->setText(QString());
    focusReturn();
}
