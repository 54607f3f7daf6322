/*
 * Tests unpacking through CWorkThread::decompress and CArchiveTool, using both the real 7-Zip and
 * shell scripts put in the tool's place. initTestCase builds the archives once under CTestEnv's
 * temporary root. setTool swaps the file at CController's PATH_7Z path, and cleanup links the real
 * 7-Zip back after every row. Runs of decompress go through COpWorker with a 60 s limit; the tests
 * read its result flag and first message. CArchiveTool's captured output is static state shared by
 * all runs: clearOutput empties it, and outputSaysOk and capturedOutput read it.
 */
#include "CArchiveTool.h"
#include "CController.h"
#include "COpWorker.h"
#include "CTestEnv.h"
#include "CWorkThread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStorageInfo>
#include <QtTest>

#include <memory>

namespace {

// Paths of entries inside the test archives; after unpacking, the tests compare the files found at
// these paths.
const QString kDeep = QStringLiteral("top/nested/deep/file.txt");
const QString kOdd = QStringLiteral("top/with space/é ü ñ 名.txt");

// Adds the shell line and makes the file executable for its owner, so QProcess can start it
// directly.
void writeScript(const QString& path, const QByteArray& body)
{
    CTestEnv::writeFile(path, "#!/bin/sh\n" + body + "\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

class tst_ArchiveTool : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void decompress_data();
    void decompress();
    void toolOutput_data();
    void toolOutput();
    void argumentsReachToolWhole_data();
    void argumentsReachToolWhole();
    void oneCommandAtATime();
    void refusedArchive_data();
    void refusedArchive();

private:
    QString at(const QString& rel) const { return m_env.root() + '/' + rel; }
    // The tool path the code under test runs; setTool and cleanup replace whatever file sits here.
    QString toolPath() const { return CController::getPath(PATH_7Z); }
    void setTool(const QByteArray& script);
    bool make7z(const QString& archive, const QStringList& extra);
    bool make7zOf(const QString& folder, const QString& archive, const QStringList& entries);

    CTestEnv m_env;
};

// Runs in the content folder so entries are stored under the relative path "top"; extra adds
// switches such as a password. Fails on a timeout or a nonzero exit.
bool tst_ArchiveTool::make7z(const QString& archive, const QStringList& extra)
{
    QProcess p;
    p.setWorkingDirectory(at("content"));
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(CTestEnv::sevenZip(), QStringList{"a", "-t7z"} + extra + QStringList{archive, "top"});
    return p.waitForFinished(60000) && p.exitCode() == 0;
}

bool tst_ArchiveTool::make7zOf(const QString& folder, const QString& archive,
                               const QStringList& entries)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(CTestEnv::sevenZip(), QStringList{"a", "-t7z", archive} + entries);
    return p.waitForFinished(60000) && p.exitCode() == 0;
}

// Flips bytes of the packed data but keeps the header, so 7-Zip opens the archive and fails
// the check of every entry.
static bool damage(const QString& from, const QString& to)
{
    QFile file(from);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = file.readAll();
    // Files of 64 bytes or less are refused, so the flipped range from offset 32 to 47 lies within
    // the file.
    if (bytes.size() <= 64)
        return false;
    for (int i = 32; i < 48; ++i)
        bytes[i] = char(~bytes[i]);
    CTestEnv::writeFile(to, bytes);
    return true;
}

void tst_ArchiveTool::initTestCase()
{
    QVERIFY(m_env.isValid());
    // The test script installs 7-Zip: without it nothing here would be tested.
    QVERIFY2(!CTestEnv::sevenZip().isEmpty(), "7-Zip (7zz) is not installed");
    CTestEnv::writeFile(at("content/" + kDeep), "deep");
    CTestEnv::writeFile(at("content/" + kOdd), "odd");
    QVERIFY(make7z(at("plain.7z"), {}));
    QVERIFY(make7z(at("my archive é.7z"), {}));
    // "-ppass word" reaches 7-Zip as one argument, because QProcess does not split arguments on
    // spaces.
    QVERIFY(make7z(at("enc.7z"), {"-ppass word"}));

    QVERIFY(damage(at("plain.7z"), at("damaged.7z")));

    // 7-Zip names a damaged entry in its error line: "ERROR: Data Error : Everything is Ok".
    CTestEnv::writeFile(at("liar/Everything is Ok"), "x");
    CTestEnv::writeFile(at("liar/other.txt"), QByteArray(4096, 'y'));
    // With an entry named like the success text, a data error line for it also contains
    // "Everything is Ok".
    QVERIFY(make7zOf(at("liar"), at("liar.7z"), {"Everything is Ok", "other.txt"}));
    QVERIFY(damage(at("liar.7z"), at("liar-damaged.7z")));

    // An archive holding an entry of its own name, unpacked next to itself.
    CTestEnv::writeFile(at("selfsrc/self.7z"), "inner");
    // The archive sits in self/ and holds an entry self.7z, so unpacking it next to itself would
    // overwrite it.
    QVERIFY(make7zOf(at("selfsrc"), at("self/self.7z"), {"self.7z"}));
}

// Runs after every row and relinks the real 7-Zip, so a fake tool or a removed tool never carries
// over to the next row.
void tst_ArchiveTool::cleanup()
{
    QFile::remove(toolPath());
    QFile::link(CTestEnv::sevenZip(), toolPath());
}

// An empty script leaves no file at all at the tool path.
void tst_ArchiveTool::setTool(const QByteArray& script)
{
    QFile::remove(toolPath());
    if (!script.isEmpty())
        writeScript(toolPath(), script);
}

void tst_ArchiveTool::decompress_data()
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("subfolder");
    QTest::addColumn<QByteArray>("fakeTool"); // empty: the real 7-Zip
    QTest::addColumn<bool>("expected");
    QTest::addColumn<QString>("message");

