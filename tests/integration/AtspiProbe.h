#pragma once

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>

class QDBusMessage;

// Reads programs' accessible objects from outside over the accessibility bus, as a screen reader
// does (AT-SPI), and writes down the text changes they announce.
class AtspiProbe : public QObject {
    Q_OBJECT

public:
    struct Object {
        QString service;
        QString path;
        bool isValid() const { return !service.isEmpty(); }
    };
    struct TextChange {
        QString path;
        QString kind; // "insert" or "delete"
        int position;
        QString text;
    };

    explicit AtspiProbe(const QString& busAddress);
    ~AtspiProbe() override;

    // Connects to the bus and asks the registry for text and name changes: programs announce them
    // only while someone listens. False with the reason in failure().
    bool start();
    const QString& failure() const { return m_failure; }

    // The first object with this role ("status bar", "push button") in the trees of all programs
    // registered, depth first; invalid if there is none.
    Object find(const QString& roleName) const;
    // The same with this name, below `within` when it is given.
    Object find(const QString& roleName, const QString& name, const Object& within = Object()) const;
    // The first object, of any role, whose name starts with this text; invalid if there is none.
    Object findNamed(const QString& namePrefix) const;
    QString roleName(const Object& object) const;
    QString name(const Object& object) const;
    // The programs registered, each the root of its tree.
    QList<Object> programs() const;
    // Where it is on the screen, through the Component interface; empty if it cannot say.
    QRect extents(const Object& object) const;
    // Its whole text through the Text interface.
    QString text(const Object& object) const;
    // Does its action `index` (a button's first is its press), as a screen reader's command does.
    bool doAction(const Object& object, int index = 0) const;
    // Replaces an editable text's contents, as an assistive technology may (the fast way to fill a
    // box with a long text that typing would take minutes over).
    bool setText(const Object& object, const QString& text) const;

    QList<TextChange> textChanges(const Object& object) const;
    // Every text it was announced to take, in order (what a screen reader would speak).
    QStringList insertedTexts(const Object& object) const;
    // How many times it was announced to have a new name (the announcement carries no name: a
    // screen reader reads it).
    int nameChanges(const Object& object) const;

    // What a person reads of the program: the status line's text, and the code of a private
    // call (empty while there is none).
    QString statusText() const;
    QString privateCallCode() const;

    // The name of the object last announced to have taken the focus; empty before any.
    QString focusedName() const;

    // Its children, in order.
    QList<Object> children(const Object& object) const;

private Q_SLOTS:
    void onTextChanged(const QDBusMessage& message);
    void onPropertyChange(const QDBusMessage& message);
    void onStateChanged(const QDBusMessage& message);

private:
    class Search;
    static constexpr int callTimeoutMs = 5000;
    QDBusMessage call(const Object& object, const QString& interface, const QString& method,
                      const QVariantList& arguments = {}, int timeoutMs = callTimeoutMs) const;
    Object findBelow(const Object& object, const QString& roleName, const QString& name, int depth) const;
    Object findNamedBelow(const Object& object, const QString& namePrefix, int depth) const;

    QString m_connectionName;
    QString m_address;
    QDBusConnection m_bus;
    QList<TextChange> m_changes;
    QStringList m_renamed; // the path of each object announced renamed, once an announcement
    Object m_focused;
    QString m_failure;
    mutable QDeadlineTimer m_search{QDeadlineTimer::Forever}; // while a search runs, when it gives up
};
