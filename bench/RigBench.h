#pragma once

// What the benchmarks between two netpeer ends share: the two-machine rig and a desktop whose
// sound server the windows play to.

#include "Desktop.h"
#include "NetworkRig.h"

#include <QtGlobal>

#include <cstdio>

namespace Bench {

// Starts the rig with this delay each way and the desktop's sound server, and tells NetPeer where
// the helper is; false, with the reason printed, when either cannot be made.
inline bool startRig(NetworkRig& rig, int oneWayDelayMs, Desktop& desktop, const char* netpeer)
{
    qputenv("YAMMERLY_NETPEER", netpeer);
    if (!rig.start(oneWayDelayMs)) {
        std::printf("cannot make the two-machine rig: %s\n", qPrintable(rig.failure()));
        return false;
    }
    if (!desktop.start(Desktop::Sound)) {
        std::printf("cannot start the sound server: %s\n", qPrintable(desktop.failure()));
        return false;
    }
    return true;
}

} // namespace Bench
