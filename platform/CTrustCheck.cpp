/*
 * Checks that a file's bytes carry an Ed25519 signature from a set of trusted keys, either as a
 * raw signature in file.sig or as a minisign file in file.minisig. Every verify entry point ends
 * in verifyBytes over one buffer or mapping; the overloads taking a path only load the keys
 * through CTrustedKeys::fromPath. privateCopy makes a private folder in the runtime directory and
 * copies the file and its signature files into it; discardCopy removes that folder again. Failures
 * return false or an empty value and put a sentence in reason when it is non-null.
 */
#include "CTrustCheck.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcTrust, "uvc.platform.trust")

namespace {

// Ed25519 signatures are 64 bytes; minisign key ids are 8 bytes.
constexpr int kSignatureSize = 64;
constexpr int kKeyIdSize = 8;

// Deleters for unique_ptr, so that every early return frees the OpenSSL objects.
struct PkeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree
{
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The parts of a minisign signature file.
struct Minisig
{
    QByteArray algorithm; // "Ed" signs the file, "ED" its BLAKE2b-512
    QByteArray keyId;
    QByteArray signature;
    QByteArray trustedComment;
    QByteArray globalSignature;
};

// Returns false so that callers can write "return fail(...)"; reason may be null.
bool fail(QString* reason, const QString& text)
{
    if (reason)
        *reason = text;
    return false;
}

QByteArray readSmallFile(const QString& path, qint64 bound, bool* ok)
{
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly) && file.size() <= bound;
    return *ok ? file.read(bound + 1) : QByteArray();
}

// The lines of a minisign file without their line ends; trailing empty lines dropped.
QList<QByteArray> minisignLines(const QByteArray& text)
{
    // split leaves an empty last element after a trailing line break; chopping the \r accepts CRLF
    // files too.
    QList<QByteArray> lines = text.split('\n');
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    while (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

bool decodeBase64(const QByteArray& text, int size, QByteArray* out)
{
    // AbortOnBase64DecodingErrors makes any stray character fail instead of being skipped; the
    // exact decoded size is also required, for example 2 + 8 + 64 = 74 bytes for the second line.
    const QByteArray::FromBase64Result result =
        QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!result || result.decoded.size() != size)
        return false;
    *out = result.decoded;
    return true;
}

const QByteArray kUntrustedPrefix("untrusted comment: ");
const QByteArray kTrustedPrefix("trusted comment: ");

// "untrusted comment: ...", base64 of algorithm + key id + signature, "trusted comment: ...",
// base64 of the global signature.
bool parseMinisig(const QByteArray& text, Minisig* out)
{
    const QList<QByteArray> lines = minisignLines(text);
    QByteArray raw;
    // Exactly four lines are required, so a file with any further non-empty line is refused.
    if (lines.size() != 4 || !lines.at(0).startsWith(kUntrustedPrefix) ||
        !decodeBase64(lines.at(1), 2 + kKeyIdSize + kSignatureSize, &raw) ||
        !lines.at(2).startsWith(kTrustedPrefix) ||
        !decodeBase64(lines.at(3), kSignatureSize, &out->globalSignature))
        return false;
    // The 74 decoded bytes are laid out as bytes 0-1 algorithm, 2-9 key id and 10-73 signature.
    out->algorithm = raw.left(2);
    out->keyId = raw.mid(2, kKeyIdSize);
    out->signature = raw.mid(2 + kKeyIdSize);
    out->trustedComment = lines.at(2).mid(kTrustedPrefix.size());
    // Any other algorithm tag is refused, although out has already been filled by then.
    return out->algorithm == "Ed" || out->algorithm == "ED";
}

// As minisign prints it: the id is stored little-endian.
QString keyIdText(const QByteArray& id)
{
    // For example, stored bytes 01 02 03 04 05 06 07 08 print as 0807060504030201.
    QByteArray reversed(id);
    std::reverse(reversed.begin(), reversed.end());
    return QString::fromLatin1(reversed.toHex().toUpper());
}

bool verifyWith(EVP_PKEY* key, const uchar* data, size_t size, const QByteArray& signature)
{
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // No digest is given: Ed25519 signs the whole message in a single EVP_DigestVerify call.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1)
        return false;
    // An empty file has no data pointer, so a valid pointer to zero bytes is passed instead of
    // null.
    static const uchar empty = 0;
    const int ok =
        EVP_DigestVerify(ctx.get(), reinterpret_cast<const uchar*>(signature.constData()),
                         size_t(signature.size()), data ? data : &empty, size);
    // Clears OpenSSL's per-thread error queue, so a failed check leaves no errors behind for later
    // calls.
    ERR_clear_error();
    return ok == 1;
}

PkeyPtr rawKey(const CTrustedKeys::Key& key)
{
    // The key's bytes are taken as a raw Ed25519 public key; a wrong length makes this return
    // null, which callers treat as a key that does not verify.
    PkeyPtr out(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const uchar*>(key.publicKey.constData()),
        size_t(key.publicKey.size())));
    ERR_clear_error();
    return out;
}

bool verifyMinisign(const CTrustedKeys& keys, const Minisig& sig, const uchar* data,
                    size_t size, QString* reason)
{
    QByteArray message;
    // For "ED" the signed message is the 64-byte BLAKE2b-512 digest of the file; for "Ed" message
    // stays empty and the file's own bytes are checked.
    if (sig.algorithm == "ED") {
        message.resize(EVP_MD_size(EVP_blake2b512()));
        static const uchar empty = 0;
        if (EVP_Digest(data ? data : &empty, size, reinterpret_cast<uchar*>(message.data()),
                       nullptr, EVP_blake2b512(), nullptr) != 1) {
            ERR_clear_error();
            return fail(reason, QStringLiteral("cannot hash the file"));
        }
    }
    const uchar* signedData =
        message.isEmpty() ? data : reinterpret_cast<const uchar*>(message.constData());
    const size_t signedSize = message.isEmpty() ? size : size_t(message.size());
    // The global signature covers the file's signature followed by the trusted comment text.
    const QByteArray global = sig.signature + sig.trustedComment;
    bool known = false;
    // Several trusted keys may share an id, so each match is tried; known records that at least
    // one key had the id, which picks the reason given at the end.
    for (const CTrustedKeys::Key& entry : keys.keys()) {
        if (entry.form != CTrustedKeys::Form::Minisign || entry.minisignId != sig.keyId)
            continue;
        known = true;
        const PkeyPtr key = rawKey(entry);
        if (!key || !verifyWith(key.get(), signedData, signedSize, sig.signature))
            continue;
        // The trusted comment (time stamp, file name) is only trusted when its own signature holds.
        if (verifyWith(key.get(), reinterpret_cast<const uchar*>(global.constData()),
                       size_t(global.size()), sig.globalSignature))
            return true;
        // A key whose file signature holds but whose global signature fails ends the search here,
        // without trying further keys with the same id.
        return fail(reason, QStringLiteral("the trusted comment's signature does not verify"));
    }
    if (!known)
        return fail(reason, QStringLiteral("key id %1 is not trusted").arg(keyIdText(sig.keyId)));
    return fail(reason, QStringLiteral("the signature does not verify"));
}

// One pass from one open handle into a new file: what is copied is what was read, once.
bool copyBounded(const QString& from, const QString& to, qint64 bound)
{
    QFile in(from);
    QFile out(to);
    // NewOnly fails when the target already exists, so the copy never writes into something
    // already in the folder.
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    // Owner read and write only, that is 0600.
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    qint64 total = 0;
    while (!in.atEnd()) {
        // The file is read in 1 MiB chunks and total is checked after each one, so a file that
        // grows past bound during the copy fails too.
        const QByteArray chunk = in.read(1 << 20);
        // An empty read before the end counts as an error rather than looping without progress.
        if (chunk.isEmpty() && !in.atEnd())
            return false;
        total += chunk.size();
        if (total > bound || out.write(chunk) != chunk.size())
            return false;
    }
    return out.flush();
}

} // namespace

