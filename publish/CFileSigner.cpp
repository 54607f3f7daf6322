/*
 * Loads an Ed25519 private key from a PEM file with OpenSSL and makes raw 64-byte signatures,
 * either of a whole file, written beside it at the trust check's signature path, or of bytes in
 * memory, and gives the public half as a key list names it. loadKey must succeed first; until then
 * sign and signBytes fail and publicKey returns an empty key. The object owns the loaded key and
 * frees it when it is replaced or destroyed. After each group of OpenSSL calls the error queue is
 * cleared, so no stale error is left for a later call to see.
 */
#include "CFileSigner.h"

#include "CTrustCheck.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace {

// A PEM key is a few hundred bytes.
constexpr qint64 kMaxKeyFileSize = 64 * 1024;

// Sets the reason only when the caller asked for one, and returns false so callers can write
// return fail(...).
bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// Never ask for a password on the terminal: an encrypted key is refused.
int noPassword(char*, int, int, void*)
{
    // A password length of 0 tells the PEM reader there is no password, so an encrypted key fails
    // to parse.
    return 0;
}

} // namespace

CFileSigner::~CFileSigner()
{
    EVP_PKEY_free(m_key);
}

bool CFileSigner::loadKey(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(error,
                    QStringLiteral("cannot read the key %1: %2").arg(path, file.errorString()));
    if (file.size() > kMaxKeyFileSize)
        return fail(error, QStringLiteral("the key %1 is too large to be a PEM key").arg(path));
    // Reading is capped as well, so a file that grew after the size check still yields at most 64
    // KiB.
    const QByteArray pem = file.read(kMaxKeyFileSize);
    // The BIO reads pem's buffer in place; pem is declared first, so it outlives the BIO.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())),
                                                  &BIO_free);
    EVP_PKEY* key =
        bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassword, nullptr) : nullptr;
    // Cleared on success too, because the PEM reader can queue errors while it tries formats.
    ERR_clear_error();
    if (!key)
        return fail(error,
                    QStringLiteral("%1 is not a PEM private key without a password").arg(path));
    // RSA, EC or any other key type is refused; the parsed key is freed here because it is never
    // stored.
    if (EVP_PKEY_id(key) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(key);
        return fail(error, QStringLiteral("the key %1 is not an Ed25519 key").arg(path));
    }
    // The old key is freed only after the new one passed every check, so a failed load keeps the
    // previous key.
    EVP_PKEY_free(m_key);
    m_key = key;
    return true;
}

bool CFileSigner::sign(const QString& file, QString* error) const
{
    if (!m_key)
        return fail(error, QStringLiteral("no key to sign %1 with").arg(file));
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("cannot read %1").arg(file));
    const qint64 size = input.size();
    // The program refuses to verify larger files, so it would never take this one.
    if (size > CTrustCheck::maxFileSize)
        return fail(error, QStringLiteral("%1 is larger than %2 bytes, which the program does "
                                          "not verify")
                               .arg(file)
                               .arg(CTrustCheck::maxFileSize));
    static const uchar empty = 0;
    // A zero-byte file is not mapped; a static byte gives EVP_DigestSign a non-null pointer with
    // length 0.
    const uchar* data = size > 0 ? input.map(0, size) : &empty;
    QByteArray buffer;
    // When mapping fails, the whole file is read instead; a short read means the file changed or
    // could not be read.
    if (!data) {
        buffer = input.readAll();
        if (buffer.size() != size)
            return fail(error, QStringLiteral("cannot read %1").arg(file));
        data = reinterpret_cast<const uchar*>(buffer.constData());
    }

    // Ed25519 signatures are exactly 64 bytes; length goes in as the buffer size and comes back as
    // the signature size.
    QByteArray signature(64, '\0');
    size_t length = size_t(signature.size());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // No digest is named: Ed25519 signs the message in one pass with EVP_DigestSign, not with
    // update and final calls.
    const bool ok = ctx && EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, m_key) == 1 &&
                    EVP_DigestSign(ctx.get(), reinterpret_cast<uchar*>(signature.data()), &length,
                                   data, size_t(size)) == 1 &&
                    length == size_t(signature.size());
    ERR_clear_error();
    if (!ok)
        return fail(error, QStringLiteral("cannot sign %1").arg(file));

    // Raw bytes, no encoding; any earlier signature file is truncated.
    QFile out(CTrustCheck::signaturePath(file));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        out.write(signature) != signature.size() || !out.flush())
        return fail(error, QStringLiteral("cannot write %1").arg(out.fileName()));
    return true;
}

QByteArray CFileSigner::signBytes(const QByteArray& bytes, QString* error) const
{
    if (!m_key) {
        fail(error, QStringLiteral("no key to sign with"));
        return QByteArray();
    }
    static const uchar empty = 0;
    QByteArray signature(64, '\0');
    size_t length = size_t(signature.size());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    const bool ok =
        ctx && EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, m_key) == 1 &&
        EVP_DigestSign(ctx.get(), reinterpret_cast<uchar*>(signature.data()), &length,
                       bytes.isEmpty() ? &empty : reinterpret_cast<const uchar*>(bytes.constData()),
                       size_t(bytes.size())) == 1 &&
        length == size_t(signature.size());
    ERR_clear_error();
    if (!ok) {
        fail(error, QStringLiteral("cannot sign"));
        return QByteArray();
    }
    return signature;
}

CTrustedKeys::Key CFileSigner::publicKey() const
{
    CTrustedKeys::Key key;
    if (!m_key)
        return key;
    // The public key is written as PEM to memory and parsed by CTrustedKeys, so it ends in the
    // same form a key file gives; any failure returns the default key.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), m_key) != 1) {
        ERR_clear_error();
        return key;
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The QByteArray copies the BIO's buffer before the BIO is freed at return.
    CTrustedKeys::parseKey(QByteArray(data, int(size)), &key);
    return key;
}
