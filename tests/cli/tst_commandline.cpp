// The command line in this process, its output and errors caught in buffers: option
// parsing, the usage and help texts, exit codes, the JSON lines and their escaping. What
// needs a process of its own (a terminal, the device lock between programs, the window
// running beside it) stays in tst_cli.
#include "CCommandLine.h"
#include "CController.h"
#include "CServerFixture.h"
#include "CTestEnv.h"
#include "CTestKey.h"
#include "CTlsServer.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSysInfo>
#include <QtTest>

#include <memory>

namespace {

// Result of one in-process run: the exit code and everything written to stdout and stderr, decoded
// as UTF-8. exitCode stays -1 only if run never assigned it.
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

} // namespace

// Test cases for the command line. init builds a fresh installation before each case and cleanup
// tears it down after, so no camera list, catalog or controller state carries from one case to the
// next.
class tst_CommandLine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void usageErrors_data();
    void usageErrors();
    void usageErrorText_data();
    void usageErrorText();
    void help();
    void answerWithoutCameras_data();
    void answerWithoutCameras();
    void list_data();
    void list();
    void jsonEscapesControls();
    void serverProblem_data();
    void serverProblem();
    void noCamera_data();
    void noCamera();

private:
    // The installed catalogs (and with a server, the served ones) point at base; the
    // application catalog logs in at login (empty: no account).
    void installCatalogs(const QString& base, const QString& login, CServerFixture* server);
    // Runs the command line in this process with two in-memory buffers standing in for stdout and
    // stderr, and returns what was written to them.
    Run run(const QStringList& args);
    // Replaces the simulated camera list; devices must be the text of a JSON array.
    void useCameras(const QByteArray& devices);

    // Owned here and recreated by init for every case; reset last in cleanup.
    std::unique_ptr<CTestEnv> m_env;
    // Path of the simulated device file, handed to the program through UVC_SIM_CONFIG.
    QString m_simConfig;
};

// Runs once before all cases, so every expected error text can begin with "uvc-updater: ".
void tst_CommandLine::initTestCase()
{
    // The name the program has when it is installed; errors begin with it.
    QCoreApplication::setApplicationName(QStringLiteral("uvc-updater"));
}

void tst_CommandLine::init()
{
    // Every case on a fresh installation, data folder and controller.
    m_env = std::make_unique<CTestEnv>();
    QVERIFY(m_env->isValid());
    // The SDK library is copied into the fresh application folder; if the copy fails, the case
    // stops here.
    QVERIFY(QFile::copy(QStringLiteral(UVC_STAGE_DIR "/res/runtime/libSDK_x86.so"),
                        m_env->appFolder() + "/res/runtime/libSDK_x86.so"));
    m_simConfig = m_env->root() + "/sim/sim-devices.json";
    // Set before any run, so every run in this case reads its cameras from m_simConfig.
    qputenv("UVC_SIM_CONFIG", QFile::encodeName(m_simConfig));
    // Cases that never call useCameras see no camera at all.
    useCameras("[]");
    // A minimal application catalog with one file entry: version 1.0.0 for the kernel type
    // QSysInfo reports on the machine running the test.
    CTestEnv::writeFile(m_env->appFolder() + "/configs/app.xml",
                        QStringLiteral("<application><file><os>%1</os><version>1.0.0</version>"
                                       "<path>uvc-1.0.0.7z</path></file></application>")
                            .arg(QSysInfo::kernelType())
                            .toUtf8());
}

// Undoes init for the next case: the controller is released, the variable is unset, and the
// environment is dropped last.
void tst_CommandLine::cleanup()
{
    CController::release();
    qunsetenv("UVC_SIM_CONFIG");
    m_env.reset();
}