bool CTrustCheck::isPrivateFolder(const QString& path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    // Accepted only when owned by the effective user and not writable by group or others.
    return info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

QString CTrustCheck::makePrivateFolder(const QString& prefix, QString* reason)
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // The runtime folder must exist and pass isPrivateFolder; no other location is tried.
    if (runtime.isEmpty() || !isPrivateFolder(runtime)) {
        fail(reason, QStringLiteral("there is no private runtime folder (XDG_RUNTIME_DIR)"));
        return QString();
    }
    // mkdtemp: a new folder with mode 0700.
    QTemporaryDir dir(runtime + '/' + prefix + QStringLiteral("XXXXXX"));
    // The new folder is checked again after it is made.
    if (!dir.isValid() || !isPrivateFolder(dir.path())) {
        fail(reason, QStringLiteral("cannot make a private folder in %1").arg(runtime));
        return QString();
    }
    // Without this, QTemporaryDir's destructor would delete the folder on return; discardCopy
    // removes it later.
    dir.setAutoRemove(false);
    return dir.path();
}

QString CTrustCheck::privateCopy(const QString& file, QString* reason)
{
    QString why;
    // Each copy gets a folder of its own, so it can keep the original file name without clashing.
    const QString folder = makePrivateFolder(QStringLiteral("uvc-start-"), &why);
    if (folder.isEmpty()) {
        fail(reason, QStringLiteral("%1 cannot be copied: %2").arg(file, why));
        return QString();
    }
    const QString copy = QDir(folder).filePath(QFileInfo(file).fileName());
    if (!copyBounded(file, copy, maxFileSize)) {
        QDir(folder).removeRecursively();
        fail(reason, QStringLiteral("cannot copy %1 into %2").arg(file, folder));
        return QString();
    }
    // A missing or oversized signature is left for verify to report.
    copyBounded(signaturePath(file), signaturePath(copy), kSignatureSize);
    copyBounded(minisignPath(file), minisignPath(copy), maxMinisignSize);
    return copy;
}

