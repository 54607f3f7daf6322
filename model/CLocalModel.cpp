/*
 * Holds the update catalogs (the installed and the current firmware catalog, the installed and the
 * server application catalog), the translations, the device pictures, the device list and the
 * version read back, and answers questions about them. Catalogs are AArray trees of XML elements
 * whose "_name", "_text" and "_childs" entries are searched here for "file" entries; findOffer
 * picks one offer per device or platform, passing over offers a staged rollout holds back for this
 * installation's bucket. Download paths built from catalog texts must be plain names below the
 * data folder. Problems are emitted through setMessage with the kind 'x' (refused) or '!'
 * (warning); a catalog that cannot be read leaves the last good one in place.
 */
#include "CLocalModel.h"

#include "CFileCheck.h"
#include "CNotesBounds.h"
#include "CPaths.h"
#include "CPrintable.h"
#include "CVersion.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUrl>
#include <QVector>

#include <algorithm>

Q_LOGGING_CATEGORY(lcModel, "uvc.model")

namespace {

// Looks the key up in the record's map; null when absent. The pointer points into the record, so
// it is valid only while the record lives.
const AArray::Value* field(const AArray& record, const std::string& key)
{
    const auto it = record.map().find(key);
    return it == record.map().end() ? nullptr : &it->second;
}

// A scalar entry as text; missing entries and nested trees read as empty.
QString textOf(const AArray& record, const char* key)
{
    const AArray::Value* value = field(record, key);
    if (!value || value->isArray())
        return QString();
    return value->toQString();
}

// An element's name, without regard to case; an element with no "_name" reads as empty.
bool nameIs(const AArray& record, const QString& name)
{
    return textOf(record, "_name").compare(name, Qt::CaseInsensitive) == 0;
}

// The texts of one catalog "file" entry's children; a child that is absent leaves its field empty,
// and a child given twice keeps its last text.
struct Offer
{
    QString version;
    QString path;
    QString url;
    QString sha256;
    QString size;
    QString image;
    QString imageSha256;
    // <rollout since="...">share</rollout>: how many were given, the share and its start.
    int rollouts = 0;
    QString rolloutShare;
    QString rolloutSince;
};

// Walks the entry's "_childs" list and sorts each element by its name; the text of the <match>
// element ("device" or "os") goes to *key, which stays untouched when there is none, so callers
// pass an empty string. An entry without children gives an empty offer.
Offer offerOf(const AArray& entry, const char* match, QString* key)
{
    Offer found;
    const AArray::Value* childs = field(entry, "_childs");
    if (!childs || !childs->isArray())
        return found;
    for (const AArray::Value& element : childs->array().list()) {
        if (!element.isArray())
            continue;
        const AArray& e = element.array();
        if (nameIs(e, QLatin1String(match)))
            *key = textOf(e, "_text");
        else if (nameIs(e, QStringLiteral("version")))
            found.version = textOf(e, "_text");
        else if (nameIs(e, QStringLiteral("path")))
            found.path = textOf(e, "_text");
        else if (nameIs(e, QStringLiteral("url")))
            found.url = textOf(e, "_text");
        else if (nameIs(e, QStringLiteral("sha256")))
            found.sha256 = textOf(e, "_text");
        else if (nameIs(e, QStringLiteral("size")))
            found.size = textOf(e, "_text");
        else if (nameIs(e, QStringLiteral("image")))
            found.image = textOf(e, "_text");
        else if (nameIs(e, QStringLiteral("image-sha256")))
            found.imageSha256 = textOf(e, "_text");
        else if (nameIs(e, QStringLiteral("rollout"))) {
            // Counted, so that rolloutFault can refuse an entry with several <rollout> elements
            // instead of trusting the last one read.
            ++found.rollouts;
            found.rolloutShare = textOf(e, "_text");
            found.rolloutSince = textOf(e, "since");
        }
    }
    return found;
}

// Why an entry's rollout cannot be read (empty when it can, or has none). Such an entry is
// held back for everyone: a publisher who meant a small share must not reach all.
QString rolloutFault(const Offer& offer, int* share)
{
    *share = 100;
    // No <rollout> element: the share stays 100 and the entry is released to every bucket.
    if (offer.rollouts == 0)
        return QString();
    if (offer.rollouts > 1)
        return QStringLiteral("it has %1 <rollout> elements").arg(offer.rollouts);
    // One to three digits, then a range check: "050" reads as 50, while "101" passes the pattern
    // and is refused by the range check.
    static const QRegularExpression number(QStringLiteral("^[0-9]{1,3}$"));
    const QString text = offer.rolloutShare.trimmed();
    if (!number.match(text).hasMatch() || text.toInt() > 100)
        return QStringLiteral("its rollout share \"%1\" is no whole number from 0 to 100")
            .arg(text.left(20));
    // Seconds are required and the zone must be Z or ±hh:mm, so a time without a zone is refused;
    // QDateTime then refuses texts that fit the pattern but name no real time, such as a
    // thirteenth month.
    static const QRegularExpression iso(QStringLiteral(
        "^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(\\.\\d{1,9})?(Z|[+-]\\d{2}:\\d{2})$"));
    const QString since = offer.rolloutSince.trimmed();
    if (!iso.match(since).hasMatch() || !QDateTime::fromString(since, Qt::ISODateWithMs).isValid())
        return QStringLiteral("its rollout start \"%1\" is no ISO 8601 time with a zone")
            .arg(since.left(40));
    *share = text.toInt();
    return QString();
}

// Not offered to this installation yet: the share of installations it is released to is
// not above this one's bucket (share 0: nobody; 100: everybody). bucket < 0: no rollout
// applies (the installed program's own catalog).
bool heldBackFor(const Offer& offer, int bucket)
{
    // Only findOffer's default of -1 gives this, as localAppVersion and firmwareHeldBack's lookup
    // do.
    if (bucket < 0)
        return false;
    int share = 100;
    if (!rolloutFault(offer, &share).isEmpty())
        return true;
    // A share of 30 reaches buckets 0 to 29: bucket 29 gives 30 <= 29 false (offered), bucket 30
    // gives true (held back). Share 0 holds back every bucket; share 100 none, since buckets stop
    // at 99.
    return share <= bucket;
}

// Every "file" child whose last <match> element equals one of the wanted texts without regard
// to case, in catalog order.
QVector<Offer> offersOf(const AArray& catalog, const char* match, const QStringList& wanted)
{
    QVector<Offer> offers;
    for (const AArray::Value& child : catalog.list()) {
        if (!child.isArray() || !nameIs(child.array(), QStringLiteral("file")))
            continue;
        // Reset for each entry, since offerOf leaves the key untouched when an entry has no
        // <match> element.
        QString key;
        const Offer found = offerOf(child.array(), match, &key);
        for (const QString& w : wanted) {
            // The break adds an entry once even when several wanted texts match it.
            if (key.compare(w, Qt::CaseInsensitive) == 0) {
                offers.append(found);
                break;
            }
        }
    }
    return offers;
}

// A catalog may list several versions of one device or system. Without a version asked
// for, the newest (the first of equal ones); else the first entry of exactly that version.
// An empty offer when there is none.
// Without a version, entries held back for this bucket are passed over (the newest of the
// others is offered); a version asked for is found whether held back or not.
Offer findOffer(const AArray& catalog, const char* match, const QStringList& wanted,
                const QString& version = QString(), int bucket = -1)
{
    // Exact version asked for: returned as soon as it is found, in catalog order. Otherwise the
    // loop keeps the newest offer that is not held back.
    const QVector<Offer> offers = offersOf(catalog, match, wanted);
    const Offer* chosen = nullptr;
    for (const Offer& offer : offers) {
        if (!version.isEmpty()) {
            // Compared exactly, with case, unlike the device or platform key.
            if (offer.version == version)
                return offer;
        } else if (heldBackFor(offer, bucket)) {
            continue;
        } else if (!chosen || CVersion::compareListed(offer.version, chosen->version) > 0) {
            // Points into offers, which is not changed while the loop runs.
            chosen = &offer;
        }
    }
    // Copied out before offers goes out of scope; Offer() has every field empty.
    return chosen ? *chosen : Offer();
}

// The first top-level element of that name; later ones are not seen.
const AArray* firstChild(const AArray& catalog, const QString& name)
{
    for (const AArray::Value& child : catalog.list()) {
        if (child.isArray() && nameIs(child.array(), name))
            return &child.array();
    }
    return nullptr;
}

// The platform names an app catalog's "os" may carry here (product type or kernel type).
QStringList platformNames()
{
    return {QSysInfo::productType(), QSysInfo::kernelType()};
}

// A device name, version or file name from a device or a catalog names exactly one folder or
// file: not empty, not "." or "..", no separator, no drive colon, no control character, and
// no trailing dot or space (Windows would drop those and reach another name).
bool isPlainName(const QString& part)
{
    // The dot names would, once joined and cleaned, stay in or leave the folder instead of naming
    // one below it.
    if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
        return false;
    if (part.endsWith('.') || part.endsWith(' '))
        return false;
    for (const QChar c : part) {
        // Control characters, DEL, both separators and the drive colon are refused.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c == '/' || c == '\\' || c == ':')
            return false;
    }
    return true;
}

bool isInside(const QString& path, const QString& folder)
{
    // The added '/' keeps a sibling such as ".../data2" from counting as inside ".../data".
    return path == folder || path.startsWith(folder + '/');
}

// Downloads go below the data folder, but never into the settings folder there (a version
// "ini" with the file "settings.ini" would replace the settings). Plain names keep them out
// of the files directly in the data folder.
bool isDownloadPath(const QString& path)
{
    // The data folder itself is no download path, only something below it.
    const QString data = CPaths::path(PathKind::Data);
    return isInside(path, data) && path != data && !isInside(path, CPaths::path(PathKind::Ini));
}

// Device names and catalog texts go into the log; keep them on one line.
QString printable(const QString& text)
{
    // Each control character and DEL becomes '?', keeping one log line per message.
    QString out = text;
    for (QChar& c : out) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = '?';
    }
    return out;
}