// The CCommandLine lives only inside the inner block, so it is destroyed before the buffers are
// read. Anything it writes while being destroyed is therefore still captured.
Run tst_CommandLine::run(const QStringList& args)
{
    QBuffer out;
    QBuffer err;
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    Run result;
    {
        CCommandLine commandLine;
        commandLine.setOutput(&out, &err);
        // The program name is put in front as argv[0], so args holds only what follows it, as on a
        // real command line.
        result.exitCode = commandLine.run(QStringList(QStringLiteral("uvc-updater")) + args);
    }
    result.out = QString::fromUtf8(out.data());
    result.err = QString::fromUtf8(err.data());
    return result;
}

void tst_CommandLine::useCameras(const QByteArray& devices)
{
    // Wraps the array in an object; for example "[]" gives { "devices": [] }.
    CTestEnv::writeFile(m_simConfig, "{ \"devices\": " + devices + " }");
}

// Every row includes --json, so each usage error must come back as a single JSON result line on
// stdout.
void tst_CommandLine::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");

    QTest::newRow("two commands") << QStringList{"--list", "--check", "--json"}
                                  << "Give one of --list, --check, --update or --history.";
    QTest::newRow("json alone") << QStringList{"--json"}
                                << "Give one of --list, --check, --update or --history.";
    QTest::newRow("update with an empty serial")
        << QStringList{"--update=", "--json"} << "--update needs a serial number or all.";
    QTest::newRow("unexpected argument")
        << QStringList{"--list", "extra", "--json"} << "Unexpected argument: extra.";
    QTest::newRow("with the tray flag")
        << QStringList{"--list", "--systemTray", "--json"}
        << "--systemTray starts the window; it does not go with a command.";
}

// A usage error must exit with 2. On failure the message shows the exit code and both streams, to
// help with diagnosis.
void tst_CommandLine::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);

    const Run result = run(args);
    QVERIFY2(
        result.exitCode == 2,
        qPrintable(QString("exit %1\n%2\n%3").arg(result.exitCode).arg(result.out, result.err)));
    // Exactly one line, the result with the exit code and the error; nothing on stderr.
    const QJsonObject expected{
        {"event", "result"}, {"command", "usage"}, {"exit-code", 2}, {"error", error}};
    // QJsonObject keeps its keys sorted, so the compact text is command, error, event, exit-code
    // in that order. The program's line must use that same order and end with one newline.
    QCOMPARE(result.out,
             QString::fromUtf8(QJsonDocument(expected).toJson(QJsonDocument::Compact)) + '\n');
    QVERIFY2(result.err.isEmpty(), qPrintable(result.err));
}

// These rows leave out --json, so the error is expected as text on stderr.
void tst_CommandLine::usageErrorText_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");

    QTest::newRow("no command") << QStringList()
                                << "Give one of --list, --check, --update or --history.";
    QTest::newRow("unknown option")
        << QStringList{"--list", "--bogus"} << "Unknown option 'bogus'.";
    QTest::newRow("stray word") << QStringList{"list"} << "Unexpected argument: list.";
}

// The usage line is not written out in the test. It is taken from the first line of --help, so the
// error text stays in step with the help text.
void tst_CommandLine::usageErrorText()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);

    const Run help = run({"--help"});
    QCOMPARE(help.exitCode, 0);
    // section with 0, 0 keeps everything before the first newline.
    const QString usage = help.out.section('\n', 0, 0);
    QVERIFY2(usage.startsWith("Usage: "), qPrintable(help.out));

    // The error with what to do, then the usage line; nothing on stdout.
    const Run result = run(args);
    QCOMPARE(result.exitCode, 2);
    // For example, with no arguments stderr must be exactly "uvc-updater: Give one of --list,
    // --check, --update or --history. Try --help.\n" followed by the usage line and a newline.
    QCOMPARE(result.err, "uvc-updater: " + error + " Try --help.\n" + usage + '\n');
    QVERIFY2(result.out.isEmpty(), qPrintable(result.out));
}

