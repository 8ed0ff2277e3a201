#pragma once

#include "SoundPlayer.h"

#include <QObject>
#include <QStringList>

#include <memory>

// Plays wave files through Qt Multimedia's audio output (PulseAudio on a Linux desktop).
//
// Every known sound is read into memory by prepare(), and the output is made then too, so the
// first sound after start-up starts as promptly as any later one; making the player costs nothing,
// so the window need not wait for the sound server. A file that appears later under a known name
// (one dropped into the working directory) is read when it is first played.
// Sounds are written to the output from memory and it is stopped only once it has played them out:
// unlike QSoundEffect, which loses the end of every sound, the whole sound is heard.
//
// The output itself is opened and fed on a thread of its own, and stays open while sounds follow
// one another. No audio device, or a file that cannot be read as a wave: silence. Nothing here
// waits for a sound.
class QtSoundPlayer : public QObject, public SoundPlayer {
    Q_OBJECT

public:
    // Preloads knownSounds().
    explicit QtSoundPlayer(QObject* parent = nullptr);
    // Preloads these names.
    explicit QtSoundPlayer(const QStringList& preload, QObject* parent = nullptr);
    ~QtSoundPlayer() override;

    void play(const QString& fileName) override;
    void prepare() override;

    // The cue files, the two connection sounds and the default sound.
    static QStringList knownSounds();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
