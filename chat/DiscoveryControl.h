#pragma once

#include "ChatControls.h"
#include "Discovery.h"

#include <QList>
#include <QObject>

class QCheckBox;
class QComboBox;
class SocketControl;

// Finding a friend on the local network. While this side listens it is announced (and at a call,
// Disconnect and Exit it no longer is); the listeners found are offered in a drop-down beside the
// remote address, and picking one fills the address and the port, and ticks "Private call" when
// it takes private calls. Connect then calls as it always does.
class DiscoveryControl : public QObject {
    Q_OBJECT

public:
    DiscoveryControl(const ChatControls& controls, QComboBox* list, QCheckBox* privateCall, SocketControl& socket,
                     Discovery& discovery, QObject* parent = nullptr);

    // The drop-down's first line, which says what the list holds.
    static QString headline(Discovery::State state, qsizetype found);

private:
    void followSocket();
    void showListeners();
    void pick(int index);

    const ChatControls& m_controls;
    QComboBox* m_list;
    QCheckBox* m_private;
    SocketControl& m_socket;
    Discovery& m_discovery;
    QList<FoundListener> m_shown;
};
