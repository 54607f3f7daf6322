// The command line of the built program as a process, against the reference server and the
// simulated cameras of CProcessEnv: exit codes, the JSON lines, the text on a terminal and
// off it, and the per-user device lock shared with the window. Commands run with neither a
// display nor a platform plugin named.
#include "CAppProcess.h"
#include "CPublisher.h"
#include "CProcessEnv.h"
#include "CTestKey.h"
#include "CUpdateHistory.h"
#include "CUpdateServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTcpServer>
#include <QtTest>

#include <fcntl.h>
#include <memory>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Two minutes, the limit for every run and every wait on a process's output in these tests. A run
// that has not ended by then gives a Run whose exitCode stays -1, so the comparison of exit codes
// fails instead of the test hanging.
const int kRunMs = 120000;
// The window's message-log line for a finished check. Tests wait for it before counting on the
// window to hold the cameras. quietStderr also expects it on stderr with --verbose or with logging
// rules given.
const QString kCheckSucceeded = QStringLiteral("Task finish(type: '1', ret: '1')");

// A single camera, A at V1.2.0. The rows that use it expect check and update all to exit 4, so the
// catalogs offer it nothing newer. Its pid 12289 sits one below camera B's 12290 under the same
// vid 11183.
const QByteArray kOnlyUpToDate = R"([
    { "serial": "TEST-0001", "name": "UVC Test Camera A", "version": "V1.2.0",
      "vid": 11183, "pid": 12289 }
])";
// Camera B alone, with the simulator's failBurnAt key. The rows that use it expect the burn to
// fail with exit 1, result "failed", failure "burn" and the sentence with "SDK status 7".
const QByteArray kBurnFails = R"([
    { "serial": "TEST-0002", "name": "UVC Test Camera B", "version": "V2.1.0",
      "vid": 11183, "pid": 12290, "failBurnAt": 40 }
])";
// Camera B alone, with the simulator's burnMs key. The burn then lasts long enough that a second
// process can start and act while the first still reports "updating": busy,
// staleLockOfKilledCommand, windowWaitsForCommand and progressLine rely on that.
const QByteArray kSlowBurn = R"([
    { "serial": "TEST-0002", "name": "UVC Test Camera B", "version": "V2.1.0",
      "vid": 11183, "pid": 12290, "burnMs": 6000 }
])";

// What one run of a process left: its exit code, stdout and stderr as text. Tests compare these
// and print all three when an exit code differs.
struct Run
{
    // Stays -1 when the process did not start, did not end within kRunMs, or crashed. No row
    // expects -1, so any of these fails the comparison.
    int exitCode = -1;
    QString out;
    QString err;
};

// Parses the program's --json output, one JSON object per line. On the first line that is not an
// object it sets *error and returns an empty list, so callers check error before trusting the
// list. An empty output gives an empty list with error untouched, which is why callers also check
// that the list is not empty. error must point to a string.
QList<QJsonObject> jsonLines(const QString& out, QString* error)
{
    QList<QJsonObject> lines;
    // Output ends with a newline, and without SkipEmptyParts the empty piece after it would fail
    // to parse and be reported as a bad line.
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &parseError);
        // Rejects a parse error and also valid JSON that is not an object, such as an array or a
        // bare number.
        if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
            *error = QStringLiteral("not a JSON object: ") + line;
            // Everything parsed so far is dropped, so a caller never works on half of the output
            // as if it were all of it.
            return {};
        }
        lines.append(doc.object());
    }
    return lines;
}

// Replaces the whole file. It returns true only when every byte was written, so a short write
// counts as failure. QFile does not create missing folders, which is why guardsBeforeBurn makes
// the path first.
bool writeText(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// An unreadable or missing file gives an empty array, the same as an empty file.
// resumeAnsweredAtWrongOffset checks the size before it relies on the content.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Keeps array order and gives an empty string for an entry without "serial". Positions never
// shift, so a comparison with an expected list checks both order and count.
QStringList serialsOf(const QJsonArray& devices)
{
    QStringList serials;
    for (const QJsonValue& device : devices)
        serials << device.toObject().value("serial").toString();
    return serials;
}

} // namespace

// Runs the program as a separate process for each case. init() gives each test function, and each
// of its data rows, its own CProcessEnv, and cleanup() ends it. The helpers below reach the
// server, folders and simulated cameras through m_env.
class tst_Cli : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls init before every test function and before every data row. A failure here skips
    // that row's body.
    void init();
    void cleanup();

    void invocations_data();
    void invocations();
    void text_data();
    void text();
    void busy_data();
    void busy();
    void staleLockOfKilledCommand();
    void windowWaitsForCommand();
    void historyShowsRecords();
    void settingsReadNeverWritten();
    void updateGoesIntoHistory();
    void earlierUpdateAtStart_data();
    void earlierUpdateAtStart();
    void refusedCatalogKeepsLastGood_data();
    void refusedCatalogKeepsLastGood();
    void unknownOptions_data();
    void unknownOptions();
    void lockLeftBehind_data();
    void lockLeftBehind();
    void failureSaysNoTaskTrace_data();
    void failureSaysNoTaskTrace();
    void historyLockedByAnotherConnection();
    void dataFolderPrivate();
    void historyLocalTime_data();
    void historyLocalTime();
    void quietStderr_data();
    void quietStderr();
    void progressLine();
    void restartWait_data();
    void restartWait();
    void missingSdk_data();
    void missingSdk();
    void packageManagedCheck_data();
    void packageManagedCheck();
    void guardsBeforeBurn_data();
    void guardsBeforeBurn();
    void chosenVersion_data();
    void chosenVersion();
    void releaseNotes_data();
    void releaseNotes();
    void updateFolder_data();
    void updateFolder();
    void windowFromFolder();
    void keyRotation_data();
    void keyRotation();
    void heldBackRollout_data();
    void heldBackRollout();
    void channels_data();
    void channels();
    void channelSwitchBack();

    void burnKeepsOldVersion_data();
    void burnKeepsOldVersion();
    void resumeAnsweredAtWrongOffset();

private:
    // What uvc-publish writes for these firmware entries (JSON objects without "file", each
    // given an image of its device and version) into the server's folder www/<site>, served
    // as <base>/<site>, for that channel and generated at that time; empty, or why not.
    QString publishSite(const CTestKey& key, const QString& site, const QList<QByteArray>& entries,
                        const QString& channel, const QDateTime& time);
    // The installed catalogs also name the beta channel's address, <base>/beta/.
    bool addBetaAddresses();
    // Writes the window's settings file with the given release channel. An empty channel leaves
    // the file empty, so no channel is set and the program uses stable.
    bool setChannel(const QString& channel);
    // Serves a firmware catalog that lists V2.2.0, V2.1.0 (installed) and V2.0.0 for camera
    // B, oldest first, each with its image.
    void serveThreeVersionsOfB();
    // Signs the served catalogs with a key the installation trusts, generated at time and
    // for that product; older offers the cameras' own versions (nothing newer).
    void serveSigned(const CTestKey& key, const QString& time, const QString& product, bool older);
    // What uvc-publish writes for these firmware entries (device=version), signed with key
    // and generated at that time, into folder; empty on success, else why not.
    QString publishFolder(const CTestKey& key, const QStringList& offers, const QDateTime& time,
                          const QString& folder);
    // Trusts key, and points the installed catalogs at trap, which takes connections and
    // never answers.
    void offline(const CTestKey& key, QTcpServer* trap);
    // The program's environment for commands: no display and no platform plugin.
    // The program (or another, such as script) to its end.
    Run run(const QStringList& args, const QProcessEnvironment& env,
            const QString& program = QString());
    // Runs the built program under script(1) with the command environment. Its stdout is then a
    // pseudo-terminal, and the in-place progress line and the CR LF line ends of a terminal can be
    // checked.
    Run runOnTerminal(const QStringList& args);

    // Owned by the test. It is replaced in init and released in cleanup, so no state carries over
    // between rows.
    std::unique_ptr<CProcessEnv> m_env;
};

// A CProcessEnv that could not set itself up reports why in error(). QVERIFY2 then stops the row
// before it runs against a half-made environment.
void tst_Cli::init()
{
    m_env = std::make_unique<CProcessEnv>();
    QVERIFY2(m_env->error().isEmpty(), qPrintable(m_env->error()));
}

// Runs after every row, also a failed one, so the environment of a failed row is ended as well.
void tst_Cli::cleanup()
{
    m_env.reset();
}


// Starts the program, or another given program such as script, and waits up to kRunMs for it to
// end. If the start fails or the wait times out, the Run comes back with exit code -1 and empty
// out and err, so a comparison of the exit code reports the timeout.
Run tst_Cli::run(const QStringList& args, const QProcessEnvironment& env, const QString& program)
{
    CAppProcess app(program.isEmpty() ? m_env->program() : program, args, env);
    Run result;
    // waitForExit runs only after start succeeded. Both failures return early with the defaults of
    // Run.
    if (!app.start() || !app.waitForExit(kRunMs))
        return result;
    // QProcess gives a meaningful exit code only for a normal exit, so a crash is reported as -1.
    // It is never mistaken for an exit code the program chose.
    result.exitCode =
        app.process().exitStatus() == QProcess::NormalExit ? app.process().exitCode() : -1;
    result.out = app.output();
    result.err = app.errors();
    return result;
}

Run tst_Cli::runOnTerminal(const QStringList& args)
{
    // script(1) gives the program a pseudo-terminal as its output.
    QStringList quoted;
    // script -c hands one command string to a shell. Single quotes around each word keep paths and
    // values with spaces, '=' or '%' as one argument each.
    for (const QString& arg : QStringList(m_env->program()) + args)
        quoted << '\'' + arg + '\'';
    // -q leaves out script's own start and end messages, -e returns the child's exit code as
    // script's, -f flushes output as it comes, and /dev/null as the typescript keeps no copy. The
    // Run therefore carries the program's own exit code and output.
    return run({"-qefc", quoted.join(' '), "/dev/null"}, m_env->commandEnvironment(),
               QStringLiteral("script"));
}

// Each row is one command line. It gives the camera list, the expected exit code and command name
// of the final result line, the serials that line lists, and what the simulator has burnt
// afterwards.
void tst_Cli::invocations_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("devices"); // empty: the three cameras of CProcessEnv
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("resultSerials");
    QTest::addColumn<QStringList>("burnt"); // serial=version after the run

    // The serials of the three default cameras, in the order the result lists them; rows for list
    // and check expect all of them, not only cameras with news.
    const QStringList all = {"TEST-0001", "TEST-0002", "TEST-0003"};
    QTest::newRow("list three cameras")
        << QStringList{"--list", "--json"} << QByteArray() << 0 << "list" << all << QStringList();
    QTest::newRow("list with no cameras") << QStringList{"--list", "--json"} << QByteArray("[]")
                                          << 0 << "list" << QStringList() << QStringList();
    QTest::newRow("check with news")
        << QStringList{"--check", "--json"} << QByteArray() << 0 << "check" << all << QStringList();
    // Exit 4 here means there is nothing to update. The result still lists the one camera, because
    // a check reports every camera it sees.
    QTest::newRow("check without news") << QStringList{"--check", "--json"} << kOnlyUpToDate << 4
                                        << "check" << QStringList{"TEST-0001"} << QStringList();
    QTest::newRow("check with no cameras") << QStringList{"--check", "--json"} << QByteArray("[]")
                                           << 4 << "check" << QStringList() << QStringList();
    // "TEST-0003=" expects an empty burnt version, so the camera not named stays untouched while
    // TEST-0002 gets V2.2.0.
    QTest::newRow("update one") << QStringList{"--update", "TEST-0002", "--json"} << QByteArray()
                                << 0 << "update" << QStringList{"TEST-0002"}
                                << QStringList{"TEST-0002=V2.2.0", "TEST-0003="};
    // The serial comes in lower case and in the --option=value form. The program must match it to
    // TEST-0003 and leave TEST-0002 unburnt.
    QTest::newRow("update one, serial in other case")
        << QStringList{"--update=test-0003", "--json"} << QByteArray() << 0 << "update"
        << QStringList{"TEST-0003"} << QStringList{"TEST-0002=", "TEST-0003=V3.1.0"};
    // --json comes before the command, which shows that option order does not matter. Both cameras
    // with an offer are burnt; TEST-0001 is up to date and not listed.
    QTest::newRow("update all") << QStringList{"--json", "--update", "all"} << QByteArray() << 0
                                << "update" << QStringList{"TEST-0002", "TEST-0003"}
                                << QStringList{"TEST-0002=V2.2.0", "TEST-0003=V3.1.0"};
    QTest::newRow("update all with nothing newer")
        << QStringList{"--update", "all", "--json"} << kOnlyUpToDate << 4 << "update"
        << QStringList() << QStringList{"TEST-0001="};
    QTest::newRow("update all with no cameras")
        << QStringList{"--update", "all", "--json"} << QByteArray("[]") << 4 << "update"
        << QStringList() << QStringList();
    // Naming a camera that has no newer firmware is "nothing to do", exit 4, not an error. None of
    // the three cameras is burnt.
    QTest::newRow("update an up-to-date camera")
        << QStringList{"--update", "TEST-0001", "--json"} << QByteArray() << 4 << "update"
        << QStringList() << QStringList{"TEST-0001=", "TEST-0002=", "TEST-0003="};
    // An unknown serial is a usage-class exit 2. The command name stays "update" and no camera is
    // burnt.
    QTest::newRow("update a serial no camera has")
        << QStringList{"--update", "TEST-9999", "--json"} << QByteArray() << 2 << "update"
        << QStringList() << QStringList{"TEST-0002=", "TEST-0003="};
    // The only update row with a non-zero code that still lists a device. The per-device checks in
    // invocations() are written for exactly this failure.
    QTest::newRow("update whose burn fails")
        << QStringList{"--update", "all", "--json"} << kBurnFails << 1 << "update"
        << QStringList{"TEST-0002"} << QStringList{"TEST-0002="};
    QTest::newRow("history") << QStringList{"--history", "--json"} << QByteArray() << 0 << "history"
                             << QStringList() << QStringList();
    // --list ignores the update folder: it is never opened, so a path that does not exist still
    // gives exit 0 and all three cameras.
    QTest::newRow("list with an update folder: the cameras, no folder needed")
        << QStringList{"--list", "--from", "/nonexistent/uvc", "--json"} << QByteArray() << 0
        << "list" << all << QStringList();
    // --from makes no sense with --history. The result's command is then "usage", not "history",
    // and it carries an error text.
    QTest::newRow("update folder with history: usage error")
        << QStringList{"--history", "--from", "/media/stick/uvc", "--json"} << QByteArray() << 2
        << "usage" << QStringList() << QStringList();
    // --from= with an empty value is refused before any scan. The exit is 2 with command "usage".
    QTest::newRow("update folder empty: usage error")
        << QStringList{"--check", "--from=", "--json"} << QByteArray() << 2 << "usage"
        << QStringList() << QStringList();
}

void tst_Cli::invocations()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, devices);
    QFETCH(int, exitCode);
    QFETCH(QString, command);
    QFETCH(QStringList, resultSerials);
    QFETCH(QStringList, burnt);
    // An empty devices column keeps the environment's three default cameras. Any other value
    // replaces them for this row.
    if (!devices.isEmpty())
        m_env->setDevices(devices);

    const Run result = run(args, m_env->commandEnvironment());
    // On a mismatch the message shows the exit code, stdout and stderr, so the program's own words
    // explain the failure.
    QVERIFY2(
        result.exitCode == exitCode,
        qPrintable(QString("exit %1\n%2\n%3").arg(result.exitCode).arg(result.out, result.err)));
    QString error;
    const QList<QJsonObject> lines = jsonLines(result.out, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // An empty list here means the program printed no JSON at all. Its stderr then goes into the
    // failure message.
    QVERIFY2(!lines.isEmpty(), qPrintable(result.err));

    // Events first, then exactly one result with the process's exit code.
    const QJsonObject last = lines.last();
    QCOMPARE(last.value("event").toString(), QStringLiteral("result"));
    QCOMPARE(last.value("command").toString(), command);
    QCOMPARE(last.value("exit-code").toInt(-1), exitCode);
    // i + 1 < size stops before the last line, which must be the result. Every line before it must
    // be some other event.
    for (int i = 0; i + 1 < lines.size(); ++i)
        QVERIFY(lines.at(i).value("event").toString() != QLatin1String("result"));
    // A usage result carries no device list. Only real commands are checked for the serials they
    // report.
    if (command != QLatin1String("usage"))
        QCOMPARE(serialsOf(last.value("devices").toArray()), resultSerials);
    if (command == QLatin1String("history"))
        QVERIFY(last.value("records").isArray());
    // Each row that exits 2 expects the result to carry a non-empty "error" that says what was
    // wrong.
    if (exitCode == 2)
        QVERIFY(!last.value("error").toString().isEmpty());

    // "TEST-0002=V2.2.0" splits into serial TEST-0002 and version V2.2.0. "TEST-0003=" gives an
    // empty version, meaning the simulator must report no burn for that camera.
    for (const QString& entry : burnt) {
        const QString serial = entry.section('=', 0, 0);
        QCOMPARE(m_env->burntVersion(serial), entry.section('=', 1));
    }

    // Every updated camera goes through updating to its outcome, with progress rising within
    // each state it reports for (the download, then the burn).
    for (const QJsonValue& value : last.value("devices").toArray()) {
        const QJsonObject device = value.toObject();
        if (command != QLatin1String("update"))
            break;
        const QString serial = device.value("serial").toString();
        QStringList states;
        // Reset to -1 at each state line, so percent may start again in a new state. For example,
        // the download may end at 100 and the burn start at 0, which is still above -1.
        int lastPercent = -1;
        // The last percent reported while the state was "updating", that is the burn's. A
        // successful update must end it at 100.
        int burnPercent = -1;
        for (const QJsonObject& line : lines) {
            // Lines about other cameras are skipped, so each camera's state sequence is judged on
            // its own lines.
            if (line.value("serial").toString() != serial)
                continue;
            if (line.value("event").toString() == QLatin1String("state")) {
                states << line.value("state").toString();
                lastPercent = -1;
            }
            if (line.value("event").toString() == QLatin1String("progress")) {
                const int percent = line.value("percent").toInt(-1);
                // Percent must rise strictly and never pass 100. A progress line without a percent
                // reads as -1 through toInt(-1) and fails, because -1 is never above lastPercent.
                QVERIFY2(percent > lastPercent && percent <= 100,
                         qPrintable(QString::fromUtf8(QJsonDocument(line).toJson(
                                        QJsonDocument::Compact)) +
                                    " after " + QString::number(lastPercent)));
                // Each progress line must name the state in force, the one the last state line
                // announced.
                QCOMPARE(line.value("state").toString(), states.last());
                lastPercent = percent;
                if (states.last() == QLatin1String("updating"))
                    burnPercent = percent;
            }
        }
        // The row "update whose burn fails" is the only one with a non-zero code that lists
        // devices. That explains the fixed reason and failure words below.
        const QString outcome = exitCode == 0 ? "succeeded" : "failed";
        QCOMPARE(device.value("result").toString(), outcome);
        // The reason is always there: empty when the camera was updated.
        QVERIFY(device.contains("reason"));
        QCOMPARE(device.value("reason").toString(),
                 exitCode == 0
                     ? QString()
                     : QString("Writing the firmware to the camera failed (SDK status 7)."));
        // For scripts: the kind of failure in a word that does not change with the language.
        QCOMPARE(device.value("failure").toString(),
                 exitCode == 0 ? QString("none") : QString("burn"));
        // The sequence must pass through "updating" and end in the outcome state. The joined list
        // of states is printed when it does not.
        QVERIFY2(states.contains("updating") && states.last() == outcome,
                 qPrintable(states.join(',')));
        QCOMPARE(states.first(), QStringLiteral("pending"));
        if (exitCode == 0) {
            // A successful update must have reported the burn up to 100, not stopped short of it.
            QCOMPARE(burnPercent, 100);
            // After success, the version the camera reads back equals the version offered. That
            // shows the new firmware is really in place.
            QCOMPARE(device.value("version-read").toString(), device.value("offered").toString());
        }
    }
}

