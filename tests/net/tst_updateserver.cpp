#include "CTestEnv.h"
#include "CUpdateServer.h"

#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

// The reference server's own safety: a request path never leads out of the served folder.
// Raw requests, since a URL class would already have removed the dot segments.
class tst_UpdateServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pathStaysInside_data();
    void pathStaysInside();

private:
    QByteArray get(const QByteArray& target);

    QTemporaryDir m_root;
    CUpdateServer* m_server = nullptr;
};

void tst_UpdateServer::initTestCase()
{
    QVERIFY(m_root.isValid());
    CTestEnv::writeFile(m_root.path() + "/served/sub/a.txt", "inside\n");
    CTestEnv::writeFile(m_root.path() + "/outside.txt", "outside\n");
    QVERIFY(QFile::link(m_root.path() + "/outside.txt", m_root.path() + "/served/link.txt"));
    m_server = new CUpdateServer(m_root.path() + "/served", this);
    QVERIFY(m_server->start(0));
}

QByteArray tst_UpdateServer::get(const QByteArray& target)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_server->port());
    QByteArray answer;
    connect(&socket, &QTcpSocket::readyRead, this, [&] { answer += socket.readAll(); });
    socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // The server closes the connection after its answer ("Connection: close").
    for (int i = 0; i < 1000 && socket.state() != QAbstractSocket::UnconnectedState; ++i)
        QTest::qWait(10);
    answer += socket.readAll();
    return answer;
}

void tst_UpdateServer::pathStaysInside_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("status");
    QTest::newRow("file inside") << QByteArray("/sub/a.txt") << QByteArray("200");
    QTest::newRow("encoded file name inside") << QByteArray("/sub/%61.txt") << QByteArray("200");
    QTest::newRow("backslash separator inside") << QByteArray("/sub%5ca.txt") << QByteArray("200");
    QTest::newRow("parent folder") << QByteArray("/../outside.txt") << QByteArray("404");
    QTest::newRow("encoded parent folder")
        << QByteArray("/%2e%2e/outside.txt") << QByteArray("404");
    QTest::newRow("backslash parent folder")
        << QByteArray("/..%5coutside.txt") << QByteArray("404");
    QTest::newRow("parent after a folder")
        << QByteArray("/sub/../../outside.txt") << QByteArray("404");
    QTest::newRow("link leading out") << QByteArray("/link.txt") << QByteArray("404");
    QTest::newRow("folder itself") << QByteArray("/sub") << QByteArray("404");
    QTest::newRow("nul byte") << QByteArray("/sub/a.txt%00.x") << QByteArray("404");
}

void tst_UpdateServer::pathStaysInside()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, status);
    const QByteArray answer = get(target);
    QVERIFY2(answer.startsWith("HTTP/1.1 " + status), answer.constData());
    QVERIFY(!answer.contains("outside\n"));
}

QTEST_MAIN(tst_UpdateServer)
#include "tst_updateserver.moc"
