/*
 * Turns the PEM pair from PrivateCrypto into Qt objects; a failure shows only as isValid() being
 * false.
 */
#include "PrivateIdentity.h"

#include "PrivateCrypto.h"

const PrivateIdentity& PrivateIdentity::thisRun()
{
    // Initialised once, so a failed result stays too: PrivateCrypto::provide() must come before
    // the first call.
    static const PrivateIdentity identity = generate();
    return identity;
}

PrivateIdentity PrivateIdentity::generate(const QDateTime& now)
{
    PrivateIdentity identity;
    PrivateCrypto* crypto = PrivateCrypto::current();
    QByteArray certificatePem, keyPem;
    if (!crypto || !crypto->makeIdentity(now, certificatePem, keyPem))
        return identity;
    identity.m_certificate = QSslCertificate(certificatePem, QSsl::Pem);
    identity.m_key = QSslKey(keyPem, QSsl::Ec, QSsl::Pem);
    return identity;
}
