#include "CTestEnv.h"
#include "CUpdateServer.h"

#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

// The reference server's own safety: a request path never leads out of the served folder.
// Raw requests, since a URL class would already have removed the dot segments. Its range
// answers, which the resumed downloads are tested against.
class tst_UpdateServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pathStaysInside_data();
    void pathStaysInside();
    void ranges_data();
    void ranges();
    void dropOnce();

private:
    QByteArray get(const QByteArray& target, const QByteArray& headers = QByteArray());

    QTemporaryDir m_root;
    CUpdateServer* m_server = nullptr;
};

void tst_UpdateServer::initTestCase()
{
    QVERIFY(m_root.isValid());
    CTestEnv::writeFile(m_root.path() + "/served/sub/a.txt", "inside\n");
    CTestEnv::writeFile(m_root.path() + "/outside.txt", "outside\n");
    CTestEnv::writeFile(m_root.path() + "/served/digits.bin", "0123456789");
    QVERIFY(QFile::link(m_root.path() + "/outside.txt", m_root.path() + "/served/link.txt"));
    m_server = new CUpdateServer(m_root.path() + "/served", this);
    QVERIFY(m_server->start(0));
}

QByteArray tst_UpdateServer::get(const QByteArray& target, const QByteArray& headers)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_server->port());
    QByteArray answer;
    connect(&socket, &QTcpSocket::readyRead, this, [&] { answer += socket.readAll(); });
    socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
                 "Connection: close\r\n\r\n");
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

namespace {
QByteArray headerOf(const QByteArray& answer, const QByteArray& name)
{
    const QByteArray head = answer.left(answer.indexOf("\r\n\r\n"));
    for (const QByteArray& line : head.split('\n')) {
        if (line.toLower().startsWith(name.toLower() + ':'))
            return line.mid(name.size() + 1).trimmed();
    }
    return QByteArray();
}

QByteArray bodyOf(const QByteArray& answer)
{
    return answer.mid(answer.indexOf("\r\n\r\n") + 4);
}
} // namespace

void tst_UpdateServer::ranges_data()
{
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<QByteArray>("ifRange"); // "etag", "date", "stale" or empty
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("contentRange");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("no range: whole file") << QByteArray() << QByteArray() << QByteArray("200")
                                          << QByteArray() << QByteArray("0123456789");
    QTest::newRow("open range from byte 4")
        << QByteArray("bytes=4-") << QByteArray() << QByteArray("206") << QByteArray("bytes 4-9/10")
        << QByteArray("456789");
    QTest::newRow("closed range 2 to 5")
        << QByteArray("bytes=2-5") << QByteArray() << QByteArray("206")
        << QByteArray("bytes 2-5/10") << QByteArray("2345");
    QTest::newRow("range end past the file is cut to it")
        << QByteArray("bytes=8-100") << QByteArray() << QByteArray("206")
        << QByteArray("bytes 8-9/10") << QByteArray("89");
    QTest::newRow("last byte") << QByteArray("bytes=9-") << QByteArray() << QByteArray("206")
                               << QByteArray("bytes 9-9/10") << QByteArray("9");
    QTest::newRow("range at the end: 416")
        << QByteArray("bytes=10-") << QByteArray() << QByteArray("416") << QByteArray("bytes */10")
        << QByteArray("range not satisfiable\n");
    QTest::newRow("if-range with the etag: range")
        << QByteArray("bytes=4-") << QByteArray("etag") << QByteArray("206")
        << QByteArray("bytes 4-9/10") << QByteArray("456789");
    QTest::newRow("if-range with the date: range")
        << QByteArray("bytes=4-") << QByteArray("date") << QByteArray("206")
        << QByteArray("bytes 4-9/10") << QByteArray("456789");
    QTest::newRow("if-range with an old etag: whole file")
        << QByteArray("bytes=4-") << QByteArray("stale") << QByteArray("200") << QByteArray()
        << QByteArray("0123456789");
    QTest::newRow("two ranges: whole file")
        << QByteArray("bytes=0-1,4-5") << QByteArray() << QByteArray("200") << QByteArray()
        << QByteArray("0123456789");
    QTest::newRow("end before start: whole file")
        << QByteArray("bytes=5-2") << QByteArray() << QByteArray("200") << QByteArray()
        << QByteArray("0123456789");
}

void tst_UpdateServer::ranges()
{
    QFETCH(QByteArray, range);
    QFETCH(QByteArray, ifRange);
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, contentRange);
    QFETCH(QByteArray, body);

    const QByteArray plain = get("/digits.bin");
    QVERIFY(plain.startsWith("HTTP/1.1 200"));
    const QByteArray etag = headerOf(plain, "ETag");
    const QByteArray date = headerOf(plain, "Last-Modified");
    QVERIFY(etag.startsWith('"') && etag.endsWith('"'));
    QVERIFY(date.endsWith(" GMT"));
    QCOMPARE(headerOf(plain, "Accept-Ranges"), QByteArray("bytes"));

    QByteArray headers;
    if (!range.isEmpty())
        headers += "Range: " + range + "\r\n";
    if (ifRange == "etag")
        headers += "If-Range: " + etag + "\r\n";
    else if (ifRange == "date")
        headers += "If-Range: " + date + "\r\n";
    else if (ifRange == "stale")
        headers += "If-Range: \"0-0\"\r\n";
    const QByteArray answer = get("/digits.bin", headers);
    QVERIFY2(answer.startsWith("HTTP/1.1 " + status), answer.constData());
    QCOMPARE(headerOf(answer, "Content-Range"), contentRange);
    QCOMPARE(headerOf(answer, "Content-Length"), QByteArray::number(body.size()));
    QCOMPARE(bodyOf(answer), body);
}

void tst_UpdateServer::dropOnce()
{
    // Cut at 30 % of the file, then whole again.
    m_server->setDropOnceAt(0.3);
    const QByteArray cut = get("/digits.bin");
    QVERIFY(cut.startsWith("HTTP/1.1 200"));
    QCOMPARE(headerOf(cut, "Content-Length"), QByteArray("10"));
    QCOMPARE(bodyOf(cut), QByteArray("012"));
    QCOMPARE(bodyOf(get("/digits.bin")), QByteArray("0123456789"));
    m_server->resetSwitches();
}

QTEST_MAIN(tst_UpdateServer)
#include "tst_updateserver.moc"
