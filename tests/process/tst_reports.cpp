// Anonymous update reports: what a report holds (never a serial, path, user or host name),
// how it travels (no cookie, no redirect, a short limit), that the program sends one only
// with the user's consent and a catalog address, and the whole way through the reference
// server and uvc-publish.
#include "AArray.h"
#include "CAppProcess.h"
#include "CHttpHelp.h"
#include "CProcessEnv.h"
#include "CReportSender.h"
#include "CTestKey.h"
#include "CUpdateReport.h"
#include "CUpdateServer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkCookie>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Limit in milliseconds for one run of the program in run(): it bounds the wait for exit, and a
// run that goes past it keeps the exit code -1.
const int kRunMs = 120000;

// Device list for CProcessEnv::setDevices with the one camera B. The rows that use it expect the
// update to fail: exit code 1, result "failed", failure "burn" and an empty "version-after".
const QByteArray kBurnFails = R"([
    { "serial": "TEST-0002", "name": "UVC Test Camera B", "version": "V2.1.0",
      "vid": 11183, "pid": 12290, "failBurnAt": 40 }
])";

// An unreadable or missing file reads as empty bytes. A reports.jsonl that was never written
// therefore counts as zero reports instead of stopping the test.
QByteArray readAllOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Parent folders are made first, so a path such as dataFolder()/ini/settings.ini can be written
// into a fresh tree. The result is true only when the file opened and every byte was written.
bool writeText(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// Splits JSON Lines text. Blank lines, such as the empty piece after a final newline, are skipped.
// A line that does not parse as an object still yields an empty QJsonObject, so it still counts
// toward size().
QList<QJsonObject> linesOf(const QByteArray& bytes)
{
    QList<QJsonObject> lines;
    for (const QByteArray& line : bytes.split('\n')) {
        if (!line.trimmed().isEmpty())
            lines << QJsonDocument::fromJson(line).object();
    }
    return lines;
}

} // namespace

// Checks report content at unit level (scrub, fromRecord), then the sender over HTTP against
// CUpdateServer, then the whole program with its consent rules, and last the publish-to-summary
// path.
class tst_Reports : public QObject
{
    Q_OBJECT

private slots:
    void reason_data();
    void reason();
    void reportOfRecord_data();
    void reportOfRecord();
    void sender_data();
    void sender();
    void senderSendsNoCookie();
    void sentOnlyWithConsent_data();
    void sentOnlyWithConsent();
    void publishedEndToEnd();

private:
    // Result of one program run. exitCode stays -1 when the program did not start, did not exit
    // within kRunMs or did not exit normally.
    struct Run
    {
        int exitCode = -1;
        QString out;
        QString err;
    };
    Run run(CProcessEnv& env, const QString& program, const QStringList& args,
            const QProcessEnvironment& environment);
};

// Runs the program to its end and collects its standard output and error. The env argument is not
// used here.
tst_Reports::Run tst_Reports::run(CProcessEnv& env, const QString& program,
                                  const QStringList& args, const QProcessEnvironment& environment)
{
    Q_UNUSED(env)
    CAppProcess app(program, args, environment);
    Run result;
    // An early return leaves out and err empty as well, so failure messages built from them show
    // only the exit code.
    if (!app.start() || !app.waitForExit(kRunMs))
        return result;
    // A crash or kill gives -1 rather than whatever exitCode() reports for an abnormal exit.
    result.exitCode =
        app.process().exitStatus() == QProcess::NormalExit ? app.process().exitCode() : -1;
    result.out = app.output();
    result.err = app.errors();
    return result;
}

