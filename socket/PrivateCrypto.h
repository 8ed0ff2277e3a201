#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>

#include <memory>

// What a private call needs of OpenSSL that Qt's TLS does not offer: this run's key pair and
// self-signed certificate, random values, and a SHA-256 fast enough for a file of gigabytes. Behind this interface the program keeps OpenSSL in
// a module that the first private call loads (app/ModulePrivateCrypto.h), while the tests link
// OpenSSL directly (OpenSslCrypto.h).
class PrivateCrypto {
public:
    virtual ~PrivateCrypto() = default;
    // A fresh P-256 key and a certificate for it signed by itself, dated from `now`, both PEM.
    // False on failure.
    virtual bool makeIdentity(const QDateTime& now, QByteArray& certificatePem, QByteArray& keyPem) = 0;
    // `size` bytes from OpenSSL's cryptographic generator. False on failure.
    virtual bool random(char* data, qsizetype size) = 0;

    // A SHA-256 over bytes given a piece at a time.
    class Hash {
    public:
        virtual ~Hash() = default;
        virtual void add(QByteArrayView bytes) = 0;
        // The 32-byte digest of everything added; empty on failure.
        virtual QByteArray result() = 0;
    };
    // A new one, or null on failure.
    virtual std::unique_ptr<Hash> sha256() = 0;

    // The one in use, or null when there is none: a private call then fails as it would without
    // a key.
    static PrivateCrypto* current();
    // The first one provided is used for the rest of the run; it is not owned.
    static void provide(PrivateCrypto* crypto);
};
