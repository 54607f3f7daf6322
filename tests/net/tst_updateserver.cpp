/*
 * Starts one CUpdateServer over a temporary folder in initTestCase and talks to it with hand-built
 * HTTP/1.1 requests over a local TCP socket. get and post build the request text; exchange sends
 * it and collects the answer until the server closes the connection. headerOf and bodyOf split
 * that raw answer at the first blank line. The shared server serves the path, range and drop
 * tests, and dropOnce resets its switches after use. The report tests each start their own server
 * over a fresh folder, so the reports file holds only what that case wrote.
 */
#include "CTestEnv.h"
#include "CUpdateServer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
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
    void reports_data();
    void reports();
    void reportsFileFull_data();
    void reportsFileFull();
    void reportsFileNotServed();
    void reportsFileLinkNotFollowed();

private:
    QByteArray get(const QByteArray& target, const QByteArray& headers = QByteArray());
    // A raw request to a server on its port; the answer up to the closed connection.
    QByteArray exchange(quint16 port, const QByteArray& request);
    QByteArray post(quint16 port, const QByteArray& target, const QByteArray& body);

    QTemporaryDir m_root;
    CUpdateServer* m_server = nullptr;
};

void tst_UpdateServer::initTestCase()
{
    // served/ is the root; outside.txt lies next to it and served/link.txt links to it, so every
    // escape case has a real file to reach.
    QVERIFY(m_root.isValid());
    CTestEnv::writeFile(m_root.path() + "/served/sub/a.txt", "inside\n");
    CTestEnv::writeFile(m_root.path() + "/outside.txt", "outside\n");
    // Ten known bytes make every range answer easy to check by hand.
    CTestEnv::writeFile(m_root.path() + "/served/digits.bin", "0123456789");
    QVERIFY(QFile::link(m_root.path() + "/outside.txt", m_root.path() + "/served/link.txt"));
    // start(0) and the later port() calls mean the tests never fix a port number.
    m_server = new CUpdateServer(m_root.path() + "/served", this);
    QVERIFY(m_server->start(0));
}

QByteArray tst_UpdateServer::get(const QByteArray& target, const QByteArray& headers)
{
    // Extra headers from the caller go between Host and Connection, each already ending in CRLF.
    return exchange(m_server->port(), "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                          headers + "Connection: close\r\n\r\n");
}

QByteArray tst_UpdateServer::post(quint16 port, const QByteArray& target, const QByteArray& body)
{
    // Content-Length is the exact body size, so the server can tell where the body ends; the size
    // rows in reports rely on this count.
    return exchange(port, "POST " + target +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                              "Content-Length: " +
                              QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" +
                              body);
}

QByteArray tst_UpdateServer::exchange(quint16 port, const QByteArray& request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    QByteArray answer;
    // The lambda captures answer and socket by reference; it only runs while qWait spins the event
    // loop below, before both go out of scope.
    connect(&socket, &QTcpSocket::readyRead, this, [&] { answer += socket.readAll(); });
    socket.write(request);
    // The server closes the connection after its answer ("Connection: close").
    for (int i = 0; i < 1000 && socket.state() != QAbstractSocket::UnconnectedState; ++i)
        QTest::qWait(10);
    // Picks up bytes still buffered when the connection closed.
    answer += socket.readAll();
    return answer;
}

void tst_UpdateServer::pathStaysInside_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("status");
    QTest::newRow("file inside") << QByteArray("/sub/a.txt") << QByteArray("200");
    // Percent-encoded names and %5c as a separator are decoded before the lookup, so these still
    // find a.txt.
    QTest::newRow("encoded file name inside") << QByteArray("/sub/%61.txt") << QByteArray("200");
    QTest::newRow("backslash separator inside") << QByteArray("/sub%5ca.txt") << QByteArray("200");
    // Each escape, plain, encoded, through a backslash or after a folder, answers 404 like a
    // missing file.
    QTest::newRow("parent folder") << QByteArray("/../outside.txt") << QByteArray("404");
    QTest::newRow("encoded parent folder")
        << QByteArray("/%2e%2e/outside.txt") << QByteArray("404");
    QTest::newRow("backslash parent folder")
        << QByteArray("/..%5coutside.txt") << QByteArray("404");
    QTest::newRow("parent after a folder")
        << QByteArray("/sub/../../outside.txt") << QByteArray("404");
    // The link's file exists, but it resolves outside the root, so it is refused.
    QTest::newRow("link leading out") << QByteArray("/link.txt") << QByteArray("404");
    QTest::newRow("folder itself") << QByteArray("/sub") << QByteArray("404");
    // An encoded NUL must not cut the name back to a.txt; the answer is 404.
    QTest::newRow("nul byte") << QByteArray("/sub/a.txt%00.x") << QByteArray("404");
}

