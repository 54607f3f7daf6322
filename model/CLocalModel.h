#pragma once

#include "AArray.h"
#include "ReleaseNotes.h"

#include <QChar>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

class CFileCheck;

// What the program knows about catalogs, languages, device pictures and connected devices.
// Lives on the GUI thread; workers call it too, kept apart in time by the one-task rule.
class CLocalModel : public QObject
{
    Q_OBJECT
public:
    explicit CLocalModel(QObject* parent = nullptr);

    bool loadFirmwareCatalog(const QString& path);
    bool loadAppCatalog(bool local);
    // Catalogs already read and checked (the bytes checked are the bytes parsed): taken as
    // they are.
    void setFirmwareCatalog(const AArray& catalog);
    void setServerAppCatalog(const AArray& catalog);
    // What the installed configs/app.xml says this program is (empty when it does not say).
    QString installedProduct() const;
    QString installedChannel() const;
    void loadDeviceConfig();
    void loadLanguage(const QString& name);
    QString translate(const QString& key) const;

    QString firmwareCatalogUrl() const;
    // The catalog's entry for a device: without a version the newest it lists (CVersion's
    // compareListed; the first of equal ones), else that version's entry (empty when the
    // catalog does not list it).
    QString firmwareVersion(const QString& name, const QString& version = QString()) const;
    QString firmwareFile(const QString& name, const QString& version = QString()) const;
    QString firmwareUrl(const QString& name, const QString& version = QString()) const;
    // Every version the catalog lists for the device, each once, newest first.
    QStringList firmwareVersions(const QString& name) const;
    // Empty (with a message) unless device name, version and file are plain names and the
    // path is none of the program's own files.
    QString firmwarePath(const QString& name, const QString& version = QString());
    // The offer's SHA-256 and size (empty when the catalog gives none); false with a message
    // when either is malformed.
    bool firmwareCheck(const QString& name, CFileCheck* check,
                       const QString& version = QString());
    // The image inside the offered archive the SDK burns (empty: the archive itself) and its
    // SHA-256; false with a message when the name is no relative path of plain names, the
    // offer is no .7z, or the SHA-256 is missing or malformed.
    bool firmwareImage(const QString& name, QString* image, CFileCheck* check,
                       const QString& version = QString());

    QString appCatalogUrl() const;
    QString localAppVersion() const;
    QString serverAppVersion() const;
    QString serverAppFile() const;
    QString serverAppUrl() const;
    // Empty (with a message) unless version and file are plain names and the path is none of
    // the program's own files.
    QString appPackagePath();
    bool appPackageCheck(CFileCheck* check);
    // The release notes of every version v of the device with after < v <= upTo, newest
    // first, one text each in the language of that code (en, de, zh), else English, else
    // the first the entry has; entries without notes are left out, and so are an entry's
    // notes when one of them is over the bounds (with a message: the entry still counts).
    QVector<ReleaseNotes> firmwareNotes(const QString& name, const QString& after,
                                        const QString& upTo, const QString& lang) const;
    // The same for the application's packages of this system in the server's catalog.
    QVector<ReleaseNotes> appNotes(const QString& after, const QString& upTo,
                                   const QString& lang) const;
    // The notes language of the loaded language file (en, de, zh); empty for another one.
    QString languageCode() const { return m_languageCode; }
    static QString languageCode(const QString& languageName);
    // The text of a catalog's first top-level element of that name ("url", "generated").
    static QString rootText(const AArray& catalog, const QString& name);

    AArray account(bool server) const;
    QString deviceImage(const QString& name) const;

    void setDevices(const AArray& devices);
    AArray devices() const;
    void setBurntVersion(const QString& version);
    QString burntVersion() const;

    // Staged rollout: this installation's bucket (0-99; anything else counts as 99, so
    // that only fully released entries are offered). Entries whose share is not above it
    // are held back: not offered unless their version is asked for.
    void setRolloutBucket(int bucket);
    int rolloutBucket() const { return m_rolloutBucket; }
    // That version's entry is held back here (a bad rollout value holds it back for all).
    bool firmwareHeldBack(const QString& name, const QString& version) const;
    // The newest version listed for the device is held back here and newer than installed.
    bool newestFirmwareHeldBack(const QString& name, const QString& installed) const;
    // Where the installed configs say a channel's catalog ("fw.xml", "app.xml") is: the
    // <url channel="NAME">, for stable the plain <url>. A channel without its own address
    // gets the stable one, with *fellBack set.
    QString catalogUrl(const QString& catalog, const QString& channel,
                       bool* fellBack = nullptr) const;
    // Where update reports go: the firmware catalog's <reports>, an http or https address
    // with a host; empty when it names none or something else (with a message).
    QString reportsUrl();

signals:
    void setMessage(QString text, QChar type);

private:
    // A catalog over one of the reader's bounds is not taken: the previous one stays.
    void refused(const QString& file, const QString& why);
    QVector<ReleaseNotes> notesOf(const AArray& catalog, const char* match,
                                  const QStringList& wanted, const QString& after,
                                  const QString& upTo, const QString& lang) const;

    AArray m_localApp;
    AArray m_serverApp;
    AArray m_firmware;
    AArray m_devices;
    AArray m_translations;
    // The texts by their case-folded keys: a card asks for some twenty of them.
    QHash<QString, QString> m_translationIndex;
    AArray m_deviceImages;
    QString m_burntVersion;
    QString m_languageCode;
    // Notes already said to be over the bounds: said once, not at every look.
    mutable QSet<QString> m_notesRefused;

    // A line in the log for every entry whose rollout cannot be read.
    void reportRolloutFaults(const AArray& catalog, const char* match);
    AArray m_installedFirmware;
    int m_rolloutBucket = 99;
};
