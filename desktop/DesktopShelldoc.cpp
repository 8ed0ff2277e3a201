#include "DesktopShelldoc.h"

#include <QDesktopServices>
#include <QUrl>

bool DesktopShelldoc::OpenDocument(QString& file, const QString& operation, const QString& parameters,
                                   const QString& directory, qint32 showState)
{
    // Opening is the only verb this desktop offers; the other arguments have no counterpart here.
    Q_UNUSED(parameters)
    Q_UNUSED(directory)
    Q_UNUSED(showState)
    if (!operation.isNull() && operation.compare(QLatin1StringView("open"), Qt::CaseInsensitive) != 0)
        return false;

    // Only an address with a scheme: a bare name would otherwise be taken for a local file.
    const QUrl url(file, QUrl::TolerantMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return false;
    return QDesktopServices::openUrl(url);
}
