#pragma once

class QString;

// Asynchronous playback of a named wave file. play() returns at once; a new sound stops the one
// still playing; a file that cannot be found plays the default sound instead.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    virtual void play(const QString& fileName) = 0;
};
