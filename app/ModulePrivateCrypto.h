#pragma once

#include "PrivateCrypto.h"

// The private call's cryptography from the private-call module (OpenSSL), loaded the first time a
// private call needs it: starting the program loads no OpenSSL. Without the module, private calls
// fail as without a key, and the reason is said once on the standard error.
class ModulePrivateCrypto : public PrivateCrypto {
public:
    bool makeIdentity(const QDateTime& now, QByteArray& certificatePem, QByteArray& keyPem) override;
    bool random(char* data, qsizetype size) override;
    std::unique_ptr<Hash> sha256() override;

    static ModulePrivateCrypto& instance();

private:
    PrivateCrypto* loaded();
};
