/*
 * Builds a main window for tests around fakes, so a test can drive its controls and read what it
 * asked of the outside world. The constructor fills a Platform, keeps a plain pointer to the
 * socket and to each fake, then moves the Platform into the window. Tests reach controls by object
 * name through find(), and call show() only when they need an active window.
 */
#pragma once

#include "Discovery.h"
#include "FakeMessageBoxes.h"
#include "FakeNotifier.h"
#include "FakeShelldoc.h"
#include "FakeSoundPlayer.h"
#include "MainWindow.h"
#include "PortMapper.h"
#include "TabControl.h"
#include "SocketControl.h"
#include "Winsock.h"

#include <QTest>
#include <QWidget>

#include <memory>

// A fresh window with fake sound, shell and message boxes, and a real socket unless told otherwise.
struct TestWindow {
    explicit TestWindow(std::unique_ptr<SocketControl> socketControl = std::make_unique<Winsock>(),
                        std::unique_ptr<PortMapper> portMapper = nullptr,
                        std::unique_ptr<Discovery> finder = nullptr,
                        MainWindow::InformationPages pages = MainWindow::InformationPages::WithWindow)
    {
        Platform platform;
        platform.network = [] { return homeNetwork(); };
        platform.portMapper = std::move(portMapper);
        platform.discovery = std::move(finder);
        // Each plain pointer is taken before its std::move, because a moved-from unique_ptr is
        // null.
        socket = socketControl.get();
        platform.socket = std::move(socketControl);
        auto soundPlayer = std::make_unique<FakeSoundPlayer>();
        auto shellDoc = std::make_unique<FakeShelldoc>();
        auto messageBoxes = std::make_unique<FakeMessageBoxes>();
        sound = soundPlayer.get();
        shell = shellDoc.get();
        boxes = messageBoxes.get();
        auto desktopNotifier = std::make_unique<FakeNotifier>();
        notifier = desktopNotifier.get();
        platform.notifier = std::move(desktopNotifier);
        platform.sound = std::move(soundPlayer);
        platform.shell = std::move(shellDoc);
        platform.boxes = std::move(messageBoxes);
        window = std::make_unique<MainWindow>(std::move(platform), nullptr, pages);
    }

    // The fake socket's peer (192.168.1.30) and loopback's real peers are at home.
    static LocalNetwork homeNetwork()
    {
        LocalNetwork network;
        network.addresses = {{QHostAddress(QStringLiteral("192.168.1.20")), 24},
                             {QHostAddress(QHostAddress::LocalHost), 8},
                             {QHostAddress(QHostAddress::LocalHostIPv6), 128}};
        network.routers = {QHostAddress(QStringLiteral("192.168.1.1"))};
        return network;
    }

    template <typename T = QWidget> T* find(const char* name) const
    {
        T* widget = window->findChild<T*>(QLatin1StringView(name));
        // A wrong name or type ends the whole test program here, so callers may use the result
        // without a null check.
        if (!widget)
            qFatal("no control named %s", name);
        return widget;
    }

    // Shows the window and waits until it is active, so focus requests take effect.
    void show() const
    {
        window->show();
        window->activateWindow();
        // A timeout only warns, and the test goes on without focus being certain.
        if (!QTest::qWaitForWindowActive(window.get()))
            qWarning("window did not become active");
    }

    std::unique_ptr<MainWindow> window;
    // These pointers are borrowed: ownership went into the window's Platform, so they must not be
    // deleted here.
    SocketControl* socket = nullptr;
    FakeSoundPlayer* sound = nullptr;
    FakeShelldoc* shell = nullptr;
    FakeMessageBoxes* boxes = nullptr;
    FakeNotifier* notifier = nullptr;
};