// Each row expects exit 1 from a failure. Two fail in the burn, one in the scan, and the burn
// failure is run with and without --json.
void tst_Cli::failureSaysNoTaskTrace_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("devices");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("failed burn into a pipe") << QStringList{"--update", "all"} << kBurnFails << 1;
    QTest::newRow("failed burn as json")
        << QStringList{"--update", "all", "--json"} << kBurnFails << 1;
    // The simulator's own switch sits beside its device list.
    QTest::newRow("failed scan into a pipe")
        << QStringList{"--list"} << QByteArray("[], \"failInitialize\": 3") << 1;
}

// The task bookkeeping of the message log ("[time] Task finish(...)") is no failure to say.
void tst_Cli::failureSaysNoTaskTrace()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, devices);
    QFETCH(int, exitCode);
    // Every row gives its own devices text, so the default cameras are always replaced here.
    m_env->setDevices(devices);

    const Run result = run(args, m_env->commandEnvironment());
    QVERIFY2(
        result.exitCode == exitCode,
        qPrintable(QString("exit %1\n%2\n%3").arg(result.exitCode).arg(result.out, result.err)));
    // Both streams are searched. The log's task lines must leak into neither, even when the
    // program explains a failure.
    for (const QString& text : {result.out, result.err}) {
        QVERIFY2(!text.contains("finish(type:"), qPrintable(text));
        QVERIFY2(!text.contains("start task:"), qPrintable(text));
    }
}

// Rows of plain-text output. Each says whether it runs on a pseudo-terminal and which pieces
// stdout must contain; errContains is empty in every row, so stderr is checked only by the rule
// for exit 0.
void tst_Cli::text_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<QByteArray>("devices");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("outContains");
    QTest::addColumn<QString>("errContains");

    // On a terminal each progress rewrite starts with a carriage return and ESC [K, which erases
    // the old line. The percent sign shows that a progress figure was printed.
    QTest::newRow("update on a terminal")
        << QStringList{"--update", "TEST-0002"} << true << QByteArray() << 0
        << QStringList{"\r\x1b[KTEST-0002  UVC Test Camera B  Updating  ", "%",
                       "Update succeeded  V2.2.0", "1 updated, 0 failed."}
        << QString();
    // Into a pipe each state is its own finished line with a newline: no rewrites and no percent.
    QTest::newRow("update into a pipe")
        << QStringList{"--update", "TEST-0002"} << false << QByteArray() << 0
        << QStringList{"TEST-0002  UVC Test Camera B  Updating\n",
                       "TEST-0002  UVC Test Camera B  Update succeeded  V2.2.0\n",
                       "1 updated, 0 failed.\n"}
        << QString();
    // After the per-camera line, a blank line then the serial with the reason, then the summary
    // with its counts.
    QTest::newRow("failed burn into a pipe says why")
        << QStringList{"--update", "all"} << false << kBurnFails << 1
        << QStringList{"TEST-0002  UVC Test Camera B  Update failed\n",
                       "\nTEST-0002  Writing the firmware to the camera failed (SDK status 7).\n"
                       "0 updated, 1 failed.\n"}
        << QString();
    QTest::newRow("failed burn on a terminal says why")
        << QStringList{"--update", "all"} << true << kBurnFails << 1
        << QStringList{"\nTEST-0002  Writing the firmware to the camera failed (SDK status 7).\n"
                       "0 updated, 1 failed.\n"}
        << QString();
    // Columns are padded to fixed widths. vid:pid is shown in hex, 2baf:3002 being the 11183:12290
    // the camera lists in decimal.
    QTest::newRow("list into a pipe")
        << QStringList{"--list"} << false << QByteArray() << 0
        << QStringList{"TEST-0002      UVC Test Camera B  V2.1.0           2baf:3002\n"}
        << QString();
    // The summary counts cameras with an offer against all cameras seen: B and C of A, B and C.
    QTest::newRow("check on a terminal")
        << QStringList{"--check"} << true << QByteArray() << 0
        << QStringList{"2 of 3 cameras can be updated."} << QString();
}

void tst_Cli::text()
{
    QFETCH(QStringList, args);
    QFETCH(bool, terminal);
    QFETCH(QByteArray, devices);
    QFETCH(int, exitCode);
    QFETCH(QStringList, outContains);
    QFETCH(QString, errContains);
    if (!devices.isEmpty())
        m_env->setDevices(devices);

    // Terminal rows go through script. Pipe rows run the program directly with the same command
    // environment.
    const Run result = terminal ? runOnTerminal(args) : run(args, m_env->commandEnvironment());
    QVERIFY2(
        result.exitCode == exitCode,
        qPrintable(QString("exit %1\n%2\n%3").arg(result.exitCode).arg(result.out, result.err)));
    // A terminal turns each line end into CR LF.
    const QString out = terminal ? QString(result.out).replace("\r\n", "\n") : result.out;
    for (const QString& text : outContains)
        QVERIFY2(out.contains(text), qPrintable(text + " not in:\n" + out));
    // Into a pipe, no carriage return and no escape byte may appear, so logs and scripts never
    // receive terminal rewrites.
    if (!terminal)
        QVERIFY2(!out.contains('\r') && !out.contains('\x1b'), qPrintable(out));
    if (!errContains.isEmpty())
        QVERIFY2(result.err.contains(errContains), qPrintable(result.err));
    // The message log stays in the program; a successful run says nothing on stderr.
    if (exitCode == 0)
        QVERIFY2(result.err.isEmpty(), qPrintable(result.err));
}

// Three ways the cameras can be in use: the window after its check, an --update command in the
// middle of a slow burn, and this test process holding devices.lock itself.
void tst_Cli::busy_data()
{
    QTest::addColumn<QString>("holder");
    QTest::newRow("window") << "window";
    QTest::newRow("update running") << "update";
    QTest::newRow("lock of a live process") << "lock";
}

void tst_Cli::busy()
{
    QFETCH(QString, holder);
    std::unique_ptr<CAppProcess> other;
    std::unique_ptr<QLockFile> lock;
    qint64 holderPid = 0;
    if (holder == QLatin1String("lock")) {
        // The test takes the same lock file in the data folder that the program uses. tryLock(0)
        // fails at once instead of waiting, and QLockFile records this process's pid, the one the
        // program must then name.
        lock = std::make_unique<QLockFile>(m_env->dataFolder() + "/devices.lock");
        QVERIFY(lock->tryLock(0));
        holderPid = QCoreApplication::applicationPid();
    } else if (holder == QLatin1String("window")) {
        // No arguments start the window, with environment() rather than the display-less
        // environment the commands get.
        other =
            std::make_unique<CAppProcess>(m_env->program(), QStringList(), m_env->environment());
        QVERIFY(other->start());
        // The finished check is the point from which the window holds the cameras. Asking earlier
        // would race with its start.
        QVERIFY2(other->waitFor(kCheckSucceeded, kRunMs), qPrintable(other->lastErrors()));
        holderPid = other->pid();
    } else {
        // The slow burn keeps this update inside its burn while the two commands below are tried.
        m_env->setDevices(kSlowBurn);
        other = std::make_unique<CAppProcess>(
            m_env->program(), QStringList{"--update", "TEST-0002", "--json"}, m_env->commandEnvironment());
        QVERIFY(other->start());
        // The "updating" state in its JSON output shows the burn is under way, so the command
        // holds the cameras by now.
        QVERIFY2(other->waitUntil([&] { return other->output().contains("\"updating\""); }, kRunMs),
                 qPrintable(other->output()));
        holderPid = other->pid();
    }

    // A busy result is exit 3 with a single JSON line. That line names the command that was
    // refused and the pid of the holder.
    const Run json = run({"--list", "--json"}, m_env->commandEnvironment());
    QCOMPARE(json.exitCode, 3);
    QString error;
    const QList<QJsonObject> lines = jsonLines(json.out, &error);
    QVERIFY2(error.isEmpty() && lines.size() == 1, qPrintable(json.out));
    QCOMPARE(lines.first().value("command").toString(), QStringLiteral("list"));
    // Through toVariant and toLongLong, so a pid beyond the int range would still compare
    // correctly.
    QCOMPARE(lines.first().value("holder").toVariant().toLongLong(), holderPid);

    // The text form says the same on stderr, naming the holder's process.
    const Run text = run({"--update", "all"}, m_env->commandEnvironment());
    QCOMPARE(text.exitCode, 3);
    QVERIFY2(text.err.contains(QString("in use by uvc-updater (process %1)").arg(holderPid)),
             qPrintable(text.err));
    // The refused update all must not have burnt anything, not even the camera the holder leaves
    // alone.
    QVERIFY(m_env->burntVersion("TEST-0003").isEmpty());

    if (holder == QLatin1String("update")) {
        // The command that holds the cameras finishes its own work undisturbed.
        QVERIFY(other->waitForExit(kRunMs));
        QCOMPARE(other->process().exitCode(), 0);
        QCOMPARE(m_env->burntVersion("TEST-0002"), QStringLiteral("V2.2.0"));
    }
    if (holder == QLatin1String("window"))
        QVERIFY(other->isRunning());
}

// SIGKILL gives the program no chance to remove devices.lock. The next command must find the
// lock's holder gone and go ahead instead of reporting the cameras busy.
void tst_Cli::staleLockOfKilledCommand()
{
    m_env->setDevices(kSlowBurn);
    CAppProcess killed(m_env->program(), {"--update", "TEST-0002", "--json"}, m_env->commandEnvironment());
    QVERIFY(killed.start());
    QVERIFY2(
        CAppProcess::waitUntil([&] { return killed.output().contains("\"updating\""); }, kRunMs),
        qPrintable(killed.output()));
    ::kill(pid_t(killed.pid()), SIGKILL);
    QVERIFY(killed.waitForExit(10000));
    // The file is still there, so the command below really meets a leftover lock and not a clean
    // folder.
    QVERIFY(QFile::exists(m_env->dataFolder() + "/devices.lock"));

    const Run after = run({"--list", "--json"}, m_env->commandEnvironment());
    QVERIFY2(after.exitCode == 0, qPrintable(after.out + after.err));
}

// An update command holds the cameras while the window starts. The window must say it waits,
// naming the command's pid, and run its check only after the command ends.
void tst_Cli::windowWaitsForCommand()
{
    m_env->setDevices(kSlowBurn);
    CAppProcess command(m_env->program(), {"--update", "TEST-0002", "--json"},
                        m_env->commandEnvironment());
    QVERIFY(command.start());
    QVERIFY2(
        CAppProcess::waitUntil([&] { return command.output().contains("\"updating\""); }, kRunMs),
        qPrintable(command.output()));

    // The window starts, says it waits, and checks once the command has ended.
    CAppProcess window(m_env->program(), {}, m_env->environment());
    QVERIFY(window.start());
    QVERIFY2(window.waitFor(
                 QString("(process %1); the check starts once they are free").arg(command.pid()),
                 kRunMs),
             qPrintable(window.lastErrors()));
    // No finished check yet: the window must not have checked while the command held the cameras.
    QCOMPARE(window.count(kCheckSucceeded), 0);
    QVERIFY(command.waitForExit(kRunMs));
    // The waiting window did not disturb the command, which ends normally.
    QCOMPARE(command.process().exitCode(), 0);
    QVERIFY2(window.waitFor(kCheckSucceeded, kRunMs), qPrintable(window.lastErrors()));
    // After its check the window keeps running and now holds the cameras itself.
    QVERIFY(window.isRunning());

    // Now the window holds the cameras.
    const Run after = run({"--list", "--json"}, m_env->commandEnvironment());
    // A command started now finds the cameras held by the window and exits 3.
    QCOMPARE(after.exitCode, 3);
}

void tst_Cli::historyShowsRecords()
{
    {
        // Written through the history class in its own block, so the database is closed again
        // before the program opens it.
        CUpdateHistory history;
        QVERIFY(history.open(m_env->dataFolder() + "/history.sqlite"));
        AArray older;
        older["start"] = "2026-12-01T10:00:00Z";
        older["duration-ms"] = 9000;
        older["kind"] = "device";
        older["name"] = "UVC Test Camera B";
        older["serial"] = "TEST-0002";
        older["vid"] = 11183;
        older["pid"] = 12290;
        older["version-before"] = "V2.1.0";
        older["version-offered"] = "V2.2.0";
        older["version-read"] = "V2.2.0";
        older["result"] = "succeeded";
        older["message"] = "";
        // The second record copies the first and changes what differs. It starts a day later and
        // failed, reading back its old version with a message.
        AArray newer = older;
        newer["start"] = "2026-12-02T10:00:00Z";
        newer["name"] = "UVC Test Camera C";
        newer["serial"] = "TEST-0003";
        newer["version-before"] = "V3.0.5";
        newer["version-offered"] = "V3.1.0";
        newer["version-read"] = "V3.0.5";
        newer["result"] = "failed";
        newer["message"] = "firmware version not updated";
        QVERIFY(history.add(older));
        QVERIFY(history.add(newer));
    }

    const Run json = run({"--history", "--json"}, m_env->commandEnvironment());
    QCOMPARE(json.exitCode, 0);
    QString error;
    const QList<QJsonObject> lines = jsonLines(json.out, &error);
    QVERIFY2(error.isEmpty() && lines.size() == 1, qPrintable(json.out));
    const QJsonArray records = lines.first().value("records").toArray();
    // Newest first: the record added last, which also starts later, comes before the older one.
    QCOMPARE(serialsOf(records), (QStringList{"TEST-0003", "TEST-0002"}));
    const QJsonObject first = records.first().toObject();
    QCOMPARE(first.value("version-read").toString(), QStringLiteral("V3.0.5"));
    QCOMPARE(first.value("result").toString(), QStringLiteral("failed"));
    QCOMPARE(first.value("message").toString(), QStringLiteral("firmware version not updated"));
    // Numeric fields such as the USB pid come back as JSON numbers, not as text.
    QCOMPARE(first.value("pid").toInt(), 12290);

    const Run text = run({"--history"}, m_env->commandEnvironment());
    QCOMPARE(text.exitCode, 0);
    // Shown as name, serial, the version before, an arrow, the version read back, the offered
    // version in brackets, then the result and its message.
    QVERIFY2(text.out.contains("UVC Test Camera C  TEST-0003      V3.0.5 -> V3.0.5 (V3.1.0)      "
                               "failed: firmware version not updated\n"),
             qPrintable(text.out));
    // The text view keeps the same order as JSON: the newer record appears first.
    QVERIFY2(text.out.indexOf("TEST-0003") < text.out.indexOf("TEST-0002"), qPrintable(text.out));
}

void tst_Cli::settingsReadNeverWritten()
{
    // A key outside any group is one the window would drop on its next save.
    const QByteArray settings = "zoom=2\n\n[Global]\nlanguage=Deutsch\n";
    const QString ini = m_env->dataFolder() + "/ini/settings.ini";
    QVERIFY(QDir().mkpath(m_env->dataFolder() + "/ini"));
    {
        QFile file(ini);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(settings) == settings.size());
    }
    const Run result = run({"--list"}, m_env->commandEnvironment());
    QCOMPARE(result.exitCode, 0);
    // German column headers show that the language from the [Global] group was read and used.
    QVERIFY2(result.out.startsWith("Seriennummer  Gerätename"), qPrintable(result.out));
    QFile file(ini);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Byte for byte the same afterwards: the command wrote nothing back, so the key outside any
    // group is still there.
    QCOMPARE(file.readAll(), settings);
}

