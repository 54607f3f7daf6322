/*
 * Builds a set of trusted Ed25519 public keys from PEM texts and minisign public-key files, and
 * finds keys by their printed id. fromPath reads either a single file, tried as a minisign key
 * first and then as PEM, or a folder's "*.pem" files and then its "*.pub" files, each group in
 * name order. Every key goes through add, which refuses an id already in the set, so the first of
 * several equal keys is the one kept. parseKey takes exactly one key from a key list's text. find,
 * retire and contains compare ids without regard to case.
 */
#include "CTrustedKeys.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <memory>

Q_LOGGING_CATEGORY(lcKeys, "uvc.platform.keys")

namespace {

// Limit for a PEM key file, which may hold several keys; readSmallFile refuses larger files.
constexpr qint64 kMaxKeyFileSize = 1 << 20;
constexpr qint64 kMaxMinisignKeySize = 4096;
constexpr int kKeyIdSize = 8;
constexpr int kRawPublicKeySize = 32;

// Deleters that let unique_ptr free OpenSSL objects on every return and at the end of each loop
// turn.
struct PkeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree
{
    void operator()(BIO* bio) const { BIO_free(bio); }
};

// The first line of every minisign key; parseKey uses it to tell a minisign text from a PEM text.
const QByteArray kUntrustedPrefix("untrusted comment: ");

QByteArray readSmallFile(const QString& path, qint64 bound, bool* ok)
{
    // ok is false when the file cannot be opened or its size is above bound; otherwise at most
    // bound + 1 bytes are returned.
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly) && file.size() <= bound;
    return *ok ? file.read(bound + 1) : QByteArray();
}

QList<QByteArray> lines(const QByteArray& text)
{
    // A trailing '\r' is dropped from each line so CRLF files parse, and empty lines at the end
    // are removed, so "a\r\nb\n\n" gives "a" and "b"; empty lines in the middle stay.
    QList<QByteArray> out = text.split('\n');
    for (QByteArray& line : out) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    while (!out.isEmpty() && out.constLast().isEmpty())
        out.removeLast();
    return out;
}

// "untrusted comment: ..." then base64 of "Ed", the key id and the 32-byte public key.
bool parseMinisignKey(const QByteArray& text, CTrustedKeys::Key* out)
{
    const QList<QByteArray> parts = lines(text);
    // Exactly two lines after trailing blank lines are dropped: the comment line and the base64
    // line.
    if (parts.size() != 2 || !parts.at(0).startsWith(kUntrustedPrefix))
        return false;
    const QByteArray::FromBase64Result raw =
        QByteArray::fromBase64Encoding(parts.at(1), QByteArray::AbortOnBase64DecodingErrors);
    // Strict base64 that must decode to 2 + 8 + 32 = 42 bytes starting with "Ed": bytes 2 to 9 are
    // the id and bytes 10 to 41 the key.
    if (!raw || raw.decoded.size() != 2 + kKeyIdSize + kRawPublicKeySize ||
        !raw.decoded.startsWith("Ed"))
        return false;
    out->form = CTrustedKeys::Form::Minisign;
    out->minisignId = raw.decoded.mid(2, kKeyIdSize);
    out->publicKey = raw.decoded.mid(2 + kKeyIdSize);
    out->text = text;
    return true;
}

// Every Ed25519 public key of a PEM text; other key types and junk are skipped.
QVector<CTrustedKeys::Key> pemKeys(const QByteArray& pem, const QString& where)
{
    QVector<CTrustedKeys::Key> keys;
    // The BIO reads pem's bytes in place; pem outlives it because bio is destroyed when this
    // function returns.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    if (!bio)
        return keys;
    for (;;) {
        std::unique_ptr<EVP_PKEY, PkeyFree> key(
            PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
        if (!key)
            break;
        // A key of another type is skipped and the loop goes on to the next PEM block.
        if (EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
            qCDebug(lcKeys) << "skipping a key that is not Ed25519 in" << where;
            continue;
        }
        // size goes in as the buffer's 32 bytes and comes back as the length written; any key
        // whose raw form is not 32 bytes is skipped.
        QByteArray raw(kRawPublicKeySize, '\0');
        size_t size = size_t(raw.size());
        if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<uchar*>(raw.data()), &size) !=
                1 ||
            size != size_t(kRawPublicKeySize))
            continue;
        CTrustedKeys::Key entry;
        entry.form = CTrustedKeys::Form::Pem;
        entry.publicKey = raw;
        // Every key found in one PEM text gets that whole text; parseKey replaces it with the
        // trimmed text.
        entry.text = pem;
        keys.push_back(entry);
    }
    // The loop ends on "no start line"; leave no stale error for the next caller.
    ERR_clear_error();
    return keys;
}

} // namespace

