#pragma once

#include "CUpdateServer.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

// The reference update server as the whole-program and download tests use it: a temporary
// folder it serves, 127.0.0.1 on a free port, and the test account ("tester", "s3cret") whose
// login takes the suffixes the program sends.
class CServerFixture
{
public:
    CServerFixture();
    ~CServerFixture();

    // Starts the server; false when the folder or the port could not be had.
    bool start();
    // Stops the server; the served folder stays until the fixture goes.
    void stop();

    CUpdateServer* server() const { return m_server.get(); }
    CUpdateServer* operator->() const { return m_server.get(); }

    // A file in the served folder, and writing one (folders made); returns its path.
    QString filePath(const QString& name) const;
    QString serve(const QString& name, const QByteArray& content) const;
    // The <account> element of an application catalog that logs in as the test account.
    QString accountElement() const;

    static QString user() { return QStringLiteral("tester"); }
    static QString password() { return QStringLiteral("s3cret"); }

private:
    QTemporaryDir m_folder;
    std::unique_ptr<CUpdateServer> m_server;
};
