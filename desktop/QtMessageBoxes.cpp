#include "QtMessageBoxes.h"

#include <QFontMetrics>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTextBoundaryFinder>

namespace {

// A box grows with its text, and a long note (64 KiB, or thousands of lines) would reach past the
// screen with OK out of reach. So the box shows the start of such a text, and the whole of it under
// "Show Details...", which scrolls. A piece that cannot wrap and is too wide is cut to a width that
// fits any screen.
constexpr int shownLines = 10;
constexpr int shownCharacters = 500;
constexpr int widestWordPixels = 400;

// The first characters of text, never ending inside a grapheme (half an emoji, or a letter
// without its accent).
QString firstCharacters(const QString& text, qsizetype count)
{
    if (text.size() <= count)
        return text;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    graphemes.setPosition(count);
    return text.left(graphemes.isAtBoundary() ? count : graphemes.toPreviousBoundary());
}

// The line with every piece between two places it may wrap at (a space, or between two
// characters of Chinese, Japanese or Thai, which run without spaces) cut to the widest a box
// shows. Whether anything was cut.
bool cutWidePieces(QString& line, const QFontMetrics& metrics)
{
    QString result;
    bool cut = false;
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, line);
    qsizetype start = 0;
    for (qsizetype end = breaks.toNextBoundary(); end > 0; end = breaks.toNextBoundary()) {
        // A piece ends with the spaces after it, which stay.
        qsizetype ink = end;
        while (ink > start && line.at(ink - 1).isSpace())
            --ink;
        const QString piece = line.mid(start, ink - start);
        if (metrics.horizontalAdvance(piece) > widestWordPixels) {
            result += metrics.elidedText(piece, Qt::ElideRight, widestWordPixels);
            cut = true;
        } else {
            result += piece;
        }
        result += QStringView(line).sliced(ink, end - ink);
        start = end;
    }
    if (cut)
        line = result;
    return cut;
}

} // namespace

QString QtMessageBoxes::shownStart(const QString& text, const QFontMetrics& metrics)
{
    const QChar ellipsis(0x2026);
    QString start = firstCharacters(text, shownCharacters);
    bool cut = start.size() < text.size();
    QStringList lines = start.split(QLatin1Char('\n'));
    if (lines.size() > shownLines) {
        lines.resize(shownLines);
        cut = true;
    }
    for (QString& line : lines)
        cut |= cutWidePieces(line, metrics);
    if (!cut)
        return text;
    start = lines.join(QLatin1Char('\n'));
    return start.endsWith(ellipsis) ? start : start + ellipsis;
}

namespace {

int run(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
        QMessageBox::StandardButtons buttons)
{
    QMessageBox box(icon, title, QString(), buttons, parent);
    const QString shown = QtMessageBoxes::shownStart(text, box.fontMetrics());
    box.setText(shown);
    // Text from the peer must never be read as markup: no links, no images, no way around "Allow Web!".
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.setObjectName(QStringLiteral("messageBox"));
    // Details are plain text whatever is in them.
    if (shown != text)
        box.setDetailedText(text);
    return box.exec();
}

} // namespace

void QtMessageBoxes::information(QWidget* parent, const QString& title, const QString& text)
{
    run(parent, QMessageBox::Information, title, text, QMessageBox::Ok);
}

bool QtMessageBoxes::askOkCancel(QWidget* parent, const QString& title, const QString& text)
{
    return run(parent, QMessageBox::NoIcon, title, text, QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

void QtMessageBoxes::message(QWidget* parent, const QString& title, const QString& text)
{
    run(parent, QMessageBox::NoIcon, title, text, QMessageBox::Ok);
}

std::function<void()> QtMessageBoxes::askLater(QWidget* parent, const QString& title, const QString& text,
                                               const QString& yes, const QString& no,
                                               std::function<void(bool)> answered)
{
    auto* box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    box->setTextFormat(Qt::PlainText);
    box->setObjectName(QStringLiteral("questionBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    QPushButton* yesButton = box->addButton(yes, QMessageBox::AcceptRole);
    QPushButton* noButton = box->addButton(no, QMessageBox::RejectRole);
    box->setDefaultButton(yesButton);
    box->setEscapeButton(noButton);
    QObject::connect(box, &QMessageBox::buttonClicked, box, [box, yesButton, answered](QAbstractButton* clicked) {
        box->disconnect();
        answered(clicked == yesButton);
    });
    box->show();
    box->activateWindow();
    const QPointer<QMessageBox> alive(box);
    return [alive] {
        if (alive) {
            alive->disconnect();
            alive->close();
        }
    };
}