void tst_Cli::updateGoesIntoHistory()
{
    // The update needs no other setup: TEST-0002 at V2.1.0 is offered V2.2.0 by the default
    // catalogs.
    const Run update = run({"--update", "TEST-0002", "--json"}, m_env->commandEnvironment());
    QVERIFY2(update.exitCode == 0, qPrintable(update.out + update.err));

    const Run history = run({"--history", "--json"}, m_env->commandEnvironment());
    QCOMPARE(history.exitCode, 0);
    QString error;
    const QList<QJsonObject> lines = jsonLines(history.out, &error);
    QVERIFY2(error.isEmpty() && lines.size() == 1, qPrintable(history.out));
    const QJsonArray records = lines.first().value("records").toArray();
    // Exactly one record, for the camera that was updated.
    QCOMPARE(serialsOf(records), QStringList{"TEST-0002"});
    const QJsonObject record = records.first().toObject();
    QCOMPARE(record.value("version-before").toString(), QStringLiteral("V2.1.0"));
    QCOMPARE(record.value("version-read").toString(), QStringLiteral("V2.2.0"));
    QCOMPARE(record.value("result").toString(), QStringLiteral("succeeded"));
}

void tst_Cli::earlierUpdateAtStart_data()
{
    // Each row gives the state the updater's journal was left in, and the sentence the next
    // command must print about it on stderr.
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("said");
    QTest::newRow("update cut short before the switch")
        << "switching"
        << "An interrupted update to 2.0.0 was undone; 1.0.0 stays.";
    QTest::newRow("refused update")
        << "failed"
        << "The update to 2.0.0 failed: the package was refused (bad signature). Version 1.0.0 "
           "is still installed; try the update again later or ask the publisher.";
    QTest::newRow("finished update") << "updated"
                                     << "Updated to 2.0.0.";
}

// What the updater left is dealt with by the next command, which says so on stderr: leftovers
// beside the application folder go (a link among them is removed, not followed), the log
// gets a line, and private updater copies that nothing runs from are removed.
void tst_Cli::earlierUpdateAtStart()
{
    QFETCH(QString, state);
    QFETCH(QString, said);
    const QString root = m_env->root();
    // The journal's folder line gets the application folder with links resolved, the form
    // canonicalFilePath gives.
    const QString app = QFileInfo(m_env->appFolder()).canonicalFilePath();
    // A leftover new-version folder beside the application, holding a configs folder, which must
    // be removed.
    QVERIFY(QDir().mkpath(root + "/.app.upgrade-new/configs"));
    QVERIFY(QDir().mkpath(root + "/victim"));
    QFile victimFile(root + "/victim/precious.txt");
    QVERIFY(victimFile.open(QIODevice::WriteOnly));
    victimFile.write("not the program's");
    victimFile.close();
    // The old-version leftover is a symbolic link to a folder outside the program's. Cleaning up
    // must remove the link and leave precious.txt where it is.
    QVERIFY(QFile::link(root + "/victim", root + "/.app.upgrade-old"));
    struct stat st;
    // lstat looks at the leftover itself. Its device and inode numbers go into a "switching"
    // journal to name exactly this folder.
    QCOMPARE(::lstat(QFile::encodeName(root + "/.app.upgrade-new").constData(), &st), 0);
    // The journal is a header line followed by key=value lines: state, folder, and the versions
    // from and to.
    QByteArray journal = "uvc-upgrade-state 1\nstate=" + state.toUtf8() + "\nfolder=" +
                         app.toUtf8() + "\nfrom=1.0.0\nto=2.0.0\n";
    // Only the "switching" state records which folder was being switched in, as its device and
    // inode numbers.
    if (state == "switching")
        journal += "device=" + QByteArray::number(quint64(st.st_dev)) +
                   "\ninode=" + QByteArray::number(quint64(st.st_ino)) + "\n";
    // A "failed" journal carries the reason, which the printed sentence repeats.
    if (state == "failed")
        journal += "reason=the package was refused (bad signature)\n";
    QVERIFY(QDir().mkpath(m_env->dataFolder()));
    QFile file(m_env->dataFolder() + "/upgrade.state");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(journal);
    file.close();
    // A private copy of the updater from an earlier update, an hour old.
    const QString copy = m_env->runtimeFolder() + "/uvc-start-old123";
    QVERIFY(QDir().mkpath(copy));
    // Any executable serves as the copied updater. /bin/true is one every system has.
    QVERIFY(QFile::copy("/bin/true", copy + "/upgrade"));
    // 0700, like a folder the updater makes for itself.
    QCOMPARE(::chmod(QFile::encodeName(copy).constData(), 0700), 0);
    struct timeval times[2];
    ::gettimeofday(&times[0], nullptr);
    // Access and modification times go back one hour, to now minus 3600 s. The copy then looks old
    // rather than in use by an updater running right now.
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    // utimes sets both times: times[0] is access, times[1] modification.
    QCOMPARE(::utimes(QFile::encodeName(copy).constData(), times), 0);

    // --version needs no camera, yet it runs the start-up cleanup like any command.
    const Run result = run({"--version"}, m_env->commandEnvironment());
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.out.contains("1.0.0"), qPrintable(result.out));
    QVERIFY2(result.err.contains(said), qPrintable(result.err));
    // Afterwards the journal is gone, the new leftover removed, the old one no longer a link, the
    // victim's file intact and the old updater copy removed.
    QVERIFY(!QFileInfo::exists(m_env->dataFolder() + "/upgrade.state"));
    QVERIFY(!QFileInfo::exists(root + "/.app.upgrade-new"));
    QVERIFY(!QFileInfo(root + "/.app.upgrade-old").isSymLink());
    QVERIFY(QFileInfo::exists(root + "/victim/precious.txt"));
    QVERIFY(!QFileInfo::exists(copy));
    QFile log(m_env->dataFolder() + "/upgrade.log");
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray logged = log.readAll();
    // Either sentence will do: the log must mention the interrupted update or the leftovers it
    // found.
    QVERIFY2(logged.contains("What an interrupted update left beside") ||
                 logged.contains("An interrupted update to 2.0.0 was undone"),
             logged.constData());
    // Said once.
    const Run again = run({"--version"}, m_env->commandEnvironment());
    // The journal was removed on the first run, so a second run says nothing more about it.
    QVERIFY2(!again.err.contains(said), qPrintable(again.err));
}

// Rewrites the two served catalogs in place and signs them with key.
void tst_Cli::serveSigned(const CTestKey& key, const QString& time, const QString& product,
                          bool older)
{
    // The reference server serves this folder, and the default installed catalogs point into its
    // uvc site.
    const QString www = m_env->server()->folder() + "/uvc/";
    for (const char* name : {"fw.xml", "app.xml"}) {
        QFile file(www + name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray text = file.readAll();
        file.close();
        // The stamp sets the generated time, the product and the stable channel that the program
        // checks before it trusts a catalog.
        const QByteArray stamp = "<generated>" + time.toUtf8() + "</generated><product>" +
                                 product.toUtf8() + "</product><channel>stable</channel>";
        // Replaces the stamp an earlier call wrote.
        const int from = text.indexOf("<generated>");
        if (from >= 0)
            text.remove(from, text.indexOf("</channel>") + 10 - from);
        // The stamp goes right after whichever opening line, "<firmware>\n" or "<application>\n",
        // the file has.
        text.replace("<firmware>\n", "<firmware>\n" + stamp);
        text.replace("<application>\n", "<application>\n" + stamp);
        // With older, the offered versions V2.2.0 and V3.1.0 become the cameras' own V2.1.0 and
        // V3.0.5, so such a catalog would offer nothing.
        if (older)
            text.replace("<version>V2.2.0</version>", "<version>V2.1.0</version>")
                .replace("<version>V3.1.0</version>", "<version>V3.0.5</version>");
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        // Signing comes last, over the final bytes. Any later change would no longer match the
        // signature.
        QVERIFY(key.signFile(www + name));
    }
}

// Each row first takes a good catalog or not, then serves a catalog to be refused for its age or
// its product, and says what the run must show.
void tst_Cli::refusedCatalogKeepsLastGood_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("firstGood"); // a good signed catalog was taken before
    QTest::addColumn<QString>("change"); // "older": generated before it; "product": another's
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("burnt"); // serial=version after the run
    QTest::addColumn<QString>("refusal");

    // %FIRST becomes the generated time of the first catalog. The message must say that the
    // refused catalog is older than that one.
    QTest::newRow("check after an older catalog: the last good one's offers")
        << QStringList{"--check", "--json"} << true << "older" << 0 << QStringList()
        << "older than the %FIRST accepted before";
    QTest::newRow("update all after an older catalog: burnt by the last good one")
        << QStringList{"--update", "all", "--json"} << true << "older" << 0
        << QStringList{"TEST-0002=V2.2.0", "TEST-0003=V3.1.0"} << "older than the";
    QTest::newRow("check after a catalog for another product: the last good one's offers")
        << QStringList{"--check", "--json"} << true << "product" << 0 << QStringList()
        << "it is for product \"cam-y-updater\"";
    QTest::newRow("check in text after an older catalog: the refusal on stderr")
        << QStringList{"--check"} << true << "older" << 0 << QStringList() << "older than the";
    // Without an earlier good catalog there is nothing to fall back on, so the check fails with
    // exit 1.
    QTest::newRow("check with no good catalog before: fails")
        << QStringList{"--check", "--json"} << false << "product" << 1 << QStringList()
        << "it is for product \"cam-y-updater\"";
}

// As the window does: a refused catalog leaves the last good one in use, and says why.
void tst_Cli::refusedCatalogKeepsLastGood()
{
    QFETCH(QStringList, args);
    QFETCH(bool, firstGood);
    QFETCH(QString, change);
    QFETCH(int, exitCode);
    QFETCH(QStringList, burnt);
    QFETCH(QString, refusal);

    CTestKey key;
    QVERIFY(key.isValid());
    // A public key in trusted-keys makes the program accept what this key signs.
    QVERIFY(key.writePublicKey(m_env->appFolder() + "/configs/trusted-keys/test.pem"));
    // Times of the last days, whatever this machine's date.
    const QDateTime today = QDateTime::currentDateTimeUtc();
    // Times are relative to now, so the test does not depend on the machine's date. day(-6) is the
    // UTC date and time six days ago in ISO form.
    const auto day = [&today](int days) { return today.addDays(days).toString(Qt::ISODate); };
    refusal.replace("%FIRST", day(-6));
    if (firstGood) {
        // The good catalog, generated six days ago for the right product. A check accepts it, and
        // the program keeps it as the last good one.
        serveSigned(key, day(-6), "uvc-updater", false);
        const Run first = run({"--check", "--json"}, m_env->commandEnvironment());
        QVERIFY2(first.exitCode == 0, qPrintable(first.out + first.err));
    }
    // The "older" catalog is one day older than the one accepted, while the "product" one is one
    // day newer but for another product. Both offer nothing, so offers of V2.2.0 and V3.1.0 can
    // only come from the kept catalog.
    if (change == "older")
        serveSigned(key, day(-7), "uvc-updater", true);
    else
        serveSigned(key, day(-5), "cam-y-updater", true);

    const Run result = run(args, m_env->commandEnvironment());
    QVERIFY2(
        result.exitCode == exitCode,
        qPrintable(QString("exit %1\n%2\n%3").arg(result.exitCode).arg(result.out, result.err)));
    for (const QString& entry : burnt)
        QCOMPARE(m_env->burntVersion(entry.section('=', 0, 0)), entry.section('=', 1));

    // In text form the refusal goes to stderr, and stdout still counts the offers of the kept
    // catalog.
    if (!args.contains("--json")) {
        QVERIFY2(result.err.contains("Catalog") && result.err.contains(refusal),
                 qPrintable(result.err));
        QVERIFY2(result.out.contains("2 of 3 cameras can be updated."), qPrintable(result.out));
        return;
    }
    QString error;
    const QList<QJsonObject> lines = jsonLines(result.out, &error);
    QVERIFY2(error.isEmpty() && !lines.isEmpty(), qPrintable(error + result.err));
    QStringList messages;
    for (const QJsonObject& line : lines) {
        if (line.value("event").toString() == QLatin1String("message"))
            messages << line.value("text").toString();
    }
    // At least one message line must say "refused" together with the row's reason.
    QVERIFY2(messages.filter("refused").filter(refusal).size() >= 1,
             qPrintable(messages.join('\n')));
    const QJsonObject last = lines.last();
    QCOMPARE(last.value("exit-code").toInt(-1), exitCode);
    // Offers are compared only for a successful check. For update all the burnt versions above
    // have already shown which catalog was used.
    if (exitCode != 0 || args.first() != QLatin1String("--check"))
        return;
    // The offers are those of the last good catalog, not of the refused one.
    QStringList offered;
    for (const QJsonValue& value : last.value("devices").toArray()) {
        const QJsonObject device = value.toObject();
        if (device.value("update").toBool())
            offered << device.value("serial").toString() + '=' + device.value("offered").toString();
    }
    QCOMPARE(offered, (QStringList{"TEST-0002=V2.2.0", "TEST-0003=V3.1.0"}));
}

void tst_Cli::unknownOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("windowRunning");
    // Each row is a command line with some mistake. The window case runs two of them while a
    // window holds the cameras.
    QTest::newRow("misspelt command") << QStringList{"--chek"} << false;
    QTest::newRow("misspelt command with a value") << QStringList{"--updates", "all"} << false;
    QTest::newRow("short option nobody knows") << QStringList{"-l"} << false;
    // An exact flag with extra letters does not count as that flag.
    QTest::newRow("longer tray flag") << QStringList{"--systemTrayX"} << false;
    QTest::newRow("stray word") << QStringList{"list"} << false;
    // A real window flag next to a misspelt command is still a usage error, and no window starts.
    QTest::newRow("tray flag with a misspelt command")
        << QStringList{"--systemTray", "--chek"} << false;
    QTest::newRow("update folder option without its folder") << QStringList{"--from"} << false;
    // Usage errors come before any look at the cameras. They are exit 2, not the busy exit 3, even
    // while the window holds them.
    QTest::newRow("short option nobody knows, window running") << QStringList{"-l"} << true;
    QTest::newRow("misspelt command, window running") << QStringList{"--chek"} << true;
}

void tst_Cli::unknownOptions()
{
    // A mistake is a usage error, with no display needed and no window started.
    QFETCH(QStringList, args);
    QFETCH(bool, windowRunning);
    std::unique_ptr<CAppProcess> window;
    if (windowRunning) {
        window =
            std::make_unique<CAppProcess>(m_env->program(), QStringList(), m_env->environment());
        QVERIFY(window->start());
        QVERIFY2(window->waitFor(kCheckSucceeded, kRunMs), qPrintable(window->lastErrors()));
    }
    // The first line of --help is the usage line, which every usage error must repeat on stderr.
    const Run help = run({"--help"}, m_env->commandEnvironment());
    QCOMPARE(help.exitCode, 0);
    const QString usage = help.out.section('\n', 0, 0);
    QVERIFY2(usage.startsWith("Usage: "), qPrintable(help.out));

    const Run result = run(args, m_env->commandEnvironment());
    QVERIFY2(
        result.exitCode == 2,
        qPrintable(QString("exit %1\n%2\n%3").arg(result.exitCode).arg(result.out, result.err)));
    // The usage line ends with a newline on stderr, and stdout stays empty, so a script reading
    // stdout gets nothing to misread.
    QVERIFY2(result.err.contains(usage + '\n'), qPrintable(result.err));
    QVERIFY2(result.out.isEmpty(), qPrintable(result.out));
    if (window)
        QVERIFY(window->isRunning());
}

void tst_Cli::lockLeftBehind_data()
{
    // "named" is a marker, not content: the file starts empty and, once the holder's pid is known,
    // gets that pid, the program name and this host.
    QTest::addColumn<QByteArray>("content"); // of devices.lock
    QTest::addColumn<bool>("liveHolder");    // a child process of the test holds it
    QTest::addColumn<int>("exitCode");
    // A lock file nobody holds is a leftover whatever it contains. With no live holder, each of
    // these rows goes ahead with exit 0.
    QTest::newRow("empty file") << QByteArray() << false << 0;
    QTest::newRow("garbage") << QByteArray("\x01\x02 not a lock \xff") << false << 0;
    // pid, program name and host, one per line, naming another host. With no process holding the
    // file, the lock counts as gone.
    QTest::newRow("holder on another host, gone")
        << QByteArray("4194000\nuvc-updater\nother-host\n") << false << 0;
    QTest::newRow("live holder naming itself") << QByteArray("named") << true << 3;
    QTest::newRow("live holder naming nobody") << QByteArray() << true << 3;
}

void tst_Cli::lockLeftBehind()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, liveHolder);
    QFETCH(int, exitCode);
    const QString path = m_env->dataFolder() + "/devices.lock";
    QVERIFY(QDir().mkpath(m_env->dataFolder()));
    const auto write = [&path](const QByteArray& bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(bytes) == bytes.size();
    };
    // The pid to record is not known before flock starts, so "named" writes an empty file first.
    QVERIFY(write(content == "named" ? QByteArray() : content));
    QProcess holder;
    if (liveHolder) {
        // flock(1) takes an exclusive lock on the file and keeps it while cat runs. cat waits on
        // its open stdin until the test kills the process, and --close keeps the lock's descriptor
        // out of cat.
        holder.start("flock", {"--exclusive", "--close", path, "cat"});
        QVERIFY(holder.waitForStarted());
        // Polls for up to 10000 ms until a non-blocking lock attempt on a fresh descriptor fails,
        // proof that flock now holds the file. The descriptor is closed each time, so the test
        // holds nothing itself.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&path] {
                const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
                const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
                if (fd >= 0)
                    ::close(fd);
                return held;
            }(),
            10000);
        // Truncating and rewriting keeps the same file and inode, so flock's lock stays in place.
        // The content now names flock's pid, the pid the program must report.
        if (content == "named")
            QVERIFY(write(QByteArray::number(holder.processId()) + "\nuvc-updater\n" +
                          QSysInfo::machineHostName().toUtf8() + "\n"));
    }

    // JSON and text runs must agree on the exit code: 0 for a leftover, 3 for a live holder.
    const Run json = run({"--list", "--json"}, m_env->commandEnvironment());
    QVERIFY2(json.exitCode == exitCode, qPrintable(json.out + json.err));
    const Run text = run({"--list"}, m_env->commandEnvironment());
    QVERIFY2(text.exitCode == exitCode, qPrintable(text.out + text.err));
    if (liveHolder) {
        QString error;
        const QList<QJsonObject> lines = jsonLines(json.out, &error);
        QVERIFY2(error.isEmpty() && lines.size() == 1, qPrintable(json.out));
        if (content == "named") {
            // With a named holder, the JSON gives its pid and the text names the process.
            QCOMPARE(lines.first().value("holder").toVariant().toLongLong(), holder.processId());
            QVERIFY2(text.err.contains(
                         QString("in use by uvc-updater (process %1)").arg(holder.processId())),
                     qPrintable(text.err));
        } else {
            // An empty file held by some process has no pid to report. The JSON leaves out
            // "holder", and the text names the path instead.
            QVERIFY(!lines.first().contains("holder"));
            QVERIFY2(text.err.contains("a running process holds " + path + " (an empty lock file)"),
                     qPrintable(text.err));
        }
        // Killing flock releases its lock. The command after that must go ahead as for any
        // leftover file.
        holder.kill();
        QVERIFY(holder.waitForFinished());
        // Gone: the next command goes ahead.
        const Run after = run({"--list", "--json"}, m_env->commandEnvironment());
        QVERIFY2(after.exitCode == 0, qPrintable(after.out + after.err));
    }
}

