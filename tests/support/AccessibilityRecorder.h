/*
 * Turns the platform's accessibility on for the lifetime of one object and keeps a copy of each
 * event Qt hands to its update handler. Qt takes a plain function as handler, so a static function
 * receives the events and finds the live recorder through a shared static pointer. Tests then read
 * the list whole or filtered by object and type. A QGuiApplication must exist before construction
 * and still exist at destruction, and only one recorder may live at a time, since handler and
 * pointer are process-wide.
 */
#pragma once

#include <QAccessible>
#include <QGuiApplication>
#include <QString>

#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <vector>

// Switches accessibility on as a screen reader's bridge would (the offscreen platform has none
// to do it) and records every accessibility event raised until it goes away.
class AccessibilityRecorder {
public:
    struct Event {
        QAccessible::Event type;
        QObject* object; // only compared, never followed: it may be gone
        int position;
        QString removed;
        QString inserted;
    };

    AccessibilityRecorder()
    {
        // Set before the handler goes in and activation begins, so events raised by activation
        // itself are kept too.
        current() = this;
        QAccessible::installUpdateHandler(&AccessibilityRecorder::record);
        if (QPlatformAccessibility* platform = QGuiApplicationPrivate::platformIntegration()->accessibility())
            platform->setActive(true);
    }
    ~AccessibilityRecorder()
    {
        if (QPlatformAccessibility* platform = QGuiApplicationPrivate::platformIntegration()->accessibility())
            platform->setActive(false);
        QAccessible::installUpdateHandler(nullptr);
        current() = nullptr;
    }
    AccessibilityRecorder(const AccessibilityRecorder&) = delete;
    AccessibilityRecorder& operator=(const AccessibilityRecorder&) = delete;

    // A reference to the live list: it grows with later events and clear() empties it, while
    // eventsOf() returns copies that stay as they were.
    const std::vector<Event>& events() const { return m_events; }
    void clear() { m_events.clear(); }

    // The events of one object, or of one type of one object, in order.
    std::vector<Event> eventsOf(const QObject* object) const
    {
        std::vector<Event> found;
        for (const Event& event : m_events) {
            if (event.object == object)
                found.push_back(event);
        }
        return found;
    }
    std::vector<Event> eventsOf(const QObject* object, QAccessible::Event type) const
    {
        std::vector<Event> found;
        for (const Event& event : eventsOf(object)) {
            if (event.type == type)
                found.push_back(event);
        }
        return found;
    }

private:
    static AccessibilityRecorder*& current()
    {
        static AccessibilityRecorder* recorder = nullptr;
        return recorder;
    }

    static void record(QAccessibleEvent* event)
    {
        // Position -1 marks an event that carries no text change. Replacing "ab" by "x" at 3 in
        // one TextUpdated gives position 3, removed "ab", inserted "x".
        Event entry{event->type(), event->object(), -1, QString(), QString()};
        switch (event->type()) {
        case QAccessible::TextInserted: {
            // The event type decides which subclass the cast may name, so each cast stays under
            // its own case.
            const auto* insert = static_cast<QAccessibleTextInsertEvent*>(event);
            entry.position = insert->changePosition();
            entry.inserted = insert->textInserted();
            break;
        }
        case QAccessible::TextRemoved: {
            const auto* remove = static_cast<QAccessibleTextRemoveEvent*>(event);
            entry.position = remove->changePosition();
            entry.removed = remove->textRemoved();
            break;
        }
        case QAccessible::TextUpdated: {
            const auto* update = static_cast<QAccessibleTextUpdateEvent*>(event);
            entry.position = update->changePosition();
            entry.removed = update->textRemoved();
            entry.inserted = update->textInserted();
            break;
        }
        default: break;
        }
        if (current())
            current()->m_events.push_back(entry);
    }

    std::vector<Event> m_events;
};
