#pragma once

#include "CFileCheck.h"
#include "CTrustCheck.h"
#include "CWorkThread.h"

#include <QElapsedTimer>
#include <QString>

#include <atomic>

class CCatalogCheck;
class CNetWorkThread;

// The worker that talks to the update server: fetches the two catalogs, or downloads one
// file and then unpacks it (.7z) or starts it once its signature verifies (.exe).
class CDownloadThread : public CWorkThread
{
    Q_OBJECT
public:
    // Bounds of what the server may send, by what each reply is for.
    // A catalog larger than the XML reader takes would only be fetched to be refused.
    static constexpr qint64 MaxCatalogBytes = AArray::maxXmlFileSize;
    static constexpr qint64 MaxSignatureBytes = 512; // an Ed25519 signature is 64 bytes
    static constexpr qint64 MaxMinisigBytes = CTrustCheck::maxMinisignSize;
    static constexpr qint64 MaxFileBytes = qint64(512) * 1024 * 1024;

    explicit CDownloadThread(QObject* parent = nullptr);
    ~CDownloadThread() override;

    // False from the moment a run is accepted until its body has returned (also false
    // before the first run).
    bool isDone() const { return m_done; }

    // What kind of check failure a transfer's status is (a QNetworkReply error, or one of
    // CNetWorkThread's) with the server's HTTP status (0: none came); login: the transfer
    // was the login.
    static CheckFailure checkFailureOf(int status, int httpStatus, bool login);

public slots:
    void onProgressChanged(float progress);

protected:
    bool runBody(ENUM_RUN_TYPE type, AArray& param) override;
    void runAccepted() override;

private:
    CNetWorkThread* netThread();
    int request(const QString& url, const QString& file, qint64 maxBytes);
    void sendFailureReason();
    // Keeps the first failure of a catalog check for the run's result.
    void noteCheckFailure(int status, bool login, const QString& url);
    void noteCheckFailure(CheckFailure kind, const QString& detail);
    bool login();
    bool fetchCatalogs();
    enum CatalogOutcome
    {
        CatalogFailed,
        CatalogRefused, // and no last good one
        CatalogKept,    // refused; the last good one is used
        CatalogTaken
    };
    CatalogOutcome fetchCatalog(const CCatalogCheck& guard, const QString& url, const QString& name,
                                const QString& kind, AArray* catalog);
    // The catalogs from an update folder instead of the server: no login, no request.
    bool readFolderCatalogs(const CCatalogCheck& guard);
    CatalogOutcome readFolderCatalog(const CCatalogCheck& guard, const QString& name,
                                     AArray* catalog);
    // The offer's file from the update folder, read once into file.
    bool copyFromFolder(const QString& file);
    bool download(const QString& url, const QString& file);
    // The keys trusted now: the installed ones changed by the key lists accepted here.
    CTrustedKeys trustedKeys();
    // Fetches the publisher's key list beside the firmware catalog (or reads it from the
    // update folder) and offers it; returns the keys trusted afterwards.
    CTrustedKeys takeKeyList();
    // The list and its signatures, each read once within its bound; false when there is
    // none, or a reply over the bound (a line in the log, no refusal).
    bool fetchKeyList(QByteArray* list, QByteArray* signatures);
    bool readFolderKeyList(QByteArray* list, QByteArray* signatures);
    bool startVerified(const QString& url, const QString& file);
    bool fetchSignature(const QString& url, const QString& file);
    bool unpackVerified(const QString& url, const QString& file, QString& target);
    void waitMinimum(const QElapsedTimer& timer);

    std::atomic<bool> m_done{false};
    // Set while the catalogs are fetched: a failed login is a failed check.
    bool m_checking = false;
    // The signature fetched before a program's trust check is no part of what the user
    // waits for: its progress is not shown. Read and written on the object's own thread.
    bool m_quietProgress = false;
    // The highest progress shown in this run: a later transfer does not pull the bar back.
    float m_shownProgress = 0.0f;
    CNetWorkThread* m_netThread = nullptr;
    // Set by the run's "signed" key: a .7z is unpacked only once its signature verifies.
    bool m_signedArchive = false;
    // Set by the run's "sha256" and "size" keys: what the downloaded file must be.
    CFileCheck m_fileCheck;
    QString m_malformedCheck;
    // Set by the run's "verify-catalogs" (on unless false) and "max-catalog-age" (days).
    bool m_verifyCatalogs = true;
    int m_maxCatalogAgeDays = 30;
    // Set by the run's "account" (url, usr, pw; none: no login), "app-catalog-url",
    // "fw-catalog-url", "product" and "channel" (what the installed program is).
    AArray m_account;
    QString m_appCatalogUrl;
    QString m_firmwareCatalogUrl;
    // A channel other than stable: its catalogs are kept under names of their own.
    QString m_catalogChannel;
    QString keptName(const QString& name) const;
    QString m_product;
    QString m_channel;
    // Set by the run's "from-folder" (an update folder read instead of the server) and
    // "folder-file" (the offer's file in it, "firmware/F" or "app/P").
    QString m_fromFolder;
    QString m_folderFile;
};
