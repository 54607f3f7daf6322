#include "CHttpThread.h"

#include "CController.h"
#include "CHttpHelp.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QMutexLocker>

Q_LOGGING_CATEGORY(lcHttpThread, "uvc.net.httpthread", QtInfoMsg)

namespace {
constexpr unsigned long kPollMs = 10;
}

CHttpThread::CHttpThread(QObject* parent) : CNetWorkThread(parent)
{
    m_clock.start();
}

CHttpThread::~CHttpThread()
{
    // Destroying a running QThread aborts the process; end the transfer first.
    quit();
    wait();
}

QString CHttpThread::response() const
{
    QMutexLocker lock(&m_responseMutex);
    return m_response;
}

int CHttpThread::request(const QString& url, const QString& file, const AArray& fields, int idleMs)
{
    if (isRunning())
        return ERR_BUSY;
    m_url = url;
    m_fields = fields;
    m_file = file;
    return startAndWait(idleMs);
}

int CHttpThread::loginRequest(const QString& url, const QString& user, const QString& password)
{
    if (isRunning())
        return ERR_BUSY;
    m_url = url;
    m_fields = AArray();
    m_fields["username"] = user;
    m_fields["password"] = password;
    m_file.clear();
    const int status = startAndWait(LoginIdleLimit);
    if (!isRunning())
        m_fields = AArray(); // the password does not outlive the request

    QString text = status == ERR_TIMEOUT ? QString() : response();
    // A server that echoes the form must not put the password into a file.
    if (!password.isEmpty())
        text.replace(password, QStringLiteral("********"));
    QFile file(QDir::cleanPath(CController::getPath(PATH_DATA) + QStringLiteral("/login.html")));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text.toLatin1());
    qCDebug(lcHttpThread) << "login status" << status;
    return status;
}

int CHttpThread::startAndWait(int idleMs)
{
    m_errorCode = 0;
    {
        QMutexLocker lock(&m_responseMutex);
        m_response.clear();
    }
    QElapsedTimer total;
    total.start();
    m_lastProgress = m_clock.elapsed();
    start(QThread::InheritPriority);

    // wait() returns as soon as the run ends, so a finished transfer is not held up
    // for the rest of a poll step.
    while (!wait(kPollMs)) {
        if (total.elapsed() >= m_timeLimit || m_clock.elapsed() - m_lastProgress > idleMs)
            break;
    }
    if (isRunning()) {
        quit();
        qCDebug(lcHttpThread) << "transfer abandoned after" << total.elapsed() << "ms";
        m_errorCode = ERR_TIMEOUT;
        QMutexLocker lock(&m_responseMutex);
        m_response.clear();
        return ERR_TIMEOUT;
    }
    return m_errorCode;
}

void CHttpThread::run()
{
    CHttpHelp help;
    connect(&help, &CHttpHelp::setProgress, this, &CHttpThread::onHttpProgress,
            Qt::DirectConnection);
    connect(&help, &CHttpHelp::setResponse, this, &CHttpThread::onHttpResponse,
            Qt::DirectConnection);
    help.setSettings(AArray());
    if (!m_file.isEmpty())
        help.doDownload(m_url, m_file, AArray());
    else
        help.doPost(m_url, m_fields);
    exec();
    help.disconnect(this);
}

void CHttpThread::onHttpProgress(float pro, qint64 revSize, qint64 totalSize)
{
    Q_UNUSED(revSize)
    Q_UNUSED(totalSize)
    m_lastProgress = m_clock.elapsed();
    emit progressChanged(pro);
}

void CHttpThread::onHttpResponse(int errCode, QString response)
{
    {
        QMutexLocker lock(&m_responseMutex);
        m_response = response;
    }
    m_errorCode = errCode;
    quit();
}
