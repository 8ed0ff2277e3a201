/*
 * Owns at most one PrivateChannel and relays its signals to the owner. start() replaces a running
 * channel; a classic, dropped or failed outcome removes it, while an agreed one stays to carry
 * messages and file frames.
 */
#include "PrivateCallSteering.h"

#include <QSslSocket>

PrivateCallSteering::PrivateCallSteering(QObject* parent)
    : QObject(parent)
{
}

void PrivateCallSteering::setTimeouts(int quietSpellMs, int setUpTimeoutMs)
{
    m_quietSpellMs = quietSpellMs;
    m_setUpMs = setUpTimeoutMs;
}

void PrivateCallSteering::start(PrivateChannel::Role role, QSslSocket* socket, bool privateOnly)
{
    stop();
    m_channel = new PrivateChannel(role, socket, privateOnly, this);
    connect(m_channel, &PrivateChannel::fileFrameArrived, this, &PrivateCallSteering::fileFrameArrived);
    connect(m_channel, &PrivateChannel::fileRoom, this, &PrivateCallSteering::fileRoom);
    // The channel's constructor has already started a timer; this restarts it with our interval.
    m_channel->setTimeouts(m_quietSpellMs, m_setUpMs);
    connect(m_channel, &PrivateChannel::classic, this, &PrivateCallSteering::onClassic);
    connect(m_channel, &PrivateChannel::dropped, this, &PrivateCallSteering::onDropped);
    connect(m_channel, &PrivateChannel::agreed, this, &PrivateCallSteering::agreed);
    connect(m_channel, &PrivateChannel::failed, this, &PrivateCallSteering::onFailed);
    connect(m_channel, &PrivateChannel::messageArrived, this, &PrivateCallSteering::messageArrived);
    connect(m_channel, &PrivateChannel::streamEnded, this, &PrivateCallSteering::streamEnded);
}

void PrivateCallSteering::stop()
{
    if (!m_channel)
        return;
    // Deletion is deferred, so disconnecting keeps late signals of the old channel from reaching
    // us. It cannot be deleted at once: stop() may run inside a signal the channel is still
    // emitting.
    m_channel->disconnect(this);
    m_channel->deleteLater();
    m_channel = nullptr;
}

void PrivateCallSteering::onClassic()
{
    // Stopped before the signal, so the owner's handler finds isActive() false and may call
    // start() again.
    stop();
    Q_EMIT classic();
}

void PrivateCallSteering::onDropped()
{
    stop();
    Q_EMIT dropped();
}

void PrivateCallSteering::onFailed(const QString& description)
{
    stop();
    Q_EMIT failed(description);
}