void tst_CommandLine::help()
{
    const Run result = run({"--help"});
    QCOMPARE(result.exitCode, 0);
    // Only fragments are checked: the update syntax, the exit codes 3, 4 and 5, --force, and the
    // sentence about refused server catalogs. The rest of the help text may change freely.
    for (const char* text :
         {"--update <serial|all>", "Exit codes:",
          "3  busy: the window or another command holds the cameras", "4  nothing to do",
          "--force", "5  held back: the computer runs on a low battery",
          "A refused server catalog (signature, product, channel or time) is said on "
          "stderr (--json: a message event); the codes then follow the last good "
          "catalog, or are 1 when there is none."})
        QVERIFY2(result.out.contains(QString::fromUtf8(text)), text);
    // No carriage return and no escape character (0x1b): help must be plain text with no terminal
    // control.
    QVERIFY2(!result.out.contains('\r') && !result.out.contains('\x1b'), qPrintable(result.out));
    QVERIFY2(result.err.isEmpty(), qPrintable(result.err));
}

void tst_CommandLine::answerWithoutCameras_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("out");

    // --version and -v must print the same line.
    QTest::newRow("version") << QStringList{"--version"} << "uvc-updater 1.0.0\n";
    QTest::newRow("version, short option") << QStringList{"-v"} << "uvc-updater 1.0.0\n";
    // The JSON keys are in sorted order, as QJsonDocument writes them.
    QTest::newRow("version as json")
        << QStringList{"--version", "--json"}
        << R"({"command":"version","event":"result","exit-code":0,"version":"1.0.0"})"
           "\n";
    QTest::newRow("empty history") << QStringList{"--history"} << "No updates recorded yet.\n";
    QTest::newRow("empty history as json")
        << QStringList{"--history", "--json"}
        << R"({"command":"history","event":"result","exit-code":0,"records":[]})"
           "\n";
}

// These commands need no camera; they run with the empty list that init sets up.
void tst_CommandLine::answerWithoutCameras()
{
    QFETCH(QStringList, args);
    QFETCH(QString, out);
    const Run result = run(args);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, out);
    QVERIFY2(result.err.isEmpty(), qPrintable(result.err));
}