void tst_Cli::historyLockedByAnotherConnection()
{
    // Another program holds the history's write lock for longer than a write waits.
    const QString path = m_env->dataFolder() + "/history.sqlite";
    {
        // Opened once and closed again so the database file exists before the second connection
        // opens it.
        CUpdateHistory history;
        QVERIFY(history.open(path));
    }
    {
        // A named connection, so removeDatabase can drop exactly this one afterwards.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "holder");
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        // SQLite's exclusive transaction keeps every other connection from writing until ROLLBACK.
        // The program's history write must give up while the update itself goes on.
        QVERIFY(query.exec("BEGIN EXCLUSIVE"));

        const Run update = run({"--update", "TEST-0002"}, m_env->commandEnvironment());
        // The camera is updated; that the record is missing is said, not hidden.
        QVERIFY2(update.exitCode == 0, qPrintable(update.out + update.err));
        QCOMPARE(m_env->burntVersion("TEST-0002"), QStringLiteral("V2.2.0"));
        QVERIFY2(update.err.contains("The update was not recorded in the history"),
                 qPrintable(update.err));
        // Ends the exclusive transaction and releases the lock before the connection closes.
        query.exec("ROLLBACK");
        db.close();
    }
    // Called after db and query are out of scope. Qt warns about a connection removed while still
    // in use.
    QSqlDatabase::removeDatabase("holder");
}

void tst_Cli::dataFolderPrivate()
{
    // An earlier version left the data folder open to all; the next run closes it, and what
    // an update writes there (download, history, login reply) is the user's alone.
    const QByteArray data = QFile::encodeName(m_env->dataFolder());
    QVERIFY(QDir().mkpath(m_env->dataFolder()));
    // Group and others can read and enter the folder, as the earlier version left it.
    QCOMPARE(::chmod(data.constData(), 0755), 0);
    m_env->setDevices(R"([{ "serial": "TEST-0002", "name": "UVC Test Camera B",
                            "version": "V2.1.0", "vid": 11183, "pid": 12290 }])");
    const Run update = run({"--update", "all"}, m_env->commandEnvironment());
    QVERIFY2(update.exitCode == 0, qPrintable(update.out + update.err));

    struct stat st;
    QCOMPARE(::lstat(data.constData(), &st), 0);
    // Only the owner's bits remain: 0700 exactly, with no set-id or sticky bit.
    QCOMPARE(int(st.st_mode & 07777), 0700);
    QStringList files;
    QStringList open;
    // Hidden and system files are included, and every subfolder is walked, so nothing the update
    // wrote is missed.
    QDirIterator it(m_env->dataFolder(), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files << QDir(m_env->dataFolder()).relativeFilePath(path);
        // lstat judges each entry itself, not what a link points to. Any group or other bit puts
        // the path and its octal mode, such as "history.sqlite 644", on the open list.
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && (st.st_mode & 077) != 0)
            open << files.last() + QString(" %1").arg(st.st_mode & 07777, 0, 8);
    }
    QVERIFY2(files.contains("history.sqlite"), qPrintable(files.join(' ')));
    QVERIFY2(files.size() > 1, qPrintable(files.join(' '))); // the firmware download too
    QVERIFY2(open.isEmpty(), qPrintable(open.join(", ")));
}

void tst_Cli::historyLocalTime_data()
{
    // Each row gives a zone, a stored UTC time and how the text view must show it.
    QTest::addColumn<QString>("zone"); // POSIX TZ: no time zone database needed
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    // In POSIX TZ the sign is inverted: CST-8 is eight hours ahead of UTC, so 10:00 UTC shows as
    // 18:00.
    QTest::newRow("UTC+8") << "CST-8" << "2026-12-02T10:00:00Z" << "2026-12-02 18:00:00";
    // In July the daylight rule applies, UTC-4: 12:30:00.250 UTC shows as 08:30:00, without the
    // milliseconds.
    QTest::newRow("New York in summer, milliseconds")
        << "EST5EDT,M3.2.0,M11.1.0" << "2026-07-01T12:30:00.250Z" << "2026-07-01 08:30:00";
    QTest::newRow("UTC") << "UTC0" << "2026-12-02T10:00:00Z" << "2026-12-02 10:00:00";
}

void tst_Cli::historyLocalTime()
{
    QFETCH(QString, zone);
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    {
        CUpdateHistory history;
        QVERIFY(history.open(m_env->dataFolder() + "/history.sqlite"));
        AArray record;
        record["start"] = stored;
        record["kind"] = "device";
        record["name"] = "UVC Test Camera B";
        record["serial"] = "TEST-0002";
        record["result"] = "succeeded";
        QVERIFY(history.add(record));
    }
    QProcessEnvironment env = m_env->commandEnvironment();
    // TZ is set for the child process only, so the test's own time zone plays no part.
    env.insert("TZ", zone);
    const Run text = run({"--history"}, env);
    QCOMPARE(text.exitCode, 0);
    // The leading newline makes the time the start of a row, followed by the name and the serial.
    QVERIFY2(text.out.contains("\n" + shown + "  UVC Test Camera B  TEST-0002"),
             qPrintable(text.out));
    // A script gets the stored time, ISO with its zone.
    const Run json = run({"--history", "--json"}, env);
    QCOMPARE(json.exitCode, 0);
    QString error;
    const QList<QJsonObject> lines = jsonLines(json.out, &error);
    QVERIFY2(error.isEmpty() && lines.size() == 1, qPrintable(json.out));
    const QJsonArray records = lines.first().value("records").toArray();
    QCOMPARE(records.size(), 1);
    // The stored string comes back exactly, milliseconds and Z included; no conversion to local
    // time.
    QCOMPARE(records.first().toObject().value("start").toString(), stored);
}

void tst_Cli::quietStderr_data()
{
    QTest::addColumn<QStringList>("args");
    // QString() is null, and only a null rules value leaves QT_LOGGING_RULES out. No row passes an
    // empty but non-null one.
    QTest::addColumn<QString>("rules"); // null: no QT_LOGGING_RULES
    QTest::addColumn<QString>("expected"); // empty: stderr stays empty
    QTest::newRow("normal run") << QStringList{"--check"} << QString() << QString();
    QTest::newRow("JSON run") << QStringList{"--check", "--json"} << QString() << QString();
    QTest::newRow("--verbose") << QStringList{"--check", "--verbose"} << QString()
                               << "Task finish(type: '1', ret: '1')";
    QTest::newRow("QT_LOGGING_RULES given")
        << QStringList{"--check"} << "uvc.messages.info=true" << "Task finish(type: '1', ret: '1')";
}

void tst_Cli::quietStderr()
{
    QFETCH(QStringList, args);
    QFETCH(QString, rules);
    QFETCH(QString, expected);
    QProcessEnvironment env = m_env->commandEnvironment();
    // isNull rather than isEmpty, to tell "not given" from an explicit value.
    if (!rules.isNull())
        env.insert("QT_LOGGING_RULES", rules);
    const Run result = run(args, env);
    QCOMPARE(result.exitCode, 0);
    // Without --verbose or logging rules stderr stays empty. With either, the task lines of the
    // message log appear there.
    if (expected.isEmpty())
        QVERIFY2(result.err.isEmpty(), qPrintable(result.err));
    else
        QVERIFY2(result.err.contains(expected), qPrintable(result.err));
}

void tst_Cli::progressLine()
{
    m_env->setDevices(kSlowBurn);
    const Run result = runOnTerminal({"--update", "TEST-0002"});
    QCOMPARE(result.exitCode, 0);
    // Each rewrite of the line: the camera, its state, the percent and, once it can be
    // estimated, the time left; no speed.
    const QRegularExpression line(
        "^TEST-0002  UVC Test Camera B  Updating(  (\\d{1,3})%(  \\d+:\\d\\d left)?)?$");
    int withTime = 0;
    int shown = 0;
    // Each rewrite of the line begins with CR and ESC [K, so splitting there gives one piece per
    // rewrite.
    for (QString part : result.out.split("\r\x1b[K")) {
        // Cuts each piece at the next CR or newline. The CR LF of a finished line and any later
        // line do not spoil the match.
        part = part.section('\r', 0, 0).section('\n', 0, 0);
        // Only progress lines are checked; pieces from the summary or other output are skipped.
        if (!part.contains("  Updating"))
            continue;
        ++shown;
        const QRegularExpressionMatch match = line.match(part);
        QVERIFY2(match.hasMatch(), qPrintable(part));
        QVERIFY2(match.captured(2).isEmpty() || match.captured(2).toInt() <= 100,
                 qPrintable(part));
        withTime += match.captured(3).isEmpty() ? 0 : 1;
    }
    // More than one rewrite shows the line was updated in place. At least one with time left shows
    // the slow burn gave the program time to estimate.
    QVERIFY2(shown > 1, qPrintable(result.out));
    QVERIFY2(withTime > 0, qPrintable(result.out));
}

void tst_Cli::restartWait_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<bool>("learnt"); // earlier updates of the model are in the history
    // For text rows, what stdout must contain. For JSON rows, the seconds-left value, or empty
    // when the phase must carry none.
    QTest::addColumn<QString>("said"); // text: in the output; JSON: the seconds (empty: none)

    const QStringList update = {"--update", "TEST-0002"};
    const QStringList json = {"--update", "TEST-0002", "--json"};
    // The line ends in U+2026, the one-character ellipsis, not three dots.
    const QString waiting = QString::fromUtf8("TEST-0002  UVC Test Camera B  Waiting for the "
                                              "camera to restart\u2026");
    QTest::newRow("json, nothing learnt: the phase alone") << json << false << false << QString();
    QTest::newRow("json, learnt: the median of earlier restarts")
        << json << false << true << "21";
    QTest::newRow("into a pipe, nothing learnt: the words")
        << update << false << false << waiting + "\n";
    QTest::newRow("into a pipe, learnt: the words and the time")
        << update << false << true << waiting + "  0:21 left\n";
    QTest::newRow("on a terminal, learnt: the line says it")
        << update << true << true << "\r\x1b[K" + waiting + "  0:21 left";
}

// While the camera restarts after its burn the command says so, with how long this model took
// in earlier updates (the median: 20 s, 21 s and a 90 s outlier give 21 s).
void tst_Cli::restartWait()
{
    QFETCH(QStringList, args);
    QFETCH(bool, terminal);
    QFETCH(bool, learnt);
    QFETCH(QString, said);
    if (learnt) {
        CUpdateHistory history;
        QVERIFY(history.open(m_env->dataFolder() + "/history.sqlite"));
        // Restart times of 20000, 90000 and 21000 ms, added out of order. Sorted they are 20, 21
        // and 90 s, so the median is 21 s, while the mean of about 43.7 s would give 0:43.
        for (const int ms : {20000, 90000, 21000}) {
            AArray r;
            r["start"] = QString("2026-12-16T10:00:00.000Z");
            r["duration-ms"] = 30000;
            r["kind"] = QString("device");
            r["name"] = QString("UVC Test Camera B");
            // A serial no connected camera has, but camera B's vid and pid. The learnt time goes
            // by the model, not by the camera.
            r["serial"] = QString("TEST-0009");
            r["vid"] = 11183;
            r["pid"] = 12290;
            r["version-before"] = QString("V2.0.0");
            r["version-offered"] = QString("V2.1.0");
            r["version-read"] = QString("V2.1.0");
            r["result"] = QString("succeeded");
            r["message"] = QString();
            r["restart-ms"] = ms;
            QVERIFY(history.add(r));
        }
    }

    const Run result = terminal ? runOnTerminal(args) : run(args, m_env->commandEnvironment());
    QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
    if (args.contains("--json")) {
        QString error;
        const QList<QJsonObject> lines = jsonLines(result.out, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Between the burn's last percent and the 100 of the camera read back.
        int burnt = -1;
        bool phase = false;
        for (const QJsonObject& line : lines) {
            const QString event = line.value("event").toString();
            // Until the phase line arrives, burnt follows the burn's latest percent.
            if (event == "progress" && line.value("state").toString() == "updating" && !phase)
                burnt = line.value("percent").toInt();
            // Once the restart phase has begun, every further progress line is the 100 of the
            // camera read back.
            if (event == "progress" && phase)
                QCOMPARE(line.value("percent").toInt(), 100);
            if (event != "phase")
                continue;
            // A second phase line for the restart fails the test.
            QVERIFY2(!phase, "one restart phase");
            phase = true;
            QCOMPARE(line.value("phase").toString(), QStringLiteral("restart"));
            QCOMPARE(line.value("serial").toString(), QStringLiteral("TEST-0002"));
            // seconds-left is present exactly when earlier restarts were learnt, and then equals
            // the median.
            QCOMPARE(line.contains("seconds-left"), !said.isEmpty());
            if (!said.isEmpty())
                QCOMPARE(QString::number(line.value("seconds-left").toInt()), said);
        }
        QVERIFY2(phase, qPrintable(result.out));
        // The burn's last percent before the phase lies below 100, so the restart phase is
        // reported before the read-back's 100.
        QVERIFY2(burnt >= 0 && burnt < 100, qPrintable(result.out));
    } else {
        // Terminal line ends become plain newlines, as in text().
        const QString out = terminal ? QString(result.out).replace("\r\n", "\n") : result.out;
        QVERIFY2(out.contains(said), qPrintable(said + " not in:\n" + out));
        QVERIFY2(out.contains("Update succeeded  V2.2.0"), qPrintable(out));
    }

    // This restart is learnt for the next update.
    CUpdateHistory history;
    QVERIFY(history.open(m_env->dataFolder() + "/history.sqlite"));
    // recent(1) gives the newest record, which must be the update just made.
    const AArray newest = history.recent(1).value(0).array();
    QCOMPARE(newest.value("serial").toQString(), QStringLiteral("TEST-0002"));
    QVERIFY2(newest.hasKey("restart-ms"), qPrintable(AArray::toJson(newest)));
    // The new record carries its own restart time, at least 0 ms, for the next update to learn
    // from.
    QVERIFY(newest.value("restart-ms").toInt() >= 0);
}

void tst_Cli::releaseNotes_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("outContains");
    QTest::addColumn<QStringList>("outLacks");

    // Notes stand 8 spaces in, under the version line at 4. The catalog's escaped markup is
    // printed as text, the override character before "here" shows as "?", and the empty line and
    // tab stay. The application's "&amp;amp;" is decoded once by XML to "&amp;" and printed as it
    // is.
    QTest::newRow("--notes: under each offer, markup as it is")
        << QStringList{"--check", "--notes"} << 0
        << QStringList{"2baf:3002  V2.2.0\n"
                       "    V2.2.0\n"
                       "        <b>Sharper</b> picture.\n"
                       "        See <a href=\"http://example.invalid/\">the notes</a> ?here\n"
                       "\n"
                       "        \tindented\n"
                       "TEST-0003",
                       "1.0.0 installed, 1.1.0 offered",
                       "    1.1.0\n        Faster &amp; smaller.\n"}
        << QStringList{"installed notes"};
    // Without --notes the check prints its summary and no notes at all.
    QTest::newRow("without --notes: no notes")
        << QStringList{"--check"} << 0 << QStringList{"2 of 3 cameras can be updated."}
        << QStringList{"Sharper", "Faster"};
    // --notes belongs to --check only. With --list it is a usage error, exit 2.
    QTest::newRow("--notes without --check: usage")
        << QStringList{"--list", "--notes"} << 2 << QStringList() << QStringList{"Sharper"};
}

