/*
 * Holds an expected SHA-256 and byte count for a file and checks files against them. parse() fills
 * a check from text fields, and addTo() writes the set parts into a record. matches() compares a
 * file in place, keepIfMatching() deletes a file that fails, and copyIfMatching() hashes while it
 * copies so that the bytes checked are the bytes kept. A negative size or an empty digest means
 * that part is not checked.
 */
#include "CFileCheck.h"

#include <QFile>
#include <QRegularExpression>

#include <openssl/evp.h>

namespace {

constexpr qint64 kChunkBytes = 1 << 16;

// SHA-256 through OpenSSL, which uses the processor's SHA instructions where it has them:
// several times faster than Qt's own on a firmware file. A failure of the library gives no
// digest, so the file does not match.
class Sha256
{
public:
    Sha256() : m_context(EVP_MD_CTX_new())
    {
        // m_ok chains every step, so one failed library call makes hex() return nothing and the
        // file fails to match.
        m_ok = m_context && EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr) == 1;
    }
    ~Sha256() { EVP_MD_CTX_free(m_context); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void addData(const QByteArray& bytes)
    {
        m_ok = m_ok && EVP_DigestUpdate(m_context, bytes.constData(), size_t(bytes.size())) == 1;
    }
    // Lower-case hex; empty when the library failed.
    QByteArray hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        // A digest that is not 32 bytes long also counts as a failure.
        if (!m_ok || EVP_DigestFinal_ex(m_context, digest, &length) != 1 || length != 32)
            return QByteArray();
        return QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex();
    }

private:
    EVP_MD_CTX* m_context;
    bool m_ok = false;
};

} // namespace

bool CFileCheck::parse(const QString& sha256, const QString& size, CFileCheck* check,
                       QString* reason)
{
    // Any part left blank stays unset. *check changes only on success, so a rejected field leaves
    // the caller's check as it was.
    CFileCheck parsed;
    const QString digest = sha256.trimmed();
    if (!digest.isEmpty()) {
        static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{64}$"));
        if (!hex.match(digest).hasMatch()) {
            if (reason)
                *reason = QStringLiteral("sha256 \"%1\" is not 64 hex digits").arg(digest.left(80));
            return false;
        }
        // Stored in lower case so that it compares with the lower-case hex produced by Sha256.
        parsed.m_sha256 = digest.toLower().toLatin1();
    }
    const QString bytes = size.trimmed();
    if (!bytes.isEmpty()) {
        // Digits only: no sign, no exponent, no hex; and small enough for a file offset.
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,18}$"));
        if (!digits.match(bytes).hasMatch()) {
            if (reason)
                *reason =
                    QStringLiteral("size \"%1\" is not a number of bytes").arg(bytes.left(80));
            return false;
        }
        parsed.m_size = bytes.toLongLong();
    }
    *check = parsed;
    return true;
}

void CFileCheck::addTo(AArray& record) const
{
    if (!m_sha256.isEmpty())
        record["sha256"] = QString::fromLatin1(m_sha256);
    // A text: sizes beyond the int range stay exact.
    if (m_size >= 0)
        record["size"] = QString::number(m_size);
}

bool CFileCheck::matches(const QString& file, QString* reason) const
{
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly)) {
        if (reason)
            *reason = QStringLiteral("'%1' cannot be read to check it").arg(file);
        return false;
    }
    // The size is compared before hashing, so a file of the wrong length is never read in full.
    if (m_size >= 0 && input.size() != m_size) {
        if (reason)
            *reason = QStringLiteral("'%1' has %2 bytes, the catalog says %3")
                          .arg(file, QString::number(input.size()), QString::number(m_size));
        return false;
    }
    if (m_sha256.isEmpty())
        return true;
    Sha256 hash;
    QByteArray chunk;
    // The loop ends on an empty chunk, which comes both at the end of the file and on a read
    // error. error() tells the two apart.
    while (!(chunk = input.read(kChunkBytes)).isEmpty())
        hash.addData(chunk);
    if (input.error() != QFileDevice::NoError) {
        if (reason)
            *reason = QStringLiteral("'%1' cannot be read to check it").arg(file);
        return false;
    }
    if (hash.hex() != m_sha256) {
        if (reason)
            *reason = QStringLiteral("'%1' does not match the catalog's SHA-256").arg(file);
        return false;
    }
    return true;
}

bool CFileCheck::keepIfMatching(const QString& file, QString* reason) const
{
    if (isEmpty() || matches(file, reason))
        return true;
    // This also happens when the file could not be opened; the reason then ends with ", removed".
    QFile::remove(file);
    if (reason)
        *reason += QStringLiteral(", removed");
    return false;
}

bool CFileCheck::copyIfMatching(const QString& file, const QString& copy, qint64 bound,
                                QString* reason) const
{
    QFile input(file);
    QFile output(copy);
    const auto fail = [&](const QString& why) {
        if (reason)
            *reason = why;
        output.remove();
        return false;
    };
    if (!input.open(QIODevice::ReadOnly)) {
        if (reason)
            *reason = QStringLiteral("'%1' cannot be read to check it").arg(file);
        return false;
    }
    // NewOnly refuses a copy name that already exists. That is why this path returns without
    // calling fail(), which would remove a file this call did not create.
    if (!output.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        if (reason)
            *reason = QStringLiteral("'%1' cannot be written").arg(copy);
        return false;
    }
    output.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    Sha256 hash;
    qint64 total = 0;
    QByteArray chunk;
    while (!(chunk = input.read(kChunkBytes)).isEmpty()) {
        total += chunk.size();
        // The chunk that crosses a limit is neither hashed nor written. With m_size 100 and a
        // 150-byte file, the first chunk brings total to 150, and the message below then says
        // "more" instead of a count.
        if (total > bound || (m_size >= 0 && total > m_size))
            break;
        hash.addData(chunk);
        if (output.write(chunk) != chunk.size())
            return fail(QStringLiteral("'%1' cannot be written").arg(copy));
    }
    if (input.error() != QFileDevice::NoError)
        return fail(QStringLiteral("'%1' cannot be read to check it").arg(file));
    // The size mismatch is reported before the bound, so a file over both limits gets the size
    // message.
    if (m_size >= 0 && total != m_size)
        return fail(QStringLiteral("'%1' has %2 bytes, the catalog says %3")
                        .arg(file, total > m_size ? QStringLiteral("more") : QString::number(total),
                             QString::number(m_size)));
    if (total > bound)
        return fail(QStringLiteral("'%1' is larger than %2 bytes").arg(file).arg(bound));
    if (!m_sha256.isEmpty() && hash.hex() != m_sha256)
        return fail(QStringLiteral("'%1' does not match the catalog's SHA-256").arg(file));
    // The copy counts as done only once its bytes are flushed. Any failure before this point
    // removes it.
    if (!output.flush())
        return fail(QStringLiteral("'%1' cannot be written").arg(copy));
    return true;
}