// The reason sentence keeps what went wrong and loses whatever names this computer, its
// user or the camera.
void tst_Reports::reason_data()
{
    // The sentence as the program would give it.
    QTest::addColumn<QString>("reason");
    // Strings to hide as <serial>. The serial rows expect the match to ignore case.
    QTest::addColumn<QStringList>("secrets");
    // The expected scrubbed sentence.
    QTest::addColumn<QString>("sent");

    const QStringList serial{"TEST-0002"};
    QTest::newRow("serial in the sentence")
        << "burn of TEST-0002 failed at 40 %" << serial << "burn of <serial> failed at 40 %";
    QTest::newRow("serial in another case") << "device test-0002 did not answer" << serial
                                            << "device <serial> did not answer";
    QTest::newRow("serial twice, in quotes")
        << "'TEST-0002' is gone; TEST-0002 was not found" << serial
        << "'<serial>' is gone; <serial> was not found";
    // The path rule takes the whole path, the serial inside it included, so only <path> is left
    // and not a <serial> within it.
    QTest::newRow("serial inside a path")
        << "Cannot open /var/lib/cams/TEST-0002/fw.img: denied" << serial
        << "Cannot open <path>: denied";
    QTest::newRow("a path of the data folder")
        << "Cannot write /root/.local/share/uvc-updater/uvc-updater/firmware/V2.2.0/cam.img.part: "
           "No space left on device"
        << QStringList() << "Cannot write <path>: No space left on device";
    QTest::newRow("a path under the home folder's sign")
        << "no file at ~/Downloads/cam.img" << QStringList() << "no file at <path>";
    QTest::newRow("a path in quotes") << "cannot read \"/tmp/x y/cam.img\"" << QStringList()
                                      << "cannot read \"<path>\"";
    // A web address of the publisher is not treated as a path, even though it holds slashes.
    QTest::newRow("the publisher's web address stays")
        << "Reply from https://updates.example.com/uvc/firmware/cam.img: 404 Not Found"
        << QStringList()
        << "Reply from https://updates.example.com/uvc/firmware/cam.img: 404 Not Found";
    // An IPv4 address becomes <address>.
    QTest::newRow("an IPv4 address") << "Connection to 192.168.1.20 refused" << QStringList()
                                     << "Connection to <address> refused";
    QTest::newRow("the user name") << "lock held by reportuser on this machine" << QStringList()
                                   << "lock held by <user> on this machine";
    QTest::newRow("line breaks and tabs become spaces") << "first\nsecond\tthird" << QStringList()
                                                        << "first second third";
    QTest::newRow("a plain sentence stays")
        << "firmware version not updated: the device reports 'V2.1.0', 'V2.2.0' was offered"
        << serial
        << "firmware version not updated: the device reports 'V2.1.0', 'V2.2.0' was offered";
}

void tst_Reports::reason()
{
    QFETCH(QString, reason);
    QFETCH(QStringList, secrets);
    QFETCH(QString, sent);
    // USER is set before scrub, so the "the user name" row has a known name to replace with
    // <user>.
    qputenv("USER", "reportuser");
    QCOMPARE(CUpdateReport::scrub(reason, secrets), sent);
}

// The report of a history record: the fields it promises, nothing else; no serial even when
// the reason names it, and at most 300 characters of reason.
void tst_Reports::reportOfRecord_data()
{
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("reason");

    // A failure kind is passed even on success. The report must still say "none" for it.
    QTest::newRow("succeeded: no failure, no reason") << true << "" << "burn" << "";
    QTest::newRow("failed burn naming the serial")
        << false << "burn of TEST-0002 failed (SDK status 7)" << "burn"
        << "burn of <serial> failed (SDK status 7)";
    QTest::newRow("download failed with the data folder's path")
        << false << "Cannot write /home/alice/.local/share/uvc-updater/fw/x.img.part" << "download"
        << "Cannot write <path>";
    // Only length is checked here: 1000 repeated characters come back as exactly the first 300.
    QTest::newRow("a reason of 1000 characters: cut to 300")
        << false << QString(1000, 'r') << "burn" << QString(300, 'r');
}

