#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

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
    // A flood of texts through announceLatest is spoken at most once in this time, the newest.
    static constexpr int floodIntervalMs = 1000;

    // The announcer of the window that holds `widget`, made on first use as a child of that
    // window. nullptr for nullptr.
    static Announcer* of(QWidget* widget);
    // Short forms: no-ops without a widget (handlers under test may have no window).
    static void announce(QWidget* widget, const QString& text);
    static void announceLatest(QWidget* widget, const QString& text);

    // Speaks the text.
    void announce(const QString& text);
    // Speaks the text unless a text of this kind was spoken less than floodIntervalMs ago; then
    // the newest one waiting is spoken once the interval is over, and older ones are dropped.
    void announceLatest(const QString& text);

Q_SIGNALS:
    // Each text as it is handed to the screen reader.
    void announced(const QString& text);

private:
    explicit Announcer(QWidget* window);
    void flush();
    void flushLatest();

    // Screen readers take in events some time after they come, drop an event that a later one of
    // the same kind from the same object makes stale, and read the name as it is by then: each
    // text has an object of its own, taken in turn from a few.
    static constexpr int speakerCount = 8;
    QWidget* m_window = nullptr;
    std::vector<QWidget*> m_speakers;
    int m_nextSpeaker = 0;
    QString m_pending;
    QString m_latestPending;
    QTimer m_deferred;
    QTimer m_latestTimer;
    QElapsedTimer m_lastLatest;
};