    QTest::newRow("nested folders, spaces and non-ASCII names")
        << "plain.7z" << QString() << QString() << QByteArray() << true << QString();
    QTest::newRow("archive name with a space and non-ASCII letters")
        << "my archive é.7z" << QString() << QString() << QByteArray() << true << QString();
    QTest::newRow("into a subfolder")
        << "plain.7z" << QString() << "sub dir" << QByteArray() << true << QString();
    QTest::newRow("password with a space")
        << "enc.7z"
        << "pass word" << QString() << QByteArray() << true << QString();
    QTest::newRow("wrong password") << "enc.7z"
                                    << "pass" << QString() << QByteArray() << false << QString();
    // A password of spaces only; the row expects failure within runOp's limit rather than a wait
    // for input.
    QTest::newRow("encrypted, no password: no prompt, no hang")
        << "enc.7z"
        << "  " << QString() << QByteArray() << false << QString();
    QTest::newRow("damaged archive")
        << "damaged.7z" << QString() << QString() << QByteArray() << false << QString();
    QTest::newRow("damaged, with an entry named 'Everything is Ok'")
        << "liar-damaged.7z" << QString() << QString() << QByteArray() << false << QString();
    // Had the fake tool run, it would create "started" next to itself and print success; the row
    // expects neither, plus a message naming the missing path with %1 as the root.
    QTest::newRow("missing archive: tool never started")
        << "missing.7z" << QString() << QString()
        << QByteArray("touch \"$(dirname \"$0\")/started\"; echo Everything is Ok") << false
        << "x:Fail to decompress!Can't find %1/missing.7z";
    QTest::newRow("missing tool") << "plain.7z" << QString() << QString() << QByteArray("#")
                                  << false << QString();
}