QString CTrustedKeys::Key::id() const
{
    // For example, stored id bytes 01 02 03 04 05 06 07 08 print as "0807060504030201".
    if (form == Form::Minisign) {
        // As minisign prints it: the id is stored little-endian.
        QByteArray reversed(minisignId);
        std::reverse(reversed.begin(), reversed.end());
        return QString::fromLatin1(reversed.toHex().toUpper());
    }
    return pemKeyId(publicKey);
}

QString CTrustedKeys::pemKeyId(const QByteArray& publicKey)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(publicKey, QCryptographicHash::Sha256).left(8).toHex().toUpper());
}

bool CTrustedKeys::isKeyId(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^[0-9A-Fa-f]{16}$"));
    return form.match(text).hasMatch();
}

bool CTrustedKeys::parseKey(const QByteArray& text, Key* key)
{
    // Texts above 4 × 4096 = 16384 bytes are refused before any parsing.
    if (text.size() > kMaxMinisignKeySize * 4)
        return false;
    // Leading whitespace is ignored; the minisign prefix chooses the minisign parser, and anything
    // else must be PEM holding exactly one Ed25519 key, so a PEM text with none or with two keys
    // fails.
    if (text.trimmed().startsWith(kUntrustedPrefix))
        return parseMinisignKey(text.trimmed(), key);
    const QVector<Key> keys = pemKeys(text, QStringLiteral("a key list"));
    if (keys.size() != 1)
        return false;
    *key = keys.constFirst();
    key->text = text.trimmed();
    return true;
}

CTrustedKeys CTrustedKeys::fromPath(const QString& path)
{
    CTrustedKeys keys;
    // The source is recorded even when nothing can be read, so messages name the path.
    keys.setSource(path);
    const auto addPem = [&keys](const QString& file) {
        bool ok = false;
        const QByteArray pem = readSmallFile(file, kMaxKeyFileSize, &ok);
        if (!ok) {
            qCWarning(lcKeys) << "cannot read key file" << file;
            return;
        }
        for (const Key& key : pemKeys(pem, file))
            keys.add(key);
    };
    const auto addMinisign = [&keys](const QString& file) {
        bool ok = false;
        const QByteArray text = readSmallFile(file, kMaxMinisignKeySize, &ok);
        Key key;
        // False for a file that is unreadable, too large or not exactly one minisign key; the
        // folder case then warns and the single-file case falls back to PEM.
        if (!ok || !parseMinisignKey(text, &key))
            return false;
        keys.add(key);
        return true;
    };
    const QFileInfo info(path);
    if (info.isDir()) {
        const QDir dir(path);
        // Only readable plain files are listed; PEM files are added before minisign files, each
        // group sorted by name.
        const QDir::Filters filter = QDir::Files | QDir::Readable;
        for (const QFileInfo& file :
             dir.entryInfoList({QStringLiteral("*.pem")}, filter, QDir::Name))
            addPem(file.absoluteFilePath());
        for (const QFileInfo& file :
             dir.entryInfoList({QStringLiteral("*.pub")}, filter, QDir::Name)) {
            if (!addMinisign(file.absoluteFilePath()))
                qCWarning(lcKeys) << "not a minisign public key:" << file.absoluteFilePath();
        }
    } else if (info.isFile() && !addMinisign(path)) {
        addPem(path);
    }
    return keys;
}

bool CTrustedKeys::add(const Key& key)
{
    // Ids are compared through find, so an id differing only in case counts as the same key.
    if (contains(key.id()))
        return false;
    m_keys.push_back(key);
    return true;
}

bool CTrustedKeys::retire(const QString& id)
{
    // Only the first match is removed; add lets no two keys with the same id into m_keys.
    const auto it = std::find_if(m_keys.begin(), m_keys.end(), [&id](const Key& key) {
        return key.id().compare(id, Qt::CaseInsensitive) == 0;
    });
    if (it == m_keys.end())
        return false;
    m_keys.erase(it);
    return true;
}

const CTrustedKeys::Key* CTrustedKeys::find(const QString& id) const
{
    // The pointer points into m_keys and is no longer valid after a later add or retire.
    for (const Key& key : m_keys) {
        if (key.id().compare(id, Qt::CaseInsensitive) == 0)
            return &key;
    }
    return nullptr;
}

bool CTrustedKeys::contains(const QString& id) const
{
    return find(id) != nullptr;
}

QStringList CTrustedKeys::ids() const
{
    QStringList out;
    for (const Key& key : m_keys)
        out << key.id();
    return out;
}