// Each row gives a camera list, the expected --list lines and the expected --list --json line.
void tst_CommandLine::list_data()
{
    QTest::addColumn<QByteArray>("devices");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("json");

    QTest::newRow("no cameras")
        << QByteArray("[]")
        << QStringList{"No camera found. Connect a camera; if one is connected, see Device "
                       "access in the README"}
                                << R"({"command":"list","devices":[],"event":"result",)"
                                   R"("exit-code":0})";
    // VID and PID are printed as four lowercase hex digits, padded with zeros: 11183 is 2baf, 4097
    // is 1001 and 1 is 0001. "Cam Two Wide" has 12 characters, so the name column is 12 + 2 wide
    // and the 11-character header gets three spaces after it.
    QTest::newRow("two cameras")
        << QByteArray(R"([{ "serial": "SIM-1", "name": "Cam One", "version": "V1.0.0",
                            "vid": 11183, "pid": 4097 },
                          { "serial": "SIM-22", "name": "Cam Two Wide", "version": "V2.10.3",
                            "vid": 1, "pid": 2 }])")
        << QStringList{"Serial number  Device name   Current version  VID:PID",
                       "SIM-1          Cam One       V1.0.0           2baf:1001",
                       "SIM-22         Cam Two Wide  V2.10.3          0001:0002"}
        << R"({"command":"list","devices":[)"
           R"({"name":"Cam One","pid":4097,"serial":"SIM-1","version":"V1.0.0","vid":11183},)"
           R"({"name":"Cam Two Wide","pid":2,"serial":"SIM-22","version":"V2.10.3","vid":1}],)"
           R"("event":"result","exit-code":0})";
    // Columns are counted on the terminal: a Chinese character takes two.
    QTest::newRow("Chinese name aligned by display width")
        << QByteArray(R"([{ "serial": "SIM-1", "name": "\u9ad8\u6e05\u6444\u50cf\u5934\u6a21\u7ec4",
                            "version": "V1.0.0", "vid": 1, "pid": 2 },
                          { "serial": "SIM-2", "name": "Cam A", "version": "V1.0",
                            "vid": 1, "pid": 2 }])")
        << QStringList{"Serial number  Device name     Current version  VID:PID",
                       QString::fromUtf16(u"SIM-1          \u9ad8\u6e05\u6444\u50cf\u5934"
                                          u"\u6a21\u7ec4  V1.0.0           0001:0002"),
                       "SIM-2          Cam A           V1.0             0001:0002"}
        << QString::fromUtf16(u"{\"command\":\"list\",\"devices\":[{\"name\":\"\u9ad8\u6e05\u6444"
                              u"\u50cf\u5934\u6a21\u7ec4\",\"pid\":2,\"serial\":\"SIM-1\",") +
               R"("version":"V1.0.0","vid":1},)"
               R"({"name":"Cam A","pid":2,"serial":"SIM-2","version":"V1.0","vid":1}],)"
               R"("event":"result","exit-code":0})";
    // A cell takes at most 32 columns; the whole name stays in the JSON.
    QTest::newRow("long name cut with an ellipsis")
        << QByteArray(
               R"([{ "serial": "SIM-1", "name": "A very long camera name that goes on and on",
                            "version": "V1.0.0", "vid": 1, "pid": 2 }])")
        << QStringList{"Serial number  Device name                       Current version  VID:PID",
                       QString::fromUtf16(u"SIM-1          A very long camera name that go\u2026  "
                                          u"V1.0.0           0001:0002")}
        << R"({"command":"list","devices":[)"
           R"({"name":"A very long camera name that goes on and on","pid":2,"serial":"SIM-1",)"
           R"("version":"V1.0.0","vid":1}],)"
           R"("event":"result","exit-code":0})";
}

// Each camera list is checked twice: as a table and as JSON.
void tst_CommandLine::list()
{
    QFETCH(QByteArray, devices);
    QFETCH(QStringList, lines);
    QFETCH(QString, json);
    useCameras(devices);

    const Run text = run({"--list"});
    QVERIFY2(text.exitCode == 0, qPrintable(text.out + text.err));
    // Columns as wide as their widest cell and two spaces.
    QCOMPARE(text.out, lines.join('\n') + '\n');
    QVERIFY2(text.err.isEmpty(), qPrintable(text.err));
    // The controller is released between the two runs, as cleanup does after a case, so the JSON
    // run starts without anything left over from the text run.
    CController::release();

    const Run result = run({"--list", "--json"});
    QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
    QCOMPARE(result.out, json + '\n');
    QVERIFY2(result.err.isEmpty(), qPrintable(result.err));
}

