/*
 * Wraps an update server that serves a temporary folder, with the test account and the program's
 * login suffixes set once start succeeds. accountElement reads the running server's address and so
 * needs a successful start. The file helpers need only the folder.
 */
#include "CServerFixture.h"

#include "CNetWorkThread.h"
#include "CTestEnv.h"

CServerFixture::CServerFixture() = default;

CServerFixture::~CServerFixture() = default;

bool CServerFixture::start()
{
    if (!m_folder.isValid())
        return false;
    m_server = std::make_unique<CUpdateServer>(m_folder.path());
    // Start is passed 0 as its port.
    if (!m_server->start(0))
        return false;
    m_server->setAccount(user(), password());
    QString userSuffix, passwordSuffix;
    // The suffixes come from the program's own network thread, so the server expects exactly the
    // login the program sends.
    if (!CNetWorkThread::loginSuffixes(userSuffix, passwordSuffix))
        return false;
    m_server->setLoginSuffixes(userSuffix, passwordSuffix);
    return true;
}

void CServerFixture::stop()
{
    // Only the server object goes; m_folder and the files served from it stay.
    m_server.reset();
}

QString CServerFixture::filePath(const QString& name) const
{
    return m_folder.filePath(name);
}

QString CServerFixture::serve(const QString& name, const QByteArray& content) const
{
    return CTestEnv::writeFile(filePath(name), content);
}

QString CServerFixture::accountElement() const
{
    return QStringLiteral("<account usr=\"%1\" pw=\"%2\">%3</account>")
        .arg(user(), password(), m_server->url(m_server->loginPath()));
}
