#pragma once

#include <QList>

class PortMapper;

// When the X server goes away, Qt reports "The X11 connection broke" and ends the program at
// once (exit(1)), past main()'s own way out. While this lives, that report first has the router
// remove the forwarding and pinhole as at Exit: on a thread of its own, since the window's event
// loop can no longer run, and within the same time limit. One instance at most.
class LostDisplay {
public:
    LostDisplay(QList<PortMapper*> mappers, int timeoutMs);
    ~LostDisplay();
    LostDisplay(const LostDisplay&) = delete;
    LostDisplay& operator=(const LostDisplay&) = delete;
};