void tst_UpdateServer::pathStaysInside()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, status);
    const QByteArray answer = get(target);
    // The answer is the failure message, so a wrong status shows the whole reply.
    QVERIFY2(answer.startsWith("HTTP/1.1 " + status), answer.constData());
    // Checked on the 404 replies too, so no error body carries the outside file.
    QVERIFY(!answer.contains("outside\n"));
}

namespace {
QByteArray headerOf(const QByteArray& answer, const QByteArray& name)
{
    const QByteArray head = answer.left(answer.indexOf("\r\n\r\n"));
    for (const QByteArray& line : head.split('\n')) {
        // Names match case-insensitively; mid skips "name:" and trimmed drops the space and the
        // '\r' left after splitting on '\n' alone.
        if (line.toLower().startsWith(name.toLower() + ':'))
            return line.mid(name.size() + 1).trimmed();
    }
    return QByteArray();
}

QByteArray bodyOf(const QByteArray& answer)
{
    // The body starts 4 bytes after the first CRLF CRLF.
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
    // A closed range past the end is cut to the last byte, 9.
    QTest::newRow("range end past the file is cut to it")
        << QByteArray("bytes=8-100") << QByteArray() << QByteArray("206")
        << QByteArray("bytes 8-9/10") << QByteArray("89");
    QTest::newRow("last byte") << QByteArray("bytes=9-") << QByteArray() << QByteArray("206")
                               << QByteArray("bytes 9-9/10") << QByteArray("9");
    // Offset 10 equals the size, so no byte is left: 416 with the size after the slash, the case
    // judge refuses as a range past the end.
    QTest::newRow("range at the end: 416")
        << QByteArray("bytes=10-") << QByteArray() << QByteArray("416") << QByteArray("bytes */10")
        << QByteArray("range not satisfiable\n");
    QTest::newRow("if-range with the etag: range")
        << QByteArray("bytes=4-") << QByteArray("etag") << QByteArray("206")
        << QByteArray("bytes 4-9/10") << QByteArray("456789");
    QTest::newRow("if-range with the date: range")
        << QByteArray("bytes=4-") << QByteArray("date") << QByteArray("206")
        << QByteArray("bytes 4-9/10") << QByteArray("456789");
    // An If-Range that matches neither validator falls back to the whole file with 200.
    QTest::newRow("if-range with an old etag: whole file")
        << QByteArray("bytes=4-") << QByteArray("stale") << QByteArray("200") << QByteArray()
        << QByteArray("0123456789");
    // Several ranges, or an end before its start, are not errors: the whole file comes with 200
    // and no Content-Range.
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

    // A plain GET first, to learn the ETag and date the server really sends for building If-Range.
    const QByteArray plain = get("/digits.bin");
    QVERIFY(plain.startsWith("HTTP/1.1 200"));
    const QByteArray etag = headerOf(plain, "ETag");
    const QByteArray date = headerOf(plain, "Last-Modified");
    // Starting with a quote means no W/ prefix, so the ETag is strong, the kind validatorOf picks.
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
    // Content-Length always equals the body sent, also for the 416 text body.
    QCOMPARE(headerOf(answer, "Content-Length"), QByteArray::number(body.size()));
    QCOMPARE(bodyOf(answer), body);
}

void tst_UpdateServer::dropOnce()
{
    // Cut at 30 % of the file, then whole again.
    m_server->setDropOnceAt(0.3);
    const QByteArray cut = get("/digits.bin");
    QVERIFY(cut.startsWith("HTTP/1.1 200"));
    // The header still promises all 10 bytes while only 0.3 × 10 = 3 arrive before the close.
    QCOMPARE(headerOf(cut, "Content-Length"), QByteArray("10"));
    QCOMPARE(bodyOf(cut), QByteArray("012"));
    // The drop happens once; the next GET gets the whole file.
    QCOMPARE(bodyOf(get("/digits.bin")), QByteArray("0123456789"));
    // Restores the shared server for the tests that run after this one.
    m_server->resetSwitches();
}

namespace {

// A complete report with every field; rows post it as-is and build the size cases from it.
const QByteArray kReport =
    R"({"report":1,"kind":"device","model":"UVC Camera B","vid":"2baf","pid":"0002",)"
    R"("version-before":"V2.1.0","version-offered":"V2.2.0","version-after":"V2.2.0",)"
    R"("change":"update","result":"succeeded","failure":"none","reason":"",)"
    R"x("program":"1.0.0","os":"Debian GNU/Linux 12 (bookworm)"})x";

QByteArray readAllOf(const QString& path)
{
    QFile file(path);
    // A missing file reads as empty, so its count of '\n' is 0 when nothing was stored.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

void tst_UpdateServer::reports_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<int>("lines"); // in the reports file afterwards

    // The report must fit in 4 KiB.
    QByteArray padded = kReport;
    // Inserted after the opening brace, "pad":" and the closing ", add 7 + 2 = 9 bytes around the
    // x's, so the total is exactly 4096 and still valid JSON.
    padded.insert(1, "\"pad\":\"" + QByteArray(4096 - kReport.size() - 9, 'x') + "\",");
    QCOMPARE(padded.size(), 4096);
    QByteArray tooLarge = padded;
    // Index 8 is the first x inside the pad value, so the body stays valid JSON at 4097 bytes and
    // only its size is wrong.
    tooLarge.insert(8, 'y');

    QTest::newRow("a report: stored, 204") << QByteArray("/reports") << kReport
                                           << QByteArray("204") << 1;
    QTest::newRow("a report of exactly 4 KiB: stored") << QByteArray("/reports") << padded
                                                       << QByteArray("204") << 1;
    QTest::newRow("one byte over 4 KiB: 413, nothing stored")
        << QByteArray("/reports") << tooLarge << QByteArray("413") << 0;
    QTest::newRow("not JSON: 400") << QByteArray("/reports") << QByteArray("model=UVC&result=ok")
                                   << QByteArray("400") << 0;
    QTest::newRow("a JSON list: 400") << QByteArray("/reports") << QByteArray("[1,2]")
                                      << QByteArray("400") << 0;
    // A model is required, and a result outside the values the server takes is 400.
    QTest::newRow("no model: 400")
        << QByteArray("/reports") << QByteArray(R"({"result":"failed"})") << QByteArray("400") << 0;
    QTest::newRow("a result that is none: 400")
        << QByteArray("/reports") << QByteArray(R"({"model":"B","result":"maybe"})")
        << QByteArray("400") << 0;
    // Fields must be flat values; a nested object is refused.
    QTest::newRow("a nested object: 400")
        << QByteArray("/reports") << QByteArray(R"({"model":"B","result":"failed","x":{"a":1}})")
        << QByteArray("400") << 0;
    // The \n is a JSON escape in the body; it is stored as one line, and the forged object inside
    // never becomes a second report.
    QTest::newRow("a line break inside a value stays inside its line")
        << QByteArray("/reports")
        << QByteArray(R"({"model":"B\n{\"model\":\"forged\"}","result":"failed"})")
        << QByteArray("204") << 1;
    // /reportsx is not the reports endpoint; a POST there answers 404 and stores nothing.
    QTest::newRow("another path: a file as before") << QByteArray("/reportsx") << kReport
                                                    << QByteArray("404") << 0;
}

void tst_UpdateServer::reports()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, status);
    QFETCH(int, lines);
    // Its own server over a fresh folder, so each row starts with no reports file.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CUpdateServer server(dir.path());
    QVERIFY(server.start(0));
    const QByteArray answer = post(server.port(), target, body);
    QVERIFY2(answer.startsWith("HTTP/1.1 " + status), answer.constData());
    const QByteArray stored = readAllOf(dir.path() + "/reports.jsonl");
    QCOMPARE(stored.count('\n'), lines);
    if (lines == 0)
        return;
    // One line, the report's own fields and the day it came.
    const QJsonObject sent = QJsonDocument::fromJson(body).object();
    const QJsonObject line = QJsonDocument::fromJson(stored.trimmed()).object();
    // Each sent field comes back with the same value; extra fields may be added.
    for (auto it = sent.begin(); it != sent.end(); ++it)
        QCOMPARE(line.value(it.key()), it.value());
    // The server adds a "received" field with the UTC day.
    QCOMPARE(line.value("received").toString(),
             QDateTime::currentDateTimeUtc().date().toString("yyyy-MM-dd"));
    // 0x0077 masks the group and other bits of QFileDevice::Permissions; none of them may be set.
    QCOMPARE(QFile(dir.path() + "/reports.jsonl").permissions() & 0x0077, QFileDevice::Permissions());
}

