/*
 * Builds rows of tabs with one page per caption and keeps the open tab, the visible page and what
 * screen readers are told in step. Mouse presses, arrow keys, window-wide shortcuts and the
 * accessible press action all end in setCurrentIndex, which switches tabs and pages, sends the
 * accessibility events and then emits currentChanged. The two vectors run in parallel, so one
 * index names a tab and its page. The accessible classes present the widgets as a tree of tab
 * list, tab and page, though tabs and pages are siblings as widgets; the factory at the end
 * creates them by class name.
 */
#include "TabControl.h"

#include "FormLayout.h"
#include "VisibleState.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QStyle>
#include <QStyleOptionFocusRect>

TabControl::TabControl(const std::vector<QLatin1StringView>& captions, int tabsPerRow, int rowHeight, QWidget* parent)
    : QWidget(parent)
    , m_tabsPerRow(tabsPerRow)
    , m_rowHeight(rowHeight)
{
    // Only the Tab key or code brings the focus here: a click on a tab selects it without giving
    // the control the focus.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    for (const QLatin1StringView caption : captions) {
        auto* page = new QWidget(this);
        // The size is read before the page is added, so the names count from page0.
        page->setObjectName(QStringLiteral("page%1").arg(m_pages.size()));
        page->setAutoFillBackground(true);
        page->hide();
        m_pages.push_back(page);

        auto* tab = new TabButton(FormLayout::readableCaption(caption), this);
        // Read before the push below, so it is this tab's own index; the lambda keeps a copy of
        // it.
        const int index = int(m_tabs.size());
        connect(tab, &TabButton::pressed, this, [this, index] { setCurrentIndex(index); });
        m_tabs.push_back(tab);
    }
    // Later siblings are stacked above earlier ones and a page covers the tab rows too, so without
    // this an open page 1 would hide tab 0.
    for (TabButton* tab : m_tabs)
        tab->raise();
    layoutTabs();
    // m_current is still -1, so index 0 counts as a change and the first page is shown. The
    // currentChanged it emits comes before a caller can connect. Without captions the range check
    // returns at once.
    setCurrentIndex(0);

    // The keys of every tab widget, wherever the focus is in the window.
    const std::pair<QKeySequence, int> steps[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
        {QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1},
        {QKeySequence(Qt::CTRL | Qt::Key_Backtab), -1},
        {QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1},
    };
    // Qt reports Shift+Tab as Backtab, hence the Backtab entries, one with Shift and one without.
    for (const auto& [keys, step] : steps) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, step = step] { stepTab(step); });
    }
}

void TabControl::stepTab(int step)
{
    // The focus goes to the tabs first, so the tab reached is where a screen reader's focus is and
    // it names it; a focus left on the page that goes away would move on by itself.
    if (!hasFocus())
        setFocus(Qt::ShortcutFocusReason);
    // Adding count() keeps the sum from going negative: with 3 tabs, step -1 from tab 0 gives (0 -
    // 1 + 3) % 3 = 2.
    setCurrentIndex((m_current + step + count()) % count());
}

int TabControl::count() const
{
    return int(m_pages.size());
}

void TabControl::setCurrentIndex(int index)
{
    // An index out of range or already open changes nothing and emits nothing, so callers need no
    // check of their own.
    if (index < 0 || index >= count() || index == m_current)
        return;
    const int previous = m_current;
    // Set before any page is shown or hidden, so code that runs in response already reads the new
    // index.
    m_current = index;
    for (int i = 0; i < count(); ++i) {
        m_tabs[i]->setSelected(i == index);
        m_pages[i]->setVisible(i == index);
    }
    update();
    // previous is -1 on the constructor's call: no page was open, so there is no change to tell of
    // and no m_pages[previous] to name.
    if (QAccessible::isActive() && previous >= 0) {
        QAccessibleEvent selection(m_tabs[index], QAccessible::Selection);
        QAccessible::updateAccessibility(&selection);
        // The open tab stands for the control's focus only while the control has it; a tab clicked
        // with the focus elsewhere must not draw the reader's focus to itself.
        if (hasFocus()) {
            QAccessibleEvent focus(m_tabs[index], QAccessible::Focus);
            QAccessible::updateAccessibility(&focus);
        }
        VisibleState::notify(m_pages[previous], false);
        VisibleState::notify(m_pages[index], true);
    }
    // Last, so that receivers find tabs, pages and m_current already switched.
    Q_EMIT currentChanged(index);
}

QWidget* TabControl::page(int index) const
{
    // at() checks the range: a wrong index, negative ones included, throws std::out_of_range.
    return m_pages.at(index);
}

TabButton* TabControl::tab(int index) const
{
    return m_tabs.at(index);
}

QString TabControl::tabText(int index) const
{
    return m_tabs.at(index)->text();
}

