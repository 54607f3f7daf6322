// The desktop autostart entry: written atomically with the program's quoted path and
// --systemTray, accepted by desktop-file-validate, removed only when it is ours, and never
// written or removed through a planted link.
#include "CAutostart.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// A desktop entry without the program's own mark; setOn must answer Foreign for it and leave its
// bytes as they are.
const QByteArray kForeign = "[Desktop Entry]\nType=Application\nName=Someone else's\n"
                            "Exec=/usr/bin/true\n";

// A marker text instead of empty when the file cannot be opened, so a missing file never equals
// expected content.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// lstat inspects the path itself, so a symbolic link is seen as one even when it dangles or points
// at a regular file.
bool isLink(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// First line starting with Exec=, or an empty array when none exists, so a missing line fails the
// comparison.
QByteArray execLine(const QByteArray& entry)
{
    for (const QByteArray& line : entry.split('\n')) {
        if (line.startsWith("Exec="))
            return line;
    }
    return QByteArray();
}

} // namespace

class tst_Autostart : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void entryWritten_data();
    void entryWritten();
    void offRemovesOurs();
    void foreignLeftAlone_data();
    void foreignLeftAlone();
    void plantedLinkNotFollowed_data();
    void plantedLinkNotFollowed();
    void folder_data();
    void folder();

private:
    // Made anew in init and deleted in cleanup around each row, so no entry or link carries over.
    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_oldConfig;
    QByteArray m_oldHome;
    // Where the entry must land while XDG_CONFIG_HOME points at the config subfolder set in init.
    QString entry() const { return m_dir->path() + "/config/autostart/uvc-updater.desktop"; }
};

void tst_Autostart::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_oldConfig = qgetenv("XDG_CONFIG_HOME");
    m_oldHome = qgetenv("HOME");
    // Both variables point inside the temporary folder, so the real autostart folder is never
    // touched; HOME matters in the folder rows that unset XDG_CONFIG_HOME or make it relative.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir->path() + "/config"));
    qputenv("HOME", QFile::encodeName(m_dir->path() + "/home"));
}

void tst_Autostart::cleanup()
{
    qputenv("XDG_CONFIG_HOME", m_oldConfig);
    qputenv("HOME", m_oldHome);
    // The folder goes after the environment is restored, taking every entry and link a row made.
    m_dir.reset();
}

void tst_Autostart::entryWritten_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QByteArray>("exec");

    QTest::newRow("plain path") << "/opt/uvc-updater/uvc-updater"
                                << QByteArray("Exec=/opt/uvc-updater/uvc-updater --systemTray");
    QTest::newRow("path with a space")
        << "/home/ann/my apps/uvc-updater/uvc-updater"
        << QByteArray("Exec=\"/home/ann/my apps/uvc-updater/uvc-updater\" --systemTray");
    // Inside quotes " and $ take a backslash, which the file writes twice.
    QTest::newRow("path with a quote and a dollar")
        << "/home/ann/a\"b$c/uvc-updater"
        << QByteArray("Exec=\"/home/ann/a\\\\\"b\\\\$c/uvc-updater\" --systemTray");
    // Percent signs start desktop entry field codes, so a literal one is written doubled.
    QTest::newRow("path with a percent sign")
        << "/home/ann/100%/uvc-updater" << QByteArray("Exec=/home/ann/100%%/uvc-updater --systemTray");
}

void tst_Autostart::entryWritten()
{
    QFETCH(QString, program);
    QFETCH(QByteArray, exec);

    // Each row starts in an empty folder, so nothing is on yet.
    QVERIFY(!CAutostart::isOn());
    QString detail;
    QCOMPARE(CAutostart::setOn(true, program, &detail), CAutostart::Outcome::Done);
    QCOMPARE(CAutostart::entryPath(), entry());
    QVERIFY(CAutostart::isOn());
    const QByteArray text = contentOf(entry());
    QCOMPARE(execLine(text), exec);
    // The enabled key must stand on a line of its own, not merely appear somewhere in the text.
    QVERIFY(text.contains("\nX-GNOME-Autostart-enabled=true\n"));
    QVERIFY(text.startsWith("[Desktop Entry]\n"));
    // The written entry must be a regular file, not a link.
    QVERIFY(!isLink(entry()));

    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    // Without the validator the row is skipped, after the checks above have already passed.
    if (validator.isEmpty())
        QSKIP("desktop-file-validate is not installed (desktop-file-utils)");
    QProcess validate;
    validate.start(validator, {entry()});
    QVERIFY(validate.waitForFinished(60000));
    const QByteArray said = validate.readAllStandardOutput() + validate.readAllStandardError();
    // Any nonzero exit or the word error anywhere in the output fails the row, with the output
    // shown as the message.
    QVERIFY2(validate.exitCode() == 0 && !said.contains("error"), said.constData());
}

