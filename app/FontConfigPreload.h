#pragma once

#include <thread>

// Loads the system's font configuration (fontconfig's files and caches, about 5 ms) on a thread of
// its own, so that it overlaps with QApplication connecting to the display instead of holding up
// the window's first text. Made before the QApplication; wait() before the first widget.
// fontconfig sets up its configuration once, atomically, so Qt asking for it meanwhile is safe.
class FontConfigPreload {
public:
    FontConfigPreload();
    ~FontConfigPreload();
    FontConfigPreload(const FontConfigPreload&) = delete;
    FontConfigPreload& operator=(const FontConfigPreload&) = delete;

    void wait();

private:
    std::thread m_thread;
};
