#pragma once

class SoundPlayer;

// The sound module: the real sound player (Qt Multimedia), in a shared library the program loads
// when it first needs a sound. Its one entry point makes a player that preloads the known sounds;
// the caller owns it.
namespace SoundModule {

constexpr char name[] = "sound";
constexpr char entry[] = "yammerly_make_sound_player";
using Entry = SoundPlayer* (*)();

} // namespace SoundModule
