#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM (the session ending, a `kill`), SIGINT (Ctrl+C) and SIGHUP (a closed terminal)
// delivered as a signal on the GUI thread, so the program can end as its Exit does: the socket
// closed and the router's forwarding removed.
// One instance at most; the handler only writes a byte to a socket pair.
class TerminationSignal : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignal(QObject* parent = nullptr);
    ~TerminationSignal() override;

Q_SIGNALS:
    void received();

private:
    QSocketNotifier* m_notifier = nullptr;
};