// Notes follow the order the offers are chosen in.
int versionOrder(const QString& a, const QString& b)
{
    return CVersion::compareListed(a, b);
}

} // namespace

CLocalModel::CLocalModel(QObject* parent) : QObject(parent) {}

// ---------------------------------------------------------------------------------------
// Loading

bool CLocalModel::loadFirmwareCatalog(const QString& path)
{
    // An empty path loads the installed catalog, fw.xml in the configs folder; a path given loads
    // that file instead, such as a downloaded catalog.
    const QString file =
        path.isEmpty() ? QDir::cleanPath(CPaths::path(PathKind::Configs) + "/fw.xml") : path;
    QString refusal;
    AArray catalog = AArray::fromXmlFile(file, true, &refusal);
    // A refused file keeps the previous catalog and still returns true; only the message tells of
    // it.
    if (!refusal.isEmpty()) {
        refused(file, refusal);
        return true;
    }
    m_firmware = std::move(catalog);
    // The remembered notes warnings belonged to the old catalog; cleared so that the new one's are
    // said again.
    m_notesRefused.clear();
    // Only the installed catalog is kept as the installed copy; catalogUrl reads its channel
    // addresses from it.
    if (path.isEmpty())
        m_installedFirmware = m_firmware;
    reportRolloutFaults(m_firmware, "device");
    qCDebug(lcModel) << "firmware catalog" << file << "entries" << m_firmware.size();
    return true;
}