// The JSON line must not carry these characters as raw bytes, but it must still decode back to the
// exact name. The text table must show them as question marks.
void tst_CommandLine::jsonEscapesControls()
{
    // A next line (C1), a control sequence introducer (C1) and a right-to-left override.
    const QString name = QString::fromUtf16(u"Cam\u0085A\u009b2JB\u202EC");
    useCameras(QByteArray(R"([{ "serial": "TEST-0009", "name": "Cam\u0085A\u009b2JB\u202eC",
                                "version": "V1.0", "vid": 1, "pid": 2 }])"));
    const Run json = run({"--list", "--json"});
    QCOMPARE(json.exitCode, 0);
    const QByteArray bytes = json.out.toUtf8();
    // These are the UTF-8 encodings of U+0085, U+009B and U+202E; none of them may appear as raw
    // bytes in the output.
    for (const char* raw : {"\xc2\x85", "\xc2\x9b", "\xe2\x80\xae"})
        QVERIFY2(!bytes.contains(raw), bytes.constData());
    QVERIFY2(bytes.contains(R"(Cam\u0085A\u009b2JB\u202eC)"), bytes.constData());
    // Exactly one line, ending in its newline: the next-line character must not start a second
    // line.
    QVERIFY2(json.out.endsWith('\n') && json.out.count('\n') == 1, qPrintable(json.out));
    const QJsonObject line = QJsonDocument::fromJson(json.out.toUtf8()).object();
    // Parsing the escaped line gives back the original name, so escaping loses nothing.
    QCOMPARE(line.value("devices").toArray().first().toObject().value("name").toString(), name);
    CController::release();

    const Run text = run({"--list"});
    QCOMPARE(text.exitCode, 0);
    // Each of the three characters becomes one '?'. This also keeps the CSI and "2J" from forming
    // a clear-screen sequence on the terminal.
    QVERIFY2(text.out.contains("Cam?A?2JB?C"), qPrintable(text.out));
    // An escape sequence and a bell in a name are shown as question marks.
    CController::release();
    useCameras(QByteArray(R"([{ "serial": "TEST-0009", "name": "Cam\u001b[2J\u0007",
                                "version": "V1.0", "vid": 1, "pid": 2 }])"));
    const Run escape = run({"--list"});
    QCOMPARE(escape.exitCode, 0);
    // Only ESC and BEL are replaced; "[2J" stays as literal text, which a terminal cannot act on
    // without the ESC in front of it.
    QVERIFY2(escape.out.contains("Cam?[2J?"), qPrintable(escape.out));
    QVERIFY2(!escape.out.contains('\r') && !escape.out.contains('\x1b'), qPrintable(escape.out));
    QVERIFY2(escape.err.isEmpty(), qPrintable(escape.err));
}

// Builds a firmware catalog with a single offer, V1.1.0 for the device named Cam One, and an
// application catalog offering 1.0.0 for this kernel type. Each catalog's url element points back
// at itself under base/uvc/.
void tst_CommandLine::installCatalogs(const QString& base, const QString& login,
                                      CServerFixture* server)
{
    const QByteArray fw = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<firmware>\n<url>" +
                          (base + "/uvc/fw.xml").toUtf8() +
                          "</url>\n<file><device>Cam One</device><version>V1.1.0</version>"
                          "<path>cam-one.img</path><url>" +
                          (base + "/uvc/cam-one.img").toUtf8() + "</url></file>\n</firmware>\n";
    QByteArray app = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<application>\n<url>" +
                     (base + "/uvc/app.xml").toUtf8() + "</url>\n";
    // The account element is added only when login is given. Its attributes are the fixture's user
    // and password, and its text is the login URL.
    if (!login.isEmpty())
        app += QStringLiteral("<account usr=\"%1\" pw=\"%2\">%3</account>\n")
                   .arg(CServerFixture::user(), CServerFixture::password(), login)
                   .toUtf8();
    app += "<file><os>" + QSysInfo::kernelType().toUtf8() +
           "</os><version>1.0.0</version><path>uvc-1.0.0.7z</path></file>\n</application>\n";
    CTestEnv::writeFile(m_env->appFolder() + "/configs/app.xml", app);
    CTestEnv::writeFile(m_env->appFolder() + "/configs/fw.xml", fw);
    // With no server the catalogs exist only on disk. The unresolvable and TLS rows use this,
    // since their base is not the fixture.
    if (server) {
        server->serve("uvc/app.xml", app);
        server->serve("uvc/fw.xml", fw);
    }
}

