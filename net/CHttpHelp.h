#pragma once

#include "AArray.h"

#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QString>

class QNetworkReply;

// One HTTP exchange at a time: GET, form POST, login, download into a file or multipart
// upload, described by a request record. Reports progress with setProgress and the outcome
// with exactly one setResponse per request.
class CHttpHelp : public QNetworkAccessManager
{
    Q_OBJECT

public:
    // Redirects followed in a row before the request fails.
    static constexpr int MaxRedirects = 10;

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
    bool isBusy() const { return m_reply != nullptr; }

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
    static QString dispositionName(const QByteArray& header);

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

    AArray m_defaultSettings;
    AArray m_record;
    QFile m_downloadFile;
    QString m_responseText;
    QByteArray m_formBody;
    QNetworkReply* m_reply = nullptr;
    qint64 m_expectedSize = 0;
    QString m_errorText;

    QByteArray m_responseBytes;
    QByteArray m_readBuffer;
    QString m_writeError;
    bool m_isDownload = false;
    int m_redirectCount = 0;
    bool m_renameChecked = false;
    int m_lengthAnnounced = -1; // unknown until the headers are in

    QElapsedTimer m_progressClock;
};
