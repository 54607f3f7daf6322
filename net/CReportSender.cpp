/*
 * Sends each report as its own CHttpHelp request and counts the requests still running in
 * m_pending. A single-shot timer and the helper's answer both lead to finish(). finish() releases
 * the helper, lowers the count, emits sent, and ends the loop that waitForAll() runs once nothing
 * is pending. A refused send emits sent at once and is never counted.
 */
#include "CReportSender.h"

#include "AArray.h"
#include "CHttpHelp.h"

#include <QPointer>
#include <QTimer>
#include <QUrl>

CReportSender::CReportSender(QObject* parent) : QObject(parent) {}

CReportSender::~CReportSender() = default;

bool CReportSender::send(const QString& url, const QByteArray& json)
{
    const QUrl address(url);
    const QString scheme = address.scheme().toLower();
    QString refusal;
    // The address must parse, have a host and use http or https. The pending limit is checked only
    // after that.
    if (!address.isValid() || address.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        refusal = QStringLiteral("not an http or https address");
    else if (m_pending >= MaxPending)
        refusal = QStringLiteral("too many reports on their way");
    if (!refusal.isEmpty()) {
        emit sent(url, false, 0, refusal);
        return false;
    }

    auto* helper = new CHttpHelp(this);
    AArray settings;
    settings["anonymous"] = true;
    settings["noRedirects"] = true;
    settings["body"] = QString::fromUtf8(json);
    settings["limit"] = double(MaxAnswerBytes);
    settings["header"]["Content-Type"] = QStringLiteral("application/json");
    settings["header"]["Accept-Encoding"] = QStringLiteral("identity");
    // Not the user's languages, which the framework would send otherwise.
    settings["header"]["Accept-Language"] = QStringLiteral("*");
    // The count goes up only once the request is certain to start. Every started request lowers it
    // again in finish().
    ++m_pending;

    // The timer is a child of the helper, so it is destroyed together with the helper in finish().
    auto* timer = new QTimer(helper);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, helper, url] {
        finish(helper, url, false, 0,
               QStringLiteral("no answer within %1 ms").arg(m_timeLimitMs));
    });
    connect(helper, &CHttpHelp::setResponse, this, [this, helper, url](int code, QString text) {
        const int status = helper->httpStatus();
        // Only code 0 with a 2xx status counts as taken. The error text for any other outcome is
        // cut to 300 characters.
        const bool ok = code == 0 && status >= 200 && status < 300;
        finish(helper, url, ok, status, ok ? QString() : text.left(300));
    });
    timer->start(m_timeLimitMs);
    helper->startRequest(url, AArray(), settings, true);
    return true;
}

void CReportSender::finish(QObject* helper, const QString& url, bool ok, int status,
                           const QString& error)
{
    // The helper's reply goes with it (aborted when still running).
    helper->disconnect(this);
    helper->deleteLater();
    --m_pending;
    emit sent(url, ok, status, error);
    if (m_pending == 0 && m_waiting)
        m_waiting->quit();
}

void CReportSender::waitForAll()
{
    // With nothing pending there is nothing to wait for. A second call made while one is already
    // waiting returns at once and does not start a nested loop.
    if (m_pending == 0 || m_waiting)
        return;
    QEventLoop loop;
    m_waiting = &loop;
    loop.exec();
    m_waiting = nullptr;
}
