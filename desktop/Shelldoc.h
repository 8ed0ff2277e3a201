#pragma once

#include <QString>
#include <QtGlobal>

// Asks the desktop to open a document or address with the program registered for it.
class Shelldoc {
public:
    virtual ~Shelldoc() = default;

    // file: the document or address (handed back unchanged); operation: the verb, "Open";
    // parameters and directory: null for every caller; showState: ignored on this desktop.
    // True when the desktop accepted the request.
    virtual bool OpenDocument(QString& file, const QString& operation, const QString& parameters = QString(),
                              const QString& directory = QString(), qint32 showState = 0) = 0;
};