void tst_ArchiveTool::decompress()
{
    QFETCH(QString, archive);
    QFETCH(QString, password);
    QFETCH(QString, subfolder);
    QFETCH(QByteArray, fakeTool);
    QFETCH(bool, expected);
    QFETCH(QString, message);

    if (fakeTool == "#")
        setTool(QByteArray()); // no tool at all
    else if (!fakeTool.isEmpty())
        setTool(fakeTool);
    // Each row gets its own output folder, so files from one row cannot satisfy another.
    const QString out = at(QStringLiteral("out/") + QTest::currentDataTag());
    QString folder = out;
    COpWorker worker(
        [&] { return CWorkThread::decompress(at(archive), folder, subfolder, password); });
    // runOp fails the test if the work does not finish within 60000 ms.
    QVERIFY(worker.runOp(60000));

    QCOMPARE(worker.result, expected);
    // value(0) gives an empty string when no message was sent, matching rows that expect none.
    QCOMPARE(worker.messages.value(0), message.isEmpty() ? QString() : message.arg(m_env.root()));
    // The fake tool writes "started" next to itself, so this file shows whether the tool in the
    // tools folder was ever started.
    QVERIFY(!QFileInfo::exists(m_env.appFolder() + "/tools/started"));
    const QString target = subfolder.isEmpty() ? out : out + '/' + subfolder;
    QCOMPARE(folder, target);
    if (expected) {
        QCOMPARE(CTestEnv::readFile(target + '/' + kDeep), QByteArray("deep"));
        QCOMPARE(CTestEnv::readFile(target + '/' + kOdd), QByteArray("odd"));
    }
}

void tst_ArchiveTool::toolOutput_data()
{
    QTest::addColumn<QByteArray>("script"); // empty: no tool at all
    // The exit code runProcess must return: 0 from the scripts and 3 when there is no tool.
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("expected");

    QTest::newRow("success text in lower case counts")
        << QByteArray("echo 'everything is ok'") << 0 << true;
    QTest::newRow("success text on standard error counts")
        << QByteArray("echo 'Everything is Ok' >&2") << 0 << true;
    // A zero exit code alone is not enough when the output reports an error.
    QTest::newRow("failure text and a zero exit code")
        << QByteArray("echo 'ERROR: Data Error'; exit 0") << 0 << false;
    QTest::newRow("tool that prints nothing fails") << QByteArray("exit 0") << 0 << false;
    // About 400 lines arrive in several reads; the last numbered line, with its non-ASCII letter,
    // must come through whole.
    QTest::newRow("long output split over many chunks")
        << QByteArray("i=0; while [ $i -lt 400 ]; do echo \"line é $i\"; i=$((i+1)); done; "
                      "echo 'Everything is Ok'")
        << 0 << true;
    QTest::newRow("missing tool") << QByteArray() << 3 << false;
}

void tst_ArchiveTool::toolOutput()
{
    QFETCH(QByteArray, script);
    QFETCH(int, code);
    QFETCH(bool, expected);

    setTool(script);
    // Captured output is static, so it is emptied first or an earlier row's success text would
    // count.
    CArchiveTool::clearOutput();
    QCOMPARE(CArchiveTool::runProcess(toolPath(), {}, &CArchiveTool::appendOutput), code);
    QCOMPARE(CArchiveTool::outputSaysOk(), expected);
    if (QByteArray(QTest::currentDataTag()).startsWith("long"))
        QVERIFY(CArchiveTool::capturedOutput().contains(QStringLiteral("line é 399\n")));

    // The same script run through extract must give the same verdict as the direct run.
    CArchiveTool tool(toolPath());
    QCOMPARE(tool.extract(at("plain.7z"), QString(), at("out/fake"), QString()), expected);
}

void tst_ArchiveTool::argumentsReachToolWhole_data()
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("expected"); // %1 = temporary root, %2 = current folder

    // The password holds spaces, quotes and $HOME, and must arrive as one argument, unexpanded.
    QTest::newRow("every switch, spaces and quotes stay inside their argument")
        << "%1/my archive é.7z"
        << "pa ss \"q\" $HOME"
        << "%1/out dir"
        << "*.img" << QStringList{"x",  "-o%1/out dir", "-i!*.img",          "-ppa ss \"q\" $HOME",
                                  "-y", "-r",           "%1/my archive é.7z"};
    QTest::newRow("no folder, filter or password")
        << "%1/plain.7z" << QString() << QString() << QString()
        << QStringList{"x", "-y", "-r", "%1/plain.7z"};
    // A relative name starting with "@" is expected as an absolute path under the current folder,
    // so 7-Zip cannot take it for a list file or a switch.
    QTest::newRow("archive name that looks like a switch or list file")
        << "@-list.7z" << QString() << QString() << QString()
        << QStringList{"x", "-y", "-r", "%2/@-list.7z"};
}

