// The program's folders: worked out once, from the application folder and UVC_DATA_DIR or
// the per-user data location, and pointed elsewhere by tests.
#include "CPaths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// lstat reports a link itself, which is why prepareDataFolder checks the target's mode for the
// link row.
int modeOf(const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

} // namespace

// Every row starts from init, which clears the environment variable and both overrides, so no row
// sees folders set by another.
class tst_Paths : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void kinds_data();
    void kinds();
    void dataFolder_data();
    void dataFolder();
    void resolvedOnce_data();
    void resolvedOnce();
    void prepareDataFolder_data();
    void prepareDataFolder();

private:
    // The temporary folder's path; every expected folder is written below it.
    QString m_root;
    QTemporaryDir m_dir;
};

// QtTest calls init before every row, so each row resolves afresh from a known environment.
void tst_Paths::init()
{
    QVERIFY(m_dir.isValid());
    m_root = m_dir.path();
    qunsetenv("UVC_DATA_DIR");
    // On Linux, QStandardPaths takes the per-user data location from XDG_DATA_HOME, which puts it
    // inside the temporary folder.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_root + "/xdg"));
    CPaths::setAppFolder(QString());
    CPaths::setDataFolder(QString());
    // Resolves once with no UVC_DATA_DIR and no overrides, so this per-user location is the
    // starting state.
    CPaths::resolve();
}

// Clears the overrides and the variable after each row. The next row's init resolves again.
void tst_Paths::cleanup()
{
    qunsetenv("UVC_DATA_DIR");
    CPaths::setAppFolder(QString());
    CPaths::setDataFolder(QString());
}

void tst_Paths::kinds_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("expected"); // below the test's root

    QTest::newRow("application folder") << int(PathKind::App) << "/app";
    QTest::newRow("data folder") << int(PathKind::Data) << "/data";
    QTest::newRow("style folder") << int(PathKind::Css) << "/app/res/css";
    QTest::newRow("languages folder") << int(PathKind::Languages) << "/app/res/languages";
    QTest::newRow("configs folder") << int(PathKind::Configs) << "/app/configs";
    QTest::newRow("ini folder under data") << int(PathKind::Ini) << "/data/ini";
    // Unlike the other kinds, this names a program inside a folder rather than a folder.
    QTest::newRow("archive tool") << int(PathKind::SevenZip) << "/app/tools/7z";
    QTest::newRow("runtime folder") << int(PathKind::Runtime) << "/app/res/runtime";
}

void tst_Paths::kinds()
{
    QFETCH(int, kind);
    QFETCH(QString, expected);
    // Set with a trailing "/." to see that the folders come out clean.
    CPaths::setAppFolder(m_root + "/app/.");
    // The expected value has no trailing "/" or "/.", so path must normalise both forms. For
    // example, Ini comes out as root + "/data/ini".
    CPaths::setDataFolder(m_root + "/data/");
    QCOMPARE(CPaths::path(PathKind(kind)), m_root + expected);
}

void tst_Paths::dataFolder_data()
{
    QTest::addColumn<QString>("environment"); // UVC_DATA_DIR below the root; empty: unset
    QTest::addColumn<QString>("replacement"); // setDataFolder below the root; empty: none
    QTest::addColumn<QString>("expected");

    // The expected per-user folder is built from XDG_DATA_HOME, set in init, and the application
    // name, so it stays inside the temporary folder.
    const QString app = QCoreApplication::applicationName();
    QTest::newRow("per-user data location") << ""
                                            << ""
                                            << "/xdg/" + app + "/" + app;
    QTest::newRow("UVC_DATA_DIR replaces it") << "/demo"
                                              << ""
                                              << "/demo";
    QTest::newRow("a test's folder beats UVC_DATA_DIR") << "/demo"
                                                        << "/mine"
                                                        << "/mine";
    QTest::newRow("a test's folder without UVC_DATA_DIR") << ""
                                                          << "/mine"
                                                          << "/mine";
}

