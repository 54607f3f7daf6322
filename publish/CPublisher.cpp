/*
 * Builds a publication folder from an input folder and its JSON description. Firmware images and
 * app packages are copied under checksum names, and the output also gets the fw.xml and app.xml
 * catalogs, signatures, a login page, the marker and the carried key list. run checks everything
 * it can before writing: the addresses, the description and its notes, that input files and
 * described files match one for one, the key, and the generation time. It then writes into a
 * hidden staging folder beside the output and swaps that folder into place at the end. Each Entry
 * passes from readEntries through readNotes, hashImage and publishFile to writeCatalog, and any
 * failure before the swap leaves the earlier publication untouched.
 */
#include "CPublisher.h"

#include "AArray.h"
#include "CFileCheck.h"
#include "CFileSigner.h"
#include "CKeyRotation.h"
#include "CNotesBounds.h"
#include "CSysFile.h"
#include "CTrustCheck.h"
#include "CVersion.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QXmlStreamWriter>

#include <algorithm>
#include <limits>

#include <fcntl.h>
#include <stdio.h>

namespace {

// A description lists a few dozen files.
constexpr qint64 kMaxDescriptionSize = 1 << 20;

// The default description name. Whichever description run uses, that file is exempt from the rule
// that every input file must be described.
const QString kDescriptionName = QStringLiteral("publish.json");

// One described file, filled in stages. readEntries sets the names, image and rollout; readNotes
// adds notes; hashImage may compute imageSha256; publishFile sets sha256, size and published;
// writeCatalog reads all of it.
struct Entry
{
    // The name in the input folder: a plain name, unique within its list.
    QString file;
    QString match; // device name or operating system
    QString version;
    // Lower-case hex of the copy in the output folder, as QByteArray::toHex gives it: 64
    // characters.
    QByteArray sha256;
    // The byte count of the copy, summed while copying.
    qint64 size = 0;
    QString image; // firmware only: the file inside the archive the device burns
    // 64 lower-case hex digits, either taken from the description or computed by hashImage.
    QByteArray imageSha256;
    QVector<QPair<QString, QString>> notes; // release notes: language code, text
    QString published; // the name written: the file's name with its checksum
    int rollout = -1;     // staged rollout: the share of installations in %; -1: all
    QString rolloutSince; // when that rollout started; empty: the publication's time
};

// The program takes a device name, version or file name only when it names exactly one
// folder or file (see its local model); refuse here what it would refuse there.
bool isPlainName(const QString& part)
{
    // Refuses empty names, "." and "..", and any name ending in a dot or a space. For example,
    // "V2.2.0" passes, while "V2.2." and "cam " fail.
    if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..") ||
        part.endsWith('.') || part.endsWith(' '))
        return false;
    for (const QChar c : part) {
        // Control characters below U+0020, DEL, both slash kinds and the colon are refused; every
        // other character passes, non-ASCII included.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c == '/' || c == '\\' || c == ':')
            return false;
    }
    return true;
}

// Stores text in error when given and returns false, so each check ends in a single return.
bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// A relative path of plain names, as the program takes an image inside an archive.
bool isPlainPath(const QString& path)
{
    // A leading or trailing slash is refused here. "//" yields an empty part, which isPlainName
    // refuses, as it does "." and "..", so the path stays below its root. For example, "a/b.img"
    // passes, while "a//b" and "../b" do not.
    if (path.startsWith('/') || path.endsWith('/'))
        return false;
    for (const QString& part : path.split('/')) {
        if (!isPlainName(part))
            return false;
    }
    return true;
}

// A firmware entry's optional "image" (and "image-sha256"): the file inside its .7z archive.
bool readImage(const QJsonObject& item, const QString& where, Entry* entry, QString* error)
{
    const QJsonValue image = item.value(QStringLiteral("image"));
    const QJsonValue hash = item.value(QStringLiteral("image-sha256"));
    // Neither key is fine. "image-sha256" alone is refused because there is no image for it to
    // describe.
    if (image.isUndefined()) {
        if (!hash.isUndefined())
            return fail(error, QStringLiteral("%1: \"image-sha256\" without \"image\"").arg(where));
        return true;
    }
    if (!image.isString() || !isPlainPath(image.toString()))
        return fail(error, QStringLiteral("%1: \"image\" must be a path of plain names inside "
                                          "the archive")
                               .arg(where));
    // Only a file ending in ".7z", in any letter case, may name an image inside it.
    if (!entry->file.endsWith(QLatin1String(".7z"), Qt::CaseInsensitive))
        return fail(error, QStringLiteral("%1: \"image\" is for a .7z archive, %2 is none")
                               .arg(where, entry->file));
    entry->image = image.toString();
    if (!hash.isUndefined()) {
        // Exactly 64 hex digits in either case. The digits are stored lower-cased, the same form
        // toHex produces in hashImage.
        static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{64}$"));
        if (!hash.isString() || !hex.match(hash.toString()).hasMatch())
            return fail(error,
                        QStringLiteral("%1: \"image-sha256\" is not 64 hex digits").arg(where));
        entry->imageSha256 = hash.toString().toLower().toLatin1();
    }
    return true;
}

// An entry's optional "rollout" (a whole number 0-100, the share of installations offered
// it) and "rollout-since" (an ISO 8601 time with a zone; default the publication's time).
bool readRollout(const QJsonObject& item, const QString& where, Entry* entry, QString* error)
{
    const QJsonValue share = item.value(QStringLiteral("rollout"));
    const QJsonValue since = item.value(QStringLiteral("rollout-since"));
    // No rollout means every installation is offered the entry; "rollout-since" alone is refused.
    if (share.isUndefined()) {
        if (!since.isUndefined())
            return fail(error, QStringLiteral("%1: \"rollout-since\" without \"rollout\"").arg(where));
        return true;
    }
    const double value = share.toDouble(-1);
    if (!share.isDouble() || value < 0 || value > 100 || value != double(int(value)))
        return fail(error, QStringLiteral("%1: \"rollout\" must be a whole number from 0 to 100 "
                                          "(the share of installations offered it, in %)")
                               .arg(where));
    entry->rollout = int(value);
    if (!since.isUndefined()) {
        // The pattern requires seconds and an explicit zone, either Z or ±hh:mm. fromString must
        // still accept the text as a valid time, which rules out values such as month 13 that the
        // pattern alone would let through.
        static const QRegularExpression iso(QStringLiteral(
            "^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$"));
        const QDateTime time = QDateTime::fromString(since.toString(), Qt::ISODate);
        if (!since.isString() || !iso.match(since.toString()).hasMatch() || !time.isValid())
            return fail(error, QStringLiteral("%1: \"rollout-since\" must be a time such as "
                                              "2026-12-16T14:00:00Z")
                                   .arg(where));
        // Stored in UTC, so the catalog carries one form whatever zone was given: 14:00 at +02:00
        // becomes 12:00Z.
        entry->rolloutSince = time.toUTC().toString(Qt::ISODate);
    }
    return true;
}

