#pragma once

#include "SoundPlayer.h"

#include <QObject>
#include <QStringList>

#include <memory>

// Plays wave files through Qt Multimedia's audio output (PulseAudio on a Linux desktop).
//
// Every known sound is read into memory when the player is made, so the first sound after start-up
// starts as promptly as any later one; a file that appears later under a known name (one dropped
// into the working directory) is read when it is first played. A sound is fed to the output from
// memory with a stretch of silence after it, and the output is stopped only once that silence is
// being played: stopping an output drops whatever it still holds, so stopping right after the last
// sample (as QSoundEffect does) cuts off the end of every sound.
//
// No audio device, or a file that cannot be read as a wave: silence. Nothing here waits for a sound.
class QtSoundPlayer : public QObject, public SoundPlayer {
    Q_OBJECT

public:
    // Preloads knownSounds().
    explicit QtSoundPlayer(QObject* parent = nullptr);
    explicit QtSoundPlayer(const QStringList& preload, QObject* parent = nullptr);
    ~QtSoundPlayer() override;

    void play(const QString& fileName) override;

    // The cue files, the two connection sounds and the default sound.
    static QStringList knownSounds();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
