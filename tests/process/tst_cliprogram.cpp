// The command-line program uvc-updater-cli: it maps no display library (its ldd lists
// none), and it answers as the window's program answers a command.
#include "CAppProcess.h"
#include "CProcessEnv.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <memory>

namespace {

// Two minutes for each run of either program; every waitForExit in this file uses this limit.
const int kRunMs = 120000;

// What ldd says the program loads, with every library it pulls in.
QString loadedLibraries(const QString& program)
{
    // ldd prints the whole dependency tree, not only direct links. On a timeout or a non-zero exit
    // the result is an empty string, and noDisplayLibrary's libQt5Core.so check then fails instead
    // of passing without notice.
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {program});
    if (!ldd.waitForFinished(60000) || ldd.exitCode() != 0)
        return QString();
    return QString::fromLocal8Bit(ldd.readAllStandardOutput());
}

} // namespace

// Each test function gets a new CProcessEnv, and init copies the staged command-line program into
// that environment's app folder.
class tst_CliProgram : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void noDisplayLibrary_data();
    void noDisplayLibrary();
    void listsAsTheWindowProgram_data();
    void listsAsTheWindowProgram();
    void checkNamesApplicationVersions();
    void quietWithoutRuntimeFolder();

private:
    // Depends on m_env, so it is valid only between init and cleanup.
    QString cliProgram() const { return m_env->appFolder() + "/uvc-updater-cli"; }

    std::unique_ptr<CProcessEnv> m_env;
};

void tst_CliProgram::init()
{
    m_env = std::make_unique<CProcessEnv>();
    QVERIFY2(m_env->error().isEmpty(), qPrintable(m_env->error()));
    const QString built = QStringLiteral(UVC_STAGE_DIR "/uvc-updater-cli");
    // QFile::copy will not overwrite an existing file, so the copy relies on each test's app
    // folder being new. The next line copies the permissions so the copy keeps its execute bits.
    QVERIFY2(QFile::copy(built, cliProgram()), qPrintable(built));
    QVERIFY(QFile::setPermissions(cliProgram(), QFile::permissions(built)));
}

void tst_CliProgram::cleanup()
{
    // Drops this test's environment so that the next init builds a new one.
    m_env.reset();
}


void tst_CliProgram::noDisplayLibrary_data()
{
    QTest::addColumn<QString>("library");
    QTest::newRow("Qt GUI") << "libQt5Gui.so";
    QTest::newRow("Qt Widgets") << "libQt5Widgets.so";
    QTest::newRow("X11") << "libX11.so";
    QTest::newRow("xcb") << "libxcb.so";
    QTest::newRow("OpenGL") << "libGL.so";
    QTest::newRow("fontconfig") << "libfontconfig.so";
    QTest::newRow("freetype") << "libfreetype.so";
}

void tst_CliProgram::noDisplayLibrary()
{
    QFETCH(QString, library);
    const QString cli = loadedLibraries(cliProgram());
    // ldd read the program: the libraries it does need are listed.
    QVERIFY2(cli.contains("libQt5Core.so"), qPrintable(cli));
    // This is a substring match, so "libX11.so" also matches a versioned name such as
    // "libX11.so.6".
    QVERIFY2(!cli.contains(library), qPrintable(cli));
    // The window's program needs the display stack (so ldd does show such libraries).
    if (library.startsWith(QLatin1String("libQt5"))) {
        const QString window = loadedLibraries(m_env->program());
        QVERIFY2(window.contains(library), qPrintable(window));
    }
}

void tst_CliProgram::listsAsTheWindowProgram_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("list as JSON") << QStringList{"--list", "--json"} << 0;
    QTest::newRow("version") << QStringList{"--version"} << 0;
    // The misspelt option must give exit code 2 from both programs.
    QTest::newRow("unknown option") << QStringList{"--chek"} << 2;
}

void tst_CliProgram::listsAsTheWindowProgram()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QStringList outputs;
    // The command-line program runs first, so outputs.first() holds its output and outputs.last()
    // holds the window program's.
    for (const QString& program : {cliProgram(), m_env->program()}) {
        CAppProcess app(program, args, m_env->commandEnvironment());
        QVERIFY2(app.start() && app.waitForExit(kRunMs), qPrintable(app.lastErrors()));
        QCOMPARE(app.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process().exitCode(), exitCode);
        outputs << app.output();
    }
    if (args.contains(QStringLiteral("--list"))) {
        for (const char* serial : {"TEST-0001", "TEST-0002", "TEST-0003"})
            QVERIFY2(outputs.first().contains(serial), qPrintable(outputs.first()));
    }
    // The two outputs must match exactly, not merely contain the same serials.
    QCOMPARE(outputs.first(), outputs.last());
}

// The check reports the installed program (1.0.0) and what the server offers (1.0.0 too).
void tst_CliProgram::checkNamesApplicationVersions()
{
    CAppProcess app(cliProgram(), {"--check", "--json"}, m_env->commandEnvironment());
    QVERIFY2(app.start() && app.waitForExit(kRunMs), qPrintable(app.lastErrors()));
    QCOMPARE(app.process().exitCode(), 0);
    // Only the last non-empty line is parsed as JSON, so earlier lines may carry other text. Input
    // that is not valid JSON gives an empty object, and the comparisons below then fail.
    const QStringList lines = app.output().split('\n', Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    const QJsonObject result = QJsonDocument::fromJson(lines.last().toUtf8()).object();
    const QJsonObject application = result.value("application").toObject();
    QCOMPARE(application.value("installed").toString(), "1.0.0");
    QCOMPARE(application.value("offered").toString(), "1.0.0");
    // The default of true makes a missing "update" key fail the test instead of reading as false.
    QCOMPARE(application.value("update").toBool(true), false);
}

// Cron jobs and containers have no XDG_RUNTIME_DIR: a command says nothing about it and makes
// no folder in its place.
void tst_CliProgram::quietWithoutRuntimeFolder()
{
    QProcessEnvironment env = m_env->commandEnvironment();
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    const QString temp = m_env->root() + "/tmp";
    QVERIFY(QDir().mkpath(temp));
    // TMPDIR points at an empty folder of the test's own, so any file or folder the program makes
    // there shows up in the check at the end.
    env.insert(QStringLiteral("TMPDIR"), temp);
    CAppProcess app(cliProgram(), {"--list"}, env);
    QVERIFY2(app.start() && app.waitForExit(kRunMs), qPrintable(app.lastErrors()));
    QCOMPARE(app.process().exitCode(), 0);
    QVERIFY2(app.output().contains("TEST-0001"), qPrintable(app.output()));
    // Nothing at all may be written to standard error, not even a warning.
    QCOMPARE(app.errors(), QString());
    QCOMPARE(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// The test runner itself starts without a GUI application object, so it needs no display.
QTEST_GUILESS_MAIN(tst_CliProgram)
#include "tst_cliprogram.moc"
