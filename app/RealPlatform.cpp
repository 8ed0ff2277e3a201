#include "RealPlatform.h"

#include "AvahiDiscovery.h"
#include "DBusNotifier.h"
#include "DesktopShelldoc.h"
#include "MessageBoxes.h"
#include "Notifier.h"
#include "PortMapper.h"
#include "QtMessageBoxes.h"
#include "QtSoundPlayer.h"
#include "Shelldoc.h"
#include "SoundPlayer.h"
#include "Winsock.h"

#include <memory>

Platform realPlatform()
{
    Platform platform;
    auto winsock = std::make_unique<Winsock>();
    winsock->setAnswerPrivateCalls(true);
    platform.socket = std::move(winsock);
    platform.sound = std::make_unique<QtSoundPlayer>();
    platform.shell = std::make_unique<DesktopShelldoc>();
    platform.boxes = std::make_unique<QtMessageBoxes>();
    platform.notifier = std::make_unique<DBusNotifier>();
    platform.portMapper = PortMapper::real();
    platform.pinholeMapper = PortMapper::realIpv6();
    return platform;
}

std::unique_ptr<Discovery> realDiscovery(const QString& name)
{
    return std::make_unique<AvahiDiscovery>(name.isEmpty() ? AvahiDiscovery::systemName() : name);
}
