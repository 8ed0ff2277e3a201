#pragma once

#include "PrivateCrypto.h"

// The private call's cryptography from OpenSSL's own API. Linked into the private-call module
// and into the tests, where it provides itself before main() runs.
class OpenSslCrypto : public PrivateCrypto {
public:
    bool makeIdentity(const QDateTime& now, QByteArray& certificatePem, QByteArray& keyPem) override;
    bool random(char* data, qsizetype size) override;
    std::unique_ptr<Hash> sha256() override;

    static OpenSslCrypto& instance();
};
