#pragma once

#include <QChar>
#include <QLatin1StringView>

#include <array>

// The eleven sound cues. This table is the one place that ties a cue to its wire marker, its
// button and its sound file; the buttons, the sender, the receiver and the player all read it.
enum class SoundCue { Laugh, Cuckoo, Cough, Spring, Horn, Doorbell, Slap, Sting, BeBack, Mock, Poop };

struct CueInfo {
    SoundCue cue;
    char16_t marker;
    QLatin1StringView name;
    QLatin1StringView button;    // object name of the cue's button
    QLatin1StringView soundFile; // bare wave file name
};

namespace Cues {

// In the order the receiver tests the markers.
const std::array<CueInfo, 11>& table();
const CueInfo& info(SoundCue cue);
// The cue whose marker is this character, or nullptr.
const CueInfo* forMarker(QChar marker);

} // namespace Cues

namespace ConnectionSounds {
inline constexpr QLatin1StringView established("ymestab.wav");
inline constexpr QLatin1StringView ended("ymdiscon.wav");
} // namespace ConnectionSounds
