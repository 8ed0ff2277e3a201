#pragma once

#include "MainWindow.h"

// The desktop's services, as the program runs with them: the real socket, the sound player, the
// shell's opener, message boxes and desktop notifications. Tests hand the window fakes instead.
Platform realPlatform();
// Listeners found through the desktop's Avahi daemon; `name` is what this side's announcement says
// of the person (their full name from the system if empty).
std::unique_ptr<Discovery> realDiscovery(const QString& name);