void tst_UpdateServer::reportsFileFull_data()
{
    QTest::addColumn<int>("linesBefore");
    QTest::addColumn<int>("lineBytes");
    QTest::addColumn<QByteArray>("status");

    // At most 10000 reports and 8 MiB.
    QTest::newRow("9999 reports: one more is taken") << 9999 << 20 << QByteArray("204");
    // 10000 lines reach the count limit.
    QTest::newRow("10000 reports: full, 507") << 10000 << 20 << QByteArray("507");
    // 2100 × 4000 = 8,400,000 bytes already passes 8 × 1024 × 1024 = 8,388,608, so the file is
    // full though the count is low.
    QTest::newRow("nearly 8 MiB: full, 507") << 2100 << 4000 << QByteArray("507");
}

void tst_UpdateServer::reportsFileFull()
{
    QFETCH(int, linesBefore);
    QFETCH(int, lineBytes);
    QFETCH(QByteArray, status);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Each line is lineBytes long including its newline.
    QByteArray line(lineBytes - 1, 'r');
    line += '\n';
    QByteArray before;
    for (int i = 0; i < linesBefore; ++i)
        before += line;
    CTestEnv::writeFile(dir.path() + "/reports.jsonl", before);
    CUpdateServer server(dir.path());
    QVERIFY(server.start(0));
    const QByteArray answer = post(server.port(), "/reports", kReport);
    QVERIFY2(answer.startsWith("HTTP/1.1 " + status), answer.constData());
    const QByteArray after = readAllOf(dir.path() + "/reports.jsonl");
    // One line is added on 204, none on 507.
    QCOMPARE(after.count('\n'), linesBefore + (status == "204" ? 1 : 0));
}

