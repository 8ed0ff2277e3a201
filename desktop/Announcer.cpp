#include "Announcer.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

#include <algorithm>

namespace {

// The object a screen reader is shown: a widget never shown on screen, that no mouse or key
// reaches, whose accessible name is the text being announced. Being hidden, it raises no show
// event of its own (which a screen reader would speak as an empty notification); the announcer
// raises one for each text.
class AnnouncementSpeaker : public QWidget {
    Q_OBJECT

public:
    explicit AnnouncementSpeaker(QWidget* window)
        : QWidget(window)
    {
        setObjectName(QStringLiteral("announcer"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(0, 0, 0, 0);
    }

    QString text;
};

class SpeakerAccessible : public QAccessibleWidget {
public:
    explicit SpeakerAccessible(AnnouncementSpeaker* speaker)
        : QAccessibleWidget(speaker, QAccessible::Notification)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return static_cast<AnnouncementSpeaker*>(widget())->text;
        return QString();
    }

    // Shown while the window is, though the widget itself never is.
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = !widget()->window()->isVisible();
        s.offscreen = false;
        s.focusable = false;
        return s;
    }
};

QAccessibleInterface* speakerFactory(const QString& className, QObject* object)
{
    if (className == QLatin1StringView("AnnouncementSpeaker") && object && object->isWidgetType())
        return new SpeakerAccessible(static_cast<AnnouncementSpeaker*>(object));
    return nullptr;
}

// Texts of one event go out as one utterance: a later one would cut the earlier off.
void join(QString& into, const QString& text)
{
    if (into.isEmpty()) {
        into = text;
        return;
    }
    const QChar last = into.back();
    if (last != QLatin1Char('.') && last != QLatin1Char('!') && last != QLatin1Char('?'))
        into += QLatin1Char('.');
    into += QLatin1Char(' ') + text;
}

} // namespace

Announcer::Announcer(QWidget* window)
    : QObject(window)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(speakerFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled)
    m_window = window;
    m_deferred.setSingleShot(true);
    m_deferred.setInterval(0);
    connect(&m_deferred, &QTimer::timeout, this, &Announcer::flush);
    m_turnTimer.setSingleShot(true);
    connect(&m_turnTimer, &QTimer::timeout, this, &Announcer::speakInTurn);
}

Announcer* Announcer::of(QWidget* widget)
{
    if (!widget)
        return nullptr;
    QWidget* window = widget->window();
    if (auto* existing = window->findChild<Announcer*>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new Announcer(window);
}

void Announcer::announce(QWidget* widget, const QString& text)
{
    if (Announcer* announcer = of(widget))
        announcer->announce(text);
}

void Announcer::announceInTurn(QWidget* widget, const QString& text)
{
    if (Announcer* announcer = of(widget))
        announcer->announceInTurn(text);
}

QString Announcer::speakable(const QString& text)
{
    QString result;
    result.reserve(text.size());
    bool inControls = false;
    for (const QChar c : text) {
        const bool control = c.category() == QChar::Other_Control;
        if (control && !inControls)
            result += QLatin1Char(' ');
        else if (!control)
            result += c;
        inControls = control;
    }
    return result.trimmed();
}

int Announcer::speakingTimeMs(const QString& text)
{
    // A screen reader's default voice speaks some 14 characters a second; a very long text is cut
    // short by the next rather than holding every later one back.
    constexpr int startMs = 300;
    constexpr int perCharacterMs = 70;
    constexpr int longestMs = 6000;
    return int(std::min<qsizetype>(startMs + text.size() * perCharacterMs, longestMs));
}

void Announcer::announce(const QString& text)
{
    const QString spoken = speakable(text);
    if (spoken.isEmpty())
        return;
    join(m_pending, spoken);
    m_deferred.start();
}

void Announcer::announceInTurn(const QString& text)
{
    // A text waits as it came and is made speakable only when spoken: in a flood most are passed
    // over, and reading each of them through would cost more than the rest of their arrival.
    const bool nothingToSay = std::all_of(text.cbegin(), text.cend(),
                                          [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Control; });
    if (nothingToSay)
        return;
    m_waiting.push_back(text);
    if (int(m_waiting.size()) > mostWaiting) {
        m_waiting.pop_front();
        ++m_passedOver;
    }
    scheduleInTurn();
}

void Announcer::scheduleInTurn()
{
    if (m_waiting.empty())
        return;
    // In a flood the newest is spoken once an interval, cutting short what is still being said.
    const int turnMs = m_passedOver > 0 ? floodIntervalMs : m_lastTurnMs;
    const qint64 left = m_lastTurn.isValid() ? turnMs - m_lastTurn.elapsed() : 0;
    if (left <= 0) {
        speakInTurn();
        return;
    }
    m_turnTimer.start(int(left));
}

void Announcer::speakInTurn()
{
    m_turnTimer.stop();
    if (m_waiting.empty())
        return;
    QString text;
    if (m_passedOver > 0) {
        // Only the newest is spoken: all the others were passed over.
        const int skipped = m_passedOver + int(m_waiting.size()) - 1;
        text = QStringLiteral("%1 lines passed over").arg(skipped);
        join(text, speakable(m_waiting.back()));
    } else {
        for (const QString& waiting : m_waiting)
            join(text, speakable(waiting));
    }
    m_waiting.clear();
    m_passedOver = 0;
    m_lastTurn.start();
    m_lastTurnMs = speakingTimeMs(text);
    join(m_pending, text);
    m_deferred.start();
}

void Announcer::flush()
{
    const QString text = m_pending;
    m_pending.clear();
    if (text.isEmpty())
        return;
    if (int(m_speakers.size()) < speakerCount)
        m_speakers.push_back(new AnnouncementSpeaker(m_window));
    auto* speaker = static_cast<AnnouncementSpeaker*>(m_speakers[size_t(m_nextSpeaker)]);
    m_nextSpeaker = (m_nextSpeaker + 1) % speakerCount;
    speaker->text = text;
    if (QAccessible::isActive()) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
        QAccessibleAnnouncementEvent event(speaker, text);
        QAccessible::updateAccessibility(&event);
#else
        // Screen readers speak a notification as it appears: show it afresh for every text.
        QAccessibleEvent renamed(speaker, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&renamed);
        QAccessibleEvent shown(speaker, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&shown);
#endif
    }
    Q_EMIT announced(text);
}

#include "Announcer.moc"