void tst_Paths::dataFolder()
{
    QFETCH(QString, environment);
    QFETCH(QString, replacement);
    QFETCH(QString, expected);
    // An empty column leaves UVC_DATA_DIR unset, as init left it.
    if (!environment.isEmpty())
        qputenv("UVC_DATA_DIR", QFile::encodeName(m_root + environment));
    if (!replacement.isEmpty())
        CPaths::setDataFolder(m_root + replacement);
    // Without this resolve, path would still return the folder that init resolved.
    CPaths::resolve();
    QCOMPARE(CPaths::path(PathKind::Data), m_root + expected);
    // The ini folder always follows the data folder, wherever that comes from.
    QCOMPARE(CPaths::path(PathKind::Ini), m_root + expected + "/ini");
}

void tst_Paths::resolvedOnce_data()
{
    QTest::addColumn<bool>("resolveAgain");
    QTest::addColumn<QString>("expected");

    QTest::newRow("environment changed later is not seen") << false << "/first";
    QTest::newRow("resolve picks the change up") << true << "/second";
}

// A change of UVC_DATA_DIR after resolve does not move the folders until resolve is called again.
void tst_Paths::resolvedOnce()
{
    QFETCH(bool, resolveAgain);
    QFETCH(QString, expected);
    qputenv("UVC_DATA_DIR", QFile::encodeName(m_root + "/first"));
    CPaths::resolve();
    QCOMPARE(CPaths::path(PathKind::Data), m_root + "/first");

    qputenv("UVC_DATA_DIR", QFile::encodeName(m_root + "/second"));
    if (resolveAgain)
        CPaths::resolve();
    QCOMPARE(CPaths::path(PathKind::Data), m_root + expected);
    QCOMPARE(CPaths::path(PathKind::Ini), m_root + expected + "/ini");
}

void tst_Paths::prepareDataFolder_data()
{
    QTest::addColumn<QString>(
        "planted"); // what is at the data folder before: "", folder, link, file
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("mode"); // of what the data folder names, followed

    QTest::newRow("missing folder made private") << "" << true << 0700;
    QTest::newRow("open folder of ours tightened") << "folder" << true << 0700;
    QTest::newRow("link to a folder of ours: the folder tightened") << "link" << true << 0700;
    // The file's mode 0644 is expected afterwards, so the refusal must leave the file untouched.
    QTest::newRow("file in the way refused") << "file" << false << 0644;
}

void tst_Paths::prepareDataFolder()
{
    QFETCH(QString, planted);
    QFETCH(bool, ok);
    QFETCH(int, mode);
    // m_dir lives as long as the test object and is shared by all rows, so each row uses its own
    // names.
    const QString data = m_root + "/prepared-" + QTest::currentDataTag();
    const QString target = m_root + "/target-" + QTest::currentDataTag();
    // Owner read, write and execute plus other read and execute, that is 0705. It must come out as
    // 0700.
    const QFileDevice::Permissions open = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                          QFileDevice::ExeOther;
    if (planted == "folder") {
        QVERIFY(QDir().mkpath(data));
        QVERIFY(QFile::setPermissions(data, open));
    } else if (planted == "link") {
        QVERIFY(QDir().mkpath(target));
        QVERIFY(QFile::setPermissions(target, open));
        QVERIFY(QFile::link(target, data));
    } else if (planted == "file") {
        QFile file(data);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(QFile::setPermissions(data, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadGroup | QFileDevice::ReadOther));
    }
    // setDataFolder is not followed by resolve here. The override takes effect on its own, as in
    // kinds.
    CPaths::setDataFolder(data);

    QCOMPARE(CPaths::prepareDataFolder(), ok);
    // For the link row, the folder it points at is the one that must be tightened.
    QCOMPARE(modeOf(planted == "link" ? target : data), mode);
    // The link stays a link: prepareDataFolder tightens the folder behind it and does not replace
    // it.
    QCOMPARE(QFileInfo(data).isSymLink(), planted == "link");
}

QTEST_GUILESS_MAIN(tst_Paths)
#include "tst_paths.moc"