void tst_ArchiveTool::argumentsReachToolWhole()
{
    QFETCH(QString, archive);
    QFETCH(QString, password);
    QFETCH(QString, folder);
    QFETCH(QString, filter);
    QFETCH(QStringList, expected);

    const auto fill = [&](QString s) {
        return s.replace(QLatin1String("%1"), m_env.root())
            .replace(QLatin1String("%2"), QDir::currentPath());
    };
    for (QString& e : expected)
        e = fill(e);
    // The fake tool prints each argument on its own line, then the success text.
    setTool("for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo 'Everything is Ok'");
    CArchiveTool tool(toolPath());
    QVERIFY(tool.extract(fill(archive), password, fill(folder), filter));
    QCOMPARE(tool.arguments(), expected);
    // The trailing newline leaves an empty last element, and the success line comes before it;
    // what remains must match the arguments one to one.
    QStringList printed = CArchiveTool::capturedOutput().split('\n');
    QCOMPARE(printed.takeLast(), QString());
    QCOMPARE(printed.takeLast(), QStringLiteral("Everything is Ok"));
    QCOMPARE(printed, expected);
    // The shown command text must not reveal the password.
    if (!password.isEmpty())
        QVERIFY(!tool.commandText().contains(password));
}

void tst_ArchiveTool::oneCommandAtATime()
{
    // A slow failing run and a quick successful one at once: the quick one's success text
    // must not count for the slow one.
    writeScript(at("slow"), "touch \"$0.started\"; sleep 1");
    writeScript(at("quick"), "echo 'Everything is Ok'");
    bool slowResult = true;
    bool quickResult = false;
    std::unique_ptr<QThread> slow(QThread::create([&] {
        slowResult = CArchiveTool(at("slow")).extract(at("plain.7z"), {}, at("out/a"), {});
    }));
    std::unique_ptr<QThread> quick(QThread::create([&] {
        quickResult = CArchiveTool(at("quick")).extract(at("plain.7z"), {}, at("out/b"), {});
    }));
    slow->start();
    // Waits until the slow run has started, so the quick run overlaps it.
    QTRY_VERIFY(QFileInfo::exists(at("slow.started")));
    quick->start();
    QVERIFY(slow->wait(30000));
    QVERIFY(quick->wait(30000));
    QVERIFY(!slowResult);
    QVERIFY(quickResult);
}

