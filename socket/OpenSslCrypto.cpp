/*
 * Implements PrivateCrypto with OpenSSL: random bytes, incremental SHA-256, and a self-signed
 * P-256 certificate with its key as PEM. One shared object does the work and registers itself with
 * PrivateCrypto during static initialisation. Failures come back as false, a null pointer or an
 * empty array. The key, certificate, digest context and memory buffers sit in unique_ptr, so early
 * returns free them.
 */
#include "OpenSslCrypto.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>

namespace {

template <typename T, void (*Free)(T*)> struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;
// BIO_free returns an int, but Deleter takes a function returning void.
void freeBio(BIO* bio)
{
    BIO_free(bio);
}
using Bio = std::unique_ptr<BIO, Deleter<BIO, freeBio>>;

// Copies the bytes out, because the memory belongs to the BIO and goes with it.
QByteArray drain(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? QByteArray(data, size) : QByteArray();
}

// Whoever links this file directly has OpenSSL at hand from the start.
const bool provided = [] {
    PrivateCrypto::provide(&OpenSslCrypto::instance());
    return true;
}();

} // namespace

OpenSslCrypto& OpenSslCrypto::instance()
{
    static OpenSslCrypto crypto;
    return crypto;
}

bool OpenSslCrypto::random(char* data, qsizetype size)
{
    // RAND_bytes counts in int, so the range is checked before the cast.
    return size >= 0 && size <= INT_MAX && RAND_bytes(reinterpret_cast<unsigned char*>(data), int(size)) == 1;
}

namespace {

// start() must succeed before add() or result(); sha256() hands out only started objects. result()
// finalises the context, so one object gives one digest.
class Sha256 : public PrivateCrypto::Hash {
public:
    bool start() { return m_context && EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) == 1; }
    void add(QByteArrayView bytes) override
    {
        // A failure sticks: later pieces are skipped and result() returns nothing, not the digest
        // of part of the input.
        m_failed = m_failed || EVP_DigestUpdate(m_context.get(), bytes.data(), std::size_t(bytes.size())) != 1;
    }
    QByteArray result() override
    {
        QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
        unsigned int size = 0;
        if (m_failed || EVP_DigestFinal_ex(m_context.get(), reinterpret_cast<unsigned char*>(digest.data()), &size) != 1)
            return {};
        // The buffer has room for OpenSSL's largest digest; SHA-256 fills 32 bytes of it.
        digest.truncate(size);
        return digest;
    }

private:
    std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>> m_context{EVP_MD_CTX_new()};
    bool m_failed = false;
};

} // namespace

std::unique_ptr<PrivateCrypto::Hash> OpenSslCrypto::sha256()
{
    auto hash = std::make_unique<Sha256>();
    if (!hash->start())
        return nullptr;
    return hash;
}

bool OpenSslCrypto::makeIdentity(const QDateTime& now, QByteArray& certificatePem, QByteArray& keyPem)
{
    const Key key(EVP_EC_gen("P-256"));
    const Certificate certificate(X509_new());
    if (!key || !certificate)
        return false;

    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1)
        return false;
    serial[0] &= 0x7F; // a positive number
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    ASN1_INTEGER* asn1Serial = number ? BN_to_ASN1_INTEGER(number, nullptr) : nullptr;
    BN_free(number);
    if (!asn1Serial)
        return false;
    // The certificate takes a copy, so ours is freed next.
    X509_set_serialNumber(certificate.get(), asn1Serial);
    ASN1_INTEGER_free(asn1Serial);

    // X.509 counts versions from zero: 2 means version 3.
    X509_set_version(certificate.get(), 2);
    // The dates prove nothing here and peers do not judge them (the two clocks may disagree);
    // they are wide for any other reader of the certificate.
    time_t clock = time_t(now.toSecsSinceEpoch());
    // Offsets are seconds from clock: 2592000 back (30 days), then 315360000 ahead (3650 days).
    X509_time_adj(X509_getm_notBefore(certificate.get()), -30L * 24 * 3600, &clock);
    X509_time_adj(X509_getm_notAfter(certificate.get()), 10L * 365 * 24 * 3600, &clock);
    X509_set_pubkey(certificate.get(), key.get());
    // Named by its serial number only: whoever opens a TLS session with a listener sees the
    // certificate, and a name would tell every prober which program answers.
    X509_NAME* name = X509_get_subject_name(certificate.get());
    const QByteArray commonName = QByteArray(reinterpret_cast<const char*>(serial), sizeof serial).toHex();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.constData()),
                               int(commonName.size()), -1, 0);
    // Issuer equal to subject, signed with its own key: PrivateChannel::onSslErrors accepts only a
    // self-signed certificate.
    X509_set_issuer_name(certificate.get(), name);
    // Signing covers the fields set above, so it must follow them. It returns the signature's
    // size, hence the test against zero.
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) <= 0)
        return false;

    const Bio certificateBio(BIO_new(BIO_s_mem()));
    const Bio keyBio(BIO_new(BIO_s_mem()));
    if (!certificateBio || !keyBio || PEM_write_bio_X509(certificateBio.get(), certificate.get()) != 1 ||
        PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return false;
    // The outputs are written only here; a false return leaves the caller's arrays untouched. The
    // key's PEM is unencrypted.
    certificatePem = drain(certificateBio.get());
    keyPem = drain(keyBio.get());
    return true;
}