void CTrustCheck::discardCopy(const QString& copy)
{
    const QFileInfo info(copy);
    // Only a folder whose name starts with privateCopy's prefix is removed; for a path anywhere
    // else nothing is deleted.
    if (info.absoluteDir().dirName().startsWith(QLatin1String("uvc-start-")))
        info.absoluteDir().removeRecursively();
}

QString CTrustCheck::signaturePath(const QString& file)
{
    return file + QStringLiteral(".sig");
}

QString CTrustCheck::minisignPath(const QString& file)
{
    return file + QStringLiteral(".minisig");
}

namespace {

// The signature check itself, over bytes already read: the caller uses exactly these bytes.
bool verifyBytes(const uchar* data, qint64 size, const QString& file, const CTrustedKeys& keys,
                 QString* reason)
{
    if (keys.isEmpty())
        return fail(reason, QStringLiteral("no trusted key in %1").arg(keys.source()));

    // Each form is checked when its file is there; either one verifying is enough.
    bool hasRaw = false;
    const QByteArray signature =
        readSmallFile(CTrustCheck::signaturePath(file), kSignatureSize, &hasRaw);
    // The raw form counts only when its file opens, is at most 64 bytes and reads as exactly 64.
    hasRaw = hasRaw && signature.size() == kSignatureSize;
    bool hasMinisig = false;
    const QByteArray minisigText =
        readSmallFile(CTrustCheck::minisignPath(file), CTrustCheck::maxMinisignSize, &hasMinisig);
    Minisig minisig;
    hasMinisig = hasMinisig && parseMinisig(minisigText, &minisig);
    if (!hasRaw && !hasMinisig)
        return fail(reason, QStringLiteral("no valid signature file %1 or %2")
                                .arg(CTrustCheck::signaturePath(file),
                                     CTrustCheck::minisignPath(file)));

    // Raw signatures are checked only against Pem-form keys, and any one of them may match;
    // minisign signatures only against Minisign keys with the same id.
    if (hasRaw) {
        for (const CTrustedKeys::Key& entry : keys.keys()) {
            if (entry.form != CTrustedKeys::Form::Pem)
                continue;
            const PkeyPtr key = rawKey(entry);
            if (key && verifyWith(key.get(), data, size_t(size), signature)) {
                qCDebug(lcTrust) << "signature verified for" << file;
                return true;
            }
        }
    }
    QString why;
    if (hasMinisig && verifyMinisign(keys, minisig, data, size_t(size), &why)) {
        qCDebug(lcTrust) << "minisign signature verified for" << file;
        return true;
    }
    // With only a raw signature file the reason is general; when a minisign file is there, the
    // reason from verifyMinisign is passed on, even if a raw signature also failed.
    if (!hasMinisig)
        return fail(reason,
                    QStringLiteral("the signature of %1 is not from a trusted key").arg(file));
    return fail(reason,
                QStringLiteral("the minisign signature of %1 is refused: %2").arg(file, why));
}

} // namespace