// The SHA-256 of the image inside the archive, unpacked into a folder of its own.
bool hashImage(const QString& sevenZip, const QString& archive, Entry* entry, QString* error)
{
    // The order of choice is the given tool, then 7zz on the PATH, then 7z. The result is empty
    // when none of them is found.
    const QString tool = !sevenZip.isEmpty() ? sevenZip
                         : !QStandardPaths::findExecutable(QStringLiteral("7zz")).isEmpty()
                             ? QStandardPaths::findExecutable(QStringLiteral("7zz"))
                             : QStandardPaths::findExecutable(QStringLiteral("7z"));
    if (tool.isEmpty())
        return fail(error, QStringLiteral("no 7-Zip (7zz or 7z) to find the image %1 in %2; give "
                                          "\"image-sha256\" instead")
                               .arg(entry->image, entry->file));
    // The archive is unpacked into a fresh temporary folder that is removed when this function
    // returns, so nothing from the archive reaches the input or the output.
    QTemporaryDir unpacked;
    if (!unpacked.isValid())
        return fail(error, QStringLiteral("cannot make a folder to unpack %1").arg(archive));
    QProcess zip;
    zip.setProcessChannelMode(QProcess::MergedChannels);
    // x extracts with paths, -y answers every prompt with yes, -bd turns off the progress
    // indicator, and -o names the target folder. "--" keeps an archive path that begins with "-"
    // from being read as a switch.
    zip.start(tool, {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-bd"),
                     QStringLiteral("-o") + unpacked.path(), QStringLiteral("--"), archive});
    // Waits without a time limit. A tool that cannot start, that crashes or that exits with a
    // nonzero code all fail here.
    if (!zip.waitForFinished(-1) || zip.exitStatus() != QProcess::NormalExit || zip.exitCode() != 0)
        return fail(error, QStringLiteral("%1 cannot be unpacked to find the image %2")
                               .arg(entry->file, entry->image));
    const QString path = unpacked.filePath(entry->image);
    const QFileInfo info(path);
    QFile file(path);
    // The image must be a regular file at exactly the described path; a link unpacked from the
    // archive is refused, not followed.
    if (info.isSymLink() || !info.isFile() || !file.open(QIODevice::ReadOnly))
        return fail(error,
                    QStringLiteral("%1 holds no plain file %2").arg(entry->file, entry->image));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The hash reads the open file itself as it goes, instead of taking it as one buffer.
    if (!hash.addData(&file))
        return fail(error, QStringLiteral("cannot read %2 from %1").arg(entry->file, entry->image));
    entry->imageSha256 = hash.result().toHex();
    return true;
}

// One list of the description: [{"file": .., <matchKey>: .., "version": ..}, ...].
bool readEntries(const QJsonObject& root, const QString& list, const QString& matchKey,
                 QVector<Entry>* entries, QString* error)
{
    // An absent list means no entries of that kind; only a list that is present but not an array
    // is an error.
    const QJsonValue value = root.value(list);
    if (value.isUndefined())
        return true;
    if (!value.isArray())
        return fail(error, QStringLiteral("\"%1\" must be a list").arg(list));
    const QJsonArray array = value.toArray();
    for (int i = 0; i < array.size(); ++i) {
        // An item that is not an object becomes an empty object, so it fails at its missing
        // "file".
        const QJsonObject item = array.at(i).toObject();
        const QString where = QStringLiteral("%1 entry %2").arg(list).arg(i + 1);
        Entry entry;
        // "file", the match key ("device" or "os") and "version" must each be a non-empty string
        // and a plain name; the first one that fails ends the read.
        for (const auto& [key, target] :
             {std::pair<QString, QString*>{QStringLiteral("file"), &entry.file},
              {matchKey, &entry.match},
              {QStringLiteral("version"), &entry.version}}) {
            const QJsonValue field = item.value(key);
            if (!field.isString() || field.toString().isEmpty())
                return fail(error, QStringLiteral("%1: missing \"%2\"").arg(where, key));
            *target = field.toString();
            if (!isPlainName(*target))
                return fail(error, QStringLiteral("%1: \"%2\" is \"%3\", not a plain name (no "
                                                  "separator, control character, colon or "
                                                  "trailing dot or space)")
                                       .arg(where, key, *target));
        }
        // Only firmware entries may name an image; for packages, readImage is never called.
        if (list == QLatin1String("firmware") && !readImage(item, where, &entry, error))
            return false;
        if (!readRollout(item, where, &entry, error))
            return false;
        // A device or system may have several versions, each once: of two equal ones the
        // program would only ever offer the first. Each version is a file of its own.
        for (const Entry& earlier : qAsConst(*entries)) {
            // Device and system names compare without regard to letter case, and versions compare
            // through CVersion::compareListed.
            if (earlier.match.compare(entry.match, Qt::CaseInsensitive) == 0 &&
                CVersion::compareListed(earlier.version, entry.version) == 0)
                return fail(error, QStringLiteral("%1: a second entry for %2 \"%3\" version "
                                                  "\"%4\"; give each version once")
                                       .arg(where, matchKey, entry.match, entry.version));
            // File names compare exactly, against every earlier entry of the same list whatever
            // its match name.
            if (earlier.file == entry.file)
                return fail(error, QStringLiteral("%1: the file \"%2\" is already the file of "
                                                  "%3 \"%4\" version \"%5\"; each version needs "
                                                  "a file name of its own")
                                       .arg(where, entry.file, matchKey, earlier.match,
                                            earlier.version));
        }
        entries->append(entry);
    }
    return true;
}

// One release notes text of an entry: plain text within the program's bounds, which an XML
// catalog can carry (no control characters but line breaks and tabs).
bool checkNotes(const QString& text, const QString& where, QString* error)
{
    // A text of only whitespace counts as empty.
    if (text.trimmed().isEmpty())
        return fail(error, QStringLiteral("%1 is empty").arg(where));
    // An empty result means the text is within the bounds; otherwise it is the reason the message
    // quotes.
    const QString over = CNotesBounds::overBounds(text);
    if (!over.isEmpty())
        return fail(error, QStringLiteral("%1 is too long: %2 (at most %3 bytes and %4 lines); "
                                          "shorten it")
                               .arg(where, over)
                               .arg(CNotesBounds::MaxBytes)
                               .arg(CNotesBounds::MaxLines));
    for (const QChar c : text) {
        const ushort u = c.unicode();
        // Allowed are the line feed, the tab, and every character from U+0020 up, except DEL, the
        // C1 range U+0080 to U+009F, and U+FFFE and U+FFFF. A carriage return in inline text is
        // therefore refused as U+000d.
        if ((u < 0x20 && u != '\n' && u != '\t') || u == 0x7F || (u >= 0x80 && u <= 0x9F) ||
            u == 0xFFFE || u == 0xFFFF)
            return fail(error, QStringLiteral("%1 holds the control character U+%2; notes are "
                                              "plain text (line breaks and tabs allowed)")
                                   .arg(where)
                                   .arg(u, 4, 16, QLatin1Char('0')));
    }
    return true;
}

