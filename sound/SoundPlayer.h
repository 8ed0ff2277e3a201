#pragma once

class QString;

// Asynchronous playback of a named wave file. play() returns at once; a new sound stops the one
// still playing; a file that cannot be found plays the default sound instead.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    virtual void play(const QString& fileName) = 0;
    // Gets ready ahead of the first sound (files read, output open), so that it starts promptly;
    // the window calls it once a sound may soon be asked for. play() does it itself when it has
    // not been done.
    virtual void prepare() {}
};