void tst_CommandLine::serverProblem_data()
{
    QTest::addColumn<QString>("condition");
    // The integer value of the CheckFailure the signal carries; 1 to 6 over the rows.
    QTest::addColumn<int>("kind");       // CheckFailure
    QTest::addColumn<QString>("problem"); // its name in the JSON result
    // The sentence, or its beginning and end around what the network layer says.
    QTest::addColumn<QString>("begins");
    QTest::addColumn<QString>("ends");

    QTest::newRow("server stopped: connection refused")
        << "stopped" << 1 << "unreachable"
        << "Cannot reach the update server (connection refused): check the network" << "";
    QTest::newRow("host name not resolved")
        << "unresolvable" << 2 << "name-not-resolved"
        << "Cannot find the update server: the name uvc-updates.invalid is not known; check the "
           "network and the server address"
        << "";
    // Only the text around the SSL handshake message is fixed; the message itself is not.
    QTest::newRow("TLS refused: a certificate no one vouches for")
        << "tls" << 3 << "tls-refused"
        << "The secure connection to the update server was refused (SSL handshake failed: "
        << "): check this computer's date and time; a proxy or firewall may be in between";
    QTest::newRow("login refused")
        << "login" << 4 << "login-refused"
        << "The update server refused the login (HTTP 403): the account is not accepted; ask "
           "your supplier for a current program"
        << "";
    QTest::newRow("tampered catalog: its signature does not verify")
        << "tampered" << 5 << "catalog-refused" << "The update server's catalog was refused ("
        << "): the offers shown are the last known; try again later";
    QTest::newRow("server error: HTTP 500")
        << "http500" << 6 << "server-error"
        << "The update server answered with an error (HTTP 500): try again later" << "";
}

// A check that cannot get the catalogs says what happened and what to do, as one sentence,
// in the core's signal, on stderr and in the JSON result; not the worker's status lines.
void tst_CommandLine::serverProblem()
{
    QFETCH(QString, condition);
    QFETCH(int, kind);
    QFETCH(QString, problem);
    QFETCH(QString, begins);
    QFETCH(QString, ends);

    // A single camera, named as in the firmware catalog's entry.
    useCameras(R"([{ "serial": "SIM-1", "name": "Cam One", "version": "V1.0.0",
                     "vid": 11183, "pid": 4097 }])");
    // The fixture runs for every row, even the rows whose catalogs point somewhere else.
    CServerFixture server;
    QVERIFY(server.start());
    std::unique_ptr<CTlsServer> tls;
    CTestKey key;
    if (condition == "unresolvable") {
        // .invalid is a reserved top-level domain, so this host name never resolves.
        installCatalogs("http://uvc-updates.invalid", "http://uvc-updates.invalid/login", nullptr);
    } else if (condition == "tls") {
        QSslCertificate certificate;
        QSslKey tlsKey;
        QVERIFY(CTlsServer::makeCertificate(m_env->root(), "127.0.0.1", "IP:127.0.0.1", 30,
                                            &certificate, &tlsKey));
        tls = std::make_unique<CTlsServer>(certificate, tlsKey);
        QVERIFY(tls->start());
        // This server is given no catalogs; the connection is expected to fail before any is
        // requested.
        installCatalogs(tls->url(QString()), tls->url("/login"), nullptr);
    } else {
        installCatalogs(server->baseUrl(), server->url(server->loginPath()), &server);
    }
    // Each failure is set up after the catalogs are installed. Stopping the fixture gives a
    // refused connection, and the 500 answer is a redirect from app.xml to itself with status 500.
    if (condition == "stopped")
        server.stop();
    else if (condition == "login")
        server->setRefuseLogin(true);
    else if (condition == "http500")
        server->addRedirect("/uvc/app.xml", "/uvc/app.xml", 500);
    else if (condition == "tampered") {
        // The public key goes into trusted-keys and the served app.xml is signed with the matching
        // key. The text is then changed and served again, so its signature no longer matches.
        QVERIFY(key.isValid());
        QVERIFY(key.writePublicKey(m_env->appFolder() + "/configs/trusted-keys/test.pem"));
        QVERIFY(key.signFile(server.filePath("uvc/app.xml")));
        // Changed after it was signed: an offer of a version the publisher never made.
        QByteArray text = CTestEnv::readFile(server.filePath("uvc/app.xml"));
        text.replace("<version>1.0.0</version>", "<version>9.0.0</version>");
        server.serve("uvc/app.xml", text);
    }

    CController* core = CController::instance();
    // Both spies are attached to the controller before the run starts, so every emission during
    // the run is recorded.
    QSignalSpy problems(core, &CController::serverProblem);
    QSignalSpy cleared(core, &CController::serverProblemCleared);
    const Run json = run({"--check", "--json"});
    QVERIFY2(json.exitCode == 1, qPrintable(json.out + json.err));
    // Exactly one problem and no clearing: the failure is reported once and never withdrawn during
    // the same check.
    QCOMPARE(problems.count(), 1);
    QCOMPARE(int(problems.first().at(0).value<CheckFailure>()), kind);
    const QString sentence = problems.first().at(1).toString();
    QVERIFY2(sentence.startsWith(begins) && sentence.endsWith(ends), qPrintable(sentence));
    if (ends.isEmpty())
        QCOMPARE(sentence, begins);
    QCOMPARE(cleared.count(), 0);
    const QJsonObject result =
        QJsonDocument::fromJson(json.out.split('\n', Qt::SkipEmptyParts).last().toUtf8()).object();
    QCOMPARE(result.value("problem").toString(), problem);
    QCOMPARE(result.value("error").toString(), sentence);
    // Released so the text run that follows starts again from the beginning.
    CController::release();

    const Run text = run({"--check"});
    QVERIFY2(text.exitCode == 1, qPrintable(text.out + text.err));
    // The same sentence, after the program name, on a line of its own in stderr.
    QVERIFY2(text.err.contains("uvc-updater: " + sentence + '\n'), qPrintable(text.err));
    // The sentence instead of the worker's status lines.
    QVERIFY2(!text.err.contains("Fail to login server") && !text.err.contains("errCode"),
             qPrintable(text.err));
}

