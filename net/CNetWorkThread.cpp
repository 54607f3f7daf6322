/*
 * Makes network threads by kind and turns a login into a request with configured suffixes. factory
 * hands back a CHttpThread for kind 0; login reads two suffixes from server.ini, appends them to
 * user and password, and passes the result to the thread's loginRequest.
 */
#include "CNetWorkThread.h"

#include "CHttpThread.h"
#include "CPaths.h"

#include <QLoggingCategory>
#include <QSettings>

Q_LOGGING_CATEGORY(lcNetThread, "uvc.net.thread", QtInfoMsg)

namespace {
constexpr int kSuffixLength = 7;
}

CNetWorkThread::CNetWorkThread(QObject* parent) : QThread(parent) {}

CNetWorkThread* CNetWorkThread::factory(int kind, QObject* parent)
{
    // Kind 0 is the only kind built; any other kind logs and yields null, so callers must check
    // the result.
    if (kind == 0)
        return new CHttpThread(parent);
    qCritical("[CNetWorkThread::factory] Missing create!");
    return nullptr;
}

bool CNetWorkThread::loginSuffixes(QString& userSuffix, QString& passwordSuffix)
{
    const QString path = CPaths::path(PathKind::Configs) + QStringLiteral("/server.ini");
    QSettings ini(path, QSettings::IniFormat);
    userSuffix = ini.value(QStringLiteral("Login/userSuffix")).toString();
    passwordSuffix = ini.value(QStringLiteral("Login/passwordSuffix")).toString();
    // A missing key reads as empty and fails here; on false the strings keep what was read, so
    // login still appends a suffix of the wrong length.
    if (userSuffix.size() != kSuffixLength || passwordSuffix.size() != kSuffixLength) {
        qCWarning(lcNetThread) << "login suffixes missing or not" << kSuffixLength
                               << "characters long in" << path;
        return false;
    }
    return true;
}

int CNetWorkThread::login(const QString& url, const QString& user, const QString& password)
{
    // Sent as they are when the configuration lacks them: the server then refuses the
    // login and the caller reports its status.
    QString userSuffix, passwordSuffix;
    loginSuffixes(userSuffix, passwordSuffix);
    return loginRequest(url, user + userSuffix, password + passwordSuffix);
}

int CNetWorkThread::logout()
{
    qCritical("[CNetWorkThread::logout] Un-implement!");
    return -1;
}
