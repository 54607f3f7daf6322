#pragma once

#include "CNetWorkThread.h"

#include <QElapsedTimer>
#include <QMutex>

#include <atomic>

// Runs one CHttpHelp request per thread run while the calling thread waits with a total
// and an idle (no progress) limit.
class CHttpThread : public CNetWorkThread
{
    Q_OBJECT

public:
    static constexpr int DefaultTimeLimit = 600000;
    static constexpr int LoginIdleLimit = 10000;

    explicit CHttpThread(QObject* parent = nullptr);
    ~CHttpThread() override;

    int request(const QString& url, const QString& file, const AArray& fields, int idleMs,
                qint64 maxBytes = 0) override;
    int loginRequest(const QString& url, const QString& user, const QString& password) override;

    // Total limit of one transfer in ms.
    void setTimeLimit(int ms) { m_timeLimit = ms; }
    int timeLimit() const { return m_timeLimit; }
    // Text of the last response (empty after a timeout).
    QString response() const;
    QString failureText() const override;
    int httpStatus() const override { return m_httpStatus; }

    // The reply with the password masked in every form a server may repeat it in
    // (literal, percent-encoded in either case, form-encoded, HTML-escaped, base64); a
    // reply that still holds it after decoding is replaced by a note.
    static QString maskPassword(const QString& text, const QString& password);

protected:
    void run() override;

private slots:
    void onHttpProgress(float pro, qint64 revSize, qint64 totalSize);
    void onHttpResponse(int errCode, QString response);

private:
    int startAndWait(int idleMs);

    mutable QMutex m_responseMutex;
    QString m_response;
    std::atomic<int> m_errorCode{0};
    std::atomic<int> m_httpStatus{0};
    std::atomic<int> m_timeLimit{DefaultTimeLimit};
    QString m_url;
    AArray m_fields;
    QString m_file;
    qint64 m_maxBytes = 0;
    // Milliseconds on m_clock at the start of the transfer or the last progress report.
    QElapsedTimer m_clock;
    std::atomic<qint64> m_lastProgress{0};
};
