/*
 * Hooks Qt's message handler so that a broken X11 connection makes the watched port mappers
 * release before the handler returns to Qt. The state is in file-wide variables because a message
 * handler is a plain function pointer with no object to refer to.
 */
#include "LostDisplay.h"

#include "PortMapper.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <utility>

namespace {

QtMessageHandler earlier = nullptr;
QList<PortMapper*> watched;
int limitMs = 0;

void releaseElsewhere()
{
    // Emptied before the work starts, so a second such message finds nothing left to release.
    const QList<PortMapper*> mappers = std::exchange(watched, {});
    if (mappers.isEmpty())
        return;
    QThread thread;
    thread.start();
    for (PortMapper* mapper : mappers)
        mapper->moveToThread(&thread);
    // Runs in the new thread's event loop, where the mappers now live. The call blocks until the
    // lambda ends, which keeps the captured `mappers` valid.
    QMetaObject::invokeMethod(
        mappers.first(),
        [&mappers] {
            for (PortMapper* mapper : mappers)
                mapper->release();
            // A second loop, so that every mapper has been asked to release before the first wait
            // begins.
            for (PortMapper* mapper : mappers)
                mapper->finishRelease(limitMs);
        },
        Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
}

void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (earlier)
        earlier(type, context, message);
    // Only the window's thread learns of the broken connection; the messages of the thread
    // that removes the forwarding pass through here too.
    if (type == QtWarningMsg && message.startsWith(QLatin1StringView("The X11 connection broke")) &&
        QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
        releaseElsewhere();
}

} // namespace

LostDisplay::LostDisplay(QList<PortMapper*> mappers, int timeoutMs)
{
    mappers.removeAll(nullptr);
    watched = mappers;
    limitMs = timeoutMs;
    earlier = qInstallMessageHandler(onMessage);
}

LostDisplay::~LostDisplay()
{
    qInstallMessageHandler(earlier);
    earlier = nullptr;
    watched.clear();
}
