#pragma once

#include "ChatControls.h"
#include "LocalNetwork.h"

#include <QWidget>

#include <functional>
#include <memory>

class Attention;
class CallLinkControl;
class Discovery;
class DiscoveryControl;
class ConnectionControl;
class IncomingMessages;
class InfoTabs;
class MessageBoxes;
class Notifier;
class OutgoingActions;
class FileTransfers;
class ForwardingControl;
class PortMapper;
class PrivateCallCode;
class Shelldoc;
class SocketControl;
class SoundPlayer;
class TabControl;
class TranscriptView;

// The services the window works through. The program hands in the desktop's (app/RealPlatform.h);
// tests hand in fakes.
struct Platform {
    Platform();
    Platform(Platform&&) noexcept;
    Platform& operator=(Platform&&) noexcept;
    ~Platform();

    std::unique_ptr<SocketControl> socket;
    std::unique_ptr<SoundPlayer> sound;
    std::unique_ptr<Shelldoc> shell;
    std::unique_ptr<MessageBoxes> boxes;
    std::unique_ptr<Notifier> notifier;        // none: no notifications
    std::unique_ptr<PortMapper> portMapper;    // none: the router is not asked to forward the port
    std::unique_ptr<PortMapper> pinholeMapper; // none: no IPv6 pinhole is asked for
    std::unique_ptr<Discovery> discovery; // none: listeners are neither announced nor found
    QString downloadFolder; // empty: the user's download folder of the desktop (XDG)
    // This machine's networks, for judging a stranger's links; the system's unless a test sets
    // its own.
    std::function<LocalNetwork()> network;
};

// frmMain: the one window, its controls, its socket Winsock1, and the handlers of its events.
class MainWindow : public QWidget {
    Q_OBJECT

public:
    // When the three pages behind "Welcome" are built: with the rest of the window, or later by
    // buildInformationPages() (called by the program just after the first paint, and by the
    // window itself should one of them be shown first).
    enum class InformationPages { WithWindow, Later };

    explicit MainWindow(Platform platform, QWidget* parent = nullptr,
                        InformationPages informationPages = InformationPages::WithWindow);
    ~MainWindow() override;

    SocketControl& socket() const;
    TabControl* tabs() const;
    TranscriptView* transcript() const;
    IncomingMessages& incoming() const;
    FileTransfers& files() const;

    // "Yammerly - Version 2.02"
    static QString versionTitle();
    // The port the port box holds at start-up.
    static constexpr quint16 defaultPort = 1750;

    // Input focus to the chat line, without changing the selected tab.
    void focusReturn();
    // The exit picture's click; the session ending (SIGTERM) does the same.
    void exit();
    // The router's forwarding of the listening port, if the program asks for one.
    PortMapper* portMapper() const { return m_platform.portMapper.get(); }
    PortMapper* pinholeMapper() const { return m_platform.pinholeMapper.get(); }
    Discovery* discovery() const { return m_platform.discovery.get(); }
    // A call link opened on this computer: fills the address, the port and the private box, and
    // calls; a link that is not well-formed is refused in the status line.
    void openCallLink(const QString& link);
    // The controls of "Places of Interest", "Other Software" and "Help and Support", their
    // handlers and their places in the Tab order; nothing once they are there.
    void buildInformationPages();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void load();
    void minimize();
    void clearSession();
    void orderFocus();

    template <typename T> T* control(const char* name) const;

    Platform m_platform;
    std::unique_ptr<MessageBoxes> m_boxes; // the platform's boxes, holding socket events while open
    TabControl* m_tabs = nullptr;
    TranscriptView* m_transcript = nullptr;
    ChatControls m_controls;
    std::unique_ptr<ConnectionControl> m_connection;
    std::unique_ptr<OutgoingActions> m_outgoing;
    std::unique_ptr<IncomingMessages> m_incoming;
    std::unique_ptr<Attention> m_attention;
    std::unique_ptr<PrivateCallCode> m_privateCall;
    std::unique_ptr<ForwardingControl> m_forwarding;
    std::unique_ptr<DiscoveryControl> m_discovery;
    std::unique_ptr<CallLinkControl> m_callLink;
    std::unique_ptr<FileTransfers> m_files;
    std::unique_ptr<InfoTabs> m_infoTabs; // none until the information pages are built
};