void tst_Reports::reportOfRecord()
{
    QFETCH(bool, ok);
    QFETCH(QString, message);
    QFETCH(QString, failure);
    QFETCH(QString, reason);
    // A history record with every field the program keeps, including the serial, the message and a
    // start time. The report must drop these.
    AArray record;
    record["kind"] = QStringLiteral("device");
    record["name"] = QStringLiteral("UVC Test Camera B");
    record["serial"] = QStringLiteral("TEST-0002");
    record["vid"] = 11183.0;
    record["pid"] = 12290.0;
    record["version-before"] = QStringLiteral("V2.1.0");
    record["version-offered"] = QStringLiteral("V2.2.0");
    // "version-read" is set only on success. It comes out in the report as "version-after".
    record["version-read"] = ok ? QStringLiteral("V2.2.0") : QString();
    record["change"] = QStringLiteral("update");
    record["result"] = ok ? QStringLiteral("succeeded") : QStringLiteral("failed");
    record["message"] = message;
    record["start"] = QStringLiteral("2026-12-17T10:00:00.000Z");
    record["duration-ms"] = 1234.0;
    // The arguments are the record, the failure kind, the serials to scrub, the program version
    // and the system name.
    const QJsonObject report = CUpdateReport::fromRecord(record, failure, {"TEST-0002"}, "1.0.0",
                                                         "Debian GNU/Linux 12 (bookworm)");
    // QJsonObject::keys() returns keys in sorted order, so the expected list is sorted before
    // comparing. An extra or missing field fails the test.
    const QStringList keys = {"report",  "kind",   "model",          "vid",
                              "pid",     "version-before", "version-offered", "version-after",
                              "change",  "result", "failure",        "reason",
                              "program", "os"};
    QStringList expected = keys;
    expected.sort();
    QCOMPARE(report.keys(), expected);
    QCOMPARE(report.value("model").toString(), QStringLiteral("UVC Test Camera B"));
    // vid and pid go out as lowercase hex: 11183 becomes "2baf" and 12290 becomes "3002".
    QCOMPARE(report.value("vid").toString(), QStringLiteral("2baf"));
    QCOMPARE(report.value("pid").toString(), QStringLiteral("3002"));
    QCOMPARE(report.value("version-before").toString(), QStringLiteral("V2.1.0"));
    QCOMPARE(report.value("version-offered").toString(), QStringLiteral("V2.2.0"));
    QCOMPARE(report.value("result").toString(), ok ? "succeeded" : "failed");
    QCOMPARE(report.value("failure").toString(), ok ? "none" : failure);
    QCOMPARE(report.value("reason").toString(), reason);
    QCOMPARE(report.value("program").toString(), QStringLiteral("1.0.0"));
    // The serialized report is one line, as the sender and reports.jsonl need. It holds no serial
    // in any case, no home folder name taken from the message and no start time.
    const QByteArray bytes = CUpdateReport::bytes(report);
    QVERIFY(!bytes.contains('\n'));
    QVERIFY2(!bytes.toLower().contains("test-0002"), bytes.constData());
    QVERIFY(!bytes.contains("alice"));
    QVERIFY(!bytes.contains("2026-12-17"));
}

// One POST of the JSON, taken on a 2xx; a redirect is not followed, an endpoint that is not
// there fails quietly, a server that never answers is given up.
void tst_Reports::sender_data()
{
    // Name of the server arrangement; an empty name is the plain reports endpoint.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("ok");
    // HTTP status the sent signal must carry. Zero when no reply came at all.
    QTest::addColumn<int>("status");

    QTest::newRow("endpoint stores it: 204") << "" << true << 204;
    QTest::newRow("a static host: 404") << "no-endpoint" << false << 404;
    QTest::newRow("a static host refusing POST: 405") << "post-405" << false << 405;
    QTest::newRow("a redirect is not followed") << "redirect" << false << 302;
    // The server takes the request but never replies, so the sender's own time limit ends the
    // attempt.
    QTest::newRow("no answer: given up at the limit") << "never" << false << 0;
}