bool CLocalModel::loadAppCatalog(bool local)
{
    // The local catalog is read from the configs folder, the server one from the data folder,
    // which is made when missing.
    const QString folder = CPaths::path(local ? PathKind::Configs : PathKind::Data);
    if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
        emit setMessage(QStringLiteral("make dir of %1 fail").arg(folder), 'x');
        return false;
    }
    const QString path = QDir::cleanPath(folder + "/app.xml");
    // A missing file is a failure here, unlike loadFirmwareCatalog, and leaves the previous
    // catalog in place.
    if (!QFileInfo(path).isFile()) {
        emit setMessage(QStringLiteral("app xml of %1 missed").arg(folder), 'x');
        return false;
    }
    QString refusal;
    AArray catalog = AArray::fromXmlFile(path, true, &refusal);
    if (!refusal.isEmpty()) {
        refused(path, refusal);
        return false;
    }
    (local ? m_localApp : m_serverApp) = std::move(catalog);
    m_notesRefused.clear();
    // Only the server catalog is searched with a rollout bucket, so only its rollout faults are
    // reported.
    if (!local)
        reportRolloutFaults(m_serverApp, "os");
    qCDebug(lcModel) << "app catalog" << path;
    return true;
}

// Replaces the current catalog from memory; the installed copy kept by loadFirmwareCatalog is not
// changed.
void CLocalModel::setFirmwareCatalog(const AArray& catalog)
{
    m_firmware = catalog;
    m_notesRefused.clear();
    reportRolloutFaults(m_firmware, "device");
}