// The release notes of the offers on the command line: under each offer with --notes, never
// read as markup, and always in --json.
void tst_Cli::releaseNotes()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QStringList, outContains);
    QFETCH(QStringList, outLacks);

    // The served catalogs are edited in place before the run, the same for every row.
    const QString www = m_env->server()->folder() + "/uvc/";
    QFile fw(www + "fw.xml");
    QVERIFY(fw.open(QIODevice::ReadOnly));
    QByteArray catalog = fw.readAll();
    fw.close();
    // Camera B: notes with markup, a right-to-left override, an empty line and a tab; its
    // installed version's notes are not news.
    catalog.replace("test-cam-b-V2.2.0.img</url>",
                    "test-cam-b-V2.2.0.img</url><notes lang=\"en\">&lt;b&gt;Sharper&lt;/b&gt; "
                    "picture.\nSee &lt;a href=\"http://example.invalid/\"&gt;the notes&lt;/a&gt; "
                    "\xe2\x80\xaehere\n\n\tindented</notes>");
    // A V2.1.0 entry, the installed version, with its own notes. These must not appear as news.
    catalog.replace("</firmware>", "<file><device>UVC Test Camera B</device><version>V2.1.0"
                                   "</version><path>b-old.img</path><url>u</url><notes lang=\"en\">"
                                   "installed notes</notes></file></firmware>");
    QVERIFY(writeText(www + "fw.xml", catalog));
    QFile app(www + "app.xml");
    QVERIFY(app.open(QIODevice::ReadOnly));
    QByteArray apps = app.readAll();
    app.close();
    // The newer package first: the offer is the catalog's first entry for this system.
    apps.replace("<file><os>linux</os>",
                 "<file><os>linux</os><version>1.1.0</version><path>uvc-updater-1.1.0.7z</path>"
                 "<url>u</url><notes lang=\"de\">Schneller.</notes><notes lang=\"en\">Faster "
                 "&amp;amp; smaller.</notes></file>\n<file><os>linux</os>");
    // Written back whole, so the program reads the edited catalog on its next request.
    QVERIFY(writeText(www + "app.xml", apps));

    const Run result = run(args, m_env->commandEnvironment());
    QVERIFY2(
        result.exitCode == exitCode,
        qPrintable(QString("exit %1\n%2\n%3").arg(result.exitCode).arg(result.out, result.err)));
    for (const QString& text : outContains)
        QVERIFY2(result.out.contains(text), qPrintable(text + " not in:\n" + result.out));
    for (const QString& text : outLacks)
        QVERIFY2(!result.out.contains(text), qPrintable(text + " in:\n" + result.out));
    // The usage error explains itself on stderr. There is nothing else to check for that row.
    if (exitCode == 2) {
        QVERIFY2(result.err.contains("--notes goes with --check."), qPrintable(result.err));
        return;
    }

    // --json carries the notes whether or not --notes is given.
    const Run json = run(args + QStringList{"--json"}, m_env->commandEnvironment());
    QCOMPARE(json.exitCode, exitCode);
    QString error;
    const QList<QJsonObject> lines = jsonLines(json.out, &error);
    QVERIFY2(error.isEmpty() && !lines.isEmpty(), qPrintable(error + json.err));
    const QJsonObject last = lines.last();
    QMap<QString, QJsonArray> notes;
    for (const QJsonValue& value : last.value("devices").toArray()) {
        const QJsonObject device = value.toObject();
        // Every device carries a notes array, empty or not, so a script can always iterate it.
        QVERIFY2(device.value("notes").isArray(), qPrintable(device.value("serial").toString()));
        notes.insert(device.value("serial").toString(), device.value("notes").toArray());
    }
    // QMap sorts its keys, so this compares the set of serials, not the order of the devices.
    QCOMPARE(notes.keys(), (QStringList{"TEST-0001", "TEST-0002", "TEST-0003"}));
    // A has no offer, and C's offer has no notes in the catalog. Both get an empty array.
    QCOMPARE(notes.value("TEST-0001"), QJsonArray());
    QCOMPARE(notes.value("TEST-0003"), QJsonArray());
    // For B only the offered V2.2.0, with the markup decoded once and the override character shown
    // as "?".
    QCOMPARE(notes.value("TEST-0002"),
             (QJsonArray{QJsonObject{
                 {"version", "V2.2.0"},
                 {"text", "<b>Sharper</b> picture.\nSee <a href=\"http://example.invalid/\">the "
                          "notes</a> ?here\n\n\tindented"}}}));
    // Of the two notes of 1.1.0, only the lang="en" one appears.
    QCOMPARE(last.value("application").toObject().value("notes").toArray(),
             (QJsonArray{QJsonObject{{"version", "1.1.0"}, {"text", "Faster &amp; smaller."}}}));
}

void tst_Cli::missingSdk_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("command");
    // Empty means no file at the path. Otherwise these bytes are written there, a file the dynamic
    // loader cannot load.
    QTest::addColumn<QByteArray>("library"); // what is at the library's path; empty: nothing
    QTest::addColumn<QString>("problem");

    const QByteArray junk = "not a shared library\n";
    // Rows for missing and unloadable libraries, with every command that scans, and the problem
    // word the JSON must give.
    QTest::newRow("list, library missing") << QStringList{"--list"} << "list" << QByteArray()
                                           << "sdk-missing";
    QTest::newRow("check, library missing") << QStringList{"--check"} << "check" << QByteArray()
                                            << "sdk-missing";
    QTest::newRow("update all, library missing")
        << QStringList{"--update", "all"} << "update" << QByteArray() << "sdk-missing";
    QTest::newRow("update one, library missing")
        << QStringList{"--update", "TEST-0002"} << "update" << QByteArray() << "sdk-missing";
    QTest::newRow("list, library not loadable") << QStringList{"--list"} << "list" << junk
                                                << "sdk-not-loaded";
    QTest::newRow("check, library not loadable") << QStringList{"--check"} << "check" << junk
                                                 << "sdk-not-loaded";
}

// Without the SDK library no camera can be seen: the commands that scan say why and what to
// do, with the path, and exit 1; with --json as the result's error and problem.
void tst_Cli::missingSdk()
{
    QFETCH(QStringList, args);
    QFETCH(QString, command);
    QFETCH(QByteArray, library);
    QFETCH(QString, problem);
    const QString sdk = m_env->appFolder() + "/res/runtime/libSDK_x86.so";
    // The environment installs the library. Removing it must succeed, or the row would test a
    // present library.
    QVERIFY(QFile::remove(sdk));
    if (!library.isEmpty())
        QVERIFY(writeText(sdk, library));

    // The path in the sentence is the exact place the program looked for the library.
    const QString missing = "The camera SDK library was not found at " + sdk +
                            ": put the chip maker's SDK library there (see Install in the "
                            "README) and restart the program.";
    // The unloadable case has two fixed parts around the loader's own reason, which varies by
    // system; only the parts are checked.
    const QString notLoaded = "The camera SDK library at " + sdk + " could not be loaded (";
    const QString notLoadedEnd = "): replace it with the chip maker's SDK library built for "
                                 "this computer (see Install in the README) and restart the "
                                 "program.";

    // On a terminal's stderr: the sentence, once.
    const Run text = run(args, m_env->commandEnvironment());
    QVERIFY2(text.exitCode == 1, qPrintable(QString("exit %1\n%2\n%3")
                                                 .arg(text.exitCode)
                                                 .arg(text.out, text.err)));
    if (library.isEmpty()) {
        QVERIFY2(text.err.contains(missing), qPrintable(text.err));
        // Said once, even when several steps of the command ran into the missing library.
        QCOMPARE(text.err.count(missing), 1);
    } else {
        QVERIFY2(text.err.contains(notLoaded) && text.err.contains(notLoadedEnd),
                 qPrintable(text.err));
    }

    const Run json = run(args + QStringList{"--json"}, m_env->commandEnvironment());
    QCOMPARE(json.exitCode, 1);
    QString error;
    const QList<QJsonObject> lines = jsonLines(json.out, &error);
    QVERIFY2(error.isEmpty() && !lines.isEmpty(), qPrintable(error + json.err));
    const QJsonObject last = lines.last();
    QCOMPARE(last.value("event").toString(), QString("result"));
    QCOMPARE(last.value("command").toString(), command);
    QCOMPARE(last.value("exit-code").toInt(-1), 1);
    QCOMPARE(last.value("problem").toString(), problem);
    const QString said = last.value("error").toString();
    if (library.isEmpty())
        QCOMPARE(said, missing);
    else
        QVERIFY2(said.startsWith(notLoaded) && said.endsWith(notLoadedEnd), qPrintable(said));
    // No camera can be seen without the library, so the result's device list is empty.
    QCOMPARE(last.value("devices").toArray().size(), 0);
}

void tst_Cli::packageManagedCheck_data()
{
    // file puts install.ini into configs, link puts there a symbolic link to such a file, none
    // leaves it out.
    QTest::addColumn<QString>("installIni"); // file, link, none
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("appUpdate");

    // The cameras are up to date; only the program has a newer version on the server.
    QTest::newRow("self-updating install: the newer program counts") << "none" << 0 << true;
    // A package install leaves the program's updates to the package manager. With up-to-date
    // cameras the check then has nothing to do, exit 4.
    QTest::newRow("package install: the program is the package manager's") << "file" << 4
                                                                              << false;
    // An install.ini that is a link is ignored. The result is the same as with none.
    QTest::newRow("install.ini as a link: ignored") << "link" << 0 << true;
}

void tst_Cli::packageManagedCheck()
{
    QFETCH(QString, installIni);
    QFETCH(int, exitCode);
    QFETCH(bool, appUpdate);
    m_env->setDevices(kOnlyUpToDate);
    // The server offers a newer program.
    const QString served = m_env->root() + "/www/uvc/app.xml";
    QFile catalog(served);
    QVERIFY(catalog.open(QIODevice::ReadOnly));
    QByteArray xml = catalog.readAll();
    catalog.close();
    // The fixture must name 1.0.0, or the replace below would change nothing and the row would
    // prove nothing.
    QVERIFY(xml.contains("<version>1.0.0</version>"));
    xml.replace("<version>1.0.0</version>", "<version>9.0.0</version>");
    QVERIFY(writeText(served, xml));

    const QByteArray content = "[Install]\nupdates=package-manager\n";
    const QString ini = m_env->appFolder() + "/configs/install.ini";
    if (installIni == "file")
        QVERIFY(writeText(ini, content));
    // The same content, reached through a link.
    if (installIni == "link") {
        const QString elsewhere = m_env->root() + "/install-elsewhere.ini";
        QVERIFY(writeText(elsewhere, content));
        QVERIFY(QFile::link(elsewhere, ini));
    }
    const QString sentence = QStringLiteral("Updated by your package manager");

    const Run json = run({"--check", "--json"}, m_env->commandEnvironment());
    QVERIFY2(json.exitCode == exitCode, qPrintable(QString("exit %1\n%2\n%3")
                                                       .arg(json.exitCode)
                                                       .arg(json.out, json.err)));
    QString error;
    const QList<QJsonObject> lines = jsonLines(json.out, &error);
    QVERIFY2(error.isEmpty() && !lines.isEmpty(), qPrintable(error + json.err));
    const QJsonObject application = lines.last().value("application").toObject();
    QCOMPARE(application.value("offered").toString(), QString("9.0.0"));
    // The default of toBool is the opposite of the expected value, so a missing "update" key fails
    // instead of matching by chance.
    QCOMPARE(application.value("update").toBool(!appUpdate), appUpdate);
    // The sentence is given only when the package manager is in charge. Otherwise "updated-by" is
    // empty.
    QCOMPARE(application.value("updated-by").toString(), appUpdate ? QString() : sentence);

    const Run text = run({"--check"}, m_env->commandEnvironment());
    QCOMPARE(text.exitCode, exitCode);
    // The sentence must be a line of its own in the text output, exactly when the program is left
    // to the package manager.
    QCOMPARE(text.out.split('\n').contains(sentence), !appUpdate);
}

void tst_Cli::guardsBeforeBurn_data()
{
    // Rows build a fake power supply and a fake process holding a video node. Each gives the exit
    // code, the failure word and the start of the reason for TEST-0002.
    QTest::addColumn<QByteArray>("battery"); // status:capacity, or empty for no battery
    QTest::addColumn<QByteArray>("held");    // the node a process holds open, or empty
    QTest::addColumn<bool>("force");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("reason");

    const QString lowBattery = "Connect the charger: the battery is at 18 %; flashing must not "
                               "be interrupted";
    const QString inUse = "The camera is in use by firefox (process 4242): close the video call "
                          "and try again";
    QTest::newRow("no battery, camera free") << QByteArray() << QByteArray() << false << 0
                                             << "none" << QString();
    QTest::newRow("battery low: held back with exit 5")
        << QByteArray("Discharging:18") << QByteArray() << false << 5 << "battery" << lowBattery;
    QTest::newRow("battery low, --force: updated")
        << QByteArray("Discharging:18") << QByteArray() << true << 0 << "none" << QString();
    QTest::newRow("battery ok: updated") << QByteArray("Discharging:80") << QByteArray() << false
                                         << 0 << "none" << QString();
    QTest::newRow("battery low but charging: updated")
        << QByteArray("Charging:18") << QByteArray() << false << 0 << "none" << QString();
    // A capacity that is not a number does not hold the update back.
    QTest::newRow("battery capacity garbage: updated")
        << QByteArray("Discharging:x") << QByteArray() << false << 0 << "none" << QString();
    QTest::newRow("camera held by firefox: busy, exit 3")
        << QByteArray() << QByteArray("/dev/video0") << false << 3 << "in-use" << inUse;
    // The camera being in use is not something --force overrides: still exit 3.
    QTest::newRow("camera held, --force does not override it")
        << QByteArray() << QByteArray("/dev/video0") << true << 3 << "in-use" << inUse;
    // video2 belongs to TEST-0003, so TEST-0002 is free and updated.
    QTest::newRow("another camera held: updated")
        << QByteArray() << QByteArray("/dev/video2") << false << 0 << "none" << QString();
}

// Before a burn: on a low battery the camera is held back (exit 5, "battery") unless --force
// is given; a camera another program holds open is not burnt (exit 3, "in-use"), whatever
// --force says. The sentence says which program, in the JSON and on stdout.
void tst_Cli::guardsBeforeBurn()
{
    QFETCH(QByteArray, battery);
    QFETCH(QByteArray, held);
    QFETCH(bool, force);
    QFETCH(int, exitCode);
    QFETCH(QString, failure);
    QFETCH(QString, reason);
    // Makes the parent folders first: writeText cannot create them.
    const auto put = [](const QString& path, const QByteArray& bytes) {
        return QDir().mkpath(QFileInfo(path).path()) && writeText(path, bytes);
    };

    // A power-supply tree in sysfs form, with AC and BAT0 folders holding type, online, status and
    // capacity files.
    const QString power = m_env->powerSupplyRoot();
    QVERIFY(put(power + "/AC/type", "Mains\n"));
    // Mains online only in rows without a battery. With a battery, mains is offline so the
    // battery's state decides.
    QVERIFY(put(power + "/AC/online", battery.isEmpty() ? "1\n" : "0\n"));
    if (!battery.isEmpty()) {
        QVERIFY(put(power + "/BAT0/type", "Battery\n"));
        // "Discharging:18" gives status Discharging and capacity 18.
        QVERIFY(put(power + "/BAT0/status", battery.split(':').first() + '\n'));
        QVERIFY(put(power + "/BAT0/capacity", battery.split(':').last() + '\n'));
    }
    // TEST-0002 has video0 and video1; TEST-0003 has video2.
    const QString sys = m_env->sysRoot();
    // Each USB device folder holds its serial, the way the program can tell which camera a node
    // belongs to.
    QVERIFY(put(sys + "/devices/usb1/1-1/serial", "TEST-0002\n"));
    QVERIFY(put(sys + "/devices/usb1/1-2/serial", "TEST-0003\n"));
    const QStringList nodes{"video0:1-1", "video1:1-1", "video2:1-2"};
    for (const QString& node : nodes) {
        const QString usb = node.section(':', 1);
        // An interface folder named after its device with ":1.0" appended, inside that device's
        // folder.
        const QString iface = sys + "/devices/usb1/" + usb + '/' + usb + ":1.0";
        const QString entry = sys + "/class/video4linux/" + node.section(':', 0, 0);
        QVERIFY(QDir().mkpath(iface));
        QVERIFY(QDir().mkpath(entry));
        // Each videoN class entry's device link points to its interface, whose parent folder holds
        // the serial.
        QVERIFY(QFile::link(iface, entry + "/device"));
    }
    if (!held.isEmpty()) {
        // A fake process entry with pid 4242, whose comm names the program and whose fd/7 is a
        // link to the held node, as an open file descriptor appears under a process.
        const QString process = m_env->procRoot() + "/4242";
        QVERIFY(put(process + "/comm", "firefox\n"));
        QVERIFY(QDir().mkpath(process + "/fd"));
        QVERIFY(QFile::link(QString::fromUtf8(held), process + "/fd/7"));
    }

    QStringList args{"--update", "TEST-0002"};
    if (force)
        args << "--force";
    const Run json = run(args + QStringList{"--json"}, m_env->commandEnvironment());
    QVERIFY2(json.exitCode == exitCode, qPrintable(QString("exit %1\n%2\n%3")
                                                       .arg(json.exitCode)
                                                       .arg(json.out, json.err)));
    QString error;
    const QList<QJsonObject> lines = jsonLines(json.out, &error);
    QVERIFY2(error.isEmpty() && !lines.isEmpty(), qPrintable(error + json.err));
    QCOMPARE(lines.last().value("exit-code").toInt(-1), exitCode);
    const QJsonArray devices = lines.last().value("devices").toArray();
    QCOMPARE(devices.size(), 1);
    const QJsonObject device = devices.first().toObject();
    QCOMPARE(device.value("failure").toString(), failure);
    QCOMPARE(device.value("result").toString(),
             QString(exitCode == 0 ? "succeeded" : "failed"));
    // startsWith, because the reason may go on after the part the row gives.
    QVERIFY2(device.value("reason").toString().startsWith(reason),
             qPrintable(device.value("reason").toString()));

    // Held back, the camera is offered the same again: the same code and sentence.
    if (exitCode != 0) {
        const Run text = run(args, m_env->commandEnvironment());
        QCOMPARE(text.exitCode, exitCode);
        // In text the camera's line gives the serial, two spaces, then the same reason.
        QVERIFY2(text.out.contains("TEST-0002  " + reason), qPrintable(text.out + text.err));
    }
}

