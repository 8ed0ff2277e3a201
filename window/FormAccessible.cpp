/*
 * Tells assistive technology what the form's own widgets are, say and can do. Qt calls
 * formAccessibleFactory with a widget's class name, and the name decides which interface is made
 * for it: one of the classes here or a plain QAccessibleWidget with a fixed role. The classes here
 * keep no copy of text or state; they read the widget each time they are asked, so an answer
 * matches what is on screen at that moment. Whatever they do not answer themselves goes to their
 * base class.
 */
#include "FormAccessible.h"

#include "LineControl.h"
#include "LinkLabel.h"
#include "PictureBox.h"
#include "StatusLine.h"
#include "TextUnitsInterface.h"

#include <QAccessibleWidget>

#include <algorithm>
#include <optional>

namespace {

// A label whose name is its current text, unless it was given a name of its own.
class LabelAccessible : public QAccessibleWidget {
public:
    LabelAccessible(QLabel* label, QAccessible::Role role)
        : QAccessibleWidget(label, role)
    {
    }

    // A label showing "Connected" with no accessible name of its own is therefore named
    // "Connected", and its name changes with the text. Every other kind of text comes from the
    // base class.
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return label()->text();
        return QAccessibleWidget::text(t);
    }

protected:
    QLabel* label() const { return static_cast<QLabel*>(widget()); }
};

// The status line's text (or another announced line's), as a one-line text without a caret.
class StatusLineAccessible : public LabelAccessible, public TextUnitsInterface {
public:
    explicit StatusLineAccessible(StatusLine* line)
        : LabelAccessible(line, line->role())
    {
    }

    // Asked afresh: the role may be set after Qt made this object (when the line was shown).
    QAccessible::Role role() const override { return static_cast<StatusLine*>(widget())->role(); }

    QAccessible::State state() const override
    {
        QAccessible::State s = LabelAccessible::state();
        s.readOnly = true;
        return s;
    }

    // With two base classes, the text interface lies at another address than the object itself.
    // The cast to QAccessibleTextInterface must happen before the pointer becomes void*, because
    // Qt casts it straight back to that type.
    void* interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return LabelAccessible::interface_cast(t);
    }

    // From here on come the fixed answers of a text with no caret, no selection and no known
    // character positions; requests to change these are ignored.
    void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    int characterCount() const override { return int(label()->text().size()); }
    QRect characterRect(int) const override { return QRect(); }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* startOffset, int* endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return QString();
    }

    // Offsets out of range are pulled in, and an end before the start gives an empty string: on
    // "Ready", (3, 99) gives "dy" and (4, 2) gives "". This overload would hide the one that takes
    // a QAccessible::Text, hence the using line below it.
    QString text(int startOffset, int endOffset) const override
    {
        const QString all = label()->text();
        startOffset = std::clamp(startOffset, 0, int(all.size()));
        endOffset = std::clamp(endOffset, startOffset, int(all.size()));
        return all.mid(startOffset, endOffset - startOffset);
    }
    using LabelAccessible::text;

protected:
    // The character, word or sentence holding offset; a line, a paragraph or no boundary is the
    // whole text, which is one line.
    std::pair<int, int> unitAt(int offset, QAccessible::TextBoundaryType boundary) const override
    {
        const QString all = label()->text();
        const int count = int(all.size());
        const std::optional<QTextBoundaryFinder::BoundaryType> kind = finderType(boundary);
        if (!kind)
            return {0, count};
        // At or past the end there is no unit to find, so the range is empty; this also covers an
        // empty text.
        if (offset >= count)
            return {offset, offset};
        return unitIn(all, offset, *kind);
    }

private:
    static std::optional<QTextBoundaryFinder::BoundaryType> finderType(QAccessible::TextBoundaryType boundary)
    {
        switch (boundary) {
        case QAccessible::CharBoundary: return QTextBoundaryFinder::Grapheme;
        case QAccessible::WordBoundary: return QTextBoundaryFinder::Word;
        case QAccessible::SentenceBoundary: return QTextBoundaryFinder::Sentence;
        default: return std::nullopt;
        }
    }
};

class LinkLabelAccessible : public LabelAccessible {
public:
    explicit LinkLabelAccessible(LinkLabel* link)
        : LabelAccessible(link, QAccessible::Link)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = LabelAccessible::state();
        s.linked = true;
        return s;
    }

    // Press comes ahead of the base class's actions, such as setting the focus.
    QStringList actionNames() const override { return QStringList{pressAction()} + LabelAccessible::actionNames(); }

    // Emitting the widget's own signal runs whatever is connected to a click.
    void doAction(const QString& action) override
    {
        if (action == pressAction())
            Q_EMIT static_cast<LinkLabel*>(widget())->clicked();
        else
            LabelAccessible::doAction(action);
    }
};

// A picture that answers clicks is pressed like a button; one that does not is only a picture.
class PictureAccessible : public QAccessibleWidget {
public:
    explicit PictureAccessible(PictureBox* picture)
        : QAccessibleWidget(picture)
    {
    }

    // Worked out at each call, so the role follows a picture that becomes clickable, or stops
    // being so, after this object was made.
    QAccessible::Role role() const override
    {
        return picture()->isClickable() ? QAccessible::Button : QAccessible::Graphic;
    }

    // The tooltip is the name already, or (on the welcome picture) names something it does not do.
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Description)
            return widget()->accessibleDescription();
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override
    {
        if (!picture()->isClickable())
            return QAccessibleWidget::actionNames();
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override
    {
        // Tested again here, since the picture may have stopped answering clicks after its actions
        // were listed.
        if (action == pressAction() && picture()->isClickable())
            Q_EMIT picture()->clicked();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    PictureBox* picture() const { return static_cast<PictureBox*>(widget()); }
};

} // namespace

QAccessibleInterface* formAccessibleFactory(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    // Qt asks with the most derived class name first and then goes up through the base classes, so
    // a LinkLabel is matched by its own name before "QLabel" comes up. A name must match before
    // the cast to its type is made.
    if (className == QLatin1StringView("StatusLine"))
        return new StatusLineAccessible(static_cast<StatusLine*>(object));
    if (className == QLatin1StringView("QLabel") && object->property(FormAccessible::describesProperty).isValid())
        return new LabelAccessible(static_cast<QLabel*>(object), QAccessible::Paragraph);
    if (className == QLatin1StringView("LinkLabel"))
        return new LinkLabelAccessible(static_cast<LinkLabel*>(object));
    if (className == QLatin1StringView("PictureBox"))
        return new PictureAccessible(static_cast<PictureBox*>(object));
    if (className == QLatin1StringView("MainWindow"))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    if (className == QLatin1StringView("LineControl"))
        return new QAccessibleWidget(static_cast<LineControl*>(object), QAccessible::Separator);
    // A null answer leaves the object to the other factories, the next base class and in the end
    // Qt's own interfaces.
    return nullptr;
}
