#include "QtSoundPlayer.h"

#include "Cues.h"
#include "SoundFiles.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QIODevice>
#include <QMediaDevices>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

// A sound in memory followed by silence, read by the audio output as it needs it.
class PaddedSound : public QIODevice {
public:
    PaddedSound(QByteArray samples, qint64 silence)
        : m_samples(std::move(samples))
        , m_silence(silence)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return remaining() + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 count = std::min(maxSize, remaining());
        const qint64 fromSamples = std::clamp<qint64>(m_samples.size() - m_offset, 0, count);
        std::memcpy(data, m_samples.constData() + m_offset, static_cast<size_t>(fromSamples));
        std::memset(data + fromSamples, 0, static_cast<size_t>(count - fromSamples));
        m_offset += count;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 remaining() const { return m_samples.size() + m_silence - m_offset; }

    QByteArray m_samples;
    qint64 m_silence;
    qint64 m_offset = 0;
};

QAudioFormat formatOf(const SoundFiles::Wave& wave)
{
    QAudioFormat format;
    format.setSampleRate(wave.sampleRate);
    format.setChannelCount(wave.channels);
    switch (wave.sampleType) {
    case SoundFiles::SampleType::UInt8:
        format.setSampleFormat(QAudioFormat::UInt8);
        break;
    case SoundFiles::SampleType::Int16:
        format.setSampleFormat(QAudioFormat::Int16);
        break;
    case SoundFiles::SampleType::Int32:
        format.setSampleFormat(QAudioFormat::Int32);
        break;
    case SoundFiles::SampleType::Float:
        format.setSampleFormat(QAudioFormat::Float);
        break;
    }
    return format;
}

// Silence after each sound: more than the output can hold, so all of the sound has been played
// when the output runs dry.
constexpr qint64 minimumTailMicroseconds = 250000;

} // namespace

struct QtSoundPlayer::Private {
    struct Loaded {
        qint64 size = -1;
        QDateTime modified;
        std::optional<SoundFiles::Wave> wave;
    };

    explicit Private(QtSoundPlayer* owner)
        : q(owner)
    {
        feeder.setInterval(10);
        QObject::connect(&feeder, &QTimer::timeout, q, [this] { feed(); });
    }

    QtSoundPlayer* q;
    QHash<QString, Loaded> loaded; // by absolute path
    std::unique_ptr<QAudioSink> sink;
    QAudioDevice sinkDevice;
    QAudioFormat sinkFormat;
    QIODevice* push = nullptr;
    QByteArray pending;
    qint64 offset = 0;
    QTimer feeder;
    quint64 generation = 0; // counts starts and stops, so a late idle report cannot stop a newer sound

    // The file a name plays: its own, or the default sound when it has none.
    static QString resolve(const QString& fileName)
    {
        const QString path = SoundFiles::locate(fileName);
        return path.isEmpty() ? SoundFiles::defaultSound() : path;
    }

    // The file at this path as a wave, read again when it has changed since it was last read.
    const SoundFiles::Wave* waveAt(const QString& path)
    {
        const QFileInfo info(path);
        Loaded& entry = loaded[path];
        if (entry.size != info.size() || entry.modified != info.lastModified()) {
            entry.size = info.size();
            entry.modified = info.lastModified();
            entry.wave = SoundFiles::read(path);
        }
        return entry.wave ? &*entry.wave : nullptr;
    }

    // An output for this format on the current default device; none when there is no device.
    bool prepareOutput(const QAudioFormat& format)
    {
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull()) {
            sink.reset();
            return false;
        }
        if (sink && sinkDevice == device && sinkFormat == format)
            return true;
        sink = std::make_unique<QAudioSink>(device, format);
        sinkDevice = device;
        sinkFormat = format;
        QObject::connect(sink.get(), &QAudioSink::stateChanged, q, [this](QAudio::State state) { onStateChanged(state); });
        return true;
    }

    void start(const SoundFiles::Wave& wave)
    {
        const QAudioFormat format = formatOf(wave);
        if (!prepareOutput(format))
            return;
        qint64 tail = format.bytesForDuration(minimumTailMicroseconds);
        tail -= tail % format.bytesPerFrame();
        pending = wave.samples + QByteArray(tail, '\0');
        offset = 0;
        ++generation;
        push = sink->start();
        feed();
        feeder.start();
    }

    void feed()
    {
        if (!push || offset >= pending.size()) {
            feeder.stop();
            return;
        }
        const qint64 room = sink->bytesFree();
        if (room <= 0)
            return;
        const qint64 n = std::min<qint64>(room - room % sinkFormat.bytesPerFrame(), pending.size() - offset);
        const qint64 written = push->write(pending.constData() + offset, n);
        if (written > 0)
            offset += written;
    }

    void stop()
    {
        ++generation;
        feeder.stop();
        push = nullptr;
        if (sink && sink->state() != QAudio::StoppedState)
            sink->stop();
    }

    void onStateChanged(QAudio::State state)
    {
        if (state != QAudio::IdleState)
            return;
        // Out of data, silence included: the sound has been heard whole. Stopped from the event
        // loop, not from inside the output's own notification.
        const quint64 current = generation;
        QMetaObject::invokeMethod(
            q,
            [this, current] {
                if (current == generation && sink && sink->state() == QAudio::IdleState && offset >= pending.size())
                    stop();
            },
            Qt::QueuedConnection);
    }
};

QtSoundPlayer::QtSoundPlayer(QObject* parent)
    : QtSoundPlayer(knownSounds(), parent)
{
}

QtSoundPlayer::QtSoundPlayer(const QStringList& preload, QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>(this))
{
    const SoundFiles::Wave* first = nullptr;
    for (const QString& name : preload) {
        const QString path = Private::resolve(name);
        const SoundFiles::Wave* wave = path.isEmpty() ? nullptr : d->waveAt(path);
        if (!first)
            first = wave;
    }
    // Making the output now connects to the sound server now, not on the first sound.
    if (first)
        d->prepareOutput(formatOf(*first));
}

QtSoundPlayer::~QtSoundPlayer()
{
    d->stop();
}

QStringList QtSoundPlayer::knownSounds()
{
    QStringList names;
    for (const CueInfo& cue : Cues::table())
        names << QString(cue.soundFile);
    names << QString(ConnectionSounds::established) << QString(ConnectionSounds::ended)
          << QString(SoundFiles::defaultName);
    return names;
}

void QtSoundPlayer::play(const QString& fileName)
{
    // The new sound cuts off the one still playing, whether or not it can itself be played.
    d->stop();
    const QString path = Private::resolve(fileName);
    if (path.isEmpty())
        return;
    if (const SoundFiles::Wave* wave = d->waveAt(path))
        d->start(*wave);
}
