/*
 * Passes prepare() and play() on to a player made by the sound module at the first call of either.
 * If the module cannot be loaded, player() returns null and both do nothing.
 */
#include "ModuleSoundPlayer.h"

#include "RuntimeModule.h"
#include "SoundModule.h"

#include <cstdio>

ModuleSoundPlayer::ModuleSoundPlayer() = default;
ModuleSoundPlayer::~ModuleSoundPlayer() = default;

SoundPlayer* ModuleSoundPlayer::player()
{
    if (!m_loaded) {
        // Set before the attempt, so a failed load and its message are not repeated at each sound.
        m_loaded = true;
        QString failure;
        if (auto make = reinterpret_cast<SoundModule::Entry>(
                RuntimeModule::entryPoint(QString::fromLatin1(SoundModule::name), SoundModule::entry, &failure)))
            m_player.reset(make());
        else
            std::fprintf(stderr, "yammerly: no sound: %s\n", qPrintable(failure));
    }
    return m_player.get();
}

void ModuleSoundPlayer::prepare()
{
    if (SoundPlayer* real = player())
        real->prepare();
}

void ModuleSoundPlayer::play(const QString& fileName)
{
    if (SoundPlayer* real = player())
        real->play(fileName);
}
