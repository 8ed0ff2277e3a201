/*
 * Exports the player's factory under the unmangled name held in SoundModule::entry.
 */
#include "SoundModule.h"

#include "QtSoundPlayer.h"

#include <QtGlobal>

extern "C" Q_DECL_EXPORT SoundPlayer* yammerly_make_sound_player()
{
    return new QtSoundPlayer;
}
