#include "FormBuilder.h"

#include "FormAccessible.h"
#include "LineControl.h"
#include "LinkLabel.h"
#include "PictureBox.h"
#include "StatusLine.h"
#include "TabControl.h"
#include "TranscriptView.h"

#include <QAccessible>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

namespace FormBuilder {

namespace {

using namespace ControlFlag;

void setColours(QWidget* widget, const ControlSpec& row, QPalette::ColorRole foreRole, QPalette::ColorRole backRole)
{
    QPalette palette = widget->palette();
    if (row.foreColour) {
        const QColor fore = FormLayout::colour(*row.foreColour);
        palette.setColor(foreRole, fore);
        if (foreRole == QPalette::WindowText)
            palette.setColor(QPalette::ButtonText, fore);
    }
    if (row.backColour) {
        palette.setColor(backRole, FormLayout::colour(*row.backColour));
        // Buttons fill their background from the Button role, not from Window.
        palette.setColor(widget->backgroundRole(), FormLayout::colour(*row.backColour));
        widget->setAutoFillBackground(backRole == QPalette::Window);
    }
    widget->setPalette(palette);
}

QWidget* createLabel(const ControlSpec& row, QWidget* parent)
{
    QLabel* label = row.kind == ControlKind::LinkLabel ? new LinkLabel(parent)
                    : (row.flags & Status)             ? new StatusLine(parent)
                                                       : new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(QString(row.caption));
    label->setWordWrap(row.flags & WordWrap);
    label->setAlignment((row.flags & Centered) ? Qt::AlignHCenter | Qt::AlignTop : Qt::AlignLeft | Qt::AlignTop);
    if (row.flags & Border) {
        label->setFrameShape(QFrame::Box);
        label->setAlignment(Qt::AlignCenter);
    }
    setColours(label, row, QPalette::WindowText, QPalette::Window);
    label->setAutoFillBackground(!(row.flags & Transparent) && row.kind != ControlKind::LinkLabel);
    return label;
}

QWidget* createTextBox(const ControlSpec& row, QWidget* parent)
{
    auto* box = new QLineEdit(parent);
    box->setMaxLength(std::numeric_limits<int>::max());
    box->setReadOnly(row.flags & Locked);
    box->setAlignment((row.flags & Centered) ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
    box->setTextMargins(1, 0, 1, 0);
    setColours(box, row, QPalette::Text, QPalette::Base);
    QPalette palette = box->palette();
    if (row.foreColour)
        palette.setColor(QPalette::Highlight, FormLayout::colour(*row.foreColour).darker(250));
    box->setPalette(palette);
    return box;
}

QWidget* createControl(const ControlSpec& row, QWidget* parent)
{
    switch (row.kind) {
    case ControlKind::Label:
    case ControlKind::LinkLabel: return createLabel(row, parent);
    case ControlKind::TextBox: return createTextBox(row, parent);
    case ControlKind::Button: {
        auto* button = new QPushButton(QString(row.caption), parent);
        // Enter on a focused button presses that button (the window's default button takes the rest).
        button->setAutoDefault(true);
        return button;
    }
    case ControlKind::OptionButton: {
        auto* option = new QRadioButton(QString(row.caption), parent);
        setColours(option, row, QPalette::WindowText, QPalette::Window);
        return option;
    }
    case ControlKind::CheckBox: {
        auto* check = new QCheckBox(QString(row.caption), parent);
        setColours(check, row, QPalette::WindowText, QPalette::Window);
        return check;
    }
    case ControlKind::Picture: {
        auto* picture = new PictureBox(parent);
        setColours(picture, row, QPalette::WindowText, QPalette::Window);
        return picture;
    }
    case ControlKind::RichText: return new TranscriptView(parent);
    case ControlKind::ComboBox: {
        auto* box = new QComboBox(parent);
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        // The entries are longer than the box is wide: the list that opens shows them whole.
        box->view()->setTextElideMode(Qt::ElideNone);
        box->view()->setMinimumWidth(Twips::toPixels(5400));
        return box;
    }
    case ControlKind::ProgressBar: {
        auto* bar = new QProgressBar(parent);
        // In thousandths, as a file's size does not fit the bar's int.
        bar->setRange(0, 1000);
        bar->setTextVisible(true);
        bar->setAlignment(Qt::AlignCenter);
        return bar;
    }
    case ControlKind::Line:
        return new LineControl(QPoint(Twips::toPixels(row.left), Twips::toPixels(row.top)),
                               QPoint(Twips::toPixels(row.width), Twips::toPixels(row.height)),
                               row.foreColour ? FormLayout::colour(*row.foreColour) : QColor(Qt::black), row.lineWidth,
                               parent);
    }
    return nullptr;
}

// A fixed name only where the caption does not say it: a label's name is its current text.
QString accessibleNameOf(const ControlSpec& row)
{
    if (!row.accessibleName.isEmpty())
        return QString(row.accessibleName);
    switch (row.kind) {
    case ControlKind::Label:
    case ControlKind::LinkLabel:
    case ControlKind::Line: return QString();
    case ControlKind::Picture: return QString(row.toolTip);
    default: return FormLayout::readableCaption(row.caption);
    }
}

} // namespace

void build(const std::vector<ControlSpec>& rows, QWidget* window, TabControl* tabs)
{
    for (const ControlSpec& row : rows) {
        QWidget* parent = row.page < 0 ? window : tabs->page(row.page);
        QWidget* widget = createControl(row, parent);
        widget->setObjectName(QString(row.name));
        widget->setFont(row.font.toFont());
        if (row.kind != ControlKind::Line) {
            const QRect place = Twips::toPixels(row.left, row.top, row.width, row.height);
            if (row.flags & AutoSize) {
                widget->move(place.topLeft());
                widget->adjustSize();
            } else {
                widget->setGeometry(place);
            }
        }
        if (!row.toolTip.isEmpty())
            widget->setToolTip(QString(row.toolTip));
        if (const QString name = accessibleNameOf(row); !name.isEmpty())
            widget->setAccessibleName(name);

        switch (row.kind) {
        case ControlKind::Label:
        case ControlKind::Line: widget->setFocusPolicy(Qt::NoFocus); break;
        // Reached by the Tab key, not by a click: a click opens it and leaves the focus alone.
        case ControlKind::LinkLabel: widget->setFocusPolicy(Qt::TabFocus); break;
        case ControlKind::Picture: widget->setFocusPolicy((row.flags & NoFocus) ? Qt::NoFocus : Qt::TabFocus); break;
        case ControlKind::RichText:
            // Not a stop of the Tab key: the transcript hands on any focus it gets.
            widget->setFocusPolicy(Qt::ClickFocus);
            break;
        default:
            if (row.flags & NoFocus)
                widget->setFocusPolicy(Qt::ClickFocus);
            break;
        }
        widget->show();
    }
    for (const ControlSpec& row : rows) {
        if (row.describedBy.isEmpty())
            continue;
        auto* help = window->findChild<QLabel*>(QString(row.describedBy));
        if (auto* widget = window->findChild<QWidget*>(QString(row.name)); widget && help) {
            widget->setAccessibleDescription(help->text());
            // Read with its control when the control is reached, and not again among the page's
            // labels; the help of a control the focus never reaches stays one of them.
            if (widget->focusPolicy() & Qt::TabFocus) {
                help->setProperty(FormAccessible::describesProperty, QString(row.name));
                // Its text made it known as a plain label already; it is made anew as a description.
                if (QAccessibleInterface* known = QAccessible::queryAccessibleInterface(help))
                    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(known));
            }
        }
    }
}

} // namespace FormBuilder
