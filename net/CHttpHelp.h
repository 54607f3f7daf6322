#pragma once

#include "AArray.h"
#include "CRangeResume.h"

#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

class QNetworkReply;

// One HTTP exchange at a time: GET, form POST, login, download into a file or multipart
// upload, described by a request record. Reports progress with setProgress and the outcome
// with exactly one setResponse per request. A "limit" in the settings bounds the reply's
// size, both as received and as decoded; a bigger reply fails and leaves no file.
// A download is written to "<file>.part" and takes its name only when whole. One that
// breaks off goes on with a range request after a pause (CRangeResume), a few times,
// before it fails.
// Settings "body" (a POST of that text as it is), "anonymous" (no shared cookies sent or
// taken) and "noRedirects" (a redirect fails the request) make a one-off report.
class CHttpHelp : public QNetworkAccessManager
{
    Q_OBJECT

public:
    // Redirects followed in a row before the request fails.
    static constexpr int MaxRedirects = 10;
    // Bound of a reply kept as text in memory when the request gives no "limit".
    static constexpr qint64 DefaultTextLimit = 4 * 1024 * 1024;

    explicit CHttpHelp(QObject* parent = nullptr);
    ~CHttpHelp() override;

    void setSettings(const AArray& settings);
    void doGet(const QString& url);
    void doPost(const QString& url, const AArray& data);
    void doLogin(const QString& url, const QString& user, const QString& password);
    void doDownload(const QString& url, const QString& file, const AArray& data);
    void startRequest(const QString& url, const AArray& data, const AArray& settings, bool post);

    // The record of the current (or last) request: "url", "data", "settings", "post".
    const AArray& requestRecord() const { return m_record; }
    // Tries after the first of the current download (each after a break).
    int retries() const { return m_resume.tries(); }
    bool isBusy() const { return m_reply != nullptr || m_retryTimer.isActive(); }
    // The HTTP status of the last answer of the current (or last) request; 0 when none came.
    int httpStatus() const { return m_httpStatus; }

    // The cookies shared by every helper of the process.
    static QList<QNetworkCookie> cookies();
    static void setCookies(const QList<QNetworkCookie>& cookies);
    static void clearCookies();

    // Splits a path at its last run of "/" or "\\" into folder and name (both empty when
    // there is no separator).
    static void splitPath(const QString& path, QString& folder, QString& name);
    // Where a download for the configured "file" lands: folder + "/" + name, with "." for
    // a missing folder and "download" for a missing name.
    static QString targetPath(const QString& file);
    // The file name a Content-Disposition header asks for, reduced to a plain name (no
    // folders, quotes or control characters); empty when it names nothing usable.
    // "filename*=" (RFC 5987, UTF-8 or ISO-8859-1) is preferred over "filename=".
    static QString dispositionName(const QByteArray& header);
    // "4 MB", "512 bytes": a byte count as the error texts show it.
    static QString sizeText(qint64 bytes);

signals:
    void setProgress(float progress, qint64 received, qint64 total);
    void setResponse(int errCode, QString response);

private slots:
    void onRead();
    void onFinish();
    void onProgress(qint64 received, qint64 total);

private:
    void sendRequest();
    void abortReply();
    void discardDownload();
    void failLater(int code, const QString& text);
    AArray settingsOf() const;
    void renameFromDisposition();
    bool overLimit(qint64 bytes);
    void checkAnnouncedLength();
    bool isFinalReply() const;
    bool startDecoder();
    bool inflateBody(const char* data, qint64 n);
    bool deliver(const char* data, qint64 n);
    bool openDownload();
    bool checkRange();
    bool retryDownload(int code, bool complete, QNetworkReply* reply);
    bool commitDownload();

    AArray m_defaultSettings;
    AArray m_record;
    QFile m_downloadFile;
    QString m_partPath;
    QString m_responseText;
    QByteArray m_formBody;
    QNetworkReply* m_reply = nullptr;
    qint64 m_expectedSize = 0;
    int m_httpStatus = 0;
    QString m_errorText;

    QByteArray m_responseBytes;
    QByteArray m_readBuffer;
    QString m_writeError;
    bool m_isDownload = false;
    int m_redirectCount = 0;
    bool m_renameChecked = false;
    int m_lengthAnnounced = -1; // unknown until the headers are in
    qint64 m_limit = 0;         // bytes the reply may have, received or decoded; 0 = none
    qint64 m_bodyBytes = 0;     // decoded body bytes read so far
    QString m_limitError;
    QStringList m_sslErrors;
    qint64 m_receivedBytes = 0; // body bytes as they came, before decoding
    bool m_decoderChecked = false;
    struct Decoder;
    std::unique_ptr<Decoder> m_decoder;

    QElapsedTimer m_progressClock;

    CRangeResume m_resume;
    QTimer m_retryTimer;
    bool m_rangeChecked = false;
    QString m_rangeError; // the answer to a try did not fit the part
};