QRect TabControl::tabRect(int index) const
{
    const int row = index / m_tabsPerRow;
    const int column = index % m_tabsPerRow;
    // Both edges are worked out from the full width, so neighbours share an edge and the rounding
    // leaves no gap: 100 pixels at 3 per row give edges 0, 33, 66 and 100, thus widths of 33, 33
    // and 34. A last row with fewer tabs keeps the same columns.
    const int left = width() * column / m_tabsPerRow;
    const int right = width() * (column + 1) / m_tabsPerRow;
    return QRect(left, row * m_rowHeight, right - left, m_rowHeight);
}

int TabControl::rowsHeight() const
{
    // Rounds up to whole rows before multiplying: 7 tabs at 3 per row give (7 + 2) / 3 = 3 rows.
    return (count() + m_tabsPerRow - 1) / m_tabsPerRow * m_rowHeight;
}

void TabControl::layoutTabs()
{
    for (int i = 0; i < count(); ++i) {
        m_tabs[i]->setGeometry(tabRect(i));
        m_pages[i]->setGeometry(rect());
    }
}

void TabControl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutTabs();
}

void TabControl::paintEvent(QPaintEvent*)
{
    // The page's frame below the tab rows; the tabs and pages paint themselves.
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
}

void TabControl::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Left: setCurrentIndex((m_current + count() - 1) % count()); return;
    case Qt::Key_Right: setCurrentIndex((m_current + 1) % count()); return;
    case Qt::Key_Up:
    case Qt::Key_Down: setCurrentIndex((m_current + m_tabsPerRow) % count()); return;
    case Qt::Key_Home: setCurrentIndex(0); return;
    case Qt::Key_End: setCurrentIndex(count() - 1); return;
    // The base class ignores keys it has no use for, so they go on to the parent widget.
    default: QWidget::keyPressEvent(event);
    }
}

void TabControl::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    if (m_current < 0)
        return;
    // The open tab draws the focus frame but reads the focus from this control, so it has to be
    // repainted when that focus comes, and likewise when it goes.
    m_tabs[m_current]->update();
    // Screen readers are told of the tab list's focus after this handler; the open tab is told of
    // after that, so it is the tab they name. A tab step in the meantime tells of its own tab.
    QMetaObject::invokeMethod(
        this,
        [this, shown = m_current] {
            // This runs from the event loop, when the focus may have left or another tab may be
            // open, so both are checked again.
            if (QAccessible::isActive() && hasFocus() && m_current == shown) {
                QAccessibleEvent focus(m_tabs[m_current], QAccessible::Focus);
                QAccessible::updateAccessibility(&focus);
            }
        },
        Qt::QueuedConnection);
}

void TabControl::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    if (m_current >= 0)
        m_tabs[m_current]->update();
}

TabButton::TabButton(const QString& caption, TabControl* tabs)
    : QWidget(tabs)
    , m_text(caption)
{
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(caption);
}

