#pragma once

#include "Shelldoc.h"

// Opens addresses with the desktop's default handler (xdg-open on Linux desktops). The address is
// handed over as one URL, never through a shell or a command line built from text.
class DesktopShelldoc : public Shelldoc {
public:
    bool OpenDocument(QString& file, const QString& operation, const QString& parameters = QString(),
                      const QString& directory = QString(), qint32 showState = 0) override;
};
