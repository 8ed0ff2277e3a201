#pragma once

#include "MainWindow.h"

// The desktop's services, as the program runs with them: the real socket, the sound player, the
// shell's opener, message boxes and desktop notifications. Tests hand the window fakes instead.
Platform realPlatform();