// exitCode 4 means nothing to do, per the help text. onStderr tells whether the no-camera sentence
// goes to stderr or opens stdout. asksServer tells whether any request must reach the fixture.
void tst_CommandLine::noCamera_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("onStderr");
    QTest::addColumn<bool>("asksServer");

    QTest::newRow("list") << QStringList{"--list"} << 0 << false << false;
    QTest::newRow("check: the application is still checked")
        << QStringList{"--check"} << 4 << false << true;
    QTest::newRow("update all: the server is not asked")
        << QStringList{"--update", "all"} << 4 << true << false;
    // Naming a serial that is not connected is a usage error (2), not nothing to do.
    QTest::newRow("update a serial: the server is not asked")
        << QStringList{"--update", "SIM-1"} << 2 << true << false;
}

void tst_CommandLine::noCamera()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(bool, onStderr);
    QFETCH(bool, asksServer);

    CServerFixture server;
    QVERIFY(server.start());
    // Real catalogs are served, so that a request reaching the server shows up in totalRequests.
    installCatalogs(server->baseUrl(), server->url(server->loginPath()), &server);
    useCameras("[]");
    const Run result = run(args);
    QVERIFY2(result.exitCode == exitCode, qPrintable(result.out + result.err));
    const QString sentence = QStringLiteral("No camera found. Connect a camera; if one is "
                                            "connected, see Device access in the README");
    if (onStderr)
        QVERIFY2(result.err.contains("uvc-updater: " + sentence + '\n'), qPrintable(result.err));
    else
        QVERIFY2(result.out.startsWith(sentence + '\n'), qPrintable(result.out));
    // A check still asks the server when there is no camera; list and update must not ask it at
    // all.
    QCOMPARE(server->totalRequests() > 0, asksServer);
}

// QTEST_GUILESS_MAIN runs the cases under a QCoreApplication. The moc include is needed because
// the Q_OBJECT class is declared in this file.
QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
