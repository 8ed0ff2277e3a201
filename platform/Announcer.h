#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

class QWidget;

// Has the screen reader speak a short text now, wherever the keyboard focus is: a status change, a
// line from the friend, a code that appears on the screen. Screen readers drop most changes away
// from the focus; what they do speak is a notification that appears, so each text is shown to
// them as a notification of the window (an object nobody sees, with the text as its name). With Qt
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

    // What was last handed to the screen reader, and how many texts so far (for tests).
    const QString& lastAnnounced() const { return m_lastAnnounced; }
    int announcedCount() const { return m_announcedCount; }

Q_SIGNALS:
    void announced(const QString& text);

private:
    explicit Announcer(QWidget* window);
    void flush();
    void flushLatest();

    QWidget* m_speaker = nullptr;
    QString m_pending;
    QString m_latestPending;
    QTimer m_deferred;
    QTimer m_latestTimer;
    QElapsedTimer m_lastLatest;
    QString m_lastAnnounced;
    int m_announcedCount = 0;
};
