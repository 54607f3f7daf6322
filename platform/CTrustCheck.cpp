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

#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcTrust, "uvc.platform.trust")

namespace {

constexpr int kSignatureSize = 64;
constexpr qint64 kMaxKeyFileSize = 1 << 20;

struct PkeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree
{
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdCtxFree
{
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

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

// Every Ed25519 public key of one PEM file; other key types and junk are skipped.
void appendKeys(const QString& path, std::vector<PkeyPtr>& keys)
{
    bool ok = false;
    const QByteArray pem = readSmallFile(path, kMaxKeyFileSize, &ok);
    if (!ok) {
        qCWarning(lcTrust) << "cannot read key file" << path;
        return;
    }
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    if (!bio)
        return;
    for (;;) {
        PkeyPtr key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
        if (!key)
            break;
        if (EVP_PKEY_id(key.get()) == EVP_PKEY_ED25519)
            keys.push_back(std::move(key));
        else
            qCDebug(lcTrust) << "skipping a key that is not Ed25519 in" << path;
    }
    // The loop ends on "no start line"; leave no stale error for the next caller.
    ERR_clear_error();
}

std::vector<PkeyPtr> loadKeys(const QString& trustedKeys)
{
    std::vector<PkeyPtr> keys;
    const QFileInfo info(trustedKeys);
    if (info.isDir()) {
        const QFileInfoList files =
            QDir(trustedKeys)
                .entryInfoList({QStringLiteral("*.pem")}, QDir::Files | QDir::Readable, QDir::Name);
        for (const QFileInfo& file : files)
            appendKeys(file.absoluteFilePath(), keys);
    } else if (info.isFile()) {
        appendKeys(trustedKeys, keys);
    }
    return keys;
}

bool verifyWith(EVP_PKEY* key, const uchar* data, size_t size, const QByteArray& signature)
{
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1)
        return false;
    static const uchar empty = 0;
    const int ok =
        EVP_DigestVerify(ctx.get(), reinterpret_cast<const uchar*>(signature.constData()),
                         size_t(signature.size()), data ? data : &empty, size);
    ERR_clear_error();
    return ok == 1;
}

// A folder that no other user can change: ours, and writable by nobody else.
bool isPrivateFolder(const QString& path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    return info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// One pass from one open handle into a new file: what is copied is what was read, once.
bool copyBounded(const QString& from, const QString& to, qint64 bound)
{
    QFile in(from);
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    qint64 total = 0;
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(1 << 20);
        if (chunk.isEmpty() && !in.atEnd())
            return false;
        total += chunk.size();
        if (total > bound || out.write(chunk) != chunk.size())
            return false;
    }
    return out.flush();
}

} // namespace

QString CTrustCheck::privateCopy(const QString& file, QString* reason)
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty() || !isPrivateFolder(runtime)) {
        fail(reason, QStringLiteral("no private runtime folder to start %1 from").arg(file));
        return QString();
    }
    // mkdtemp: a new folder with mode 0700.
    QTemporaryDir dir(runtime + QStringLiteral("/uvc-start-XXXXXX"));
    if (!dir.isValid() || !isPrivateFolder(dir.path())) {
        fail(reason, QStringLiteral("cannot make a private folder in %1").arg(runtime));
        return QString();
    }
    const QString copy = dir.filePath(QFileInfo(file).fileName());
    if (!copyBounded(file, copy, maxFileSize)) {
        fail(reason, QStringLiteral("cannot copy %1 into %2").arg(file, dir.path()));
        return QString();
    }
    // A missing or oversized signature is left for verify to report.
    copyBounded(signaturePath(file), signaturePath(copy), kSignatureSize);
    dir.setAutoRemove(false);
    return copy;
}

void CTrustCheck::discardCopy(const QString& copy)
{
    const QFileInfo info(copy);
    if (info.absoluteDir().dirName().startsWith(QLatin1String("uvc-start-")))
        info.absoluteDir().removeRecursively();
}

QString CTrustCheck::signaturePath(const QString& file)
{
    return file + QStringLiteral(".sig");
}

bool CTrustCheck::verify(const QString& file, const QString& trustedKeys, QString* reason)
{
    const std::vector<PkeyPtr> keys = loadKeys(trustedKeys);
    if (keys.empty())
        return fail(reason, QStringLiteral("no trusted key in %1").arg(trustedKeys));

    bool ok = false;
    const QByteArray signature = readSmallFile(signaturePath(file), kSignatureSize, &ok);
    if (!ok || signature.size() != kSignatureSize)
        return fail(reason, QStringLiteral("no valid signature file %1").arg(signaturePath(file)));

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
        data = input.map(0, size);
        if (!data) {
            buffer = input.readAll();
            if (buffer.size() != size)
                return fail(reason, QStringLiteral("cannot read %1").arg(file));
            data = reinterpret_cast<const uchar*>(buffer.constData());
        }
    }

    for (const PkeyPtr& key : keys) {
        if (verifyWith(key.get(), data, size_t(size), signature)) {
            qCDebug(lcTrust) << "signature verified for" << file;
            return true;
        }
    }
    return fail(reason, QStringLiteral("the signature of %1 is not from a trusted key").arg(file));
}