// A notes file relative to the input folder, read once: a regular file (not through a link)
// of UTF-8 text within the bounds; line breaks at its end are no part of the notes.
bool readNotesFile(const QString& input, const QString& relative, const QString& where,
                   QString* text, QString* error)
{
    // Refuses absolute paths and paths that use ".", ".." or empty parts, so a notes file is
    // always found below the input folder.
    if (!isPlainPath(relative))
        return fail(error, QStringLiteral("%1: the file \"%2\" must be a path of plain names "
                                          "inside the input folder")
                               .arg(where, relative));
    const QString path = QDir(input).filePath(relative);
    QByteArray bytes;
    // Room for a final line break (two bytes for CR LF) beyond the bound.
    if (!CSysFile::read(path, CNotesBounds::MaxBytes + 2, &bytes)) {
        // Only to choose the sentence: nothing read here is used.
        const QFileInfo info(path);
        // Checked in this order so that the message fits the case: missing, then a link or not a
        // regular file, then too large, and otherwise a plain read failure.
        if (!info.exists() && !info.isSymLink())
            return fail(error, QStringLiteral("%1: the file %2 does not exist").arg(where, path));
        if (info.isSymLink() || !info.isFile())
            return fail(error, QStringLiteral("%1: %2 is no regular file (a link is not "
                                              "followed)")
                                   .arg(where, path));
        // Compared against the same bound plus two that the read used.
        if (info.size() > CNotesBounds::MaxBytes + 2)
            return fail(error, QStringLiteral("%1: %2 is over %3 bytes; shorten it")
                                   .arg(where, path)
                                   .arg(CNotesBounds::MaxBytes));
        return fail(error, QStringLiteral("%1: cannot read %2").arg(where, path));
    }
    // CR LF pairs become LF before decoding, so notes written on either system are checked the
    // same way. A lone CR is left in place, and checkNotes then refuses it.
    bytes.replace("\r\n", "\n");
    const QString decoded = QString::fromUtf8(bytes);
    // fromUtf8 replaces invalid sequences, so bytes that do not encode back to themselves were not
    // UTF-8.
    if (decoded.toUtf8() != bytes)
        return fail(error, QStringLiteral("%1: %2 is not UTF-8 text").arg(where, path));
    *text = decoded;
    return true;
}

// The entries' optional "notes": {"en": "text", "de": {"file": "notes/de.txt"}}. Fills the
// notes of the entries readEntries read from the same list; the files read are added to
// notesFiles.
bool readNotes(const QJsonObject& root, const QString& list, const QString& matchKey,
               const QString& input, QVector<Entry>* entries, QSet<QString>* notesFiles,
               QString* error)
{
    // Walks the same JSON list a second time. readEntries has already refused any item without
    // valid names, so each item still here has them.
    const QJsonArray array = root.value(list).toArray();
    for (int i = 0; i < array.size(); ++i) {
        const QJsonObject item = array.at(i).toObject();
        const QJsonValue notes = item.value(QStringLiteral("notes"));
        if (notes.isUndefined())
            continue;
        const QString where = QStringLiteral("%1 entry %2").arg(list).arg(i + 1);
        Entry* entry = nullptr;
        // The entry is found by its file, match and version exactly as written. readEntries
        // refused two entries with the same file, so at most one entry matches.
        for (Entry& e : *entries) {
            if (e.file == item.value(QStringLiteral("file")).toString() &&
                e.match == item.value(matchKey).toString() &&
                e.version == item.value(QStringLiteral("version")).toString())
                entry = &e;
        }
        if (!entry)
            continue;
        // An empty object is refused as well, so "notes" always names at least one language.
        if (!notes.isObject() || notes.toObject().isEmpty())
            return fail(error, QStringLiteral("%1: \"notes\" must be an object of languages, "
                                              "e.g. {\"en\": \"text\", \"de\": {\"file\": "
                                              "\"notes/de.txt\"}}")
                                   .arg(where));
        // Two or three letters, optionally followed by a hyphen and one subtag of 1 to 8 letters
        // or digits. "en", "zh-Hans" and "pt-BR" pass, while "english" and "en-US-x" do not.
        static const QRegularExpression code(QStringLiteral("^[A-Za-z]{2,3}(-[A-Za-z0-9]{1,8})?$"));
        const QJsonObject languages = notes.toObject();
        for (auto it = languages.begin(); it != languages.end(); ++it) {
            const QString lang = it.key();
            const QString what = QStringLiteral("%1: the \"%2\" notes").arg(where, lang);
            if (!code.match(lang).hasMatch())
                return fail(error, QStringLiteral("%1: \"%2\" is no language code (en, de, "
                                                  "zh, ...)")
                                       .arg(where, lang));
            QString text;
            // The value is either inline text or an object with exactly one key, "file", whose
            // value is a string; anything else is refused.
            if (it.value().isString()) {
                text = it.value().toString();
            } else if (it.value().isObject() &&
                       it.value().toObject().value(QStringLiteral("file")).isString() &&
                       it.value().toObject().size() == 1) {
                const QString file = it.value().toObject().value(QStringLiteral("file")).toString();
                if (!readNotesFile(input, file, what, &text, error))
                    return false;
                // Recorded in cleaned form, so run can compare it with paths taken relative to the
                // input folder.
                notesFiles->insert(QDir::cleanPath(file));
            } else {
                return fail(error, QStringLiteral("%1 must be a text or {\"file\": \"path\"}")
                                       .arg(what));
            }
            // Inline text and a file's text pass the same checks; a file's text is checked after
            // the CR LF conversion.
            if (!checkNotes(text, what, error))
                return false;
            // Languages are appended in QJsonObject's iteration order, which is sorted by key.
            entry->notes.append({lang, text});
        }
    }
    return true;
}

// Copies a file once and hashes the bytes it wrote, so the catalog describes the copy.
bool copyAndHash(const QString& from, const QString& to, Entry* entry, QString* error)
{
    QFile in(from);
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("cannot read %1: %2").arg(from, in.errorString()));
    // NewOnly makes the open fail when the target already exists, so a file left over from before
    // is never overwritten or appended to.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return fail(error, QStringLiteral("cannot write %1: %2").arg(to, out.errorString()));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 total = 0;
    for (;;) {
        // Reads 1 MiB at a time, so a large image is never held in memory whole.
        const QByteArray chunk = in.read(1 << 20);
        // An empty read is the end of the file only when atEnd agrees; otherwise it is a read
        // error.
        if (chunk.isEmpty()) {
            if (!in.atEnd())
                return fail(error,
                            QStringLiteral("cannot read %1: %2").arg(from, in.errorString()));
            break;
        }
        // Every chunk is hashed and written, and any short write fails, so on success the hash and
        // the total describe exactly the bytes in the copy.
        hash.addData(chunk);
        total += chunk.size();
        if (out.write(chunk) != chunk.size())
            return fail(error, QStringLiteral("cannot write %1: %2").arg(to, out.errorString()));
    }
    // Flushed before the checksum is recorded, so a write error that is still buffered fails here.
    if (!out.flush())
        return fail(error, QStringLiteral("cannot write %1: %2").arg(to, out.errorString()));
    entry->sha256 = hash.result().toHex();
    entry->size = total;
    return true;
}

