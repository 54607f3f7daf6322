#include "CFileCheck.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>

namespace {

constexpr qint64 kChunkBytes = 1 << 16;

} // namespace

bool CFileCheck::parse(const QString& sha256, const QString& size, CFileCheck* check,
                       QString* reason)
{
    CFileCheck parsed;
    const QString digest = sha256.trimmed();
    if (!digest.isEmpty()) {
        static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{64}$"));
        if (!hex.match(digest).hasMatch()) {
            if (reason)
                *reason = QStringLiteral("sha256 \"%1\" is not 64 hex digits").arg(digest.left(80));
            return false;
        }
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
    if (m_size >= 0 && input.size() != m_size) {
        if (reason)
            *reason = QStringLiteral("'%1' has %2 bytes, the catalog says %3")
                          .arg(file, QString::number(input.size()), QString::number(m_size));
        return false;
    }
    if (m_sha256.isEmpty())
        return true;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk;
    while (!(chunk = input.read(kChunkBytes)).isEmpty())
        hash.addData(chunk);
    if (input.error() != QFileDevice::NoError) {
        if (reason)
            *reason = QStringLiteral("'%1' cannot be read to check it").arg(file);
        return false;
    }
    if (hash.result().toHex() != m_sha256) {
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
    if (!output.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        if (reason)
            *reason = QStringLiteral("'%1' cannot be written").arg(copy);
        return false;
    }
    output.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 total = 0;
    QByteArray chunk;
    while (!(chunk = input.read(kChunkBytes)).isEmpty()) {
        total += chunk.size();
        if (total > bound || (m_size >= 0 && total > m_size))
            break;
        hash.addData(chunk);
        if (output.write(chunk) != chunk.size())
            return fail(QStringLiteral("'%1' cannot be written").arg(copy));
    }
    if (input.error() != QFileDevice::NoError)
        return fail(QStringLiteral("'%1' cannot be read to check it").arg(file));
    if (m_size >= 0 && total != m_size)
        return fail(QStringLiteral("'%1' has %2 bytes, the catalog says %3")
                        .arg(file, total > m_size ? QStringLiteral("more") : QString::number(total),
                             QString::number(m_size)));
    if (total > bound)
        return fail(QStringLiteral("'%1' is larger than %2 bytes").arg(file).arg(bound));
    if (!m_sha256.isEmpty() && hash.result().toHex() != m_sha256)
        return fail(QStringLiteral("'%1' does not match the catalog's SHA-256").arg(file));
    if (!output.flush())
        return fail(QStringLiteral("'%1' cannot be written").arg(copy));
    return true;
}