void tst_Cli::serveThreeVersionsOfB()
{
    // Adds two older versions of B to the served catalog, each with an image the simulator burns
    // as that version.
    const QString www = m_env->server()->folder();
    const QString base = m_env->server()->baseUrl();
    QFile served(www + "/uvc/fw.xml");
    QVERIFY(served.open(QIODevice::ReadOnly));
    QByteArray fw = served.readAll();
    served.close();
    QByteArray older;
    for (const QByteArray& version : {QByteArray("V2.0.0"), QByteArray("V2.1.0")}) {
        const QByteArray file = "test-cam-b-" + version + ".img";
        older += "<file><device>UVC Test Camera B</device><version>" + version +
                 "</version><path>" + file + "</path><url>" + base.toUtf8() +
                 "/uvc/firmware/" + file + "</url></file>\n";
        // Images in the simulator's form: a line naming the device and version, then a text line.
        QVERIFY(writeText(www + "/uvc/firmware/" + QString::fromUtf8(file),
                          "UVCSIMFW UVC Test Camera B " + version + "\nTest firmware image.\n"));
    }
    // Before the newest: the program offers the newest wherever it stands.
    const int at = fw.indexOf("<file><device>UVC Test Camera B</device>");
    // B's entry must exist and not open the file, so the insert lands inside the catalog.
    QVERIFY(at > 0);
    // Inserted before B's newest entry. The catalog now lists V2.0.0, V2.1.0 and V2.2.0 in that
    // order, oldest first.
    fw.insert(at, older);
    QVERIFY(writeText(www + "/uvc/fw.xml", fw));
}

void tst_Cli::chosenVersion_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("problem"); // the result's "problem", empty for none
    QTest::addColumn<QString>("error");   // what stderr says, empty for nothing
    QTest::addColumn<QString>("burnt");   // TEST-0002's version after the run, empty: none
    // The history record's "change", one of update, reinstall and downgrade; empty means no record
    // may be written.
    QTest::addColumn<QString>("change");  // the history record's, empty: no record

    QTest::newRow("a newer version by name")
        << QStringList{"--update", "TEST-0002", "--version", "V2.2.0"} << 0 << "" << ""
        << "V2.2.0" << "update";
    QTest::newRow("the installed version again")
        << QStringList{"--update", "TEST-0002", "--version", "V2.1.0"} << 0 << "" << ""
        << "V2.1.0" << "reinstall";
    // Refused before any burn, with exit 2, the problem "older-version" and nothing written to the
    // history.
    QTest::newRow("an older version without --allow-older")
        << QStringList{"--update", "TEST-0002", "--version", "V2.0.0"} << 2 << "older-version"
        << "Version V2.0.0 is older than the installed V2.1.0 on UVC Test Camera B: downgrading "
           "may lose features or fixes. Add --allow-older to install it anyway."
        << "" << "";
    QTest::newRow("an older version with --allow-older")
        << QStringList{"--update", "TEST-0002", "--version", "V2.0.0", "--allow-older"} << 0 << ""
        << "" << "V2.0.0" << "downgrade";
    // Options in any order, the --version=V form and a lower-case v all name V2.0.0.
    QTest::newRow("an older version, --version=V, in other case")
        << QStringList{"--allow-older", "--version=v2.0.0", "--update=TEST-0002"} << 0 << "" << ""
        << "V2.0.0" << "downgrade";
    // Not listed, even with --allow-older. The error lists the catalog's versions newest first.
    QTest::newRow("a version the catalog does not list")
        << QStringList{"--update", "TEST-0002", "--version", "V9.9.9", "--allow-older"} << 2
        << "version-not-listed"
        << "The catalog does not list version V9.9.9 for UVC Test Camera B; it lists V2.2.0, "
           "V2.1.0, V2.0.0. Give one of those to --version."
        << "" << "";
    // A usage error without a problem word, since --version needs one camera.
    QTest::newRow("a version for every camera")
        << QStringList{"--update", "all", "--version", "V2.0.0"} << 2 << ""
        << "--version names the firmware of one camera: give --update SERIAL, not all. Try "
           "--help."
        << "" << "";
    QTest::newRow("--allow-older without --update")
        << QStringList{"--check", "--allow-older"} << 2 << ""
        << "--version V and --allow-older go with --update SERIAL. Try --help." << "" << "";
}

// --update SERIAL --version V installs any version the signed catalog lists: a newer one, the
// installed one again, an older one only with --allow-older; the history says which.
void tst_Cli::chosenVersion()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, problem);
    QFETCH(QString, error);
    QFETCH(QString, burnt);
    QFETCH(QString, change);
    serveThreeVersionsOfB();

    const Run result = run(args + QStringList{"--json"}, m_env->commandEnvironment());
    QVERIFY2(result.exitCode == exitCode, qPrintable(QString("exit %1\n%2\n%3")
                                                          .arg(result.exitCode)
                                                          .arg(result.out, result.err)));
    QString parseError;
    const QList<QJsonObject> lines = jsonLines(result.out, &parseError);
    QVERIFY2(parseError.isEmpty() && !lines.isEmpty(), qPrintable(parseError + result.err));
    const QJsonObject last = lines.last();
    QCOMPARE(last.value("exit-code").toInt(-1), exitCode);
    QCOMPARE(last.value("problem").toString(), problem);
    if (!error.isEmpty()) {
        // Usage errors end with " Try --help." on stderr, but the JSON error leaves it out, so it
        // is added before comparing when the row has no problem word.
        QCOMPARE(last.value("error").toString() + (problem.isEmpty() ? " Try --help." : ""),
                 error);
    }
    if (problem == QLatin1String("version-not-listed"))
        QCOMPARE(last.value("versions").toArray(), (QJsonArray{"V2.2.0", "V2.1.0", "V2.0.0"}));
    QCOMPARE(m_env->burntVersion("TEST-0002"), burnt);
    // The camera not named is never touched, whatever the row.
    QCOMPARE(m_env->burntVersion("TEST-0003"), QString());
    if (exitCode == 0) {
        const QJsonArray devices = last.value("devices").toArray();
        QCOMPARE(serialsOf(devices), QStringList{"TEST-0002"});
        QCOMPARE(devices.first().toObject().value("offered").toString(), burnt);
        QCOMPARE(devices.first().toObject().value("version-read").toString(), burnt);
        QCOMPARE(devices.first().toObject().value("change").toString(), change);
    }

    const Run history = run({"--history", "--json"}, m_env->commandEnvironment());
    QCOMPARE(history.exitCode, 0);
    const QList<QJsonObject> historyLines = jsonLines(history.out, &parseError);
    QVERIFY2(parseError.isEmpty() && historyLines.size() == 1, qPrintable(history.out));
    const QJsonArray records = historyLines.first().value("records").toArray();
    // A record exists exactly when a version was installed, and its change says which kind.
    QCOMPARE(records.size(), change.isEmpty() ? 0 : 1);
    if (!change.isEmpty()) {
        const QJsonObject record = records.first().toObject();
        QCOMPARE(record.value("change").toString(), change);
        QCOMPARE(record.value("version-before").toString(), QStringLiteral("V2.1.0"));
        QCOMPARE(record.value("version-offered").toString(), burnt);
        QCOMPARE(record.value("version-read").toString(), burnt);
        QCOMPARE(record.value("result").toString(), QStringLiteral("succeeded"));
    }
    // A check lists every version the catalog has for each camera, newest first.
    if (exitCode == 0) {
        // The simulator is given one camera, B at V2.1.0, so its check can be compared directly.
        m_env->setDevices(R"([{ "serial": "TEST-0002", "name": "UVC Test Camera B",
                                "version": "V2.1.0", "vid": 11183, "pid": 12290 }])");
        const Run check = run({"--check", "--json"}, m_env->commandEnvironment());
        const QList<QJsonObject> checkLines = jsonLines(check.out, &parseError);
        QVERIFY2(!checkLines.isEmpty(), qPrintable(check.out + check.err));
        const QJsonArray devices = checkLines.last().value("devices").toArray();
        QCOMPARE(devices.size(), 1);
        // Every listed version, newest first, while the offer is the newest alone.
        QCOMPARE(devices.first().toObject().value("versions").toArray(),
                 (QJsonArray{"V2.2.0", "V2.1.0", "V2.0.0"}));
        QCOMPARE(devices.first().toObject().value("offered").toString(), QString("V2.2.0"));
    }
}
QString tst_Cli::publishFolder(const CTestKey& key, const QStringList& offers,
                               const QDateTime& time, const QString& folder)
{
    // The publisher's input and the private key sit beside the output folder, as folder.in and
    // folder.key.
    const QString input = folder + ".in";
    QDir().mkpath(input);
    QByteArray description = "{ \"firmware\": [";
    for (const QString& offer : offers) {
        const QString device = offer.section('=', 0, 0);
        const QString version = offer.section('=', 1);
        // "UVC Test Camera B=V2.2.0" gives device "UVC Test Camera B", version "V2.2.0" and the
        // file UVC-Test-Camera-B-V2.2.0.img.
        const QString file = QString(device).replace(' ', '-') + '-' + version + ".img";
        // The simulator's image form: the device burns the version it names.
        if (!writeText(input + '/' + file, "UVCSIMFW " + device.toUtf8() + ' ' +
                                               version.toUtf8() + "\nTest firmware image.\n"))
            return "cannot write " + file;
        // The description ends in '[' only before the first entry, so every later entry gets a
        // comma first.
        if (!description.endsWith('['))
            description += ',';
        description += "{\"file\": \"" + file.toUtf8() + "\", \"device\": \"" + device.toUtf8() +
                       "\", \"version\": \"" + version.toUtf8() + "\"}";
    }
    description += "] }\n";
    if (!writeText(input + "/publish.json", description) ||
        !key.writePrivateKey(folder + ".key"))
        return "cannot write the description or the key";
    CPublisher::Options options;
    options.input = input;
    options.output = folder;
    // The address written into the published catalogs. The update folder is read from disk, so
    // this address is never fetched.
    options.baseUrl = "https://updates.example.com/uvc";
    options.key = folder + ".key";
    // The catalog's generated time, which the program compares with the last one it accepted.
    options.generated = time;
    QString error;
    CPublisher publisher(options);
    return publisher.run(&error) ? QString() : error;
}

void tst_Cli::updateFolder_data()
{
    // In each row, %DIR is replaced by the published folder before the run.
    QTest::addColumn<QStringList>("args");   // %DIR: the update folder
    QTest::addColumn<QString>("change");     // what is done to the folder after publishing
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("problem");    // the result's "problem", or empty for none
    QTest::addColumn<QString>("said");       // in the result's "error" or a device's "reason"
    QTest::addColumn<QStringList>("burnt");  // serial=version after the run

    const QStringList untouched{"TEST-0002=", "TEST-0003="};
    // The folder offers A's V1.2.0 and B's V2.2.0. B is burnt and C, which the folder does not
    // cover, stays untouched.
    QTest::newRow("update all from the folder, the server unreachable")
        << QStringList{"--update", "all", "--from", "%DIR", "--json"} << "" << 0 << ""
        << "" << QStringList{"TEST-0002=V2.2.0", "TEST-0003="};
    QTest::newRow("check from the folder: its offers")
        << QStringList{"--check", "--from=%DIR", "--json"} << "" << 0 << "" << ""
        << untouched;
    // A catalog changed after signing makes the whole folder refused: exit 1 with problem
    // "folder-tampered".
    QTest::newRow("catalog byte changed: refused as tampered")
        << QStringList{"--check", "--from", "%DIR", "--json"} << "catalog-byte" << 1
        << "folder-tampered" << "was refused: tampered" << untouched;
    QTest::newRow("signature missing: refused as tampered")
        << QStringList{"--update", "all", "--from", "%DIR", "--json"} << "no-signature" << 1
        << "folder-tampered" << "was refused: tampered" << untouched;
    // The catalog is fine but one image is not. That camera's reason says so, and no result-level
    // problem is set.
    QTest::newRow("firmware byte changed: not burnt")
        << QStringList{"--update", "all", "--from", "%DIR", "--json"} << "firmware-byte" << 1
        << "" << "does not match its signed catalog (refused: tampered or damaged)"
        << untouched;
    // The image replaced by a link to the same bytes outside the folder. The link is not followed
    // and the file counts as unreadable.
    QTest::newRow("firmware a link out of the folder: not followed")
        << QStringList{"--update", "all", "--from", "%DIR", "--json"} << "firmware-link" << 1
        << "" << "could not be read from the update folder" << untouched;
    // A folder generated before one already accepted is refused as a replay.
    QTest::newRow("older than the last accepted: refused")
        << QStringList{"--update", "all", "--from", "%DIR", "--json"} << "older" << 1
        << "folder-older" << "is older than the catalog accepted before" << untouched;
    // Nothing for the connected cameras is "nothing to do", exit 4, for check and update alike.
    QTest::newRow("made for other cameras: nothing for these")
        << QStringList{"--check", "--from", "%DIR", "--json"} << "other-cameras" << 4
        << "nothing-for-these-cameras" << "holds nothing for the connected cameras"
        << untouched;
    QTest::newRow("update from a folder for other cameras: nothing for these")
        << QStringList{"--update", "all", "--from", "%DIR", "--json"} << "other-cameras" << 4
        << "nothing-for-these-cameras" << "holds nothing for the connected cameras"
        << untouched;
    // An empty folder is no publication at all: exit 1, "folder-unusable".
    QTest::newRow("not a publication folder")
        << QStringList{"--check", "--from", "%DIR", "--json"} << "empty" << 1
        << "folder-unusable" << "is no update folder" << untouched;
}

// A computer without the update server updates from a folder that uvc-publish wrote: the
// catalog's signature and time and each file's checksum as for the server's, and not one
// connection to the server's address, not even the login.
void tst_Cli::updateFolder()
{
    QFETCH(QStringList, args);
    QFETCH(QString, change);
    QFETCH(int, exitCode);
    QFETCH(QString, problem);
    QFETCH(QString, said);
    QFETCH(QStringList, burnt);

    CTestKey key;
    QTcpServer trap;
    offline(key, &trap);
    // A failing QVERIFY inside offline() returns only from offline(). Checking currentTestFailed
    // stops the row here.
    if (QTest::currentTestFailed())
        return;

    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString folder = m_env->root() + "/stick/uvc";
    QVERIFY(QDir().mkpath(m_env->root() + "/stick"));
    const QStringList offers =
        change == "other-cameras"
            ? QStringList{"UVC Other Camera X=V9.0.0"}
            : QStringList{"UVC Test Camera A=V1.2.0", "UVC Test Camera B=V2.2.0"};
    // Publishes and checks a folder dated yesterday first, so the program keeps that time. The
    // main folder is then dated two days ago.
    if (change == "older") {
        // A folder accepted yesterday moved the kept time forward: one of the day before is
        // a replay.
        const QString newer = m_env->root() + "/stick/newer";
        const QString error = publishFolder(key, offers, now.addDays(-1), newer);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const Run first = run({"--check", "--from", newer}, m_env->commandEnvironment());
        QVERIFY2(first.exitCode == 0, qPrintable(first.out + first.err));
    }
    const QString error = publishFolder(key, offers, change == "older" ? now.addDays(-2) : now,
                                        folder);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Published under its name with its checksum.
    const QStringList images = QDir(folder + "/firmware")
                                   .entryList({"UVC-Test-Camera-B-V2.2.0-*.img"}, QDir::Files);
    // One image when B is offered, none for the other-cameras folder.
    QCOMPARE(images.size(), offers.contains("UVC Test Camera B=V2.2.0") ? 1 : 0);
    // With no image, value(0) is empty and the path names the firmware folder. Only the firmware
    // rows use it, and they always have an image.
    const QString image = folder + "/firmware/" + images.value(0);
    if (change == "catalog-byte") {
        QFile file(folder + "/fw.xml");
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray text = file.readAll();
        file.close();
        QVERIFY(text.contains("V2.2.0"));
        // Every V2.2.0 in the catalog becomes V2.2.1 after signing, so the signature no longer
        // matches.
        QVERIFY(writeText(folder + "/fw.xml", text.replace("V2.2.0", "V2.2.1")));
    } else if (change == "no-signature") {
        QVERIFY(QFile::remove(folder + "/fw.xml.sig"));
    } else if (change == "firmware-byte") {
        QFile file(image);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // "UVCSIMFW " is 9 bytes, so byte 9 is the U of the device name; writing 'u' changes one
        // byte and keeps the size.
        QVERIFY(file.seek(9));
        QVERIFY(file.write("u", 1) == 1);
        file.close();
    } else if (change == "firmware-link") {
        // The same bytes, outside the folder.
        const QString outside = m_env->root() + "/outside.img";
        // Renamed out and linked back: the bytes are the published ones, so only the link is what
        // the program refuses.
        QVERIFY(QFile::rename(image, outside));
        QVERIFY(QFile::link(outside, image));
    } else if (change == "empty") {
        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(QDir().mkpath(folder));
    }

    QStringList withFolder = args;
    // replaceInStrings also reaches %DIR inside "--from=%DIR".
    withFolder.replaceInStrings("%DIR", folder);
    const Run result = run(withFolder, m_env->commandEnvironment());
    QVERIFY2(
        result.exitCode == exitCode,
        qPrintable(QString("exit %1\n%2\n%3").arg(result.exitCode).arg(result.out, result.err)));
    QString jsonError;
    const QList<QJsonObject> lines = jsonLines(result.out, &jsonError);
    QVERIFY2(jsonError.isEmpty() && !lines.isEmpty(), qPrintable(jsonError + result.err));
    const QJsonObject last = lines.last();
    QCOMPARE(last.value("exit-code").toInt(-1), exitCode);
    QCOMPARE(last.value("problem").toString(), problem);
    // The expected words may be in the result's error or in a device's reason, so all of them are
    // joined and searched together.
    QString told = last.value("error").toString();
    for (const QJsonValue& device : last.value("devices").toArray())
        told += device.toObject().value("reason").toString();
    // An empty said requires that nothing at all was said, neither error nor reason.
    QVERIFY2(said.isEmpty() ? told.isEmpty() : told.contains(said), qPrintable(told));
    for (const QString& entry : burnt)
        QCOMPARE(m_env->burntVersion(entry.section('=', 0, 0)), entry.section('=', 1));

    if (withFolder.first() == "--check" && exitCode == 0) {
        QStringList offered;
        for (const QJsonValue& value : last.value("devices").toArray()) {
            const QJsonObject device = value.toObject();
            if (device.value("update").toBool())
                offered << device.value("serial").toString() + '=' +
                               device.value("offered").toString();
        }
        // Camera C is not in the folder: nothing for it.
        QCOMPARE(offered, QStringList{"TEST-0002=V2.2.0"});
        // The result names the folder the offers came from.
        QCOMPARE(last.value("from").toString(), folder);
        // The text says where the offers came from, as the window does.
        const Run text = run({"--check", "--from", folder}, m_env->commandEnvironment());
        QCOMPARE(text.exitCode, 0);
        QVERIFY2(text.out.contains("Offers from the update folder " + folder +
                                   ", not from the server; nothing went over the network."),
                 qPrintable(text.out));
    }
    if (exitCode == 0 && withFolder.first() == "--update") {
        // A successful update from the folder is recorded in the history like one from the server.
        const Run history = run({"--history", "--json"}, m_env->commandEnvironment());
        QCOMPARE(history.exitCode, 0);
        const QList<QJsonObject> records = jsonLines(history.out, &jsonError);
        QVERIFY(!records.isEmpty());
        const QJsonArray list = records.last().value("records").toArray();
        QCOMPARE(list.size(), 1);
        const QJsonObject record = list.first().toObject();
        QCOMPARE(record.value("serial").toString(), QStringLiteral("TEST-0002"));
        QCOMPARE(record.value("version-before").toString(), QStringLiteral("V2.1.0"));
        QCOMPARE(record.value("version-read").toString(), QStringLiteral("V2.2.0"));
        QCOMPARE(record.value("result").toString(), QStringLiteral("succeeded"));
    }

    // Nothing went over the network: no connection to the address the installed catalogs
    // name, no request to the server the tests run.
    trap.waitForNewConnection(0); // takes in what the kernel accepted for it
    // No connection reached the trap, the address the installed catalogs now name.
    QVERIFY(!trap.hasPendingConnections());
    // And none reached the reference server either.
    QCOMPARE(m_env->server()->totalRequests(), 0);
}
// Trusts key and points the program away from the reference server. Any attempt to reach the
// network ends at the trap, where the test can see it.
void tst_Cli::offline(const CTestKey& key, QTcpServer* trap)
{
    QVERIFY(key.isValid());
    QVERIFY(key.writePublicKey(m_env->appFolder() + "/configs/trusted-keys/test.pem"));
    // Port 0 lets the system pick a free port on the loopback address.
    QVERIFY(trap->listen(QHostAddress::LocalHost, 0));
    const QString trapUrl = QStringLiteral("http://127.0.0.1:%1").arg(trap->serverPort());
    for (const char* name : {"/configs/app.xml", "/configs/fw.xml"}) {
        QFile file(m_env->appFolder() + name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray text = file.readAll();
        file.close();
        // Every occurrence of the reference server's base address in the installed catalogs
        // becomes the trap's address.
        text.replace(m_env->server()->baseUrl().toUtf8(), trapUrl.toUtf8());
        QVERIFY(writeText(file.fileName(), text));
    }
}

// The window started with --from: its check at the start reads the folder, and nothing goes
// over the network.
void tst_Cli::windowFromFolder()
{
    CTestKey key;
    QTcpServer trap;
    offline(key, &trap);
    const QString folder = m_env->root() + "/stick/uvc";
    QVERIFY(QDir().mkpath(m_env->root() + "/stick"));
    const QString error = publishFolder(key, {"UVC Test Camera B=V2.2.0"},
                                        QDateTime::currentDateTimeUtc(), folder);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    // --from given to the window, with the window's environment.
    CAppProcess window(m_env->program(), {"--from", folder}, m_env->environment());
    QVERIFY(window.start());
    QVERIFY2(window.waitFor(kCheckSucceeded, kRunMs), qPrintable(window.lastErrors()));
    // The window says on stderr where its offers come from.
    QVERIFY2(window.errors().contains("Offers come from the update folder " + folder),
             qPrintable(window.lastErrors()));
    // waitForNewConnection(0) lets a connection already queued be seen before
    // hasPendingConnections is asked.
    trap.waitForNewConnection(0);
    QVERIFY(!trap.hasPendingConnections());
    QCOMPARE(m_env->server()->totalRequests(), 0);
}

namespace {

// The real uvc-publish; empty on success, else what it said.
QString runPublish(const QStringList& args)
{
    QProcess tool;
    // stdout and stderr together, so the message returned on failure holds all the tool said.
    tool.setProcessChannelMode(QProcess::MergedChannels);
    // UVC_PUBLISH_PATH is given at build time and names the built tool.
    tool.start(QStringLiteral(UVC_PUBLISH_PATH), args);
    // A timeout, a crash and a non-zero exit all count as failure.
    if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit ||
        tool.exitCode() != 0)
        return QStringLiteral("uvc-publish %1: %2")
            .arg(args.join(' '), QString::fromUtf8(tool.readAll()));
    return QString();
}

} // namespace