void tst_Reports::sender()
{
    QFETCH(QString, setup);
    QFETCH(bool, ok);
    QFETCH(int, status);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CUpdateServer server(dir.path());
    QVERIFY(server.start(0));
    QString path = "/reports";
    // Without a reports path the server answers the POST with 404.
    if (setup == "no-endpoint") {
        server.setReportsPath(QString());
    } else if (setup == "post-405") {
        server.setReportsPath(QString());
        server.setPostNotAllowed(true);
        QVERIFY(writeText(dir.path() + "/static", "a file\n"));
        path = "/static";
    } else if (setup == "redirect") {
        server.addRedirect("/old-reports", server.url("/reports"));
        path = "/old-reports";
    } else if (setup == "never") {
        server.setNeverAnswer(true);
    }
    CReportSender sender;
    // 300 ms keeps the "never" row short. The same number must appear in the error text checked at
    // the end.
    sender.setTimeLimit(300);
    QSignalSpy sent(&sender, &CReportSender::sent);
    const QByteArray report = R"({"model":"UVC Test Camera B","result":"succeeded"})";
    QVERIFY(sender.send(server.url(path), report));
    // Exactly one sent signal per send. In its arguments, index 1 is the outcome, 2 the status and
    // 3 the message.
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, 30000);
    QCOMPARE(sent.at(0).at(1).toBool(), ok);
    QCOMPARE(sent.at(0).at(2).toInt(), status);
    // Nothing is left queued after the signal, whatever the outcome.
    QCOMPARE(sender.pending(), 0);
    // One request only: no second try, no GET after a 405, nothing at a redirect's target.
    QCOMPARE(server.totalRequests(), 1);
    QCOMPARE(server.requests().at(0).method, QByteArray("POST"));
    QCOMPARE(server.requests().at(0).body, report);
    QCOMPARE(server.requests().at(0).headers.value("content-type"),
             QByteArray("application/json"));
    // The server stores a report as a line only when it answered 2xx.
    QCOMPARE(readAllOf(dir.path() + "/reports.jsonl").count('\n'), ok ? 1 : 0);
    if (setup == "never")
        QVERIFY(sent.at(0).at(3).toString().contains("no answer within 300 ms"));
}

// A report is anonymous: the session cookie of the update server does not go with it, and
// the cookies the other requests share stay as they were.
void tst_Reports::senderSendsNoCookie()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CUpdateServer server(dir.path());
    QVERIFY(server.start(0));
    // A session cookie for the test server goes into the jar that CHttpHelp shares with other
    // requests.
    QNetworkCookie session("UVCSESSION", "abc123");
    session.setDomain("127.0.0.1");
    session.setPath("/");
    CHttpHelp::setCookies({session});
    CReportSender sender;
    QSignalSpy sent(&sender, &CReportSender::sent);
    QVERIFY(sender.send(server.url("/reports"), R"({"model":"B","result":"failed"})"));
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, 30000);
    QVERIFY(sent.at(0).at(1).toBool());
    // The report goes to the same host without the cookie, and with a neutral Accept-Language.
    QVERIFY(!server.lastRequest().headers.contains("cookie"));
    QCOMPARE(server.lastRequest().headers.value("accept-language"), QByteArray("*"));
    // The shared jar still holds its one cookie afterwards. Clearing it keeps later tests free of
    // it.
    QCOMPARE(CHttpHelp::cookies().size(), 1);
    CHttpHelp::clearCookies();
}

// The command line sends a report after each update only when Reports/send is on and the
// catalog names an address; it never asks.
void tst_Reports::sentOnlyWithConsent_data()
{
    QTest::addColumn<QString>("setting");  // Reports/send in settings.ini; empty: not there
    QTest::addColumn<QString>("address");  // <reports> in fw.xml: "server", "ftp" or none
    // Device list to install; empty keeps the default devices, under which the update succeeds.
    QTest::addColumn<QByteArray>("devices");
    // Expected number of stored reports, which is also the expected number of /reports requests.
    QTest::addColumn<int>("lines");

    QTest::newRow("agreed, address: one report") << "true" << "server" << QByteArray() << 1;
    QTest::newRow("agreed, burn fails: one report of the failure")
        << "true" << "server" << kBurnFails << 1;
    QTest::newRow("not agreed: none") << "false" << "server" << QByteArray() << 0;
    QTest::newRow("never asked (default off): none") << "" << "server" << QByteArray() << 0;
    QTest::newRow("agreed, no address in the catalog: none") << "true" << "" << QByteArray() << 0;
    QTest::newRow("agreed, an ftp address: none") << "true" << "ftp" << QByteArray() << 0;
}

