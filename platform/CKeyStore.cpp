/*
 * Keeps the chain of key lists accepted so far in one file and rebuilds the trusted keys by
 * replaying that chain on top of the installed root keys. apply checks one list against the state
 * built so far: it must have a newer version and enough signatures under the keys and threshold in
 * force, and only then does the state advance. load replays the kept file, stops at the first
 * damaged frame or refused list, and can rewrite the file to what still holds. offer applies a new
 * list to a copy and commits it only once the file is saved.
 */
#include "CKeyStore.h"

#include "CKeyList.h"
#include "CPrivateFile.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcKeyStore, "uvc.platform.keystore")

namespace {

const QByteArray kHeader("uvc-updater key lists 1\n");
// Room for MaxKept lists and signature files, each at its bound, plus 64 bytes per pair and 64 for
// the header. A kept file above this is treated as damaged.
constexpr qint64 kMaxKeptBytes =
    CKeyStore::MaxKept * (CKeyList::MaxListBytes + CKeyList::MaxSignaturesBytes + 64) + 64;

bool fail(QString* why, const QString& text)
{
    if (why)
        *why = text;
    return false;
}

// "<tag> <size>\n" then size bytes then "\n"; pos moves past it.
bool readFrame(const QByteArray& data, int* pos, const QByteArray& tag, qint64 bound,
               QByteArray* out)
{
    // For "list 5\nhello\n" at pos 0: the newline is at 6, size is 5, the byte at 12 is '\n', out
    // is "hello" and pos moves to 13.
    const int end = data.indexOf('\n', *pos);
    if (end < 0)
        return false;
    const QByteArray head = data.mid(*pos, end - *pos);
    if (!head.startsWith(tag + ' '))
        return false;
    bool ok = false;
    const qint64 size = head.mid(tag.size() + 1).toLongLong(&ok);
    // size is checked against the bound before the sum, so the end test cannot overflow; the frame
    // must also end in its own newline.
    if (!ok || size < 0 || size > bound || end + 1 + size + 1 > data.size() ||
        data.at(int(end + 1 + size)) != '\n')
        return false;
    *out = data.mid(end + 1, int(size));
    *pos = int(end + 1 + size + 1);
    return true;
}

QByteArray frame(const QByteArray& tag, const QByteArray& bytes)
{
    return tag + ' ' + QByteArray::number(bytes.size()) + '\n' + bytes + '\n';
}

// The whole file from one descriptor that is no link; empty and false when it is not there.
QByteArray readOnce(const QString& path, bool* present, QString* why)
{
    struct stat st;
    *present = ::lstat(QFile::encodeName(path).constData(), &st) == 0;
    if (!*present)
        return QByteArray();
    QString error;
    const int fd = CPrivateFile::openExisting(path, O_RDONLY, &error);
    if (fd < 0) {
        fail(why, error);
        return QByteArray();
    }
    QByteArray data;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        data.append(buffer, int(got));
        // Reading stops just past the bound, which is enough for load to see the file as too
        // large.
        if (data.size() > kMaxKeptBytes)
            break;
    }
    ::close(fd);
    return data;
}

} // namespace

CKeyStore::CKeyStore(const CTrustedKeys& root, const QString& keptFile)
    : m_root(root), m_file(keptFile)
{
    reset();
}

void CKeyStore::reset()
{
    // The state before any list: root keys alone, threshold 1, version 0, empty chain.
    m_keys = m_root;
    m_retired.clear();
    m_threshold = 1;
    m_version = 0;
    m_chain.clear();
}

bool CKeyStore::apply(const Entry& entry, QString* why, Refusal* kind)
{
    CKeyList list;
    if (entry.signatures.size() > CKeyList::MaxSignaturesBytes) {
        *kind = Refusal::Malformed;
        return fail(why, QStringLiteral("the key list's signatures are larger than %1 bytes")
                             .arg(CKeyList::MaxSignaturesBytes));
    }
    if (!CKeyList::parse(entry.list, &list, why)) {
        *kind = Refusal::Malformed;
        return false;
    }
    // Versions must strictly increase, so a replayed or older list is refused.
    if (list.version() <= m_version) {
        *kind = Refusal::Older;
        return fail(why, QStringLiteral("its version %1 is not newer than the version %2 "
                                        "accepted before (an old list again)")
                             .arg(list.version())
                             .arg(m_version));
    }
    QStringList signers;
    // Signatures are checked against m_keys, the keys trusted now, never against keys the new list
    // brings.
    if (!CKeyList::signers(entry.list, entry.signatures, m_keys, &signers, why)) {
        *kind = Refusal::Malformed;
        return false;
    }
    // The threshold in force decides, never the new list's: a stolen key cannot lower it.
    if (signers.size() < m_threshold) {
        *kind = Refusal::Signatures;
        return fail(why, QStringLiteral("it is signed by %1 of the %2 distinct keys trusted now "
                                        "that it needs")
                             .arg(signers.size())
                             .arg(m_threshold));
    }
    // Retirements add up across lists; an id once retired stays retired.
    QStringList retired = m_retired;
    for (const QString& id : list.retired()) {
        if (!retired.contains(id, Qt::CaseInsensitive))
            retired << id;
    }
    if (retired.size() > CKeyList::MaxRetired) {
        *kind = Refusal::Malformed;
        return fail(why, QStringLiteral("it would retire more than %1 keys in all")
                             .arg(CKeyList::MaxRetired));
    }
    // Built from the root, not from m_keys. A key added by an earlier list but left out of this
    // one is no longer trusted, and a retired key goes even if the list names it again.
    CTrustedKeys keys = m_root;
    for (const CTrustedKeys::Key& key : list.keys())
        keys.add(key);
    for (const QString& id : qAsConst(retired))
        keys.retire(id);
    // A threshold above the keys left trusted could never be met by a later list.
    if (list.threshold() > keys.size()) {
        *kind = Refusal::Malformed;
        return fail(why, QStringLiteral("its threshold %1 is higher than the %2 keys it leaves "
                                        "trusted")
                             .arg(list.threshold())
                             .arg(keys.size()));
    }
    keys.setSource(QStringLiteral("%1 and key list version %2")
                       .arg(m_root.source())
                       .arg(list.version()));
    // State changes only here, after every check passed.
    m_keys = keys;
    m_retired = retired;
    m_threshold = list.threshold();
    m_version = list.version();
    m_chain.push_back(entry);
    return true;
}

