#include "QtSoundPlayer.h"

#include "Cues.h"
#include "SoundFiles.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QIODevice>
#include <QMediaDevices>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <optional>

namespace {

QAudioFormat formatOf(const SoundFiles::Wave& wave)
{
    QAudioFormat format;
    format.setSampleRate(wave.sampleRate);
    format.setChannelCount(wave.channels);
    switch (wave.sampleType) {
    case SoundFiles::SampleType::UInt8: format.setSampleFormat(QAudioFormat::UInt8); break;
    case SoundFiles::SampleType::Int16: format.setSampleFormat(QAudioFormat::Int16); break;
    case SoundFiles::SampleType::Int32: format.setSampleFormat(QAudioFormat::Int32); break;
    case SoundFiles::SampleType::Float: format.setSampleFormat(QAudioFormat::Float); break;
    }
    return format;
}

// What the output holds ahead of what is heard while sounds follow one another. A new sound is
// written behind it, so this is also how late a new sound cuts off the one playing; the feeder
// tops it up far more often than that.
constexpr qint64 bufferMicroseconds = 80000;
// A sound that starts on a quiet output is handed to the sound server this far ahead of what is
// heard, which is whole for every sound of the program's own. Fed 80 ms ahead, a sound has a gap
// wherever the feeder gets no processor time for longer than that (over 130 ms seen with every
// core busy); held by the server, it plays on whatever this process is doing.
constexpr qint64 heldMicroseconds = 3000000;
// Silence after each sound, so an output that reports itself idle a little early still has played
// the last of the sound when it is stopped.
constexpr qint64 tailMicroseconds = 100000;
constexpr int feedIntervalMs = 10;
// When the sound server goes away and comes back, Qt Multimedia connects to the new one only some
// seconds later (about 3 s in Qt 6.4); until then an output cannot open. A sound asked for meanwhile waits for it,
// tried again at this interval, for at most the limit; a newer sound replaces it. With no server at all, silence, as
// before.
constexpr int reopenIntervalMs = 200;
constexpr int reopenLimitMs = 5000;

// The output is driven in push mode: the start of the sound is written in the same call that
// starts the output, so it plays at once, and the rest as room frees. Pulled by the output instead
// (as QSoundEffect does), a sound starts some 20 ms later on PulseAudio; and QSoundEffect stops the
// output as soon as it has handed over the last sample, so the last 50 to 150 ms are never heard.
//
// The output stays open while sounds follow one another: a new sound only changes what is written
// next, so a peer's flood of cues costs one opening, not one each, and the output is never given
// more than it plays. The exception is the first sound on a quiet output, which the server holds
// whole: the only way to cut that off is to drop its stream (Qt Multimedia cannot empty a
// stream), so a second sound while it plays opens the output once more, and that output and the
// sounds after it are fed a little ahead as above until the output falls quiet. A flood of cues
// costs two openings. It lives on a thread of its own: opening it is a round trip to the sound
// server, and it is fed on time however busy the window is, so it can hold little ahead and a new
// sound still cuts off the one playing almost at once.
class SoundOutput : public QObject {
public:
    SoundOutput()
    {
        feeder.setInterval(feedIntervalMs);
        feeder.setTimerType(Qt::PreciseTimer);
        QObject::connect(&feeder, &QTimer::timeout, this, [this] { feed(); });
        reopener.setInterval(reopenIntervalMs);
        QObject::connect(&reopener, &QTimer::timeout, this, [this] { open(); });
    }

    // An output for this format on this device; none when there is no device.
    bool prepare(const QAudioDevice& device, const QAudioFormat& format)
    {
        if (device.isNull()) {
            stop();
            sink.reset();
            return false;
        }
        // An output that failed (its sound server went away) is never used again: a new one
        // connects to whichever server serves now.
        if (sink && !sinkLost && sink->error() != QAudio::FatalError && sinkDevice == device && sinkFormat == format)
            return true;
        closeSink();
        sink = std::make_unique<QAudioSink>(device, format);
        sink->setBufferSize(format.bytesForDuration(bufferMicroseconds));
        sinkDevice = device;
        sinkFormat = format;
        sinkLost = false;
        QObject::connect(sink.get(), &QAudioSink::stateChanged, this,
                         [this](QAudio::State state) { onStateChanged(state); });
        return true;
    }

    void start(const QAudioDevice& device, const QAudioFormat& format, const QByteArray& samples)
    {
        if (!prepare(device, format))
            return;
        // A sound the server holds whole is cut off by dropping its stream; open() makes another.
        const bool wasOpen = input != nullptr;
        if (wasOpen && held)
            closeSink();
        held = !wasOpen;
        tail = format.bytesForDuration(tailMicroseconds);
        tail -= tail % format.bytesPerFrame();
        sound = samples;
        written = 0;
        ++generation;
        reopenDeadline.setRemainingTime(reopenLimitMs);
        open();
    }

    // Closes the output and forgets the sound; the next sound opens it again.
    void stop()
    {
        closeSink();
        reopener.stop();
        sound.clear();
        tail = written = 0;
    }

    void close()
    {
        stop();
        sink.reset();
    }

private:
    qint64 remaining() const { return sound.size() + tail - written; }

    // Closes the output's stream, keeping the sound that is to play.
    void closeSink()
    {
        ++generation;
        feeder.stop();
        input = nullptr;
        streaming = false;
        if (sink && sink->state() != QAudio::StoppedState)
            sink->stop();
    }