bool CTrustCheck::verifyData(const QByteArray& data, const QString& file,
                             const QString& trustedKeys, QString* reason)
{
    return verifyData(data, file, CTrustedKeys::fromPath(trustedKeys), reason);
}

bool CTrustCheck::verifyData(const QByteArray& data, const QString& file,
                             const CTrustedKeys& trustedKeys, QString* reason)
{
    // Bytes passed in directly meet the same size limit as a file read by verify.
    if (data.size() > maxFileSize)
        return fail(reason, QStringLiteral("%1 is too large to verify").arg(file));
    return verifyBytes(reinterpret_cast<const uchar*>(data.constData()), data.size(), file,
                       trustedKeys, reason);
}

QByteArray CTrustCheck::readVerified(const QString& file, const QString& trustedKeys,
                                     qint64 bound, bool* ok, QString* reason)
{
    return readVerified(file, CTrustedKeys::fromPath(trustedKeys), bound, ok, reason);
}

QByteArray CTrustCheck::readVerified(const QString& file, const CTrustedKeys& trustedKeys,
                                     qint64 bound, bool* ok, QString* reason)
{
    *ok = false;
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly)) {
        fail(reason, QStringLiteral("cannot read %1").arg(file));
        return QByteArray();
    }
    // Reads one byte past the smaller limit: with bound 10 and a larger maxFileSize at most 11
    // bytes are read, and 11 means the file is too large.
    const QByteArray data = input.read(std::min(bound, maxFileSize) + 1);
    if (data.size() > std::min(bound, maxFileSize)) {
        fail(reason, QStringLiteral("%1 is larger than %2 bytes").arg(file).arg(bound));
        return QByteArray();
    }
    *ok = verifyData(data, file, trustedKeys, reason);
    return *ok ? data : QByteArray();
}

bool CTrustCheck::verify(const QString& file, const QString& trustedKeys, QString* reason)
{
    return verify(file, CTrustedKeys::fromPath(trustedKeys), reason);
}

bool CTrustCheck::verifySignature(const QByteArray& data, const QByteArray& signature,
                                  const CTrustedKeys::Key& key)
{
    const PkeyPtr pkey = rawKey(key);
    // One raw signature against one given key, with no key list; the 64-byte length is required
    // before OpenSSL checks it.
    return pkey && signature.size() == kSignatureSize &&
           verifyWith(pkey.get(), reinterpret_cast<const uchar*>(data.constData()),
                      size_t(data.size()), signature);
}

bool CTrustCheck::verify(const QString& file, const CTrustedKeys& trustedKeys, QString* reason)
{
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return fail(reason, QStringLiteral("cannot read %1").arg(file));
    const qint64 size = input.size();
    if (size > maxFileSize)
        return fail(reason, QStringLiteral("%1 is too large to verify").arg(file));

    // Mapping spares a copy of a large package; a file that cannot be mapped is read.
    const uchar* data = nullptr;
    QByteArray buffer;
    if (size > 0) {
        // The mapping stays valid while input is open, which lasts until verifyBytes has returned.
        data = input.map(0, size);
        if (!data) {
            buffer = input.readAll();
            // A short read, such as a file truncated after its size was taken, fails instead of
            // verifying part of a buffer.
            if (buffer.size() != size)
                return fail(reason, QStringLiteral("cannot read %1").arg(file));
            data = reinterpret_cast<const uchar*>(buffer.constData());
        }
    }
    // For an empty file data stays null with size 0; verifyWith and verifyMinisign substitute a
    // pointer to zero bytes.
    return verifyBytes(data, size, file, trustedKeys, reason);
}
