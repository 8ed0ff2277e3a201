#pragma once

#include <QDateTime>
#include <QSslCertificate>
#include <QSslKey>

// This run's key pair and self-signed certificate for private calls, made in memory (PrivateCrypto)
// the first time it is asked for and never written anywhere. Peers do not verify it against any
// authority: the two people compare the call's code instead.
class PrivateIdentity {
public:
    static const PrivateIdentity& thisRun();
    // A fresh one, dated by a clock that reads `now` (a test's other machine, or a man in the middle).
    static PrivateIdentity generate(const QDateTime& now = QDateTime::currentDateTimeUtc());

    bool isValid() const { return !m_certificate.isNull() && !m_key.isNull(); }
    const QSslCertificate& certificate() const { return m_certificate; }
    const QSslKey& key() const { return m_key; }

private:
    QSslCertificate m_certificate;
    QSslKey m_key;
};