    // Opens the output for the sound waiting in `sound` (when it is not open yet) and starts
    // feeding it; an output that cannot open is tried again until the limit.
    void open()
    {
        if (!input) {
            if (!prepare(sinkDevice, sinkFormat))
                return;
            input = sink->start();
            opened.start();
        }
        if (!input) {
            if (reopenDeadline.hasExpired())
                stop();
            else if (!reopener.isActive())
                reopener.start();
            return;
        }
        reopener.stop();
        streaming = true;
        feed();
        feeder.start();
    }

    void feed()
    {
        if (!input) {
            feeder.stop();
            return;
        }
        // Checked while anything plays, held by the server or not, so a lost stream is noticed.
        const qint64 free = sink->bytesFree();
        if (free < 0) {
            // The stream has failed under an output that still calls itself active: the sound
            // server went away. What was playing is lost; the next sound opens a new output.
            sinkLost = true;
            stop();
            return;
        }
        if (remaining() <= 0)
            return;
        // A held sound is written beyond what the output asks for (the server keeps it), up to
        // heldMicroseconds ahead of the time since this stream opened, which is no later than
        // what has been heard.
        const qint64 ahead =
            held ? sinkFormat.bytesForDuration(opened.nsecsElapsed() / 1000 + heldMicroseconds) - written : free;
        qint64 room = std::min<qint64>(ahead, remaining());
        room -= room % sinkFormat.bytesPerFrame();
        while (room > 0) {
            qint64 count = 0;
            if (written < sound.size()) {
                count = input->write(sound.constData() + written, std::min(room, sound.size() - written));
            } else {
                static const QByteArray silence(8192, '\0');
                count = input->write(silence.constData(), std::min<qint64>(room, silence.size()));
            }
            if (count <= 0)
                return;
            written += count;
            room -= count;
        }
    }

    void onStateChanged(QAudio::State state)
    {
        if (state == QAudio::StoppedState && sink->error() == QAudio::FatalError && streaming) {
            // The sound server went away while the output was open: the output has closed itself
            // and its stream is lost. What was playing is lost with it; the next sound opens anew.
            sinkLost = true;
            stop();
            return;
        }
        if (state != QAudio::IdleState || remaining() > 0)
            return;
        // All written and the output has run dry: the sound has been heard whole. Stopped from the
        // event loop, not from inside the output's own notification.
        const quint64 current = generation;
        QMetaObject::invokeMethod(
            this,
            [this, current] {
                if (current == generation && sink && sink->state() == QAudio::IdleState)
                    stop();
            },
            Qt::QueuedConnection);
    }

    std::unique_ptr<QAudioSink> sink;
    QAudioDevice sinkDevice;
    QAudioFormat sinkFormat;
    QPointer<QIODevice> input; // the output's own while it is open; the output deletes it on closing
    bool sinkLost = false;     // its stream failed: made again for the next sound
    bool streaming = false;    // open and fed; a failure before then is open()'s to handle
    bool held = false;         // this stream was opened for the sound now playing, which it holds whole
    QElapsedTimer opened;      // since this stream opened
    QByteArray sound;          // what plays now (shared with the loaded wave, not copied)
    qint64 tail = 0;           // bytes of silence after it
    qint64 written = 0;        // of the sound and then of its tail
    QTimer feeder{this};
    QTimer reopener{this};
    QDeadlineTimer reopenDeadline;
    quint64 generation = 0; // counts sounds and stops, so a late idle report cannot stop a newer sound
};

} // namespace

struct QtSoundPlayer::Private {
    struct Loaded {
        qint64 size = -1;
        QDateTime modified;
        std::optional<SoundFiles::Wave> wave;
    };

    Private()
    {
        output.moveToThread(&thread);
        thread.setObjectName(QStringLiteral("sound output"));
        thread.start();
    }
    ~Private()
    {
        QMetaObject::invokeMethod(
            &output, [this] { output.close(); }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }

    QStringList preload; // until prepared
    bool prepared = false;
    QHash<QString, Loaded> loaded; // by absolute path
    QThread thread;
    SoundOutput output;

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

    // The work is the output's, on its thread; the device is looked up here, where Qt Multimedia
    // keeps its list of devices.
    void prepareOutput(const QAudioFormat& format)
    {
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        QMetaObject::invokeMethod(&output, [this, device, format] { output.prepare(device, format); });
    }
    void start(const SoundFiles::Wave& wave)
    {
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        const QAudioFormat format = formatOf(wave);
        const QByteArray samples = wave.samples;
        QMetaObject::invokeMethod(&output, [this, device, format, samples] { output.start(device, format, samples); });
    }
    void stop()
    {
        QMetaObject::invokeMethod(&output, [this] { output.stop(); });
    }
};

QtSoundPlayer::QtSoundPlayer(QObject* parent)
    : QtSoundPlayer(knownSounds(), parent)
{
}

QtSoundPlayer::QtSoundPlayer(const QStringList& preload, QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->preload = preload;
}

void QtSoundPlayer::prepare()
{
    if (d->prepared)
        return;
    d->prepared = true;
    const SoundFiles::Wave* first = nullptr;
    for (const QString& name : std::as_const(d->preload)) {
        const QString path = Private::resolve(name);
        const SoundFiles::Wave* wave = path.isEmpty() ? nullptr : d->waveAt(path);
        if (!first)
            first = wave;
    }
    d->preload.clear();
    // Making the output now connects to the sound server now, not on the first sound.
    if (first)
        d->prepareOutput(formatOf(*first));
}

QtSoundPlayer::~QtSoundPlayer() = default;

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
    prepare();
    // The new sound cuts off the one still playing, whether or not it can itself be played.
    const QString path = Private::resolve(fileName);
    const SoundFiles::Wave* wave = path.isEmpty() ? nullptr : d->waveAt(path);
    if (wave)
        d->start(*wave);
    else
        d->stop();
}