void TabButton::setSelected(bool selected)
{
    // setCurrentIndex calls this on every tab; only the one that closes and the one that opens are
    // repainted.
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

void TabButton::mousePressEvent(QMouseEvent* event)
{
    // The tab does not select itself: the control answers pressed and sets the flags of all tabs.
    // The base handler is not called, so a press of another button stops here too.
    if (event->button() == Qt::LeftButton)
        Q_EMIT pressed();
}

void TabButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QPalette& pal = palette();
    // One pixel column is left free at the right, which sets neighbouring tabs apart: at width 50
    // the right edge is drawn in column 48.
    const QRect r = rect().adjusted(0, 0, -1, 0);

    // A tab with a bevelled top; the selected one is lighter, bold, and open towards its page.
    painter.fillRect(rect(), m_selected ? pal.window() : pal.button().color().darker(108));
    painter.setPen(pal.light().color());
    // The side lines start 2 pixels below the top and the top line stays 2 pixels clear of the
    // sides, which cuts the corners.
    painter.drawLine(r.left(), r.bottom(), r.left(), r.top() + 2);
    painter.drawLine(r.left() + 2, r.top(), r.right() - 2, r.top());
    painter.setPen(pal.dark().color());
    painter.drawLine(r.right(), r.top() + 2, r.right(), r.bottom());
    if (!m_selected) {
        painter.setPen(pal.mid().color());
        painter.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
    }

    QFont f = font();
    f.setBold(m_selected);
    painter.setFont(f);
    painter.setPen(pal.windowText().color());
    painter.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, m_text);

    auto* tabs = qobject_cast<TabControl*>(parentWidget());
    // Tabs take no focus, so the control's focus decides.
    if (m_selected && tabs && tabs->hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        // The painter's metrics follow the bold font set above, so the frame fits the text as
        // drawn.
        const QRect textRect = painter.fontMetrics().boundingRect(r, Qt::AlignCenter, m_text);
        option.rect = textRect.adjusted(-3, -1, 3, 1);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

namespace {

// The index of a tab or of a page in its tab control, or -1.
int indexIn(const TabControl* tabs, const QObject* tabOrPage)
{
    // A null tabs ends the loop at once and gives -1, so callers can pass on a failed
    // qobject_cast.
    for (int i = 0; tabs && i < tabs->count(); ++i) {
        if (tabs->tab(i) == tabOrPage || tabs->page(i) == tabOrPage)
            return i;
    }
    return -1;
}

QAccessibleInterface* accessibleOf(QObject* object)
{
    return QAccessible::queryAccessibleInterface(object);
}

// The list of tabs; the pages are reached through their tabs.
class AccessibleTabControl : public QAccessibleWidget {
public:
    explicit AccessibleTabControl(TabControl* tabs)
        : QAccessibleWidget(tabs, QAccessible::PageTabList)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return QStringLiteral("Tabs");
        return QAccessibleWidget::text(t);
    }

    int childCount() const override { return tabs()->count(); }
    QAccessibleInterface* child(int index) const override
    {
        // Checked here because tab() throws on a bad index.
        return index >= 0 && index < childCount() ? accessibleOf(tabs()->tab(index)) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const int index = child ? indexIn(tabs(), child->object()) : -1;
        // indexIn finds pages as well, but a page is the child of its tab and not of the list, so
        // the match must be the tab itself.
        return index >= 0 && tabs()->tab(index) == child->object() ? index : -1;
    }

private:
    TabControl* tabs() const { return static_cast<TabControl*>(widget()); }
};

// A tab, holding its page.
class AccessibleTab : public QAccessibleWidget {
public:
    explicit AccessibleTab(TabButton* tab)
        : QAccessibleWidget(tab, QAccessible::PageTab)
    {
        addControllingSignal(QStringLiteral("pressed()"));
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return tab()->text();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = tab()->isSelected();
        // The tab cannot take the focus, yet focused below can be true, borrowed from the control.
        s.focusable = false;
        // The open tab stands for the tab list while that has the focus.
        auto* tabs = qobject_cast<TabControl*>(tab()->parentWidget());
        s.focused = s.selected && tabs && tabs->hasFocus();
        return s;
    }

    int childCount() const override { return page() ? 1 : 0; }
    QAccessibleInterface* child(int index) const override
    {
        return index == 0 && page() ? accessibleOf(page()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child && page() && child->object() == page() ? 0 : -1;
    }

    QStringList actionNames() const override { return {pressAction()}; }

    void doAction(const QString& action) override
    {
        // Takes the same path as a mouse press, through the connection made in the control's
        // constructor.
        if (action == pressAction())
            Q_EMIT tab()->pressed();
    }

private:
    TabButton* tab() const { return static_cast<TabButton*>(widget()); }
    QWidget* page() const
    {
        auto* tabs = qobject_cast<TabControl*>(tab()->parentWidget());
        const int index = indexIn(tabs, tab());
        // An index of 0 or more also proves tabs is not null.
        return index >= 0 ? tabs->page(index) : nullptr;
    }
};

// A page: a panel named as its tab, inside its tab.
class AccessiblePage : public QAccessibleWidget {
public:
    AccessiblePage(QWidget* page, TabControl* tabs)
        : QAccessibleWidget(page, QAccessible::Pane)
        , m_tabs(tabs)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        const int index = indexIn(m_tabs, widget());
        // An accessible name set on the page itself wins over the caption of its tab.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty() && index >= 0)
            return m_tabs->tabText(index);
        return QAccessibleWidget::text(t);
    }

    QAccessibleInterface* parent() const override
    {
        const int index = indexIn(m_tabs, widget());
        // By widget parentage this would be the control; naming the tab instead keeps the way up
        // in line with AccessibleTab::child.
        return index >= 0 ? accessibleOf(m_tabs->tab(index)) : QAccessibleWidget::parent();
    }

private:
    TabControl* m_tabs;
};

} // namespace

QAccessibleInterface* tabControlAccessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1StringView("TabControl") && object->isWidgetType())
        return new AccessibleTabControl(static_cast<TabControl*>(object));
    if (className == QLatin1StringView("TabButton") && object->isWidgetType())
        return new AccessibleTab(static_cast<TabButton*>(object));
    // Qt asks with the object's own class name first and then with those of its base classes, so
    // any widget not yet answered for can arrive here. Only children that a TabControl knows are
    // taken; its tabs were already caught by their own name.
    if (className == QLatin1StringView("QWidget") && object->isWidgetType()) {
        if (auto* tabs = qobject_cast<TabControl*>(object->parent()); tabs && indexIn(tabs, object) >= 0)
            return new AccessiblePage(static_cast<QWidget*>(object), tabs);
    }
    return nullptr;
}