void tst_Reports::sentOnlyWithConsent()
{
    QFETCH(QString, setting);
    QFETCH(QString, address);
    QFETCH(QByteArray, devices);
    QFETCH(int, lines);
    CProcessEnv env;
    QVERIFY2(env.error().isEmpty(), qPrintable(env.error()));
    if (!devices.isEmpty())
        env.setDevices(devices);
    // The catalog is edited in place. A <reports> element goes right after the opening <firmware>
    // line, which the check before the replace makes sure is there.
    const QString catalog = env.server()->folder() + "/uvc/fw.xml";
    QByteArray text = readAllOf(catalog);
    QVERIFY(text.contains("<firmware>\n"));
    const QString url = address == "server" ? env.server()->url("/reports")
                        : address == "ftp"  ? QStringLiteral("ftp://127.0.0.1/reports")
                                            : QString();
    if (!url.isEmpty())
        text.replace("<firmware>\n", "<firmware>\n<reports>" + url.toUtf8() + "</reports>\n");
    QVERIFY(writeText(catalog, text));
    // An empty setting writes no settings.ini at all, so the program's default applies.
    if (!setting.isEmpty())
        QVERIFY(writeText(env.dataFolder() + "/ini/settings.ini",
                          "[Reports]\nsend=" + setting.toUtf8() + "\n"));

    // The command line updates camera B and prints JSON. The environment is the one CProcessEnv
    // gives for command runs.
    const Run result = run(env, env.program(), {"--update", "TEST-0002", "--json"},
                           env.commandEnvironment());
    QVERIFY2(result.exitCode == (devices.isEmpty() ? 0 : 1),
             qPrintable(QString("exit %1\n%2\n%3").arg(result.exitCode).arg(result.out, result.err)));
    const QByteArray stored = readAllOf(env.server()->folder() + "/reports.jsonl");
    const QList<QJsonObject> reports = linesOf(stored);
    QCOMPARE(reports.size(), lines);
    // Matching the request count to the stored lines proves that without consent or a usable
    // address no request is made at all, not just that nothing is stored.
    QCOMPARE(env.server()->requestCount("/reports"), lines);
    if (lines == 0)
        return;
    const QJsonObject report = reports.first();
    QCOMPARE(report.value("model").toString(), QStringLiteral("UVC Test Camera B"));
    QCOMPARE(report.value("vid").toString(), QStringLiteral("2baf"));
    QCOMPARE(report.value("pid").toString(), QStringLiteral("3002"));
    QCOMPARE(report.value("version-before").toString(), QStringLiteral("V2.1.0"));
    QCOMPARE(report.value("version-offered").toString(), QStringLiteral("V2.2.0"));
    QCOMPARE(report.value("result").toString(), devices.isEmpty() ? "succeeded" : "failed");
    QCOMPARE(report.value("failure").toString(), devices.isEmpty() ? "none" : "burn");
    // A failed burn has no read-back version, so "version-after" is empty.
    QCOMPARE(report.value("version-after").toString(), devices.isEmpty() ? "V2.2.0" : "");
    // Nothing that names the camera, the user, the computer or its folders.
    QVERIFY2(!stored.toLower().contains("test-0002"), stored.constData());
    // The test root holds every folder of the run, so no part of its path may appear.
    QVERIFY2(!stored.contains(env.root().toUtf8()), stored.constData());
    const QByteArray host = QSysInfo::machineHostName().toUtf8();
    // Host names shorter than three bytes are not checked, since so short a string could match
    // unrelated text in the report.
    if (host.size() >= 3)
        QVERIFY2(!stored.contains(host), stored.constData());
    QVERIFY(!report.contains("serial"));
    // No cookie of the update server's session went with it.
    for (const CUpdateServer::Request& request : env.server()->requests()) {
        if (request.path == "/reports")
            QVERIFY(!request.headers.contains("cookie"));
    }
}

