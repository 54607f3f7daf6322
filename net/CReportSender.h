#pragma once

#include <QByteArray>
#include <QEventLoop>
#include <QObject>
#include <QString>

// Posts small JSON reports, each once, in the background: no cookies, no redirect followed,
// http and https only, a short time limit. A report that cannot be sent is dropped, never
// kept for later; how each one ended is a signal.
class CReportSender : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultTimeLimitMs = 5000;
    // Reports on their way at once; one more is dropped.
    static constexpr int MaxPending = 8;
    // The answer to a report is not read beyond this.
    static constexpr qint64 MaxAnswerBytes = 4096;

    explicit CReportSender(QObject* parent = nullptr);
    ~CReportSender() override;

    void setTimeLimit(int ms) { m_timeLimitMs = ms; }
    // Starts one POST of `json` to `url` and returns at once; false (with `sent` emitted)
    // when it was not started.
    bool send(const QString& url, const QByteArray& json);
    int pending() const { return m_pending; }
    // Runs the event loop until every report started has ended (each within its limit).
    void waitForAll();

signals:
    // ok: the address took it (a 2xx answer). status: the HTTP status (0: none came).
    void sent(const QString& url, bool ok, int status, const QString& error);

private:
    void finish(QObject* helper, const QString& url, bool ok, int status, const QString& error);

    int m_timeLimitMs = DefaultTimeLimitMs;
    int m_pending = 0;
    QEventLoop* m_waiting = nullptr;
};