void tst_Autostart::offRemovesOurs()
{
    QString detail;
    QCOMPARE(CAutostart::setOn(true, "/opt/uvc-updater/uvc-updater", &detail),
             CAutostart::Outcome::Done);
    QVERIFY(QFileInfo::exists(entry()));
    // Turning off removes an entry that carries the program's mark.
    QCOMPARE(CAutostart::setOn(false, QString(), &detail), CAutostart::Outcome::Done);
    QVERIFY(!QFileInfo::exists(entry()));
    QVERIFY(!CAutostart::isOn());
    // Off again: nothing to do.
    QCOMPARE(CAutostart::setOn(false, QString(), &detail), CAutostart::Outcome::Done);
}

void tst_Autostart::foreignLeftAlone_data()
{
    QTest::addColumn<bool>("on");
    QTest::newRow("turning off leaves a foreign entry") << false;
    QTest::newRow("turning on does not overwrite a foreign entry") << true;
}

void tst_Autostart::foreignLeftAlone()
{
    QFETCH(bool, on);
    // Plants the foreign entry at the exact path the class uses, before any call.
    QVERIFY(QDir().mkpath(QFileInfo(entry()).absolutePath()));
    QFile file(entry());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(kForeign);
    file.close();

    // A foreign entry does not count as on.
    QVERIFY(!CAutostart::isOn());
    QString detail;
    // Both directions must answer Foreign; the comparison after it checks that the bytes are
    // unchanged.
    QCOMPARE(CAutostart::setOn(on, "/opt/uvc-updater/uvc-updater", &detail),
             CAutostart::Outcome::Foreign);
    QCOMPARE(contentOf(entry()), kForeign);
}

void tst_Autostart::plantedLinkNotFollowed_data()
{
    QTest::addColumn<bool>("on");
    QTest::addColumn<bool>("targetExists");
    QTest::newRow("on replaces a link to a file") << true << true;
    QTest::newRow("on replaces a dangling link") << true << false;
    QTest::newRow("off leaves a link to our own entry") << false << true;
}

void tst_Autostart::plantedLinkNotFollowed()
{
    QFETCH(bool, on);
    QFETCH(bool, targetExists);
    // The target lies outside the autostart folder, so whether it survives can be checked apart
    // from the entry.
    const QString target = m_dir->path() + "/elsewhere/target.desktop";
    QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
    QVERIFY(QDir().mkpath(QFileInfo(entry()).absolutePath()));
    // The target even carries our mark: a link is still not ours.
    const QByteArray original = CAutostart::entry("/opt/other/uvc-updater");
    // Without a target file the link dangles.
    if (targetExists) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(original);
    }
    // A symbolic link at the entry path, pointing at the target.
    QVERIFY(QFile::link(target, entry()));
    QVERIFY(!CAutostart::isOn());

    QString detail;
    const CAutostart::Outcome outcome =
        CAutostart::setOn(on, "/opt/uvc-updater/uvc-updater", &detail);
    // Turning on must replace the link itself with a regular file for the given program; turning
    // off must leave the link in place and report Foreign.
    if (on) {
        QCOMPARE(outcome, CAutostart::Outcome::Done);
        QVERIFY(!isLink(entry()));
        QCOMPARE(execLine(contentOf(entry())),
                 QByteArray("Exec=/opt/uvc-updater/uvc-updater --systemTray"));
        QVERIFY(CAutostart::isOn());
    } else {
        QCOMPARE(outcome, CAutostart::Outcome::Foreign);
        QVERIFY(isLink(entry()));
    }
    // In every row the target is neither made, removed nor rewritten through the link.
    QCOMPARE(QFileInfo::exists(target), targetExists);
    if (targetExists)
        QCOMPARE(contentOf(target), original);
}

void tst_Autostart::folder_data()
{
    QTest::addColumn<QByteArray>("config"); // XDG_CONFIG_HOME, "-" for unset
    QTest::addColumn<QString>("expected");  // relative to the temporary folder

    QTest::newRow("XDG_CONFIG_HOME set") << QByteArray("cfg") << "cfg/autostart/uvc-updater.desktop";
    QTest::newRow("XDG_CONFIG_HOME unset: ~/.config")
        << QByteArray("-") << "home/.config/autostart/uvc-updater.desktop";
    QTest::newRow("relative XDG_CONFIG_HOME ignored")
        << QByteArray("relative/cfg") << "home/.config/autostart/uvc-updater.desktop";
}

void tst_Autostart::folder()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, expected);
    // '-' unsets the variable, a value starting with relative is set as given, and anything else
    // becomes an absolute path under the temporary folder; a relative value must fall back to
    // HOME/.config.
    if (config == "-")
        qunsetenv("XDG_CONFIG_HOME");
    else if (config.startsWith("relative"))
        qputenv("XDG_CONFIG_HOME", config);
    else
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir->path() + '/' + config));
    // entryPath only works the path out; setOn must then create the file there, including any
    // folders the path needs.
    QCOMPARE(CAutostart::entryPath(), m_dir->path() + '/' + expected);
    QString detail;
    QCOMPARE(CAutostart::setOn(true, "/opt/uvc-updater/uvc-updater", &detail),
             CAutostart::Outcome::Done);
    QVERIFY(QFileInfo(m_dir->path() + '/' + expected).isFile());
}

QTEST_GUILESS_MAIN(tst_Autostart)
#include "tst_autostart.moc"
