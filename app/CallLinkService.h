#pragma once

#include <QObject>
#include <QString>

class MainWindow;

// One running copy takes the call links opened on this desktop: it owns the program's name on the
// session bus, and a later start given a link hands it over and ends, so the link calls from the
// window already open.
class CallLinkService : public QObject {
    Q_OBJECT

public:
    // Hands the link to the copy that owns the name; false if none answers (then this start calls).
    static bool handOver(const QString& link);

    explicit CallLinkService(MainWindow& window, QObject* parent = nullptr);
    // Takes the name on the session bus; false if another copy has it or there is no bus.
    bool registerOnBus();

public Q_SLOTS:
    Q_SCRIPTABLE void OpenCallLink(const QString& link);

private:
    MainWindow& m_window;
};
