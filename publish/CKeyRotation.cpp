/*
 * Writes the next signed key list into a publication folder, and copies the existing list into a
 * newly staged publication. run first checks that the folder is empty or an earlier publication.
 * It then reads and parses the folder's current list, loads every given private key through
 * CFileSigner, and merges the old keys, the signers' public keys and the retired ids into one
 * CTrustedKeys set. It writes the next version, signs those exact bytes once per distinct key id,
 * and writes the signatures before the list. carry copies both files byte for byte between two
 * folders. Every file goes through writeWhole, so a reader sees either the old file or the new
 * one.
 */
#include "CKeyRotation.h"

#include "CFileSigner.h"
#include "CKeyList.h"
#include "CPublisher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <memory>
#include <vector>

namespace {

// Stores text in error when the caller gave a place for it and returns false, so each check can
// end in a single return.
bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// At most bound bytes of a file that must be there.
bool readBounded(const QString& path, qint64 bound, QByteArray* bytes, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    *bytes = file.read(bound + 1);
    // One byte more than bound was asked for, so a file exactly bound long passes and one byte
    // longer is refused: with bound 10, an 11-byte result means refuse.
    if (bytes->size() > bound)
        return fail(error, QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(bound));
    return true;
}

// Readable by the web server, written whole under a temporary name and renamed.
bool writeWhole(const QString& path, const QByteArray& bytes, QString* error)
{
    // QSaveFile writes to a temporary file beside path and renames it over path on commit. A
    // failed open or a short write leaves the temporary file uncommitted, and path keeps its
    // earlier content.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return fail(error, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    // Owner may read and write, group and others may only read, so the web server, running as
    // another user, can serve the file.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                        QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // commit is the step that replaces path; until it succeeds the earlier file stays in place.
    if (!file.commit())
        return fail(error, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    return true;
}

} // namespace

// The options are held by value; run reads only this copy.
CKeyRotation::CKeyRotation(const Options& options) : m_options(options) {}

bool CKeyRotation::run(QString* error)
{
    // Cleared first so that written() after a failed run does not report files from an earlier
    // run.
    m_written.clear();
    const Options& o = m_options;
    // Absolute and cleaned, so the marker, the list and every message name the same folder
    // whatever the working directory is.
    const QString output = QDir::cleanPath(QDir(o.output).absolutePath());
    const QDir out(output);
    const QString marker = out.filePath(CPublisher::markerName());
    // The same rule as for a publication: another folder's files are not mixed with ours.
    if (QFileInfo(output).isDir() && !QFileInfo(marker).isFile() &&
        !out.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
        return fail(error, QStringLiteral("%1 is not empty and holds no publication (no %2): "
                                          "name the folder uvc-publish wrote")
                               .arg(output, CPublisher::markerName()));
    // Checked after the folder, so a wrong folder is reported first. Both a currently trusted key
    // and a new key are required, because the list is signed by both.
    if (o.keys.isEmpty() || o.newKey.isEmpty())
        return fail(error, QStringLiteral("--rotate needs --key (a key trusted now) and --new-key"));

    // What the folder's list says now.
    CKeyList previous;
    const QString listPath = out.filePath(CKeyList::fileName());
    if (QFileInfo::exists(listPath)) {
        QByteArray bytes;
        QString why;
        // A read failure is reported as readBounded worded it; a parse refusal is wrapped with the
        // list's path.
        if (!readBounded(listPath, CKeyList::MaxListBytes, &bytes, error))
            return false;
        if (!CKeyList::parse(bytes, &previous, &why))
            return fail(error, QStringLiteral("the key list %1 in the folder is refused: %2")
                                   .arg(listPath, why));
    }

    std::vector<std::unique_ptr<CFileSigner>> signers;
    // The current keys come first and the new key last, so signers.back() is the new key. Any key
    // that fails to load ends the run before anything is written.
    for (const QString& path : o.keys + QStringList{o.newKey}) {
        auto signer = std::make_unique<CFileSigner>();
        if (!signer->loadKey(path, error))
            return false;
        signers.push_back(std::move(signer));
    }
    // Retired ids only accumulate: those already retired in the folder's list stay retired, and
    // the requested ones are added to them.
    QStringList retired = previous.retired();
    for (const QString& id : o.retire) {
        // Each id is trimmed and upper-cased before it is stored, so the same id given twice, or
        // once in lower case, is kept only once.
        if (!CTrustedKeys::isKeyId(id.trimmed()))
            return fail(error, QStringLiteral("--retire %1 is no key id (16 hex digits, as "
                                              "keys.xml and this program's output name them)")
                                   .arg(id));
        if (!retired.contains(id.trimmed().toUpper()))
            retired << id.trimmed().toUpper();
    }
    // The new key is the one meant to sign from now on, so a request to retire its own id is
    // refused.
    const QString newId = signers.back()->publicKey().id();
    if (retired.contains(newId))
        return fail(error, QStringLiteral("the new key %1 cannot be retired").arg(newId));

    // The previous keys are added first, then every signer's public key, and only then is each
    // retired id applied, so retirement acts on keys from either source.
    CTrustedKeys keys;
    for (const CTrustedKeys::Key& key : previous.keys())
        keys.add(key);
    for (const auto& signer : signers)
        keys.add(signer->publicKey());
    for (const QString& id : qAsConst(retired))
        keys.retire(id);
    // A threshold of zero or less keeps the previous list's value. For example, a previous
    // threshold of 2 with option 0 gives 2, and option 3 gives 3; either must not exceed the
    // number of keys in the set.
    const int threshold = o.threshold > 0 ? o.threshold : previous.threshold();
    if (threshold > keys.size())
        return fail(error, QStringLiteral("the threshold %1 is higher than the %2 keys the list "
                                          "names")
                               .arg(threshold)
                               .arg(keys.size()));
    // These are the limits CKeyList sets, checked before any signing so that an oversized list is
    // never written.
    if (keys.size() > CKeyList::MaxKeys || retired.size() > CKeyList::MaxRetired)
        return fail(error, QStringLiteral("a key list holds at most %1 keys and %2 retired ids")
                               .arg(CKeyList::MaxKeys)
                               .arg(CKeyList::MaxRetired));
    // Each rotation raises the version by exactly one over the list found in the folder.
    const qint64 version = previous.version() + 1;
    if (version > CKeyList::MaxVersion)
        return fail(error, QStringLiteral("the key list's version cannot go higher"));
    // The list's bytes are fixed here; every signature below covers exactly these bytes.
    const QByteArray list = CKeyList::write(version, threshold, keys.keys(), retired);

    QByteArray signatures;
    QStringList signedBy;
    for (const auto& signer : signers) {
        const QString id = signer->publicKey().id();
        // A key given both as a current key and as the new key, or given twice, signs only once,
        // so signedBy holds distinct ids.
        if (signedBy.contains(id))
            continue;
        // An empty signature counts as failure and ends the run before any file is written.
        const QByteArray signature = signer->signBytes(list, error);
        if (signature.isEmpty())
            return false;
        signatures += CKeyList::signatureLine(id, signature);
        signedBy << id;
    }

    // The folder is created only now, so a refused rotation never leaves a new folder behind.
    if (!QDir().mkpath(output))
        return fail(error, QStringLiteral("cannot make %1").arg(output));
    // The signatures first: a client that reads the new signatures with the old list sees the
    // list it has, and one that reads the new list has its signatures already there.
    if (!writeWhole(out.filePath(CKeyList::signaturesName()), signatures, error) ||
        !writeWhole(listPath, list, error))
        return false;
    // Recorded only after both files are on disk.
    m_written << CKeyList::signaturesName() << CKeyList::fileName();
    // A folder created by this run also gets the marker, so a later publication accepts it as its
    // own; an existing marker is left untouched.
    if (!QFileInfo(marker).isFile()) {
        if (!writeWhole(marker, "Written by uvc-publish; replaced as a whole by its next run.\n",
                        error))
            return false;
        m_written << CPublisher::markerName();
    }
    // For example: "key list version 3, threshold 2, signed by A, B; keys A, B, C; retired D",
    // with the real 16-digit ids in place of the letters.
    m_summary = QStringLiteral("key list version %1, threshold %2, signed by %3; keys %4")
                    .arg(version)
                    .arg(threshold)
                    .arg(signedBy.join(QStringLiteral(", ")),
                         keys.ids().join(QStringLiteral(", ")));
    if (!retired.isEmpty())
        m_summary += QStringLiteral("; retired %1").arg(retired.join(QStringLiteral(", ")));
    return true;
}

// Called while a new publication is being staged: from is the earlier folder and to is the staging
// folder. Each of the two files is optional, and a missing file or a link is skipped without
// error. A file over its bound, or one that cannot be copied, fails the whole carry. The bytes are
// copied unchanged, so the copied signatures still match the copied list.
bool CKeyRotation::carry(const QString& from, const QString& to, QStringList* written,
                         QString* error)
{
    for (const auto& [name, bound] :
         {std::pair<QString, qint64>{CKeyList::fileName(), CKeyList::MaxListBytes},
          {CKeyList::signaturesName(), CKeyList::MaxSignaturesBytes}}) {
        const QString source = QDir(from).filePath(name);
        if (!QFileInfo(source).isFile() || QFileInfo(source).isSymLink())
            continue;
        QByteArray bytes;
        if (!readBounded(source, bound, &bytes, error) ||
            !writeWhole(QDir(to).filePath(name), bytes, error))
            return false;
        *written << name;
    }
    return true;
}
