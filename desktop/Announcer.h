#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <vector>

class QWidget;

// Has the screen reader speak a short text now, wherever the keyboard focus is: a status change, a
// line from the friend, a code that appears on the screen. Screen readers drop most changes away
// from the focus; what they do speak is a notification that appears, so each text is shown to
// them as a notification of the window (an object nobody sees, with the text as its name, made
// to appear). With Qt
// 6.8 and later the text goes out as Qt's own announcement instead.
//
// Texts are handed on once the event that made them is done, after the focus moves it made, so a
// focus change does not cut them off; texts of the same event are spoken as one.
//
//     Announcer::announce(someWidget, tr("Connection Has Been Established!"));
//
class Announcer : public QObject {
    Q_OBJECT

public:
    // In a flood of texts through announceInTurn, the newest is spoken once in this time.
    static constexpr int floodIntervalMs = 1000;
    // More texts than this waiting for their turn make a flood.
    static constexpr int mostWaiting = 3;

    // The announcer of the window that holds `widget`, made on first use as a child of that
    // window. nullptr for nullptr.
    static Announcer* of(QWidget* widget);
    // Short forms: no-ops without a widget (handlers under test may have no window).
    static void announce(QWidget* widget, const QString& text);
    static void announceInTurn(QWidget* widget, const QString& text);

    // Speaks the text.
    void announce(const QString& text);
    // Speaks the text after the texts before it, each once the one before has had about the time
    // it takes to speak: texts that come at the pace of a conversation are each heard whole, and a
    // few that come together are spoken together. In a flood (more than mostWaiting texts waiting)
    // only the newest is spoken, once every floodIntervalMs, with how many were passed over.
    void announceInTurn(const QString& text);

    // The text as it is handed to the screen reader: each run of control characters (a NUL would
    // end the text on the accessibility bus, a line break or an escape would garble it) is one
    // space.
    static QString speakable(const QString& text);
    // About how long a screen reader takes to speak the text, in milliseconds.
    static int speakingTimeMs(const QString& text);

Q_SIGNALS:
    // Each text as it is handed to the screen reader.
    void announced(const QString& text);

private:
    explicit Announcer(QWidget* window);
    void flush();
    void scheduleInTurn();
    void speakInTurn();

    // Screen readers take in events some time after they come, drop an event that a later one of
    // the same kind from the same object makes stale, and read the name as it is by then: each
    // text has an object of its own, taken in turn from a few.
    static constexpr int speakerCount = 8;
    QWidget* m_window = nullptr;
    std::vector<QWidget*> m_speakers;
    int m_nextSpeaker = 0;
    QString m_pending;
    QTimer m_deferred;

    std::deque<QString> m_waiting; // texts waiting their turn as they came, at most mostWaiting
    int m_passedOver = 0;          // texts that waited and were dropped for newer ones
    QTimer m_turnTimer;
    QElapsedTimer m_lastTurn;
    int m_lastTurnMs = 0; // the time the last text spoken in turn takes to speak
};
