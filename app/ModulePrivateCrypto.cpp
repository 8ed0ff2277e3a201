/*
 * Forwards each PrivateCrypto call to the object made by the private-call module. loaded() keeps
 * its result for the whole run, a null one too, so a failed load is not tried again;
 * makeIdentity() and random() then return false and sha256() returns null.
 */
#include "ModulePrivateCrypto.h"

#include "PrivateCallModule.h"
#include "RuntimeModule.h"

#include <cstdio>

ModulePrivateCrypto& ModulePrivateCrypto::instance()
{
    static ModulePrivateCrypto crypto;
    return crypto;
}

PrivateCrypto* ModulePrivateCrypto::loaded()
{
    // Loaded once, by whichever thread asks first.
    static PrivateCrypto* const crypto = [] {
        QString failure;
        // entryPoint() returns an untyped function pointer, so Entry must match the signature the
        // module's function really has.
        if (auto entry = reinterpret_cast<PrivateCallModule::Entry>(RuntimeModule::entryPoint(
                QString::fromLatin1(PrivateCallModule::name), PrivateCallModule::entry, &failure)))
            return entry();
        std::fprintf(stderr, "yammerly: no private calls: %s\n", qPrintable(failure));
        return static_cast<PrivateCrypto*>(nullptr);
    }();
    return crypto;
}

bool ModulePrivateCrypto::makeIdentity(const QDateTime& now, QByteArray& certificatePem, QByteArray& keyPem)
{
    PrivateCrypto* crypto = loaded();
    return crypto && crypto->makeIdentity(now, certificatePem, keyPem);
}

bool ModulePrivateCrypto::random(char* data, qsizetype size)
{
    PrivateCrypto* crypto = loaded();
    return crypto && crypto->random(data, size);
}

std::unique_ptr<PrivateCrypto::Hash> ModulePrivateCrypto::sha256()
{
    PrivateCrypto* crypto = loaded();
    return crypto ? crypto->sha256() : nullptr;
}
