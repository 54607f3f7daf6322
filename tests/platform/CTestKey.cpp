/*
 * Wraps an Ed25519 key that OpenSSL generates at construction. It exports the public and private
 * halves as PEM, derives a key id from the public PEM, and signs byte arrays or whole files. Every
 * export and signing path checks m_key first, so a failed generation makes these methods return
 * empty or false rather than touch a null key.
 */
#include "CTestKey.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace {

bool writeAll(const QString& path, const QByteArray& content)
{
    // Missing parent folders are made first; if that fails, the open below fails and false is
    // returned.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

} // namespace

CTestKey::CTestKey()
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (ctx && EVP_PKEY_keygen_init(ctx) == 1)
        EVP_PKEY_keygen(ctx, &m_key);
    EVP_PKEY_CTX_free(ctx);
}

CTestKey::~CTestKey()
{
    EVP_PKEY_free(m_key);
}

QString CTestKey::keyId() const
{
    // The raw key ends the DER of the PEM's body.
    QByteArray body;
    // Lines starting with five dashes are the armour; the base64 lines between them are joined
    // without their line breaks.
    for (const QByteArray& line : publicPem().split('\n')) {
        if (!line.startsWith("-----"))
            body += line.trimmed();
    }
    // Eight digest bytes become 16 upper-case hex digits.
    return QString::fromLatin1(QCryptographicHash::hash(QByteArray::fromBase64(body).right(32),
                                                        QCryptographicHash::Sha256)
                                   .left(8)
                                   .toHex()
                                   .toUpper());
}

QByteArray CTestKey::publicPem() const
{
    QByteArray pem;
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio && m_key && PEM_write_bio_PUBKEY(bio, m_key) == 1) {
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        pem = QByteArray(data, int(size));
    }
    BIO_free(bio);
    return pem;
}

QByteArray CTestKey::sign(const QByteArray& data) const
{
    // An Ed25519 signature is 64 bytes; size comes back as the length actually written, and the
    // result is cut to it.
    QByteArray signature(64, '\0');
    size_t size = size_t(signature.size());
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 takes no separate digest, so the digest arguments are null and the whole message
    // goes to the one-shot EVP_DigestSign.
    const bool ok =
        ctx && m_key && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, m_key) == 1 &&
        EVP_DigestSign(ctx, reinterpret_cast<uchar*>(signature.data()), &size,
                       reinterpret_cast<const uchar*>(data.constData()), size_t(data.size())) == 1;
    EVP_MD_CTX_free(ctx);
    return ok ? signature.left(int(size)) : QByteArray();
}

bool CTestKey::signFile(const QString& file) const
{
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return false;
    const QByteArray signature = sign(input.readAll());
    // An empty signature means signing failed, so no .sig file is written.
    return !signature.isEmpty() && writeAll(file + QStringLiteral(".sig"), signature);
}

bool CTestKey::writePublicKey(const QString& path) const
{
    const QByteArray pem = publicPem();
    return !pem.isEmpty() && writeAll(path, pem);
}

bool CTestKey::writePrivateKey(const QString& path) const
{
    QByteArray pem;
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio && m_key &&
        PEM_write_bio_PrivateKey(bio, m_key, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        pem = QByteArray(data, int(size));
    }
    BIO_free(bio);
    return !pem.isEmpty() && writeAll(path, pem);
}