void CLocalModel::setServerAppCatalog(const AArray& catalog)
{
    m_serverApp = catalog;
    m_notesRefused.clear();
    reportRolloutFaults(m_serverApp, "os");
}

QString CLocalModel::installedProduct() const
{
    return rootText(m_localApp, QStringLiteral("product")).trimmed();
}

QString CLocalModel::installedChannel() const
{
    return rootText(m_localApp, QStringLiteral("channel")).trimmed();
}

// The kind 'x' marks a refusal; the catalog held before stays in use.
void CLocalModel::refused(const QString& file, const QString& why)
{
    emit setMessage(
        QStringLiteral("Catalog %1 refused (%2); the last good catalog stays").arg(file, why), 'x');
}

void CLocalModel::loadDeviceConfig()
{
    m_deviceImages =
        AArray::fromJsonFile(QDir::cleanPath(CPaths::path(PathKind::Css) + "/config.json"));
}

void CLocalModel::loadLanguage(const QString& name)
{
    // The name comes from the settings file; it picks a file in the languages folder only.
    m_translationIndex.clear();
    // A separator would let the name pick a file outside the languages folder; a NUL would end the
    // name early.
    if (name.contains('/') || name.contains('\\') || name.contains(QChar(0))) {
        m_translations = AArray();
        return;
    }
    m_translations = AArray::fromXmlFile(
        QDir::cleanPath(QStringLiteral("%1/%2.xml").arg(CPaths::path(PathKind::Languages), name)),
        true);
    for (const AArray::Value& child : m_translations.list()) {
        if (!child.isArray())
            continue;
        // Keys are case folded here and in translate, so lookups ignore case.
        const QString key = textOf(child.array(), "_name").toCaseFolded();
        const QString text = textOf(child.array(), "_text");
        // The first entry of a key wins, as it did when the list was searched in order.
        if (!key.isEmpty() && !text.isEmpty() && !m_translationIndex.contains(key))
            m_translationIndex.insert(key, text);
    }
    // Only the three known names give a code; deviceNotes and notesOf fall back to English and
    // then the first note when the code is empty.
    m_languageCode = languageCode(name);
}

