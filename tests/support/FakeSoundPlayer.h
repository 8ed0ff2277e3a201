#pragma once

#include "SoundPlayer.h"

#include <QString>
#include <QStringList>

// Records the names of the sounds asked for, in order.
class FakeSoundPlayer : public SoundPlayer {
public:
    void play(const QString& fileName) override { played.append(fileName); }

    QStringList played;
};