void tst_UpdateServer::reportsFileNotServed()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CUpdateServer server(dir.path());
    QVERIFY(server.start(0));
    // The POST creates the file first, so the GET below has a real file to find.
    QVERIFY(post(server.port(), "/reports", kReport).startsWith("HTTP/1.1 204"));
    QVERIFY(QFile::exists(dir.path() + "/reports.jsonl"));
    const QByteArray answer =
        exchange(server.port(), "GET /reports.jsonl HTTP/1.1\r\nConnection: close\r\n\r\n");
    // The file lies in the served folder, yet a GET for it answers 404 without its content.
    QVERIFY2(answer.startsWith("HTTP/1.1 404"), answer.constData());
    QVERIFY(!answer.contains("UVC Camera B"));
    const QByteArray getReports =
        exchange(server.port(), "GET /reports HTTP/1.1\r\nConnection: close\r\n\r\n");
    // A GET on the endpoint itself answers 405.
    QVERIFY2(getReports.startsWith("HTTP/1.1 405"), getReports.constData());
}

// A link planted at the reports file's name is not written through.
void tst_UpdateServer::reportsFileLinkNotFollowed()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CTestEnv::writeFile(dir.path() + "/elsewhere.txt", "mine\n");
    // If served/ does not exist yet, the first link fails; the folder is made and the link tried
    // again, so served/reports.jsonl links outside the root.
    QVERIFY(QFile::link(dir.path() + "/elsewhere.txt", dir.path() + "/served/reports.jsonl") ||
            (QDir().mkpath(dir.path() + "/served") &&
             QFile::link(dir.path() + "/elsewhere.txt", dir.path() + "/served/reports.jsonl")));
    CUpdateServer server(dir.path() + "/served");
    QVERIFY(server.start(0));
    const QByteArray answer = post(server.port(), "/reports", kReport);
    // The server answers 507 rather than write through the link, and the linked file keeps its
    // content.
    QVERIFY2(answer.startsWith("HTTP/1.1 507"), answer.constData());
    QCOMPARE(readAllOf(dir.path() + "/elsewhere.txt"), QByteArray("mine\n"));
}

QTEST_MAIN(tst_UpdateServer)
#include "tst_updateserver.moc"
