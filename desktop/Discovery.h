#pragma once

#include <QList>
#include <QObject>
#include <QString>

// A copy of this program listening on the local network, as its announcement tells of it. Every
// text is plain and bounded, whatever the network sent.
struct FoundListener {
    QString name;    // the person's name
    QString host;    // the computer's name, without ".local"
    QString address; // IPv4
    quint16 port = 0;
    bool privateCalls = false;

    // "Anna on anna-laptop, 192.168.1.20 port 1750"
    QString text() const;
    bool operator==(const FoundListener& other) const
    {
        return name == other.name && host == other.host && address == other.address && port == other.port &&
               privateCalls == other.privateCalls;
    }
    bool operator!=(const FoundListener& other) const { return !(*this == other); }
};

// Listeners on the local network (DNS-SD over mDNS), and this program's own announcement while it
// listens. The program hands in the desktop's (AvahiDiscovery); tests hand in a fake.
class Discovery : public QObject {
    Q_OBJECT

public:
    // However many the network announces, no more are kept or shown.
    static constexpr int mostListeners = 50;
    // Texts from the network are cut to this many characters.
    static constexpr int longestText = 40;

    using QObject::QObject;
    ~Discovery() override = default;

    // Begins looking for listeners; until then, and while the service is missing, none are known.
    virtual void start() = 0;
    // Announces that this program listens on `port`, or stops announcing it.
    virtual void publish(quint16 port) = 0;
    virtual void withdraw() = 0;
    // Waits, at most `timeoutMs`, until the announcement is gone from the service: at exit.
    virtual void finishWithdraw(int timeoutMs) = 0;

    enum class State { NotStarted, Looking, Unavailable };
    virtual State state() const = 0;
    // The listeners found, sorted, at most mostListeners.
    virtual QList<FoundListener> listeners() const = 0;

    // A text from the network as it may be shown: control and formatting characters (line
    // breaks, direction overrides) become spaces, and it is cut to `longest` characters.
    static QString plainText(const QString& text, int longest = longestText);

Q_SIGNALS:
    // The listeners or the state changed; emitted at most every tenth of a second.
    void changed();
};
