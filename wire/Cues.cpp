/*
 * Finds a sound cue's fixed row by cue or by marker with a linear search over one static table, so
 * the references and pointers handed out stay valid until the program ends.
 */
#include "Cues.h"

#include <algorithm>

namespace Cues {

const std::array<CueInfo, 11>& table()
{
    using L = QLatin1StringView;
    static const std::array<CueInfo, 11> cues{{
        {SoundCue::Laugh, u'~', L("Laugh"), L("cmdLaugh"), L("lol.wav")},
        {SoundCue::Cuckoo, u'@', L("Cuckoo"), L("cmdCuckoo"), L("cuckoo.wav")},
        {SoundCue::Cough, u'!', L("Cough"), L("cmdCough"), L("cough.wav")},
        {SoundCue::Spring, u'$', L("Spring"), L("cmdSpring"), L("spring.wav")},
        {SoundCue::Horn, u'%', L("Horn"), L("cmdHorn"), L("horn.wav")},
        {SoundCue::Doorbell, u'&', L("Doorbell"), L("cmdDoorbell"), L("doorbell.wav")},
        {SoundCue::Slap, u'#', L("Slap"), L("cmdSlap"), L("slap.wav")},
        {SoundCue::Sting, u'^', L("Sting"), L("cmdSting"), L("sting.wav")},
        {SoundCue::BeBack, u'_', L("Be Back"), L("cmdbeback"), L("beback.wav")},
        {SoundCue::Mock, u'=', L("Mock"), L("cmdMock"), L("mock.wav")},
        {SoundCue::Poop, u'}', L("Poop"), L("cmdPoop"), L("poop.wav")},
    }};
    return cues;
}

// The search result is dereferenced unchecked, which holds because every SoundCue value has a row;
// a new cue needs a row too, and a larger array size.
const CueInfo& info(SoundCue cue)
{
    const auto& cues = table();
    return *std::find_if(cues.begin(), cues.end(), [cue](const CueInfo& c) { return c.cue == cue; });
}

// The markers differ from row to row, so at most one row can match.
const CueInfo* forMarker(QChar marker)
{
    for (const CueInfo& c : table()) {
        if (marker.unicode() == c.marker)
            return &c;
    }
    return nullptr;
}

} // namespace Cues
