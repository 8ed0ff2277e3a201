#pragma once

#include "SoundPlayer.h"

#include <QString>
#include <QStringList>

// Records the names of the sounds asked for, in order, and how often it was told to get ready.
class FakeSoundPlayer : public SoundPlayer {
public:
    void play(const QString& fileName) override { played.append(fileName); }
    void prepare() override { ++preparations; }

    QStringList played;
    int preparations = 0;
};
