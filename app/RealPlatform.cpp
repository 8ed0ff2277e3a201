/*
 * Fills a Platform with the implementations that reach the real desktop and network. `discovery`
 * is not set here, because it depends on the person's name: main() adds it from realDiscovery()
 * once the command line has been read.
 */
#include "RealPlatform.h"

#include "AvahiDiscovery.h"
#include "DBusNotifier.h"
#include "DesktopShelldoc.h"
#include "MessageBoxes.h"
#include "ModulePrivateCrypto.h"
#include "ModuleSoundPlayer.h"
#include "Notifier.h"
#include "PortMapper.h"
#include "QtMessageBoxes.h"
#include "Shelldoc.h"
#include "SoundPlayer.h"
#include "Winsock.h"

#include <memory>

Platform realPlatform()
{
    Platform platform;
    // Unless OpenSSL is linked in already (a test's helper), it comes from its module.
    PrivateCrypto::provide(&ModulePrivateCrypto::instance());
    // Held as a Winsock until its setting is made, then moved into the platform; `winsock` is null
    // after the move.
    auto winsock = std::make_unique<Winsock>();
    winsock->setAnswerPrivateCalls(true);
    platform.socket = std::move(winsock);
    platform.sound = std::make_unique<ModuleSoundPlayer>();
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
