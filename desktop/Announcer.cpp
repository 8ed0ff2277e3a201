#include "Announcer.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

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
    m_latestTimer.setSingleShot(true);
    connect(&m_latestTimer, &QTimer::timeout, this, &Announcer::flushLatest);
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

void Announcer::announceLatest(QWidget* widget, const QString& text)
{
    if (Announcer* announcer = of(widget))
        announcer->announceLatest(text);
}

void Announcer::announce(const QString& text)
{
    if (text.trimmed().isEmpty())
        return;
    join(m_pending, text);
    m_deferred.start();
}

void Announcer::announceLatest(const QString& text)
{
    if (text.trimmed().isEmpty())
        return;
    if (!m_lastLatest.isValid() || m_lastLatest.elapsed() >= floodIntervalMs) {
        m_lastLatest.start();
        m_latestPending.clear();
        m_latestTimer.stop();
        announce(text);
        return;
    }
    m_latestPending = text;
    if (!m_latestTimer.isActive())
        m_latestTimer.start(int(floodIntervalMs - m_lastLatest.elapsed()));
}

void Announcer::flushLatest()
{
    if (m_latestPending.isEmpty())
        return;
    m_lastLatest.start();
    announce(m_latestPending);
    m_latestPending.clear();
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