// The publisher replaces its signing key without the program being installed again: the
// installed key O signs a key list that adds N (uvc-publish --rotate), the program fetches it
// beside the catalogs (or reads it from an update folder) before them, and from then on takes
// what N signs. A list the keys trusted now did not sign enough, an older list, and catalogs
// signed by a retired key are refused, with the last good catalog kept.
void tst_Cli::keyRotation_data()
{
    // Each row is a list of steps: publish K signs the release with key K; rotate A B signs a key
    // list with A that adds B, optionally retiring O or asking for two signatures; keep-list and
    // replay-list save and restore that list; check runs the program.
    QTest::addColumn<QString>("where");       // server, or folder (--from)
    QTest::addColumn<QStringList>("steps");   // the last check is the one looked at
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");        // in its output; empty: no refusal at all

    QTest::newRow("rotation accepted, then catalogs signed by the new key only are taken")
        << "server"
        << QStringList{"publish O", "check", "rotate O N retire-O", "publish N", "check"} << 0
        << "";
    QTest::newRow("rotation from an update folder")
        << "folder" << QStringList{"publish O", "rotate O N retire-O", "publish N", "check"} << 0
        << "";
    // rotate N N: the list is signed only by N, which is not trusted yet, so 0 of the 1 trusted
    // keys signed it.
    QTest::newRow("a list signed only by the new key is refused")
        << "server" << QStringList{"publish O", "check", "rotate N N", "publish N", "check"} << 0
        << "Key list refused (it is signed by 0 of the 1 distinct keys trusted now";
    // O signs list version 1, which a check takes. A copy is kept, N then signs version 2, which a
    // check takes, and putting version 1 back makes the last check refuse it as not newer than 2.
    QTest::newRow("a replayed older list is refused")
        << "server"
        << QStringList{"publish O", "rotate O N", "check", "keep-list", "rotate N N", "check",
                       "replay-list", "check"}
        << 0 << "Key list refused (its version 1 is not newer than the version 2";
    // After O is retired, a catalog that O signs again is no longer taken.
    QTest::newRow("after rotation catalogs signed only by the retired key are refused")
        << "server"
        << QStringList{"publish O", "rotate O N retire-O", "publish N", "check", "publish O",
                       "check"}
        << 0 << "is not from a trusted key";
    // The list O signs adds N and asks for two signatures. A later list signed by N alone has only
    // 1 of the 2 trusted keys.
    QTest::newRow("threshold 2 with one signature is refused")
        << "server"
        << QStringList{"publish O", "rotate O N threshold-2", "check", "rotate N N", "check"}
        << 0 << "Key list refused (it is signed by 1 of the 2 distinct keys trusted now";
}

void tst_Cli::keyRotation()
{
    QFETCH(QString, where);
    QFETCH(QStringList, steps);
    QFETCH(int, exitCode);
    QFETCH(QString, said);

    CTestKey oldKey;
    CTestKey newKey;
    QVERIFY(oldKey.isValid() && newKey.isValid());
    // At install only O is trusted.
    QVERIFY(oldKey.writePublicKey(m_env->appFolder() + "/configs/trusted-keys/test.pem"));
    const QString keys = m_env->root() + "/keys";
    QVERIFY(QDir().mkpath(keys));
    QVERIFY(oldKey.writePrivateKey(keys + "/O.key"));
    QVERIFY(newKey.writePrivateKey(keys + "/N.key"));
    // Key ids for --retire, which names a key by its id.
    const QMap<QString, QString> ids{{"O", oldKey.keyId()}, {"N", newKey.keyId()}};

    // The release: camera B's newer firmware.
    const QString input = m_env->root() + "/release";
    QVERIFY(QDir().mkpath(input));
    QVERIFY(writeText(input + "/cam-b.img",
                      "UVCSIMFW UVC Test Camera B V2.2.0\nTest firmware image.\n"));
    QVERIFY(writeText(input + "/publish.json",
                      "{\"firmware\": [{\"file\": \"cam-b.img\", \"device\": "
                      "\"UVC Test Camera B\", \"version\": \"V2.2.0\"}]}\n"));
    const bool server = where == "server";
    // Published either into a new site of the reference server or onto a stick-like folder that
    // --from reads.
    const QString output =
        server ? QString(m_env->server()->folder() + "/pub") : QString(m_env->root() + "/stick");
    const QString base = server ? m_env->server()->baseUrl() + "/pub"
                                : QStringLiteral("https://updates.example.com/uvc");
    if (server) {
        // The installed catalogs point at the publication.
        for (const char* name : {"/configs/app.xml", "/configs/fw.xml"}) {
            QFile file(m_env->appFolder() + name);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray text = file.readAll();
            file.close();
            QVERIFY(writeText(file.fileName(), QByteArray(text).replace("/uvc/", "/pub/")));
        }
    }

    Run last;
    for (const QString& step : steps) {
        const QStringList words = step.split(' ');
        if (words.at(0) == "publish") {
            const QString error =
                runPublish({"--input", input, "--output", output, "--base-url", base, "--key",
                            keys + '/' + words.at(1) + ".key"});
            QVERIFY2(error.isEmpty(), qPrintable(error));
        } else if (words.at(0) == "rotate") {
            // The current signer is words[1] and the key to add is words[2].
            QStringList args{"--rotate", "--output", output, "--key",
                             keys + '/' + words.at(1) + ".key", "--new-key",
                             keys + '/' + words.at(2) + ".key"};
            if (words.contains("retire-O"))
                args << "--retire" << ids.value("O");
            if (words.contains("threshold-2"))
                args << "--threshold" << "2";
            const QString error = runPublish(args);
            QVERIFY2(error.isEmpty(), qPrintable(error));
        } else if (words.at(0) == "keep-list") {
            // Saves the current key list and its signatures beside the publication, for a later
            // replay.
            for (const char* name : {"/keys.xml", "/keys.xml.sigs"})
                QVERIFY(QFile::copy(output + name, m_env->root() + name));
        } else if (words.at(0) == "replay-list") {
            // QFile::copy does not overwrite, so the newer list is removed first.
            for (const char* name : {"/keys.xml", "/keys.xml.sigs"}) {
                QVERIFY(QFile::remove(output + name));
                QVERIFY(QFile::copy(m_env->root() + name, output + name));
            }
        } else if (words.at(0) == "check") {
            // Only the last check is judged by the row. Each earlier one must have succeeded
            // without a refusal; a Run with exit code -1 and no output means no check has run yet.
            if (!last.out.isEmpty() || last.exitCode != -1) {
                // An earlier check: it took what was there without a refusal.
                QVERIFY2(last.exitCode == 0 && !QString(last.out + last.err).contains("refused"),
                         qPrintable(QString("exit %1\n%2\n%3")
                                        .arg(last.exitCode)
                                        .arg(last.out, last.err)));
            }
            QStringList args{"--check", "--json"};
            if (!server)
                args << "--from" << output;
            // Replaced on every check, so after the loop last holds the final check.
            last = run(args, m_env->commandEnvironment());
        }
    }
    const QString all = last.out + last.err;
    QVERIFY2(last.exitCode == exitCode,
             qPrintable(QString("exit %1\n%2").arg(last.exitCode).arg(all)));
    if (said.isEmpty()) {
        QVERIFY2(!all.contains("refused"), qPrintable(all));
        // V2.2.0 appears, so the catalog signed by the key now trusted was taken.
        QVERIFY2(all.contains("V2.2.0"), qPrintable(all));
        // The accepted list is kept, readable by this user alone.
        const QFileInfo kept(m_env->dataFolder() + "/keys.kept");
        QVERIFY(kept.isFile());
        QCOMPARE(int(kept.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)), 0);
    } else {
        QVERIFY2(all.contains(said), qPrintable(all));
    }
}

QString tst_Cli::publishSite(const CTestKey& key, const QString& site,
                             const QList<QByteArray>& entries, const QString& channel,
                             const QDateTime& time)
{
    // The site is a folder under the server's root, served under its name.
    const QString output = m_env->server()->folder() + '/' + site;
    const QString input = m_env->root() + "/release-" + site;
    // What the environment served there is no publication: it goes first.
    if (!QFileInfo::exists(output + "/.uvc-publish"))
        QDir(output).removeRecursively();
    // The input is built afresh on every call, so entries from an earlier call do not remain.
    QDir(input).removeRecursively();
    QDir().mkpath(input);
    QByteArray description = "{ \"firmware\": [";
    for (const QByteArray& entry : entries) {
        const QJsonObject object = QJsonDocument::fromJson(entry).object();
        const QString device = object.value("device").toString();
        const QString version = object.value("version").toString();
        const QString file = QString(device).replace(' ', '-') + '-' + version + ".img";
        if (!writeText(input + '/' + file, "UVCSIMFW " + device.toUtf8() + ' ' +
                                               version.toUtf8() + "\nTest firmware image.\n"))
            return "cannot write " + file;
        if (!description.endsWith('['))
            description += ',';
        // The entry's own keys follow an added "file" key. {"device": "UVC Test Camera B",
        // "version": "V2.2.0"} becomes {"file": "UVC-Test-Camera-B-V2.2.0.img", "device": "UVC
        // Test Camera B", "version": "V2.2.0"}.
        description += "{\"file\": \"" + file.toUtf8() + "\", " + entry.mid(entry.indexOf('{') + 1);
    }
    description += "] }\n";
    if (!writeText(input + "/publish.json", description) || !key.writePrivateKey(input + ".key"))
        return "cannot write the description or the key";
    CPublisher::Options options;
    options.input = input;
    options.output = output;
    // The catalogs name the reference server's address for this site, so the program downloads
    // from it.
    options.baseUrl = m_env->server()->baseUrl() + '/' + site;
    options.key = input + ".key";
    // The channel the catalogs are stamped for, which the program compares with its own setting.
    options.channel = channel;
    options.generated = time;
    QString error;
    CPublisher publisher(options);
    return publisher.run(&error) ? QString() : error;
}

// Gives the installed catalogs a second address marked for the beta channel. It returns false when
// a file cannot be read or written or has no <url> to put it before.
bool tst_Cli::addBetaAddresses()
{
    const QString base = m_env->server()->baseUrl();
    for (const char* name : {"fw.xml", "app.xml"}) {
        const QString path = m_env->appFolder() + "/configs/" + name;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        QByteArray text = file.readAll();
        file.close();
        const QByteArray beta = "<url channel=\"beta\">" + base.toUtf8() + "/beta/" + name +
                                "</url>\n";
        // Before the stable address: the order must not matter.
        const int at = text.indexOf("<url>");
        if (at < 0)
            return false;
        text.insert(at, beta);
        if (!writeText(path, text))
            return false;
    }
    return true;
}

// Writes settings.ini with the given release channel under [Global], making the ini folder first.
// An empty channel writes an empty file, so no channel is set.
bool tst_Cli::setChannel(const QString& channel)
{
    QDir().mkpath(m_env->dataFolder() + "/ini");
    return writeText(m_env->dataFolder() + "/ini/settings.ini",
                     channel.isEmpty() ? QByteArray()
                                       : "[Global]\nchannel=" + channel.toUtf8() + "\n");
}

void tst_Cli::heldBackRollout_data()
{
    // The rows are consistent with offering exactly when the bucket lies below the share: 40 below
    // 50 is offered, 40 against 40 is held back, 99 below 100 is offered, and a share of 0 offers
    // nothing.
    QTest::addColumn<int>("share");  // camera B's V2.2.0, released to this share in %
    QTest::addColumn<int>("bucket"); // this installation's, -1: none kept yet
    QTest::addColumn<bool>("heldBack");

    QTest::newRow("share 50, bucket 40: offered") << 50 << 40 << false;
    QTest::newRow("share 40, bucket 40: held back") << 40 << 40 << true;
    QTest::newRow("share 0: held back from everyone") << 0 << 0 << true;
    QTest::newRow("share 100, bucket 99: offered") << 100 << 99 << false;
    // With no bucket kept, the program makes one. A share of 100 offers the firmware whatever
    // number it drew.
    QTest::newRow("no bucket yet: made once, share 100 offered") << 100 << -1 << false;
}

