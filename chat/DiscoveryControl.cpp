/*
 * Ties the local network discovery to the socket and to a drop-down list. While the socket listens
 * its port is published, and in any other state it is withdrawn. Each change in discovery rebuilds
 * the list through showListeners(), and pick() copies a chosen row into the connection controls
 * without calling. Both rely on m_shown matching the rows below the headline.
 */
#include "DiscoveryControl.h"

#include "SocketControl.h"
#include "SocketStateFollower.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

DiscoveryControl::DiscoveryControl(const ChatControls& controls, QComboBox* list, QCheckBox* privateCall,
                                   SocketControl& socket, Discovery& discovery, QObject* parent)
    : QObject(parent)
    , m_controls(controls)
    , m_list(list)
    , m_private(privateCall)
    , m_socket(socket)
    , m_discovery(discovery)
{
    followSocketState(controls, m_socket, this, [this] { followSocket(); });
    connect(&m_discovery, &Discovery::changed, this, &DiscoveryControl::showListeners);
    connect(m_list, &QComboBox::activated, this, &DiscoveryControl::pick);
    showListeners();
}

QString DiscoveryControl::headline(Discovery::State state, qsizetype found)
{
    switch (state) {
    case Discovery::State::NotStarted:
    case Discovery::State::Looking:
        if (found == 0)
            return QStringLiteral("No listeners found");
        return found == 1 ? QStringLiteral("1 listener found:") : QStringLiteral("%1 listeners found:").arg(found);
    case Discovery::State::Unavailable: break;
    }
    // Said in full to a screen reader and in the open list; the box itself shows its start.
    return QStringLiteral("Finding listeners is not available: the Avahi service is not running");
}

void DiscoveryControl::followSocket()
{
    if (m_socket.State() == SocketControl::sckListening)
        m_discovery.publish(quint16(m_socket.LocalPort()));
    else
        m_discovery.withdraw();
}

void DiscoveryControl::showListeners()
{
    // When discovery is unavailable its listeners are ignored, so the headline stands alone.
    const QList<FoundListener> found =
        m_discovery.state() == Discovery::State::Unavailable ? QList<FoundListener>() : m_discovery.listeners();
    const QString title = headline(m_discovery.state(), found.size());
    // The count check lets the constructor's call fill the empty list, although found and m_shown
    // are both empty then.
    if (found == m_shown && m_list->count() > 0 && m_list->itemText(0) == title)
        return;
    // The entry chosen stays chosen while it is there; the list never fires a pick of its own.
    const int current = m_list->currentIndex();
    // Row 0 is the headline, so row 3 is m_shown.at(2). This has to be read before the list is
    // cleared and m_shown replaced.
    const std::optional<FoundListener> chosen =
        current > 0 && current - 1 < m_shown.size() ? std::optional(m_shown.at(current - 1)) : std::nullopt;
    const QSignalBlocker blocker(m_list);
    m_list->clear();
    m_list->addItem(title);
    // If the chosen listener is gone, the selection falls back to the headline.
    int keep = 0;
    for (const FoundListener& listener : found) {
        m_list->addItem(listener.text());
        if (chosen && listener == *chosen)
            keep = m_list->count() - 1;
    }
    m_list->setCurrentIndex(keep);
    m_shown = found;
}

void DiscoveryControl::pick(int index)
{
    // Picking the headline, index 0, changes nothing.
    if (index < 1 || index - 1 >= m_shown.size())
        return;
    const FoundListener& listener = m_shown.at(index - 1);
    m_controls.txtRemoteIP->setText(listener.address);
    m_controls.txtPort->setText(QString::number(listener.port));
    // The box is only ever ticked here: a listener without private calls leaves the user's own
    // choice standing.
    if (listener.privateCalls && m_private)
        m_private->setChecked(true);
}
