#pragma once

#include <QLatin1StringView>
#include <QWidget>

#include <vector>

class QAccessibleInterface;
class TabButton;

// A tab control whose tabs stand in rows of a fixed number, the first row on top; the rows stay
// where they are whichever tab is selected. Each page covers the whole control, tab rows included,
// so controls are placed from the control's own top-left corner. The control itself is one stop
// of the Tab key; the arrow keys then move between tabs, and the usual control keys do from anywhere
// in the window. A screen reader finds each page inside its tab, as in the tab lists of other
// toolkits.
class TabControl : public QWidget {
    Q_OBJECT

public:
    // Captions in caption syntax: "&&" shows as one "&".
    TabControl(const std::vector<QLatin1StringView>& captions, int tabsPerRow, int rowHeight, QWidget* parent);

    int count() const;
    int currentIndex() const { return m_current; }
    void setCurrentIndex(int index);
    // The next (step 1) or previous (step -1) tab, wrapping, with the focus on the tabs: what
    // Ctrl+Tab, Ctrl+PageDown and Ctrl+Shift+Tab, Ctrl+PageUp do anywhere in the window.
    void stepTab(int step);
    QWidget* page(int index) const;
    TabButton* tab(int index) const;
    // The caption as the user reads it.
    QString tabText(int index) const;
    QRect tabRect(int index) const;
    int rowsHeight() const;

Q_SIGNALS:
    void currentChanged(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void layoutTabs();

    std::vector<TabButton*> m_tabs;
    std::vector<QWidget*> m_pages;
    int m_tabsPerRow;
    int m_rowHeight;
    int m_current = -1;
};

// One tab of a TabControl: a button the mouse selects, drawn as a tab.
class TabButton : public QWidget {
    Q_OBJECT

public:
    TabButton(const QString& caption, TabControl* tabs);

    QString text() const { return m_text; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);

Q_SIGNALS:
    void pressed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QString m_text;
    bool m_selected = false;
};

QAccessibleInterface* tabControlAccessibleFactory(const QString& className, QObject* object);
