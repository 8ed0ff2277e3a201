#pragma once

#include "Failure.h"
#include "PrivateChannel.h"

#include <QObject>
#include <QString>

class QSslSocket;

// Steers the private call on one connection of the socket component: it runs the channel that
// tells a private call from a classic one and sets a private call up, carries the call's
// messages once it is agreed, and tells its owner what came of the set-up. The socket stays the
// owner's; while no channel runs, the connection is a classic call and this object stands aside.
class PrivateCallSteering : public QObject {
    Q_OBJECT

public:
    explicit PrivateCallSteering(QObject* parent = nullptr);

    // For tests: the private call's waits, for the calls from now on.
    void setTimeouts(int quietSpellMs, int setUpTimeoutMs);

    // With privateOnly, a listener turns classic callers away.
    void start(PrivateChannel::Role role, QSslSocket* socket, bool privateOnly = false);
    // Lets the channel go, whatever its stage.
    void stop();

    // A channel runs: the call is private, or its kind is not known yet.
    bool isActive() const { return m_channel != nullptr; }
    bool isDeciding() const { return m_channel && m_channel->isDeciding(); }
    bool isAgreed() const { return m_channel && m_channel->isAgreed(); }
    // Set up, but not yet agreed: the channel reports the socket's failures itself.
    bool isSettingUp() const { return m_channel && !m_channel->isDeciding() && !m_channel->isAgreed(); }

    Failure send(const QString& text) { return m_channel->send(text); }
    bool hasMessage() const { return m_channel && m_channel->hasMessage(); }
    bool hasMore() const { return m_channel && m_channel->hasMore(); }
    qint64 messageBytes() const { return m_channel ? m_channel->messageBytes() : 0; }
    QString takeMessage() { return m_channel ? m_channel->takeMessage() : QString(); }
    bool takesFiles() const { return m_channel && m_channel->takesFiles(); }
    Failure sendFileFrame(char type, QByteArrayView payload) { return m_channel->sendFileFrame(type, payload); }
    qint64 bytesQueued() const { return m_channel ? m_channel->bytesQueued() : 0; }

Q_SIGNALS:
    // The call is classic: the channel is gone.
    void classic();
    // The caller hung up before a word, or before its private call's hello was whole: no call.
    void dropped();
    void agreed(const QString& code);
    // The set-up failed: the channel is gone and the call must be hung up.
    void failed(const QString& description);
    void messageArrived();
    void streamEnded();
    void fileFrameArrived(char type, const QByteArray& payload);
    void fileRoom();

private:
    void onClassic();
    void onDropped();
    void onFailed(const QString& description);

    PrivateChannel* m_channel = nullptr;
    int m_quietSpellMs = PrivateChannel::quietSpellMs;
    int m_setUpMs = PrivateChannel::setUpTimeoutMs;
};