QString CLocalModel::languageCode(const QString& languageName)
{
    if (languageName.compare(QLatin1String("English"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("en");
    if (languageName.compare(QLatin1String("Deutsch"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("de");
    if (languageName == QString::fromUtf8("简体中文"))
        return QStringLiteral("zh");
    return QString();
}

QString CLocalModel::translate(const QString& key) const
{
    // A key with no translation is its own text.
    return m_translationIndex.value(key.toCaseFolded(), key);
}

// ---------------------------------------------------------------------------------------
// Firmware catalog

QString CLocalModel::firmwareCatalogUrl() const
{
    // The first <url> element, whatever its channel attribute.
    const AArray* url = firstChild(m_firmware, QStringLiteral("url"));
    return url ? textOf(*url, "_text") : QString();
}

QString CLocalModel::firmwareVersion(const QString& name, const QString& version) const
{
    // With an empty version, the newest offer not held back for this bucket; with a version, that
    // exact version or empty.
    return findOffer(m_firmware, "device", {name}, version, m_rolloutBucket).version;
}

QString CLocalModel::firmwareFile(const QString& name, const QString& version) const
{
    return findOffer(m_firmware, "device", {name}, version, m_rolloutBucket).path;
}

QString CLocalModel::firmwareUrl(const QString& name, const QString& version) const
{
    return findOffer(m_firmware, "device", {name}, version, m_rolloutBucket).url;
}

QStringList CLocalModel::firmwareVersions(const QString& name) const
{
    QStringList versions;
    // Every listed version, held back or not, each once.
    for (const Offer& offer : offersOf(m_firmware, "device", {name})) {
        if (!offer.version.isEmpty() && !versions.contains(offer.version))
            versions.append(offer.version);
    }
    // Stable: equal versions keep the catalog's order.
    std::stable_sort(versions.begin(), versions.end(), [](const QString& a, const QString& b) {
        return CVersion::compareListed(a, b) > 0;
    });
    return versions;
}

QString CLocalModel::firmwarePath(const QString& name, const QString& wanted)
{
    const QString data = CPaths::path(PathKind::Data);
    const QString version = firmwareVersion(name, wanted);
    const QString file = firmwareFile(name, wanted);
    const QString path =
        QDir::cleanPath(QStringLiteral("%1/%2/%3/%4").arg(data, name, version, file));
    // Plain names cannot climb out when cleaned; the path check then keeps the result out of the
    // settings folder.
    if (!isPlainName(name) || !isPlainName(version) || !isPlainName(file) ||
        !isDownloadPath(path)) {
        emit setMessage(QStringLiteral("firmware of device \"%1\" version \"%2\" file \"%3\" "
                                       "refused: each must be a plain name, outside the "
                                       "settings folder")
                            .arg(printable(name), printable(version), printable(file)),
                        'x');
        return QString();
    }
    return path;
}

bool CLocalModel::firmwareCheck(const QString& name, CFileCheck* check, const QString& version)
{
    // The same offer as firmwareFile and firmwareUrl pick, so the hash and size belong to the file
    // downloaded.
    const Offer offer = findOffer(m_firmware, "device", {name}, version, m_rolloutBucket);
    QString reason;
    if (CFileCheck::parse(offer.sha256, offer.size, check, &reason))
        return true;
    emit setMessage(QStringLiteral("firmware \"%1\" of device \"%2\" refused: %3")
                        .arg(printable(offer.path), printable(name), printable(reason)),
                    'x');
    return false;
}

bool CLocalModel::firmwareImage(const QString& name, QString* image, CFileCheck* check,
                                const QString& version)
{
    // Outputs cleared first: a refusal leaves no image, and a true return with an empty image
    // means the firmware file itself is burnt.
    image->clear();
    *check = CFileCheck();
    const Offer offer = findOffer(m_firmware, "device", {name}, version, m_rolloutBucket);
    const QString inner = offer.image.trimmed();
    if (inner.isEmpty())
        return true;
    QString reason;
    // A path inside the archive: plain names joined by "/", nothing that climbs out.
    bool plain = !inner.startsWith('/') && !inner.endsWith('/');
    // Each part between slashes must be plain: "a//b" has an empty part and "a/../b" a dot part,
    // both refused.
    for (const QString& part : inner.split('/'))
        plain = plain && isPlainName(part);
    if (!plain)
        reason = QStringLiteral("the image \"%1\" is no path of plain names inside the archive")
                     .arg(printable(inner));
    else if (!offer.path.endsWith(QLatin1String(".7z"), Qt::CaseInsensitive))
        reason = QStringLiteral("an image is named, but the file is no .7z archive");
    else if (offer.imageSha256.trimmed().isEmpty())
        reason = QStringLiteral("the image \"%1\" has no <image-sha256>").arg(printable(inner));
    else if (CFileCheck::parse(offer.imageSha256, QString(), check, &reason))
        *image = inner;
    // Set only when the image hash parsed, so every refusal above ends in the message below.
    if (!image->isEmpty())
        return true;
    emit setMessage(QStringLiteral("firmware \"%1\" of device \"%2\" refused: %3")
                        .arg(printable(offer.path), printable(name), printable(reason)),
                    'x');
    return false;
}

// ---------------------------------------------------------------------------------------
// Application catalogs

QString CLocalModel::appCatalogUrl() const
{
    const AArray* url = firstChild(m_localApp, QStringLiteral("url"));
    return url ? textOf(*url, "_text") : QString();
}

QString CLocalModel::localAppVersion() const
{
    // No bucket: the installed program's catalog is never held back.
    return findOffer(m_localApp, "os", platformNames()).version;
}

QString CLocalModel::serverAppVersion() const
{
    return findOffer(m_serverApp, "os", platformNames(), QString(), m_rolloutBucket).version;
}

QString CLocalModel::serverAppFile() const
{
    return findOffer(m_serverApp, "os", platformNames(), QString(), m_rolloutBucket).path;
}

QString CLocalModel::serverAppUrl() const
{
    return findOffer(m_serverApp, "os", platformNames(), QString(), m_rolloutBucket).url;
}

QString CLocalModel::appPackagePath()
{
    const QString data = CPaths::path(PathKind::Data);
    const QString version = serverAppVersion();
    const QString file = serverAppFile();
    const QString path = QDir::cleanPath(QStringLiteral("%1/%2/%3").arg(data, version, file));
    if (!isPlainName(version) || !isPlainName(file) || !isDownloadPath(path)) {
        emit setMessage(QStringLiteral("application package \"%1\" version \"%2\" refused: "
                                       "both must be plain names, outside the settings "
                                       "folder")
                            .arg(printable(file), printable(version)),
                        'x');
        return QString();
    }
    return path;
}

bool CLocalModel::appPackageCheck(CFileCheck* check)
{
    // The same offer as serverAppVersion and serverAppFile, so the check fits the package
    // downloaded.
    const Offer offer = findOffer(m_serverApp, "os", platformNames(), QString(), m_rolloutBucket);
    QString reason;
    if (CFileCheck::parse(offer.sha256, offer.size, check, &reason))
        return true;
    emit setMessage(QStringLiteral("application package \"%1\" refused: %2")
                        .arg(printable(offer.path), printable(reason)),
                    'x');
    return false;
}

// ---------------------------------------------------------------------------------------
// Release notes

QVector<ReleaseNotes> CLocalModel::firmwareNotes(const QString& name, const QString& after,
                                                 const QString& upTo, const QString& lang) const
{
    return notesOf(m_firmware, "device", {name}, after, upTo, lang);
}

QVector<ReleaseNotes> CLocalModel::appNotes(const QString& after, const QString& upTo,
                                            const QString& lang) const
{
    return notesOf(m_serverApp, "os", platformNames(), after, upTo, lang);
}

QVector<ReleaseNotes> CLocalModel::notesOf(const AArray& catalog, const char* match,
                                           const QStringList& wanted, const QString& after,
                                           const QString& upTo, const QString& lang) const
{
    QVector<ReleaseNotes> found;
    // Nothing offered, so no notes.
    if (upTo.trimmed().isEmpty())
        return found;
    struct Entry
    {
        QString key;
        QString version;
        QVector<QPair<QString, QString>> notes; // (language, text) in catalog order
    };
    QVector<Entry> entries;
    for (const AArray::Value& child : catalog.list()) {
        if (!child.isArray() || !nameIs(child.array(), QStringLiteral("file")))
            continue;
        const AArray::Value* childs = field(child.array(), "_childs");
        if (!childs || !childs->isArray())
            continue;
        Entry entry;
        for (const AArray::Value& element : childs->array().list()) {
            if (!element.isArray())
                continue;
            const AArray& e = element.array();
            if (nameIs(e, QLatin1String(match)))
                entry.key = textOf(e, "_text");
            else if (nameIs(e, QStringLiteral("version")))
                entry.version = textOf(e, "_text");
            else if (nameIs(e, QStringLiteral("notes")))
                entry.notes.append({textOf(e, "lang").trimmed(), textOf(e, "_text")});
        }
        bool matches = false;
        for (const QString& w : wanted)
            matches = matches || entry.key.compare(w, Qt::CaseInsensitive) == 0;
        // Versions above after and up to upTo: after "1.0", upTo "1.3" keeps 1.1, 1.2 and 1.3 and
        // leaves out 1.0.
        if (matches && !entry.version.isEmpty() && versionOrder(entry.version, after) > 0 &&
            versionOrder(entry.version, upTo) <= 0)
            entries.append(entry);
    }
    // Newest first; of entries with one version the first in the catalog is the one offered
    // and speaks for it (sorted, not compared pairwise: a catalog may list thousands).
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return versionOrder(a.version, b.version) > 0;
    });
    for (int i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries.at(i);
        // After the stable sort equal versions are adjacent; only the first, the one findOffer
        // offers, speaks.
        if (i > 0 && versionOrder(entries.at(i - 1).version, entry.version) == 0)
            continue;
        QString over;
        // Any language over the bounds drops the whole version's notes, not only that language.
        for (const auto& note : entry.notes) {
            over = CNotesBounds::overBounds(note.second);
            if (!over.isEmpty())
                break;
        }
        if (!over.isEmpty()) {
            const QString said = entry.key + '\n' + entry.version + '\n' + over;
            // Said once per entry, version and reason until a catalog is loaded or set again.
            if (!m_notesRefused.contains(said)) {
                m_notesRefused.insert(said);
                // notesOf is const, yet the warning must be emitted.
                emit const_cast<CLocalModel*>(this)->setMessage(
                    QStringLiteral("release notes of \"%1\" version \"%2\" left out: %3 "
                                   "(at most %4 bytes and %5 lines a language); the update is "
                                   "offered without them")
                        .arg(printable(entry.key), printable(entry.version), over)
                        .arg(CNotesBounds::MaxBytes)
                        .arg(CNotesBounds::MaxLines),
                    '!');
            }
            continue;
        }
        const QPair<QString, QString>* chosen = nullptr;
        // The user's language first, then English; empty codes match nothing, and the first match
        // is kept.
        for (const QString& code : {lang, QStringLiteral("en")}) {
            for (const auto& note : entry.notes) {
                if (!chosen && !code.isEmpty() && note.first.compare(code, Qt::CaseInsensitive) == 0)
                    chosen = &note;
            }
        }
        // Neither found: the first note of the entry, whatever its language.
        if (!chosen && !entry.notes.isEmpty())
            chosen = &entry.notes.first();
        // A version whose chosen note is empty is left out.
        if (!chosen || chosen->second.isEmpty())
            continue;
        // Stored as the version and the note's text turned into printable lines.
        found.append({entry.version, CPrintable::lines(chosen->second)});
    }
    return found;
}

QString CLocalModel::rootText(const AArray& catalog, const QString& name)
{
    const AArray* child = firstChild(catalog, name);
    return child ? textOf(*child, "_text") : QString();
}

AArray CLocalModel::account(bool server) const
{
    AArray record;
    // The <account> element's url is its text; usr and pw are its attributes.
    const AArray* entry = firstChild(server ? m_serverApp : m_localApp, QStringLiteral("account"));
    if (!entry)
        return record;
    const QString usr = textOf(*entry, "usr").trimmed();
    QString pw = textOf(*entry, "pw").trimmed();
    // An account without a password uses the user name as it.
    if (pw.isEmpty())
        pw = usr;
    record["url"] = textOf(*entry, "_text");
    record["usr"] = usr;
    record["pw"] = pw;
    return record;
}

// ---------------------------------------------------------------------------------------
// Device pictures, devices, read-back version

QString CLocalModel::deviceImage(const QString& name) const
{
    // Exact case here, unlike the catalogs; only texts are class names.
    for (const QString& key : {name, QStringLiteral("default")}) {
        // Only string values count; a missing name falls to "default", then to "img-device".
        const AArray::Value* value = field(m_deviceImages, key.toStdString());
        if (value && value->isString())
            return value->toQString();
    }
    return QStringLiteral("img-device");
}

void CLocalModel::setDevices(const AArray& devices)
{
    m_devices = devices;
}

AArray CLocalModel::devices() const
{
    return m_devices;
}

void CLocalModel::setBurntVersion(const QString& version)
{
    m_burntVersion = version;
}

QString CLocalModel::burntVersion() const
{
    return m_burntVersion;
}

// ---------------------------------------------------------------------------------------
// Staged rollout and channels

void CLocalModel::setRolloutBucket(int bucket)
{
    // Out-of-range buckets become 99, the last one: share <= 99 holds it back, so only a full
    // rollout of 100 reaches it.
    m_rolloutBucket = bucket >= 0 && bucket <= 99 ? bucket : 99;
}

bool CLocalModel::firmwareHeldBack(const QString& name, const QString& version) const
{
    if (version.isEmpty())
        return false;
    // Found by exact version with no bucket, so a held-back entry is found and then tested against
    // this bucket.
    const Offer offer = findOffer(m_firmware, "device", {name}, version);
    return !offer.version.isEmpty() && heldBackFor(offer, m_rolloutBucket);
}

bool CLocalModel::newestFirmwareHeldBack(const QString& name, const QString& installed) const
{
    const QStringList listed = firmwareVersions(name);
    // The newest listed version must be held back and newer than the installed one; an empty
    // installed version counts as older.
    return !listed.isEmpty() && firmwareHeldBack(name, listed.first()) &&
           (installed.isEmpty() || CVersion::compareListed(listed.first(), installed) > 0);
}

QString CLocalModel::catalogUrl(const QString& catalog, const QString& channel,
                                bool* fellBack) const
{
    const bool firmware = catalog == QLatin1String("fw.xml");
    // fw.xml reads the installed firmware catalog, or the current one when none was loaded from
    // the default path; any other name reads the installed application catalog.
    const AArray& installed =
        firmware ? (m_installedFirmware.isEmpty() ? m_firmware : m_installedFirmware) : m_localApp;
    // No channel asked for means "stable".
    const QString wanted = channel.trimmed().isEmpty() ? QStringLiteral("stable") : channel.trimmed();
    QString plain;
    QString own;
    for (const AArray::Value& child : installed.list()) {
        if (!child.isArray() || !nameIs(child.array(), QStringLiteral("url")))
            continue;
        const QString of = textOf(child.array(), "channel").trimmed();
        const QString text = textOf(child.array(), "_text").trimmed();
        // A <url> without a channel or with "stable" is the plain address; the first one wins, as
        // for the channel's own.
        if (of.isEmpty() || of.compare(QLatin1String("stable"), Qt::CaseInsensitive) == 0) {
            if (plain.isEmpty())
                plain = text;
        } else if (of.compare(wanted, Qt::CaseInsensitive) == 0 && own.isEmpty()) {
            own = text;
        }
    }
    if (fellBack)
        *fellBack = false;
    // The stable channel always gets the plain address, which is empty when the catalog lists
    // none.
    if (wanted.compare(QLatin1String("stable"), Qt::CaseInsensitive) == 0)
        return plain;
    if (!own.isEmpty())
        return own;
    // The channel has no address of its own: with "beta" asked and only a plain address A listed,
    // A is returned and *fellBack is true.
    if (fellBack)
        *fellBack = true;
    return plain;
}

void CLocalModel::reportRolloutFaults(const AArray& catalog, const char* match)
{
    for (const AArray::Value& child : catalog.list()) {
        if (!child.isArray() || !nameIs(child.array(), QStringLiteral("file")))
            continue;
        QString key;
        const Offer offer = offerOf(child.array(), match, &key);
        int share = 100;
        const QString fault = rolloutFault(offer, &share);
        // One warning per faulty entry, kind '!', each time a catalog is loaded or set;
        // heldBackFor holds such entries back for every bucket.
        if (!fault.isEmpty())
            emit setMessage(QStringLiteral("\"%1\" version \"%2\" is held back for everyone: %3")
                                .arg(printable(key), printable(offer.version), fault),
                            '!');
    }
}

// Update reports

QString CLocalModel::reportsUrl()
{
    const QString text = rootText(m_firmware, QStringLiteral("reports")).trimmed();
    if (text.isEmpty())
        return QString();
    // StrictMode refuses texts that tolerant parsing would repair.
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Refused when longer than 2000 characters, invalid, without a host, carrying user info, or of
    // a scheme other than http or https.
    if (text.size() > 2000 || !url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        emit setMessage(QStringLiteral("The catalog's report address \"%1\" is not an http or https "
                                       "address; no reports are sent")
                            .arg(CPrintable::text(text, 200)),
                        'x');
        return QString();
    }
    // Returned in QUrl's own form, not the catalog's text.
    return url.toString();
}