// A publisher publishes with --reports-url, a user who agreed updates a camera with
// --update, the reference server stores the report and uvc-publish --reports counts it.
void tst_Reports::publishedEndToEnd()
{
    CProcessEnv env;
    QVERIFY2(env.error().isEmpty(), qPrintable(env.error()));
    // A fresh key pair. The public half goes into the program's trusted keys so the published
    // catalog is accepted.
    CTestKey key;
    QVERIFY(key.isValid());
    QVERIFY(key.writePublicKey(env.appFolder() + "/configs/trusted-keys/test.pem"));
    const QString input = env.root() + "/release";
    // Release input for uvc-publish: one firmware image and a publish.json that ties it to camera
    // B and V2.2.0.
    QVERIFY(writeText(input + "/cam-b-V2.2.0.img",
                      "UVCSIMFW UVC Test Camera B V2.2.0\nTest firmware image.\n"));
    QVERIFY(writeText(input + "/publish.json",
                      R"({ "firmware": [ { "file": "cam-b-V2.2.0.img", )"
                      R"("device": "UVC Test Camera B", "version": "V2.2.0" } ] })"));
    QVERIFY(key.writePrivateKey(env.root() + "/release.key"));
    const QString www = env.server()->folder();
    // The existing catalog folder is removed, so the program can only see what uvc-publish writes
    // next.
    QVERIFY(QDir(www + "/uvc").removeRecursively());
    QProcess publish;
    // --reports-url puts the server's /reports address into the catalog it writes. Without it the
    // program would send nothing.
    publish.start(QStringLiteral(UVC_PUBLISH_PATH),
                  {"--input", input, "--output", www + "/uvc", "--base-url",
                   env.server()->url("/uvc"), "--key", env.root() + "/release.key",
                   "--reports-url", env.server()->url("/reports")});
    QVERIFY(publish.waitForFinished(60000));
    QVERIFY2(publish.exitCode() == 0, publish.readAllStandardError().constData());
    // Consent is given up front; the command line never asks for it.
    QVERIFY(writeText(env.dataFolder() + "/ini/settings.ini", "[Reports]\nsend=true\n"));

    const Run result = run(env, env.program(), {"--update", "TEST-0002", "--json"},
                           env.commandEnvironment());
    QVERIFY2(result.exitCode == 0,
             qPrintable(QString("exit %1\n%2\n%3").arg(result.exitCode).arg(result.out, result.err)));
    // The burn must have happened before a "succeeded" report is worth checking.
    QCOMPARE(env.burntVersion("TEST-0002"), QStringLiteral("V2.2.0"));
    const QList<QJsonObject> reports = linesOf(readAllOf(www + "/reports.jsonl"));
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports.first().value("result").toString(), QStringLiteral("succeeded"));

    QProcess summary;
    // uvc-publish reads the stored lines back and sums them as JSON rows.
    summary.start(QStringLiteral(UVC_PUBLISH_PATH), {"--reports", www + "/reports.jsonl", "--json"});
    QVERIFY(summary.waitForFinished(60000));
    QCOMPARE(summary.exitCode(), 0);
    const QJsonObject counted = QJsonDocument::fromJson(summary.readAllStandardOutput()).object();
    const QJsonArray rows = counted.value("rows").toArray();
    // The one report gives one row for model and version: one attempt, one success, 100 percent.
    QCOMPARE(rows.size(), 1);
    const QJsonObject row = rows.first().toObject();
    QCOMPARE(row.value("model").toString(), QStringLiteral("UVC Test Camera B"));
    QCOMPARE(row.value("version").toString(), QStringLiteral("V2.2.0"));
    QCOMPARE(row.value("count").toInt(), 1);
    QCOMPARE(row.value("succeeded").toInt(), 1);
    QCOMPARE(row.value("failed").toInt(), 0);
    QCOMPARE(row.value("percent").toInt(), 100);
}

QTEST_GUILESS_MAIN(tst_Reports)
#include "tst_reports.moc"