// Copies an input file into folder under its checksum name (see CPublisher::checksumName):
// the copy is hashed as written, then renamed. entry->published is the name it got.
bool publishFile(const QString& from, const QDir& folder, Entry* entry, QString* error)
{
    // Every file is copied under the same temporary name until its checksum, and so its final
    // name, is known. Because copyAndHash opens with NewOnly, a leftover ".incoming" stops the
    // run.
    const QString incoming = folder.filePath(QStringLiteral(".incoming"));
    if (!copyAndHash(from, incoming, entry, error))
        return false;
    entry->published = CPublisher::checksumName(entry->file, entry->sha256);
    // QFile::rename does not overwrite an existing target, so a name already taken in the folder
    // fails here.
    if (!QFile::rename(incoming, folder.filePath(entry->published)))
        return fail(error, QStringLiteral("cannot write %1").arg(folder.filePath(entry->published)));
    return true;
}

// Only the file name is percent-encoded; base and folder are used as given. "a b.img" becomes
// "a%20b.img".
QString fileUrl(const QString& base, const QString& folder, const QString& file)
{
    return base + '/' + folder + '/' + QString::fromLatin1(QUrl::toPercentEncoding(file));
}

// The entries of each device or system together, in the order each first appears, and
// its versions newest first: a program that takes the first entry still offers the newest.
QVector<Entry> newestFirst(const QVector<Entry>& entries)
{
    // Names are case-folded, so "Cam B" and "cam b" share one group, placed where the first of
    // them appears.
    QStringList order;
    for (const Entry& entry : entries) {
        if (!order.contains(entry.match.toCaseFolded()))
            order.append(entry.match.toCaseFolded());
    }
    QVector<Entry> sorted = entries;
    // stable_sort keeps the description's order for entries whose versions compare equal. Within a
    // group the comparator puts the higher version first, and groups keep the order of first
    // appearance.
    std::stable_sort(sorted.begin(), sorted.end(), [&order](const Entry& a, const Entry& b) {
        const int left = order.indexOf(a.match.toCaseFolded());
        const int right = order.indexOf(b.match.toCaseFolded());
        if (left != right)
            return left < right;
        return CVersion::compareListed(a.version, b.version) > 0;
    });
    return sorted;
}

