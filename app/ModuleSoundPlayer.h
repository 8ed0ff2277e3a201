#pragma once

#include "SoundPlayer.h"

#include <memory>

// The sound player of the sound module (Qt Multimedia and the sound server's client library),
// loaded the first time the window prepares for a sound or plays one. Until then, starting the
// program loads none of it. Without the module: silence, said once on the standard error.
class ModuleSoundPlayer : public SoundPlayer {
public:
    ModuleSoundPlayer();
    ~ModuleSoundPlayer() override;

    void play(const QString& fileName) override;
    void prepare() override;

private:
    SoundPlayer* player();

    std::unique_ptr<SoundPlayer> m_player;
    bool m_loaded = false;
};