// A staged rollout end to end through uvc-publish and the server: a held-back firmware is
// not offered, --json says "held-back", --notes says so in words, --update all leaves it,
// and --update SERIAL --version installs it on purpose. The bucket stays on this computer.
void tst_Cli::heldBackRollout()
{
    QFETCH(int, share);
    QFETCH(int, bucket);
    QFETCH(bool, heldBack);

    CTestKey key;
    QVERIFY(key.isValid());
    QVERIFY(key.writePublicKey(m_env->appFolder() + "/configs/trusted-keys/test.pem"));
    // B's V2.2.0 carries the rollout share; C's V3.1.0 has none and is always offered. Generated a
    // minute ago, so the catalog counts as newer than nothing before.
    const QString published = publishSite(
        key, "uvc",
        {R"({"device": "UVC Test Camera B", "version": "V2.2.0", "rollout": )" +
             QByteArray::number(share) + "}",
         R"({"device": "UVC Test Camera C", "version": "V3.1.0"})"},
        "stable", QDateTime::currentDateTimeUtc().addSecs(-60));
    QVERIFY2(published.isEmpty(), qPrintable(published));
    const QString bucketFile = m_env->dataFolder() + "/rollout-bucket";
    if (bucket >= 0) {
        QVERIFY(writeText(bucketFile, QByteArray::number(bucket) + '\n'));
        // A kept bucket as the program keeps it, readable and writable by the owner alone.
        QVERIFY(::chmod(QFile::encodeName(bucketFile).constData(), 0600) == 0);
    }

    const Run check = run({"--check", "--json"}, m_env->commandEnvironment());
    QVERIFY2(check.exitCode == 0, qPrintable(check.out + check.err));
    QString error;
    const QList<QJsonObject> lines = jsonLines(check.out, &error);
    QVERIFY2(error.isEmpty() && !lines.isEmpty(), qPrintable(error));
    QMap<QString, QJsonObject> bySerial;
    for (const QJsonValue& value : lines.last().value("devices").toArray())
        bySerial.insert(value.toObject().value("serial").toString(), value.toObject());
    const QJsonObject b = bySerial.value("TEST-0002");
    // held-back is present for B whatever its value, and the offer is empty when it is held back.
    QVERIFY2(b.contains("held-back"), qPrintable(check.out));
    QCOMPARE(b.value("held-back").toBool(), heldBack);
    QCOMPARE(b.value("update").toBool(), !heldBack);
    QCOMPARE(b.value("offered").toString(), heldBack ? QString() : QStringLiteral("V2.2.0"));
    // Listed all the same: it can be chosen.
    QCOMPARE(b.value("versions").toArray(), QJsonArray{"V2.2.0"});
    // The default true of toBool makes a missing "held-back" fail. Cameras without a rollout must
    // say false.
    QCOMPARE(bySerial.value("TEST-0003").value("held-back").toBool(true), false);
    QCOMPARE(bySerial.value("TEST-0001").value("held-back").toBool(true), false);

    // Made once (when there was none), private, and kept.
    QFile kept(bucketFile);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    const QByteArray keptText = kept.readAll();
    kept.close();
    // A given bucket is kept exactly. A new one is remembered for the comparison at the end.
    if (bucket >= 0)
        QCOMPARE(keptText, QByteArray::number(bucket) + '\n');
    struct stat st;
    QVERIFY(::lstat(QFile::encodeName(bucketFile).constData(), &st) == 0);
    // 0600 also when the program made the file itself.
    QCOMPARE(int(st.st_mode & 07777), 0600);

    // In words only when details are asked for.
    const QString sentence = "V2.2.0 – Held back: this firmware is being released gradually";
    const Run plain = run({"--check"}, m_env->commandEnvironment());
    QCOMPARE(plain.exitCode, 0);
    QVERIFY2(!plain.out.contains("Held back"), qPrintable(plain.out));
    const Run details = run({"--check", "--notes"}, m_env->commandEnvironment());
    QCOMPARE(details.exitCode, 0);
    QCOMPARE(details.out.contains(sentence), heldBack);

    // Held back or not, update all exits 0; C is burnt, and B only when offered.
    const Run all = run({"--update", "all", "--json"}, m_env->commandEnvironment());
    QVERIFY2(all.exitCode == 0, qPrintable(all.out + all.err));
    QCOMPARE(m_env->burntVersion("TEST-0002"), heldBack ? QString() : QStringLiteral("V2.2.0"));
    QCOMPARE(m_env->burntVersion("TEST-0003"), QStringLiteral("V3.1.0"));
    if (heldBack) {
        // Chosen by version, a held-back firmware is installed on purpose.
        const Run chosen =
            run({"--update", "TEST-0002", "--version", "V2.2.0", "--json"}, m_env->commandEnvironment());
        QVERIFY2(chosen.exitCode == 0, qPrintable(chosen.out + chosen.err));
        QCOMPARE(m_env->burntVersion("TEST-0002"), QStringLiteral("V2.2.0"));
    }
    QFile again(bucketFile);
    QVERIFY(again.open(QIODevice::ReadOnly));
    // No run, not even one that installed the held-back firmware, changed the bucket.
    QCOMPARE(again.readAll(), keptText);

    // Never sent: no request names it, and none carries a query (where a number would go).
    QVERIFY(m_env->server()->totalRequests() > 0);
    for (const CUpdateServer::Request& request : m_env->server()->requests()) {
        // Path, query, body and every header go into one text, searched in lower case below.
        QByteArray said = request.path.toUtf8() + '?' + request.query + '\n' + request.body;
        for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it)
            said += '\n' + it.key() + ": " + it.value();
        QVERIFY2(!said.toLower().contains("rollout") && !said.toLower().contains("bucket"),
                 said.constData());
        QVERIFY2(request.query.isEmpty(), said.constData());
    }
}

void tst_Cli::channels_data()
{
    // The setting, whether a beta address exists, which channel the beta site's catalog claims,
    // and what must follow.
    QTest::addColumn<QString>("channel");      // the setting; empty: none (stable)
    QTest::addColumn<bool>("betaAddress");     // the installed configs name a beta address
    QTest::addColumn<QString>("servedAsBeta"); // the channel of what the beta address serves
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("offered"); // camera B's offer
    QTest::addColumn<QString>("said");    // in a message line, empty: nothing asked

    QTest::newRow("beta: the beta catalog from the beta address")
        << "beta" << true << "beta" << 0 << "V2.3.0" << "";
    // A catalog claiming stable at the beta address is refused for a beta program: exit 1 with
    // problem "catalog-refused".
    QTest::newRow("beta: a stable catalog at the beta address is not for us")
        << "beta" << true << "stable" << 1 << ""
        << "it is for channel \"stable\", this program is \"beta\"";
    // Without a beta address the stable catalog is used, and a message says so.
    QTest::newRow("beta without a beta address: the stable catalog, said")
        << "beta" << false << "beta" << 0 << "V2.2.0"
        << "The release channel \"beta\" has no catalog address of its own";
    QTest::newRow("no setting: stable") << "" << true << "beta" << 0 << "V2.2.0" << "";
    QTest::newRow("stable chosen: stable") << "stable" << true << "beta" << 0 << "V2.2.0" << "";
}

// The channel setting picks the address the catalogs come from, and the catalogs must say
// they are for that channel.
void tst_Cli::channels()
{
    QFETCH(QString, channel);
    QFETCH(bool, betaAddress);
    QFETCH(QString, servedAsBeta);
    QFETCH(int, exitCode);
    QFETCH(QString, offered);
    QFETCH(QString, said);

    CTestKey key;
    QVERIFY(key.isValid());
    QVERIFY(key.writePublicKey(m_env->appFolder() + "/configs/trusted-keys/test.pem"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Stable is published 120 s ago and beta 60 s ago, so the beta catalog is the newer one.
    QString published = publishSite(
        key, "uvc", {R"({"device": "UVC Test Camera B", "version": "V2.2.0"})"}, "stable",
        now.addSecs(-120));
    QVERIFY2(published.isEmpty(), qPrintable(published));
    published = publishSite(key, "beta",
                            {R"({"device": "UVC Test Camera B", "version": "V2.3.0"})"},
                            servedAsBeta, now.addSecs(-60));
    QVERIFY2(published.isEmpty(), qPrintable(published));
    if (betaAddress)
        QVERIFY(addBetaAddresses());
    QVERIFY(setChannel(channel));

    const Run check = run({"--check", "--json"}, m_env->commandEnvironment());
    QVERIFY2(check.exitCode == exitCode,
             qPrintable(QString("exit %1\n%2\n%3").arg(check.exitCode).arg(check.out, check.err)));
    QString error;
    const QList<QJsonObject> lines = jsonLines(check.out, &error);
    QVERIFY2(error.isEmpty() && !lines.isEmpty(), qPrintable(error));
    QStringList messages;
    for (const QJsonObject& line : lines) {
        if (line.value("event").toString() == QLatin1String("message"))
            messages << line.value("text").toString();
    }
    // An expected sentence must be among the message lines; otherwise there must be no messages at
    // all.
    if (!said.isEmpty())
        QVERIFY2(!messages.filter(said).isEmpty(), qPrintable(messages.join('\n')));
    else
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
    const QJsonObject result = lines.last();
    if (exitCode != 0) {
        QCOMPARE(result.value("problem").toString(), QStringLiteral("catalog-refused"));
        return;
    }
    QString offer;
    for (const QJsonValue& value : result.value("devices").toArray()) {
        if (value.toObject().value("serial").toString() == QLatin1String("TEST-0002"))
            offer = value.toObject().value("offered").toString();
    }
    QCOMPARE(offer, offered);
    // Which site was asked.
    const bool betaAsked = m_env->server()->requestCount("/beta/fw.xml") > 0;
    QCOMPARE(betaAsked, offered == QLatin1String("V2.3.0"));
}

// After a beta firmware, back on stable: no older firmware is offered (the card is up to
// date), the stable catalog is taken though the beta one was generated later, and the older
// one is installed only when asked for, as any downgrade.
void tst_Cli::channelSwitchBack()
{
    CTestKey key;
    QVERIFY(key.isValid());
    QVERIFY(key.writePublicKey(m_env->appFolder() + "/configs/trusted-keys/test.pem"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Stable is generated an hour ago and beta a minute ago. Going back to stable means taking an
    // older catalog after a newer one was accepted.
    QString published =
        publishSite(key, "uvc",
                    {R"({"device": "UVC Test Camera B", "version": "V2.2.0"})",
                     R"({"device": "UVC Test Camera C", "version": "V3.1.0"})"},
                    "stable", now.addSecs(-3600));
    QVERIFY2(published.isEmpty(), qPrintable(published));
    published = publishSite(key, "beta",
                            {R"({"device": "UVC Test Camera B", "version": "V2.3.0"})",
                             R"({"device": "UVC Test Camera C", "version": "V3.1.0"})"},
                            "beta", now.addSecs(-60));
    QVERIFY2(published.isEmpty(), qPrintable(published));
    QVERIFY(addBetaAddresses());

    QVERIFY(setChannel("beta"));
    // On beta, B gets V2.3.0.
    const Run beta = run({"--update", "TEST-0002", "--json"}, m_env->commandEnvironment());
    QVERIFY2(beta.exitCode == 0, qPrintable(beta.out + beta.err));
    QCOMPARE(m_env->burntVersion("TEST-0002"), QStringLiteral("V2.3.0"));

    QVERIFY(setChannel("stable"));
    const Run check = run({"--check", "--json"}, m_env->commandEnvironment());
    QVERIFY2(check.exitCode == 0, qPrintable(check.out + check.err));
    QString error;
    const QList<QJsonObject> lines = jsonLines(check.out, &error);
    QVERIFY2(error.isEmpty() && !lines.isEmpty(), qPrintable(error));
    // No message line at all: the older stable catalog is taken without a refusal.
    for (const QJsonObject& line : lines)
        QVERIFY2(line.value("event").toString() != QLatin1String("message"),
                 qPrintable(line.value("text").toString()));
    QJsonObject b;
    for (const QJsonValue& value : lines.last().value("devices").toArray()) {
        if (value.toObject().value("serial").toString() == QLatin1String("TEST-0002"))
            b = value.toObject();
    }
    // B reports V2.3.0 and gets no offer of the older stable V2.2.0. Not held back either.
    QCOMPARE(b.value("version").toString(), QStringLiteral("V2.3.0"));
    QCOMPARE(b.value("update").toBool(true), false);
    QCOMPARE(b.value("held-back").toBool(true), false);

    const Run text = run({"--check"}, m_env->commandEnvironment());
    QCOMPARE(text.exitCode, 0);
    const QStringList row = text.out.split('\n').filter("TEST-0002");
    QCOMPARE(row.size(), 1);
    // The text row for B says it is up to date.
    QVERIFY2(row.first().contains("up to date"), qPrintable(text.out));

    const Run all = run({"--update", "all", "--json"}, m_env->commandEnvironment());
    QVERIFY2(all.exitCode == 0, qPrintable(all.out + all.err));
    // update all leaves B at V2.3.0.
    QCOMPARE(m_env->burntVersion("TEST-0002"), QStringLiteral("V2.3.0"));
    const Run older =
        run({"--update", "TEST-0002", "--version", "V2.2.0", "--json"}, m_env->commandEnvironment());
    // Asking for V2.2.0 alone is a downgrade, refused without --allow-older.
    QCOMPARE(older.exitCode, 2);
    QVERIFY2(older.out.contains("older-version"), qPrintable(older.out));
    // With --allow-older, in text form, the older version is installed.
    const Run asked = run({"--update", "TEST-0002", "--version", "V2.2.0", "--allow-older"},
                          m_env->commandEnvironment());
    QVERIFY2(asked.exitCode == 0, qPrintable(asked.out + asked.err));
    QCOMPARE(m_env->burntVersion("TEST-0002"), QStringLiteral("V2.2.0"));
}

void tst_Cli::burnKeepsOldVersion_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("json") << true;
    QTest::newRow("text into a pipe") << false;
}

// The served image for V2.2.0 still holds V2.1.0: the burn ends well, but the camera reads
// back its old version, so the update is no success.
void tst_Cli::burnKeepsOldVersion()
{
    QFETCH(bool, json);
    // The V2.2.0 image names V2.1.0 in its first line. The simulator burns the version the image
    // names.
    QVERIFY(writeText(m_env->server()->folder() + "/uvc/firmware/test-cam-b-V2.2.0.img",
                      "UVCSIMFW UVC Test Camera B V2.1.0\nTest firmware image.\n"));
    const QString sentence =
        "The camera still reports firmware V2.1.0 after the update; V2.2.0 was offered.";
    QStringList args{"--update", "TEST-0002"};
    if (json)
        args << "--json";
    const Run result = run(args, m_env->commandEnvironment());
    // The burn itself succeeds, but the update counts as failed: exit 1.
    QVERIFY2(result.exitCode == 1,
             qPrintable(QString("exit %1\n%2\n%3").arg(result.exitCode).arg(result.out, result.err)));
    // The simulator did burn: what it keeps is what the image said.
    QCOMPARE(m_env->burntVersion("TEST-0002"), QStringLiteral("V2.1.0"));
    if (json) {
        QString error;
        const QList<QJsonObject> lines = jsonLines(result.out, &error);
        QVERIFY2(error.isEmpty() && !lines.isEmpty(), qPrintable(error + result.out));
        const QJsonArray devices = lines.last().value("devices").toArray();
        QCOMPARE(devices.size(), 1);
        const QJsonObject device = devices.first().toObject();
        QCOMPARE(device.value("result").toString(), QStringLiteral("failed"));
        QCOMPARE(device.value("failure").toString(), QStringLiteral("burn"));
        QCOMPARE(device.value("version-read").toString(), QStringLiteral("V2.1.0"));
        QCOMPARE(device.value("reason").toString(), sentence);
    } else {
        QVERIFY2(!result.out.contains("Update succeeded"), qPrintable(result.out));
        QVERIFY2(result.out.contains("TEST-0002  UVC Test Camera B  Update failed\n"),
                 qPrintable(result.out));
        QVERIFY2(result.out.contains("\nTEST-0002  " + sentence + "\n0 updated, 1 failed.\n"),
                 qPrintable(result.out));
    }
    // The history says the same.
    CUpdateHistory history;
    QVERIFY(history.open(m_env->dataFolder() + "/history.sqlite"));
    // The newest history record shows the failure and the version read back.
    const AArray record = history.recent(1).value(0).array();
    QCOMPARE(record.value("result").toQString(), QStringLiteral("failed"));
    QCOMPARE(record.value("version-read").toQString(), QStringLiteral("V2.1.0"));
}

// The download of B breaks off part way; the server answers the resume with a part that
// starts before the byte asked for. That part is not appended: the download starts over
// from the first byte and the camera gets the served image.
void tst_Cli::resumeAnsweredAtWrongOffset()
{
    const QString path = "/uvc/firmware/test-cam-b-V2.2.0.img";
    const QByteArray served = readBytes(m_env->server()->folder() + path);
    // More than 20 bytes, so a break half way and an early start of a few bytes both fall inside
    // the file.
    QVERIFY(served.size() > 20);
    // The catalogs come whole; the image's first answer breaks off half way.
    bool dropped = false;
    // The first request for the image sets the drop, so the catalogs, fetched earlier, are not
    // cut.
    connect(m_env->server(), &CUpdateServer::requestReceived, this, [&](const QString& at) {
        if (at == path && !dropped) {
            dropped = true;
            m_env->server()->setDropOnceAt(0.5);
        }
    });
    // Every range answer starts before the byte asked for, so the resumed part never lines up with
    // what was already downloaded.
    m_env->server()->setRangeStartsEarly(5);
    const Run result = run({"--update", "TEST-0002", "--json"}, m_env->commandEnvironment());
    QVERIFY2(result.exitCode == 0,
             qPrintable(QString("exit %1\n%2\n%3").arg(result.exitCode).arg(result.out, result.err)));
    QCOMPARE(m_env->burntVersion("TEST-0002"), QStringLiteral("V2.2.0"));
    // The download in the data folder must equal the served image byte for byte. A part appended
    // at the wrong offset would differ.
    QCOMPARE(readBytes(m_env->dataFolder() + "/UVC Test Camera B/V2.2.0/test-cam-b-V2.2.0.img"),
             served);
    // Whole, a range that was answered from the wrong byte, then whole again.
    QStringList ranges;
    for (const CUpdateServer::Request& request : m_env->server()->requests()) {
        if (request.path == path)
            ranges << QString::fromLatin1(request.headers.value("range"));
    }
    // Three requests for the image: the first whole, the resume with a Range header, then whole
    // again after the bad answer.
    QCOMPARE(ranges.size(), 3);
    QVERIFY2(ranges.at(0).isEmpty() && ranges.at(2).isEmpty(), qPrintable(ranges.join('|')));
    QVERIFY2(ranges.at(1).startsWith("bytes="), qPrintable(ranges.join('|')));
}

// A test main without a GUI application: the test process needs no display, only the programs it
// starts do.
QTEST_GUILESS_MAIN(tst_Cli)
#include "tst_cli.moc"