// The report address as the catalog carries it; empty when there is none or it is no http
// or https address with a host.
QString reportsUrl(const CPublisher::Options& o)
{
    // StrictMode makes QUrl refuse malformed input instead of correcting it.
    const QUrl url(o.reportsUrl, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // An address with a user name or password is refused, so a catalog never carries one.
    if (o.reportsUrl.isEmpty() || !url.isValid() || url.host().isEmpty() ||
        !url.userInfo().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QString();
    return url.toString(QUrl::FullyEncoded);
}

// Writes one catalog to a new file and then parses it back strictly with AArray; a refusal there
// fails the publication. root names the top element, url is the catalog's own address, and entries
// are written in newestFirst order. run passes reports only for fw.xml.
bool writeCatalog(const QString& path, const QString& root, const QString& url,
                  const QString& generated, const QString& product, const QString& channel,
                  const QString& matchKey, const QString& base, const QString& folder,
                  const QVector<Entry>& entries, QString* error, const QString& reports = QString())
{
    QFile file(path);
    // NewOnly: the staging folder is fresh, so an existing file here would mean two catalogs under
    // one name.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return fail(error, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(4);
    xml.writeStartDocument();
    xml.writeStartElement(root);
    xml.writeTextElement(QStringLiteral("url"), url);
    xml.writeTextElement(QStringLiteral("generated"), generated);
    xml.writeTextElement(QStringLiteral("product"), product);
    xml.writeTextElement(QStringLiteral("channel"), channel);
    if (!reports.isEmpty())
        xml.writeTextElement(QStringLiteral("reports"), reports);
    for (const Entry& entry : newestFirst(entries)) {
        xml.writeStartElement(QStringLiteral("file"));
        xml.writeTextElement(matchKey, entry.match);
        xml.writeTextElement(QStringLiteral("version"), entry.version);
        // path holds the checksum name relative to the catalog's folder; keepPrevious later reads
        // it back through listed.
        xml.writeTextElement(QStringLiteral("path"), entry.published);
        xml.writeTextElement(QStringLiteral("url"), fileUrl(base, folder, entry.published));
        xml.writeTextElement(QStringLiteral("sha256"), QString::fromLatin1(entry.sha256));
        xml.writeTextElement(QStringLiteral("size"), QString::number(entry.size));
        if (!entry.image.isEmpty()) {
            xml.writeTextElement(QStringLiteral("image"), entry.image);
            xml.writeTextElement(QStringLiteral("image-sha256"),
                                 QString::fromLatin1(entry.imageSha256));
        }
        if (entry.rollout >= 0) {
            xml.writeStartElement(QStringLiteral("rollout"));
            // An entry without "rollout-since" takes the generation time, so each new publication
            // gives that entry a new start.
            xml.writeAttribute(QStringLiteral("since"),
                               entry.rolloutSince.isEmpty() ? generated : entry.rolloutSince);
            xml.writeCharacters(QString::number(entry.rollout));
            xml.writeEndElement();
        }
        // Last, so that a reader that stops at what it knows has seen the rest.
        for (const auto& [lang, text] : entry.notes) {
            xml.writeStartElement(QStringLiteral("notes"));
            xml.writeAttribute(QStringLiteral("lang"), lang);
            xml.writeCharacters(text);
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    // hasError reports a failure of the device during writing. The flush must also succeed before
    // the file is closed and parsed.
    if (xml.hasError() || !file.flush())
        return fail(error, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    file.close();
    // What the program would refuse is not published.
    QString refusal;
    // Only the refusal text decides here; the parsed result is not used.
    AArray::fromXmlFile(path, true, &refusal);
    if (!refusal.isEmpty())
        return fail(error, QStringLiteral("the program would refuse %1: %2")
                               .arg(QFileInfo(path).fileName(), refusal));
    return true;
}

// The device names of `uvc-updater --list --json` output: JSON lines, the one with a
// "devices" list counts (the result; the last one when there are several).
bool readDeviceNames(const QString& path, QStringList* names, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("cannot read the device list %1: %2")
                               .arg(path, file.errorString()));
    // One byte more than the bound is read, so a list exactly at the bound passes and a longer one
    // is refused.
    const QByteArray bytes = file.read(CPublisher::MaxDeviceListBytes + 1);
    if (bytes.size() > CPublisher::MaxDeviceListBytes)
        return fail(error, QStringLiteral("the device list %1 is over %2 bytes")
                               .arg(path)
                               .arg(CPublisher::MaxDeviceListBytes));
    QJsonArray devices;
    bool found = false;
    // Read first as one JSON object per line. Each line with a "devices" array replaces the one
    // found before it, so the last such line wins, and all other lines are ignored.
    for (const QByteArray& line : bytes.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (doc.isObject() && doc.object().value(QStringLiteral("devices")).isArray()) {
            devices = doc.object().value(QStringLiteral("devices")).toArray();
            found = true;
        }
    }
    // A list written out whole, over several lines.
    if (!found) {
        // A single JSON object spread over several lines is tried only when no single line held
        // the list.
        const QJsonDocument doc = QJsonDocument::fromJson(bytes);
        found = doc.isObject() && doc.object().value(QStringLiteral("devices")).isArray();
        devices = doc.object().value(QStringLiteral("devices")).toArray();
    }
    if (!found)
        return fail(error, QStringLiteral("the device list %1 is not the output of "
                                          "uvc-updater --list --json (it has no \"devices\" list)")
                               .arg(path));
    if (devices.size() > CPublisher::MaxDeviceListCount)
        return fail(error, QStringLiteral("the device list %1 names %2 cameras, more than %3")
                               .arg(path)
                               .arg(devices.size())
                               .arg(CPublisher::MaxDeviceListCount));
    // Devices without a name are skipped, and each name is kept once, ignoring case, in the order
    // first seen.
    for (const QJsonValue& device : devices) {
        const QString name = device.toObject().value(QStringLiteral("name")).toString();
        if (!name.isEmpty() && !names->contains(name, Qt::CaseInsensitive))
            names->append(name);
    }
    return true;
}

// Only the firmware the listed cameras are offered: per listed device name its newest
// entry (the one the program offers; equal versions: the first), in the description's order.
bool keepListed(const QString& path, QVector<Entry>* firmware, QString* error)
{
    QStringList names;
    if (!readDeviceNames(path, &names, error))
        return false;
    QVector<Entry> kept;
    for (const QString& name : qAsConst(names)) {
        // The index of the highest version for this name. Only a strictly greater version replaces
        // it, so of equal versions the first stays.
        int newest = -1;
        for (int i = 0; i < firmware->size(); ++i) {
            if (firmware->at(i).match.compare(name, Qt::CaseInsensitive) != 0)
                continue;
            if (newest < 0 || CVersion::compareListed(firmware->at(i).version,
                                                      firmware->at(newest).version) > 0)
                newest = i;
        }
        // A listed camera without firmware adds nothing, and only a completely empty result is an
        // error. Packages are never narrowed.
        if (newest >= 0)
            kept.append(firmware->at(newest));
    }
    if (kept.isEmpty())
        return fail(error, QStringLiteral("the description has no firmware for the %1 camera "
                                          "name(s) in %2 (%3): nothing to publish for them")
                               .arg(names.size())
                               .arg(path, names.join(QStringLiteral(", ")).left(200)));
    *firmware = kept;
    return true;
}

// A folder that may be replaced: missing, empty, or an earlier publication, which carries
// the marker. A folder that merely holds an app.xml may be someone's configs/.
bool mayReplace(const QString& output, QString* error)
{
    const QFileInfo info(output);
    // Neither existing nor a dangling link: the output will be created. A dangling link fails
    // below as not a folder.
    if (!info.exists() && !info.isSymLink())
        return true;
    if (!info.isDir() || info.isSymLink())
        return fail(error, QStringLiteral("%1 exists and is not a folder").arg(output));
    const QDir dir(output);
    // System entries count too, so a folder that holds only sockets or device nodes is not taken
    // as empty.
    if (dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        return true;
    const QFileInfo marker(dir.filePath(CPublisher::markerName()));
    // The marker must be a regular file, not a link to one.
    if (marker.isFile() && !marker.isSymLink())
        return true;
    return fail(error, QStringLiteral("%1 is neither empty nor an earlier publication (it has no "
                                      "%2 file); not replaced: name a new or empty folder, or "
                                      "remove this one first")
                           .arg(output, CPublisher::markerName()));
}

// Files the previous publication's catalogs name, copied into the new one when they still
// match what those catalogs say, so that a client holding them still downloads. A file that
// is missing, a link, or no longer matches is not kept, with a notice.
void keepPrevious(const QString& output, const QDir& out, QStringList* written,
                  QStringList* notices)
{
    // Only an earlier publication, one with a real marker file, has files worth keeping.
    const QFileInfo marker(QDir(output).filePath(CPublisher::markerName()));
    if (!marker.isFile() || marker.isSymLink())
        return;
    for (const auto& [catalog, folder] :
         {std::pair<QString, QString>{QStringLiteral("fw.xml"), QStringLiteral("firmware")},
          {QStringLiteral("app.xml"), QStringLiteral("app")}}) {
        const QString path = QDir(output).filePath(catalog);
        if (!QFileInfo(path).isFile() || QFileInfo(path).isSymLink())
            continue;
        QString refusal;
        // Parsed strictly, as writeCatalog does. An unreadable catalog keeps none of its files but
        // does not stop the run.
        const AArray read = AArray::fromXmlFile(path, true, &refusal);
        if (!refusal.isEmpty()) {
            *notices << QStringLiteral("the previous %1 is unreadable (%2): its files are not "
                                       "kept")
                            .arg(catalog, refusal);
            continue;
        }
        for (const CPublisher::Listed& listed : CPublisher::listed(read)) {
            // A listed path that is not a plain name is skipped without a notice, so nothing
            // outside the catalog's folder is read or written.
            if (!isPlainName(listed.path))
                continue;
            const QString relative = folder + '/' + listed.path;
            const QString from = QDir(output).filePath(relative);
            const QString to = out.filePath(relative);
            const QFileInfo source(from);
            // Files the new publication wrote itself, or has already kept, are left alone. For
            // example, a version published again from the same bytes gets the same checksum name
            // and is not copied twice.
            if (QFileInfo::exists(to) || written->contains(relative))
                continue;
            CFileCheck check;
            QString reason;
            // A check is built from the sha256 and size the old catalog listed, and then the file
            // is copied from the earlier folder to the staging one. Success clears any reason
            // text; a failure that gave no reason gets a generic one.
            if (source.isSymLink() || !source.isFile())
                reason = QStringLiteral("it is missing or no regular file");
            else if (CFileCheck::parse(listed.sha256, listed.size, &check, &reason) &&
                     check.copyIfMatching(from, to, std::numeric_limits<qint64>::max(), &reason))
                reason.clear();
            else if (reason.isEmpty())
                reason = QStringLiteral("it cannot be copied");
            if (!reason.isEmpty()) {
                *notices << QStringLiteral("%1 of the previous %2 is not kept: %3")
                                .arg(relative, catalog, reason);
                continue;
            }
            // Given the same mode as the new files, so the web server can read the kept files too.
            QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ReadGroup | QFileDevice::ReadOther);
            *written << relative;
            // Only packages have a signature file; firmware is kept without one.
            if (folder != QLatin1String("app"))
                continue;
            // A package goes with its signature; without one no client would take it anyway.
            QByteArray signature;
            QFile copy(to + QStringLiteral(".sig"));
            // The signature is read from the earlier folder, up to 4096 bytes. If it cannot be
            // read or copied, only the signature is dropped, with a notice; the package stays in
            // written.
            if (!CSysFile::readBytes(from + QStringLiteral(".sig"), 4096, &signature) ||
                !copy.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
                copy.write(signature) != signature.size() || !copy.flush()) {
                *notices << QStringLiteral("%1.sig of the previous %2 is not kept: it cannot be "
                                           "read or copied")
                                .arg(relative, catalog);
                continue;
            }
            *written << relative + QStringLiteral(".sig");
        }
    }
}

// Swaps the new folder with the earlier publication in one step where the system can, so
// that a power cut leaves one or the other in place; the earlier one ends up in staging,
// which is removed with it.
bool moveIntoPlace(const QString& staging, const QString& output, QString* error)
{
    const QFileInfo outputInfo(output);
    // With no earlier folder, one rename is enough.
    if (!outputInfo.exists()) {
        if (!QDir().rename(staging, output))
            return fail(error, QStringLiteral("cannot move the publication into %1").arg(output));
        return true;
    }
#ifdef Q_OS_LINUX
    // RENAME_EXCHANGE swaps the two names in one step. Afterwards staging holds the earlier
    // publication, and QTemporaryDir removes it.
    if (::renameat2(AT_FDCWD, QFile::encodeName(staging).constData(), AT_FDCWD,
                    QFile::encodeName(output).constData(), RENAME_EXCHANGE) == 0)
        return true;
#endif
    // A file system without the swap: move the earlier one aside first.
    const QString old = outputInfo.absolutePath() + QStringLiteral("/.") + outputInfo.fileName() +
                        QStringLiteral(".old-") + QFileInfo(staging).fileName().section('-', -1);
    // The aside name is hidden and reuses the random suffix of the staging folder: staging
    // ".pub.new-Ab12Cd" gives ".pub.old-Ab12Cd" beside "pub".
    if (!QDir().rename(output, old))
        return fail(error,
                    QStringLiteral("cannot move the earlier publication %1 aside").arg(output));
    // If the new folder cannot take the output's name, the earlier one is renamed back, so the
    // output still holds the earlier publication.
    if (!QDir().rename(staging, output)) {
        QDir().rename(old, output);
        return fail(error, QStringLiteral("cannot move the publication into %1").arg(output));
    }
    // Reached only after both renames succeeded.
    QDir(old).removeRecursively();
    return true;
}

} // namespace

// Inserts "-" and the first 16 hex digits of the checksum, lower-cased, before the suffix.
// "cam.img" with a checksum beginning "ab12cd34ef567890" becomes "cam-ab12cd34ef567890.img", and
// "x.tar.gz" becomes "x-ab12cd34ef567890.tar.gz".
QString CPublisher::checksumName(const QString& file, const QByteArray& sha256)
{
    // The last suffix stays the suffix (and ".tar.gz" and the like stay whole), so that a
    // tool that goes by it still knows the file.
    static const QRegularExpression suffix(
        QStringLiteral("(\\.tar\\.[A-Za-z0-9]{1,4}|\\.[A-Za-z0-9]{1,8})$"));
    const QRegularExpressionMatch match = suffix.match(file);
    // A suffix found at position 0, as in ".hidden", does not count, so the checksum goes at the
    // end: ".hidden-" followed by the 16 digits.
    const int at = match.hasMatch() && match.capturedStart() > 0 ? match.capturedStart()
                                                                  : file.size();
    return file.left(at) + '-' + QString::fromLatin1(sha256.left(16).toLower()) + file.mid(at);
}

// Reads the file records of a parsed catalog back as text fields, the reverse of what writeCatalog
// writes. Records with any other element name, or without a _childs array, are skipped.
QVector<CPublisher::Listed> CPublisher::listed(const AArray& catalog)
{
    // A missing key, or one holding an array, reads as empty text.
    const auto text = [](const AArray& record, const char* key) {
        const auto it = record.map().find(key);
        return it == record.map().end() || it->second.isArray() ? QString()
                                                                 : it->second.toQString();
    };
    QVector<Listed> entries;
    for (const AArray::Value& child : catalog.list()) {
        if (!child.isArray() ||
            text(child.array(), "_name").compare(QLatin1String("file"), Qt::CaseInsensitive) != 0)
            continue;
        const auto childs = child.array().map().find("_childs");
        if (childs == child.array().map().end() || !childs->second.isArray())
            continue;
        Listed entry;
        for (const AArray::Value& element : childs->second.array().list()) {
            if (!element.isArray())
                continue;
            // Element names compare in lower case. "device" and "os" both fill match, so one
            // function serves both catalogs.
            const QString name = text(element.array(), "_name").toLower();
            const QString value = text(element.array(), "_text");
            if (name == QLatin1String("device") || name == QLatin1String("os"))
                entry.match = value;
            else if (name == QLatin1String("version"))
                entry.version = value;
            else if (name == QLatin1String("path"))
                entry.path = value;
            else if (name == QLatin1String("url"))
                entry.url = value;
            else if (name == QLatin1String("sha256"))
                entry.sha256 = value;
            else if (name == QLatin1String("size"))
                entry.size = value;
        }
        // Appended even when some fields are missing; keepPrevious, for one, checks the path
        // itself before using it.
        entries.append(entry);
    }
    return entries;
}

// The rules stated here match the checks made by readEntries, readImage, readRollout, readNotes
// and checkNotes.
QString CPublisher::descriptionHelp()
{
    return QStringLiteral(
        "The description (publish.json in the input folder unless --description names another)\n"
        "lists every file of the input folder; a file it does not list is an error:\n"
        "  {\n"
        "    \"firmware\": [ { \"file\": \"cam-b-V2.2.0.img\", \"device\": \"UVC Camera B\",\n"
        "                    \"version\": \"V2.2.0\" } ],\n"
        "    \"packages\": [ { \"file\": \"uvc-updater-2.0.0.7z\", \"os\": \"linux\",\n"
        "                    \"version\": \"2.0.0\" } ]\n"
        "  }\n"
        "\"device\" is the camera's name as it reports it, \"os\" the system the package is for\n"
        "(linux, windows, ...). Names and versions must be plain names (no /, \\, : or control\n"
        "characters, no trailing dot or space).\n"
        "A device or system may have several entries, one per version, each with a file of its\n"
        "own; the catalog lists them newest first, and the program offers the newest while\n"
        "its user may choose another (reinstall or downgrade).\n"
        "A firmware .7z may name the image inside it that the camera burns:\n"
        "  { \"file\": \"cam-c.7z\", \"device\": \"UVC Camera C\", \"version\": \"V3.1.0\",\n"
        "    \"image\": \"cam-c.img\" }\n"
        "Its SHA-256 is found by unpacking the archive with 7-Zip, or given as \"image-sha256\".\n"
        "Without \"image\" the device SDK is given the archive itself.\n"
        "Any entry may carry release notes per language (en, de, zh; the program shows the\n"
        "user's language, else en, else the first), as text or as a UTF-8 file relative to\n"
        "the input folder (a notes file is no file to publish):\n"
        "  \"notes\": { \"en\": \"Faster start.\\nSharper picture.\",\n"
        "             \"de\": { \"file\": \"notes/cam-b-de.txt\" } }\n"
        "Notes are plain text, never markup: at most 8192 bytes and 100 lines per language.\n"
        "A staged rollout gives an entry to a share of installations first:\n"
        "  \"rollout\": 25, \"rollout-since\": \"2026-12-10T00:00:00Z\"\n"
        "(a whole number 0-100, in %; since defaults to the publication's time). The others are\n"
        "offered the newest entry released to them; raise the share by publishing again (a\n"
        "newer generation time), drop the entry to stop it.\n");
}

CPublisher::CPublisher(const Options& options) : m_options(options) {}

// Returns true only once the new folder is in place; m_written then lists its files, relative to
// that folder. Every check comes before the first write. After that the order holds: input files,
// kept files, login page, key list, marker, and the catalogs last.
bool CPublisher::run(QString* error)
{
    m_written.clear();
    const Options& o = m_options;

    // --- check everything that can be checked before writing ---------------------------
    const QUrl baseUrl(o.baseUrl, QUrl::StrictMode);
    const QString scheme = baseUrl.scheme().toLower();
    // A query or a fragment is refused because file addresses are built by appending
    // "/folder/name" to the base.
    if (!baseUrl.isValid() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        baseUrl.host().isEmpty() || baseUrl.hasQuery() || baseUrl.hasFragment())
        return fail(error, QStringLiteral("the base address \"%1\" is not an http or https address "
                                          "without query")
                               .arg(o.baseUrl));
    // Trailing slashes are removed, so a base ending in "/" gives the same file addresses as one
    // without.
    QString base = baseUrl.toString(QUrl::FullyEncoded);
    while (base.endsWith('/'))
        base.chop(1);
    // An empty report address is allowed and leaves the element out; a given one must pass the
    // checks in reportsUrl.
    if (!o.reportsUrl.isEmpty() && reportsUrl(o).isEmpty())
        return fail(error, QStringLiteral("the report address \"%1\" is not an http or https "
                                          "address")
                               .arg(o.reportsUrl));

    if (!QFileInfo(o.input).isDir())
        return fail(error, QStringLiteral("the input folder %1 does not exist").arg(o.input));
    const QString descriptionPath =
        o.description.isEmpty() ? QDir(o.input).filePath(kDescriptionName) : o.description;
    QFile descriptionFile(descriptionPath);
    if (!descriptionFile.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("cannot read the description %1: %2")
                               .arg(descriptionPath, descriptionFile.errorString()));
    // size() is checked before reading and read() is capped as well, so no more than the bound is
    // held in memory.
    if (descriptionFile.size() > kMaxDescriptionSize)
        return fail(error, QStringLiteral("the description %1 is over %2 bytes")
                               .arg(descriptionPath)
                               .arg(kMaxDescriptionSize));
    QJsonParseError parseError;
    const QJsonDocument doc =
        QJsonDocument::fromJson(descriptionFile.read(kMaxDescriptionSize), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return fail(error, QStringLiteral("the description %1 is not a JSON object: %2")
                               .arg(descriptionPath, parseError.errorString()));
    const QJsonObject root = doc.object();
    // Top-level keys other than the two lists are refused, so a misspelt list name is reported
    // rather than ignored.
    for (const QString& key : root.keys()) {
        if (key != QLatin1String("firmware") && key != QLatin1String("packages"))
            return fail(error, QStringLiteral("the description has an unknown list \"%1\" "
                                              "(firmware and packages are known)")
                                   .arg(key));
    }
    QVector<Entry> firmware;
    QVector<Entry> packages;
    // Entries are read before notes, because readNotes attaches each notes object to an entry that
    // has already been read.
    if (!readEntries(root, QStringLiteral("firmware"), QStringLiteral("device"), &firmware,
                     error) ||
        !readEntries(root, QStringLiteral("packages"), QStringLiteral("os"), &packages, error))
        return false;
    QSet<QString> notesFiles;
    if (!readNotes(root, QStringLiteral("firmware"), QStringLiteral("device"), o.input, &firmware,
                   &notesFiles, error) ||
        !readNotes(root, QStringLiteral("packages"), QStringLiteral("os"), o.input, &packages,
                   &notesFiles, error))
        return false;

    // Every file in the input is described and every described file is there.
    QSet<QString> described;
    // Every described file must exist as a file in the input folder; described collects their
    // names for the reverse check below.
    for (const QVector<Entry>* list : {&firmware, &packages}) {
        for (const Entry& entry : *list) {
            if (!QFileInfo(QDir(o.input).filePath(entry.file)).isFile())
                return fail(error, QStringLiteral("%1 is described but is no file in %2")
                                       .arg(entry.file, o.input));
            described.insert(entry.file);
        }
    }
    const QFileInfo descriptionInfo(descriptionPath);
    // Only the top level of the input is listed. A subfolder is accepted only when it begins some
    // notes file's path and holds nothing but notes files.
    for (const QFileInfo& info :
         QDir(o.input).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        // The description itself, described files and top-level notes files are expected and
        // skipped.
        if (info == descriptionInfo || described.contains(info.fileName()) ||
            notesFiles.contains(info.fileName()))
            continue;
        // A folder of notes files holds nothing else.
        if (info.isDir() && !info.isSymLink()) {
            bool notesOnly = false;
            for (const QString& notes : qAsConst(notesFiles))
                notesOnly = notesOnly || notes.startsWith(info.fileName() + '/');
            QDirIterator inside(info.filePath(), QDir::AllEntries | QDir::NoDotAndDotDot |
                                                     QDir::Hidden | QDir::System,
                                QDirIterator::Subdirectories);
            // Every entry below that is not a real folder, links and system entries included, must
            // be a listed notes file, compared by its path relative to the input folder.
            while (notesOnly && inside.hasNext()) {
                inside.next();
                const QFileInfo found = inside.fileInfo();
                if (found.isDir() && !found.isSymLink())
                    continue;
                if (!notesFiles.contains(QDir(o.input).relativeFilePath(found.filePath())))
                    return fail(error, QStringLiteral("unknown file %1: publish.json does not "
                                                      "describe it")
                                           .arg(found.filePath()));
            }
            if (notesOnly)
                continue;
        }
        // Any other entry is refused, including a folder that holds no notes file and a link to a
        // folder.
        return fail(error, QStringLiteral("unknown file %1: publish.json does not describe it")
                               .arg(info.filePath()));
    }

    // The firmware is narrowed to the listed cameras only after the input checks, so the whole
    // input must still be consistent.
    if (!o.forDevices.isEmpty() && !keepListed(o.forDevices, &firmware, error))
        return false;

    // The key is loaded before any hashing or writing, so a key that cannot be loaded fails early.
    CFileSigner signer;
    if (!signer.loadKey(o.key, error))
        return false;

    // Both times may be given through the options; generated falls back to now, and now falls back
    // to the clock, both in UTC.
    const QDateTime now = o.now.isValid() ? o.now.toUTC() : QDateTime::currentDateTimeUtc();
    const QDateTime generated = o.generated.isValid() ? o.generated.toUTC() : now;
    const QString generatedText = generated.toString(Qt::ISODate);
    // Such a catalog would be refused until its time came, and once taken by a program with
    // a wrong clock, it would hold back the catalogs published after it.
    if (!o.allowFuture && generated > now.addSecs(CTrustCheck::catalogFutureToleranceSecs))
        return fail(error, QStringLiteral("the generation time %1 is more than %2 hours ahead of "
                                          "now (%3): the program refuses such catalogs; give "
                                          "--allow-future to write it anyway")
                               .arg(generatedText)
                               .arg(CTrustCheck::catalogFutureToleranceSecs / 3600)
                               .arg(now.toString(Qt::ISODate)));
    // A blank or whitespace-only product or channel falls back to the default; the trimmed value
    // is what the catalogs carry.
    const QString product =
        o.product.trimmed().isEmpty() ? CTrustCheck::defaultProduct() : o.product.trimmed();
    const QString channel =
        o.channel.trimmed().isEmpty() ? CTrustCheck::defaultChannel() : o.channel.trimmed();
    for (const auto& [what, value] :
         {std::pair<QString, QString>{QStringLiteral("product"), product},
          {QStringLiteral("channel"), channel}}) {
        if (!isPlainName(value))
            return fail(error,
                        QStringLiteral("the %1 \"%2\" is not a plain name").arg(what, value));
    }
    // Images without a given checksum are hashed now, still before writing, so an archive that
    // cannot be unpacked stops the run with nothing changed.
    for (Entry& entry : firmware) {
        if (!entry.image.isEmpty() && entry.imageSha256.isEmpty() &&
            !hashImage(o.sevenZip, QDir(o.input).filePath(entry.file), &entry, error))
            return false;
    }

    const QString output = QDir::cleanPath(QDir(o.output).absolutePath());
    const QFileInfo outputInfo(output);
    const QString parent = outputInfo.absolutePath();
    // An empty output option is refused, even though cleanPath would have turned it into the
    // working directory.
    if (o.output.isEmpty() || !QFileInfo(parent).isDir())
        return fail(
            error,
            QStringLiteral("the folder %1 to write the output into does not exist").arg(parent));
    // The existing output is checked before the staging folder is created beside it.
    if (!mayReplace(output, error))
        return false;

    // --- write everything into a new folder beside the output --------------------------
    QTemporaryDir staging(parent + QStringLiteral("/.") + outputInfo.fileName() +
                          QStringLiteral(".new-XXXXXX"));
    // The staging folder shares the output's parent, so the final rename stays within one file
    // system. It is hidden, gets a random suffix from QTemporaryDir, and is removed on every early
    // return.
    if (!staging.isValid())
        return fail(error,
                    QStringLiteral("cannot write into %1: %2").arg(parent, staging.errorString()));
    // Served by a web server that runs as another user.
    QFile::setPermissions(staging.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                              QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                              QFileDevice::ExeOther);
    const QDir out(staging.path());
    QStringList written;
    // The firmware and app folders are created even when their list is empty.
    for (auto [list, folder] :
         {std::pair<QVector<Entry>*, QString>{&firmware, QStringLiteral("firmware")},
          {&packages, QStringLiteral("app")}}) {
        if (!out.mkpath(folder))
            return fail(error, QStringLiteral("cannot make %1").arg(out.filePath(folder)));
        for (Entry& entry : *list) {
            if (!publishFile(QDir(o.input).filePath(entry.file), QDir(out.filePath(folder)),
                             &entry, error))
                return false;
            const QString relative = folder + '/' + entry.published;
            written << relative;
            // Programs and packages are started or unpacked only when they verify.
            if (list == &packages) {
                // Packages are signed where they were copied, and their ".sig" is recorded beside
                // them; firmware gets no signature.
                if (!signer.sign(out.filePath(relative), error))
                    return false;
                written << relative + QStringLiteral(".sig");
            }
        }
    }
    // A client that fetched the previous catalogs a moment ago still finds their files.
    m_notices.clear();
    // With prune the earlier publication's files are dropped. Otherwise each one that still
    // matches its catalog is kept, and m_notices says which were not.
    if (!o.prune)
        keepPrevious(output, out, &written, &m_notices);
    // The program logs in before it fetches anything; a static host has no login, so the
    // installed app.xml's account may point here and any answer with status 200 will do.
    QFile login(out.filePath(QStringLiteral("login.html")));
    // NewOnly in a fresh folder; a negative write result counts as failure.
    if (!login.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        login.write("<!DOCTYPE html>\n<html><body>uvc-updater</body></html>\n") < 0 ||
        !login.flush())
        return fail(error, QStringLiteral("cannot write %1").arg(login.fileName()));
    login.close();
    written << QStringLiteral("login.html");
    // The publisher's key list stays with the folder from one publication to the next;
    // before the catalogs, which a rotated key may have signed.
    if (!CKeyRotation::carry(output, out.path(), &written, error))
        return false;
    // Only a folder with this is replaced by a later run.
    QFile marker(out.filePath(markerName()));
    // Written after the key list has been carried, before the catalogs.
    if (!marker.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        marker.write("Written by uvc-publish; replaced as a whole by its next run.\n") < 0 ||
        !marker.flush())
        return fail(error, QStringLiteral("cannot write %1").arg(marker.fileName()));
    marker.close();
    written << markerName();
    // Last: a catalog names only files written before it.
    const struct
    {
        QString name;
        QString root;
        QString matchKey;
        QString folder;
        // A reference to the vectors that publishFile completed, so the catalogs carry each file's
        // checksum, size and published name.
        const QVector<Entry>& entries;
    } catalogs[] = {
        {QStringLiteral("fw.xml"), QStringLiteral("firmware"), QStringLiteral("device"),
         QStringLiteral("firmware"), firmware},
        {QStringLiteral("app.xml"), QStringLiteral("application"), QStringLiteral("os"),
         QStringLiteral("app"), packages},
    };
    // Each catalog's own address is the base followed by its name. Both catalogs are signed with
    // the same key, and only fw.xml carries the report address.
    for (const auto& catalog : catalogs) {
        const QString path = out.filePath(catalog.name);
        if (!writeCatalog(path, catalog.root, base + '/' + catalog.name, generatedText, product,
                          channel, catalog.matchKey, base, catalog.folder, catalog.entries,
                          error, catalog.root == QLatin1String("firmware") ? reportsUrl(o) : QString()) ||
            !signer.sign(path, error))
            return false;
        written << catalog.name << catalog.name + QStringLiteral(".sig");
    }

    // --- move into place ----------------------------------------------------------------
    if (!moveIntoPlace(staging.path(), output, error))
        return false;
    // Set only on full success. Because m_written was cleared at the start, written() is empty
    // after any failure.
    m_written = written;
    return true;
}
