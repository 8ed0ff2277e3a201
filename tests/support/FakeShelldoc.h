/*
 * Stands in for opening documents through the shell: each request is kept in order, and the preset
 * result is returned without opening anything.
 */
#pragma once

#include "Shelldoc.h"

#include <QList>
#include <QString>

// Records every open request and answers with a chosen result.
class FakeShelldoc : public Shelldoc {
public:
    struct Request {
        QString file;
        QString operation;
        // Holds isNull(), not isEmpty(): an empty but non-null QString such as "" gives false
        // here.
        bool parametersNull;
        bool directoryNull;
        qint32 showState;
    };

    bool OpenDocument(QString& file, const QString& operation, const QString& parameters, const QString& directory,
                      qint32 showState) override
    {
        requests.append({file, operation, parameters.isNull(), directory.isNull(), showState});
        return result;
    }

    QStringList files() const
    {
        QStringList list;
        for (const Request& r : requests)
            list.append(r.file);
        return list;
    }

    QList<Request> requests;
    bool result = true;
};