void tst_ArchiveTool::refusedArchive_data()
{
    QTest::addColumn<QString>("sizes");          // sizes a fake tool lists; empty: the real 7-Zip
    QTest::addColumn<QString>("archive");        // unpacked next to itself
    QTest::addColumn<QByteArray>("extractTail"); // how the fake tool's unpack ends
    QTest::addColumn<bool>("expected");
    QTest::addColumn<QString>("message"); // %1: the archive's file name; * any number

    // An empty message means the row expects no message at all.
    const QString ok;
    const QByteArray fine("echo 'Everything is Ok'; exit 0");
    // At most 2 GB (2048 MB) unpacked.
    QTest::newRow("2 GB unpacked is allowed") << "2147483648"
                                              << "fake/a.7z" << fine << true << ok;
    // 2147483649 / 1048576 rounds down to 2048, so the message still says 2048 MB.
    QTest::newRow("one byte over 2 GB") << "2147483649"
                                        << "fake/a.7z" << fine << false
                                        << "x:Archive %1 would unpack 2048 MB, more than the "
                                           "2048 MB allowed";
    // 1073741824 + 1073741825 = 2147483649: the entries are summed before the check.
    QTest::newRow("two entries together over 2 GB")
        << "1073741824 1073741825"
        << "fake/a.7z" << fine << false
        << "x:Archive %1 would unpack 2048 MB, more than the 2048 MB allowed";
    // 4611686018427387904 / 1048576 = 4398046511104 MB; the "*" matches whatever free space there
    // is.
    QTest::newRow("more than the free space")
        << "4611686018427387904"
        << "fake/a.7z" << fine << false
        << "x:Archive %1 would unpack 4398046511104 MB, more than the * MB free";
    // The message expects 8796093022207 MB, which is 9223372036854775807 / 1048576 rounded down,
    // so the sum must stop at the largest qint64 instead of wrapping.
    QTest::newRow("sizes that wrap around when added")
        << "9223372036854775807 9223372036854775807 2"
        << "fake/a.7z" << fine << false
        << "x:Archive %1 would unpack 8796093022207 MB, more than the * MB free";
    // A nonzero exit code fails the run even when the success text is printed.
    QTest::newRow("success text but exit code 2")
        << "10"
        << "fake/a.7z" << QByteArray("echo 'Everything is Ok'; exit 2") << false << ok;
    // An empty sizes value means the real 7-Zip lists this archive; it must be refused before any
    // unpack.
    QTest::newRow("entry with the archive's own name")
        << QString() << "self/self.7z" << QByteArray() << false
        << "x:Archive %1 holds an entry with its own name; not unpacked";
}

void tst_ArchiveTool::refusedArchive()
{
    QFETCH(QString, sizes);
    QFETCH(QString, archive);
    QFETCH(QByteArray, extractTail);
    QFETCH(bool, expected);
    QFETCH(QString, message);

    const QString path = at(archive);
    if (!sizes.isEmpty()) {
        // Skips a row that should pass but could not fit in the free space here.
        if (expected && QStorageInfo(m_env.root()).bytesAvailable() <= sizes.toLongLong())
            QSKIP("not enough free space here for the largest allowed archive");
        CTestEnv::writeFile(path, "not read by the fake tool");
        // Builds a listing in the form the "l" command prints: the archive's Path and Type, a
        // dashed line, then a Path and Size block for each entry.
        QByteArray listing = "echo 'Path = " + path.toUtf8() +
                             "'; echo 'Type = 7z'; "
                             "echo '----------'; ";
        int n = 0;
        for (const QString& size : sizes.split(' '))
            listing += "echo 'Path = e" + QByteArray::number(n++) +
                       "'; echo 'Size = " + size.toUtf8() + "'; echo; ";
        // The listing call exits 0; any other call touches "unpacked" and then ends as extractTail
        // says.
        setTool("if [ \"$1\" = l ]; then " + listing + "exit 0; fi; touch \"" +
                at("unpacked").toUtf8() + "\"; " + extractTail);
    }
    // Removes the marker left by an earlier row, so the check after the run only sees this row's
    // unpack.
    QFile::remove(at("unpacked"));
    const QByteArray before = CTestEnv::readFile(path);

    // The archive is unpacked into its own folder, next to itself.
    QString folder = QFileInfo(path).absolutePath();
    COpWorker worker([&] { return CWorkThread::decompress(path, folder, QString(), QString()); });
    QVERIFY(worker.runOp(60000));

    QCOMPARE(worker.result, expected);
    const QString said = worker.messages.value(0);
    if (message.isEmpty())
        QCOMPARE(said, QString());
    else
        QVERIFY2(QRegularExpression(QRegularExpression::wildcardToRegularExpression(
                                        message.arg(QFileInfo(path).fileName())))
                     .match(said)
                     .hasMatch(),
                 qPrintable(said));
    // A refused archive is never handed to the unpack, and stays as it was.
    if (!message.isEmpty())
        QVERIFY(!QFileInfo::exists(at("unpacked")));
    // Whatever the outcome, the archive's bytes must be unchanged; in the self row an unpack next
    // to it would have replaced them.
    QCOMPARE(CTestEnv::readFile(path), before);
}

QTEST_GUILESS_MAIN(tst_ArchiveTool)
#include "tst_archivetool.moc"