void CKeyStore::load(QString* note, bool repair)
{
    reset();
    bool present = false;
    QString error;
    const QByteArray data = readOnce(m_file, &present, &error);
    if (!present)
        return;
    QVector<Entry> entries;
    // A wrong header or an oversized file marks the whole file damaged before any frame is read.
    bool damaged = !data.startsWith(kHeader) || data.size() > kMaxKeptBytes;
    int pos = kHeader.size();
    while (!damaged && pos < data.size()) {
        Entry entry;
        if (entries.size() >= MaxKept ||
            !readFrame(data, &pos, "list", CKeyList::MaxListBytes, &entry.list) ||
            !readFrame(data, &pos, "sigs", CKeyList::MaxSignaturesBytes, &entry.signatures)) {
            damaged = true;
            break;
        }
        entries.push_back(entry);
    }
    // The reason used when nothing gets refused; a refusal from apply replaces it.
    QString why = error.isEmpty() ? QStringLiteral("it cannot be read") : error;
    Refusal kind = Refusal::None;
    int good = 0;
    // Replay stops at the first refusal, and every list before it stays in force.
    for (const Entry& entry : qAsConst(entries)) {
        if (!apply(entry, &why, &kind))
            break;
        ++good;
    }
    // Every entry read and accepted: nothing to report or repair.
    if (!damaged && good == entries.size())
        return;
    const QString dropped =
        QStringLiteral("The kept key list %1 is damaged or no longer holds (%2): %3")
            .arg(m_file, damaged ? QStringLiteral("its form") : why,
                 good == 0 ? QStringLiteral("the installed keys are trusted alone again")
                           : QStringLiteral("key list version %1 stays").arg(m_version));
    qCWarning(lcKeyStore).noquote() << dropped;
    if (note)
        *note = dropped;
    if (!repair)
        return;
    QString saveWhy;
    // With no list accepted, the file is removed (already absent counts as done); otherwise it is
    // rewritten with only the accepted chain.
    if (m_chain.isEmpty() ? (::unlink(QFile::encodeName(m_file).constData()) != 0 && errno != ENOENT)
                          : !save(&saveWhy))
        qCWarning(lcKeyStore).noquote() << "kept key list not repaired:" << saveWhy;
}

CKeyStore::Outcome CKeyStore::offer(const QByteArray& list, const QByteArray& signatures,
                                    QString* why, Refusal* kind)
{
    // kind is optional: without it, the refusal goes to a local that is discarded.
    Refusal unused = Refusal::None;
    Refusal& refusal = kind ? *kind : unused;
    refusal = Refusal::None;
    // The list in force offered again: nothing to do.
    if (!m_chain.isEmpty() && m_chain.constLast().list == list)
        return Outcome::Unchanged;
    if (m_chain.size() >= MaxKept) {
        refusal = Refusal::Full;
        fail(why, QStringLiteral("%1 key lists have been accepted here already; install the "
                                 "program again with the current keys")
                      .arg(MaxKept));
        return Outcome::Refused;
    }
    // Applied to a copy: a refused list changes nothing.
    CKeyStore next(*this);
    if (!next.apply({list, signatures}, why, &refusal))
        return Outcome::Refused;
    // Saved before it is committed: if the file cannot be written, this store stays as it was, so
    // memory and file agree.
    if (!next.save(why)) {
        refusal = Refusal::NotKept;
        return Outcome::Refused;
    }
    *this = next;
    return Outcome::Accepted;
}

bool CKeyStore::save(QString* why) const
{
    // The header, then a "list" and a "sigs" frame per accepted entry, in the order that load
    // replays.
    QByteArray data = kHeader;
    for (const Entry& entry : m_chain)
        data += frame("list", entry.list) + frame("sigs", entry.signatures);
    QString error;
    if (!CPrivateFile::makeFolder(QFileInfo(m_file).absolutePath(), &error) ||
        !CPrivateFile::write(m_file, data, &error))
        return fail(why, QStringLiteral("it cannot be kept in %1: %2").arg(m_file, error));
    return true;
}

// Loads without repair, so working out the keys never changes the kept file; any damage is only
// reported through note.
CTrustedKeys CKeyStore::effective(const QString& rootKeys, const QString& keptFile, QString* note)
{
    CKeyStore store(CTrustedKeys::fromPath(rootKeys), keptFile);
    store.load(note, false);
    return store.keys();
}
