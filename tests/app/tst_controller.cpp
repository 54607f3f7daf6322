/*
 * Drives the application's CController through its public calls and checks the files it reads and
 * writes under the test environment's folders. The areas covered are folder paths, the last-check
 * time, settings.ini load and save, the message list and exported log, translations and the
 * language list, a damaged history database, and the tray notices about signing-key lists. One
 * controller instance is shared by all tests. The tests that call CController::release() fetch a
 * new instance straight away and store it back in m_ctl, because later tests use that pointer.
 * Each test removes the files it planted, so the tests that follow see the shipped folders
 * unchanged.
 */
#include "CController.h"
#include "CFrontEnd.h"
#include "CKeyStore.h"
#include "CLocalModel.h"
#include "CTestEnv.h"
#include "CUpdateHistory.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Every key that each shipped language file must translate, as checked by
// shippedLanguagesComplete.
const QStringList kTranslationKeys = {"Exit",
                                      "Device",
                                      "FirmWare",
                                      "Refresh",
                                      "Update",
                                      "Updating",
                                      "Pending",
                                      "Downloading",
                                      "Device_Name",
                                      "SerialNum",
                                      "Currtent_Version",
                                      "New_Version",
                                      "Setting",
                                      "Language",
                                      "Application",
                                      "Export",
                                      "Information_Center",
                                      "Manual",
                                      "Visit_Manual_website",
                                      "FAQ",
                                      "Visit_FAQ_website",
                                      "Problem_Suggestion",
                                      "Email_to",
                                      "Go",
                                      "Website",
                                      "Update_Succeeded",
                                      "Update_Failed",
                                      "Minimize",
                                      "Maximize",
                                      "Close",
                                      "State_Pending",
                                      "State_Downloading",
                                      "State_Updating",
                                      "State_Succeeded",
                                      "State_Failed",
                                      "State_Up_To_Date",
                                      "Update_All"};

} // namespace

// Each slot with a _data companion runs once per row of that table, under the row's name.
class tst_Controller : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void paths_data();
    void paths();
    void lastGoodCheck_data();
    void lastGoodCheck();

    void settings_data();
    void settings();
    void releaseSavesOnlyLoadedSettings();

    void messageListKeepsLast2000();
    void messageSourceOfModel();
    void writeLogEncoding_data();
    void writeLogEncoding();
    void writeLogTruncates();
    void writeLogUnwritablePathSkipped_data();
    void writeLogUnwritablePathSkipped();

    void translate_data();
    void translate();
    void shippedLanguagesComplete_data();
    void shippedLanguagesComplete();
    void languageList_data();
    void languageList();
    void languageChangeLoadsChosenFile();

    void damagedHistory_data();
    void damagedHistory();
    void keyListShownOnce_data();
    void keyListShownOnce();

private:
    // The file that loadSettings() and saveSettings() use and that the tests compare byte for
    // byte.
    QString iniPath() const { return CController::getPath(PATH_INI) + "/settings.ini"; }
    // QSettings caches a file per process and rereads it only when its time stamp or size
    // changed; a test rewriting it within the same millisecond needs a distinct stamp.
    void writeIni(const QByteArray& content)
    {
        CTestEnv::writeFile(iniPath(), content);
        QFile file(iniPath());
        // The file is opened only to set its time. The first write is stamped an hour back, the
        // second 3601 s back, and so on, so no two writes share a stamp.
        if (file.open(QIODevice::ReadWrite))
            file.setFileTime(QDateTime::currentDateTime().addSecs(-3600 - m_iniWrites++),
                             QFileDevice::FileModificationTime);
    }
    // Raised once per writeIni() call to make each stamp distinct.
    int m_iniWrites = 0;

    // Supplies the root, application and data folders that the expected paths are built from.
    CTestEnv m_env;
    // Reassigned after each CController::release(), since the old pointer is stale afterwards.
    CController* m_ctl = nullptr;
};

void tst_Controller::initTestCase()
{
    // The remaining tests depend on the folders the environment set up.
    QVERIFY(m_env.isValid());
    // Hides debug output from the uvc categories.
    QLoggingCategory::setFilterRules(QStringLiteral("uvc.*.debug=false"));
    m_ctl = CController::instance();
    // A second call must hand back the same object.
    QCOMPARE(CController::instance(), m_ctl);
}

void tst_Controller::cleanupTestCase()
{
    CController::release();
}

void tst_Controller::paths_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("expected");

    const QString app = m_env.appFolder();
    const QString data = m_env.dataFolder();
    QTest::newRow("application folder") << int(PATH_APP) << app;
    QTest::newRow("style folder") << int(PATH_CSS) << app + "/res/css";
    QTest::newRow("languages folder") << int(PATH_LANGUAGES) << app + "/res/languages";
    QTest::newRow("configs folder") << int(PATH_CONFIGS) << app + "/configs";
    QTest::newRow("ini folder under data") << int(PATH_INI) << data + "/ini";
    QTest::newRow("archive tool") << int(PATH_7Z) << app + "/tools/7z";
    QTest::newRow("runtime folder") << int(PATH_RUNTIME) << app + "/res/runtime";
    // Indexes outside the known set give an empty path.
    QTest::newRow("unknown index is empty") << 8 << QString();
    QTest::newRow("negative index is empty") << -1 << QString();
}

void tst_Controller::paths()
{
    QFETCH(int, index);
    QFETCH(QString, expected);
    QCOMPARE(CController::getPath(index), expected);
    // The data folder lies under the test root, so nothing the tests write lands outside it.
    QVERIFY(m_env.dataFolder().startsWith(m_env.root()));
}

void tst_Controller::lastGoodCheck_data()
{
    QTest::addColumn<int>("ageSeconds"); // negative: in the future
    QTest::addColumn<bool>("link");
    QTest::addColumn<bool>("shown");

    QTest::newRow("an hour ago") << 3600 << false << true;
    QTest::newRow("a day in the future: no check was then") << -86400 << false << false;
    QTest::newRow("a link planted in its place") << 3600 << true << false;
}

// The notice's "last check" comes from the data folder, where others may write.
void tst_Controller::lastGoodCheck()
{
    QFETCH(int, ageSeconds);
    QFETCH(bool, link);
    QFETCH(bool, shown);
    const QString data = CController::getPath(PATH_DATA);
    QVERIFY(QDir().mkpath(data));
    const QString catalog = data + "/fw.xml";
    QFile::remove(catalog);
    QTemporaryDir other;
    // For the link row the real file is written in another temporary folder and only a link is
    // left at the catalog path.
    const QString target = link ? other.filePath("fw.xml") : catalog;
    QFile file(target);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<catalog/>");
    QVERIFY(file.flush()); // a write at close would set the time again
    const QDateTime when = QDateTime::currentDateTime().addSecs(-ageSeconds);
    // Set while the file is still open, after the flush, so closing it does not change the time
    // again.
    QVERIFY(file.setFileTime(when, QFileDevice::FileModificationTime));
    file.close();
    if (link)
        QVERIFY(QFile::link(target, catalog));
    const QDateTime got = CController::instance()->lastGoodCheck();
    // An invalid date means no last check is shown.
    QCOMPARE(got.isValid(), shown);
    if (shown)
        QCOMPARE(got.toSecsSinceEpoch(), when.toSecsSinceEpoch());
    QFile::remove(catalog);
}

void tst_Controller::settings_data()
{
    QTest::addColumn<QByteArray>("before"); // null: no file
    QTest::addColumn<QStringList>("reads"); // "group|key|default"
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QStringList>("sets"); // "group|key|value", set after the reads
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QStringList>("reread"); // the reads again after a load, default "other"

    const QStringList lang{"Global|language|English"};
    const QStringList none;
    QTest::newRow("no file: defaults read, not written")
        << QByteArray() << QStringList{"Global|language|English", "Global|detectTime|86400000"}
        << QStringList{"English", "86400000"} << none << QByteArray("")
        << QStringList{"other", "other"};
    QTest::newRow("no file: a set value written")
        << QByteArray() << lang << QStringList{"English"} << QStringList{"Global|language|English"}
        << QByteArray("[Global]\nlanguage=English\n") << QStringList{"English"};
    QTest::newRow("empty value reads as the default")
        << QByteArray("[Global]\nlanguage=\n") << lang << QStringList{"English"} << none
        << QByteArray("[Global]\nlanguage=\n") << QStringList{"other"};
    QTest::newRow("stored value wins over default")
        << QByteArray("[Global]\nlanguage=Deutsch\n") << lang << QStringList{"Deutsch"} << none
        << QByteArray("[Global]\nlanguage=Deutsch\n") << QStringList{"Deutsch"};
    QTest::newRow("unknown groups and keys kept")
        << QByteArray("[Global]\nlanguage=Deutsch\nzoom=2\n\n[Window]\nx=10\n") << lang
        << QStringList{"Deutsch"} << QStringList{"Global|language|Deutsch"}
        << QByteArray("[Global]\nlanguage=Deutsch\nzoom=2\n\n[Window]\nx=10\n")
        << QStringList{"Deutsch"};
    QTest::newRow("key outside a group dropped")
        << QByteArray("[General]\nloose=1\n\n[Global]\nlanguage=Deutsch\n") << lang
        << QStringList{"Deutsch"} << none << QByteArray("[Global]\nlanguage=Deutsch\n")
        << QStringList{"Deutsch"};
    // The stored language already equals the value being set, so nothing changes and the file,
    // group order included, stays as it was.
    QTest::newRow("unchanged file survives byte for byte")
        << QByteArray("[Zeta]\na=1\n\n[Global]\ndetectTime=5000\nlanguage=English\n")
        << QStringList{"Global|detectTime|86400000"} << QStringList{"5000"}
        << QStringList{"Global|language|English"}
        << QByteArray("[Zeta]\na=1\n\n[Global]\ndetectTime=5000\nlanguage=English\n")
        << QStringList{"5000"};
    QTest::newRow("nested key in a group kept")
        << QByteArray("[Global]\nlanguage=English\nsub\\x=1\n") << lang << QStringList{"English"}
        << none << QByteArray("[Global]\nlanguage=English\nsub\\x=1\n") << QStringList{"English"};
    QTest::newRow("value with a comma keeps its text")
        << QByteArray("[Global]\nlist=a, b\n") << QStringList{"Global|list|"} << QStringList{"a, b"}
        << none << QByteArray("[Global]\nlist=a, b\n") << QStringList{"a, b"};
    // Once a value changes, the whole file is rewritten with groups in sorted order, and the value
    // with a comma comes back quoted.
    QTest::newRow("changed file written in group order")
        << QByteArray("[Zeta]\na=1\n\n[Global]\nlist=a, b\n")
        << QStringList{"Global|language|English", "Global|list|"} << QStringList{"English", "a, b"}
        << QStringList{"Global|language|English"}
        << QByteArray("[Global]\nlanguage=English\nlist=\"a, b\"\n\n[Zeta]\na=1\n")
        << QStringList{"English", "a, b"};
    QTest::newRow("non-ASCII language name")
        << QByteArray("[Global]\nlanguage=\xe7\xae\x80\xe4\xbd\x93\xe4\xb8\xad\xe6\x96\x87\n")
        << lang << QStringList{QString::fromUtf8("简体中文")} << none
        << QByteArray("[Global]\nlanguage=\xe7\xae\x80\xe4\xbd\x93\xe4\xb8\xad\xe6\x96\x87\n")
        << QStringList{QString::fromUtf8("简体中文")};
    QTest::newRow("malformed file gives defaults and is replaced when set")
        << QByteArray("\x01\x02[[[\n=\n]]\xff\xfe") << lang << QStringList{"English"}
        << QStringList{"Global|language|English"} << QByteArray("[Global]\nlanguage=English\n")
        << QStringList{"English"};
}

void tst_Controller::settings()
{
    QFETCH(QByteArray, before);
    QFETCH(QStringList, reads);
    QFETCH(QStringList, values);
    QFETCH(QStringList, sets);
    QFETCH(QByteArray, after);
    QFETCH(QStringList, reread);

    // Removing the file first makes a null `before` mean that no file exists.
    QFile::remove(iniPath());
    if (!before.isNull())
        writeIni(before);

    m_ctl->loadSettings();
    for (int i = 0; i < reads.size(); ++i) {
        const QStringList parts = reads.at(i).split('|');
        QCOMPARE(m_ctl->getSetting(parts.at(0), parts.at(1), parts.at(2)), values.at(i));
    }
    for (const QString& set : sets) {
        const QStringList parts = set.split('|');
        m_ctl->setSetting(parts.at(0), parts.at(1), parts.at(2));
    }
    m_ctl->saveSettings();
    QCOMPARE(CTestEnv::readFile(iniPath()), after);

    // Reading again with the default "other" tells stored values from defaults: a key that was
    // never saved reads "other".
    m_ctl->loadSettings();
    for (int i = 0; i < reads.size(); ++i) {
        const QStringList parts = reads.at(i).split('|');
        QCOMPARE(m_ctl->getSetting(parts.at(0), parts.at(1), QStringLiteral("other")),
                 reread.at(i));
    }
}

void tst_Controller::releaseSavesOnlyLoadedSettings()
{
    // A fresh instance that has not yet called loadSettings().
    CController::release();
    m_ctl = CController::instance();
    const QByteArray stored("[Global]\nlanguage=Deutsch\n");
    writeIni(stored);

    // Never loaded: the file is not the controller's to overwrite.
    CController::release();
    m_ctl = CController::instance();
    QCOMPARE(CTestEnv::readFile(iniPath()), stored);

    m_ctl->loadSettings();
    m_ctl->setSetting(QStringLiteral("Global"), QStringLiteral("language"),
                      QStringLiteral("English"));
    // Release saves here because these settings were loaded and changed.
    CController::release();
    m_ctl = CController::instance();
    QCOMPARE(CTestEnv::readFile(iniPath()), QByteArray("[Global]\nlanguage=English\n"));
}

void tst_Controller::messageListKeepsLast2000()
{
    // The loop runs MaxMessages + 1 times, from "cap 0" to "cap 2000". The oldest one drops out,
    // so the list runs from "cap 1" to "cap 2000".
    for (int i = 0; i <= CController::MaxMessages; ++i)
        m_ctl->addMessage(QStringLiteral("cap %1").arg(i), 'i');

    const QStringList lines = CController::messages();
    QCOMPARE(lines.size(), CController::MaxMessages);
    QCOMPARE(lines.first(), QStringLiteral("[Main][i]cap 1"));
    QCOMPARE(lines.last(), QStringLiteral("[Main][i]cap 2000"));

    const QString log = m_env.root() + "/cap.log";
    CController::writeLog(log);
    const QByteArray written = CTestEnv::readFile(log);
    QVERIFY(written.startsWith("[Main][i]cap 1\n[Main][i]cap 2\n"));
    QVERIFY(written.endsWith("[Main][i]cap 2000\n"));
    // One newline per kept message shows the log holds those lines and nothing more.
    QCOMPARE(written.count('\n'), CController::MaxMessages);
}

void tst_Controller::messageSourceOfModel()
{
    emit m_ctl->localModel()->setMessage(QStringLiteral("from the model"), 'x');
    // QTRY_COMPARE keeps the event loop running while it retries, so the check passes whether the
    // message arrives at once or later.
    QTRY_COMPARE(CController::messages().last(), QStringLiteral("[Main][x]from the model"));

    m_ctl->logMessage(QStringLiteral("Device"), QStringLiteral("burn"), 's');
    // Messages added by the controller carry "[Main]", while logMessage() puts in the source it is
    // given.
    QCOMPARE(CController::messages().last(), QStringLiteral("[Device][s]burn"));
}

void tst_Controller::writeLogEncoding_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("ASCII as is") << QStringLiteral("plain") << QByteArray("[Main][i]plain\n");
    QTest::newRow("Latin-1 letter as one byte")
        << QString::fromUtf8("caf\xc3\xa9") << QByteArray("[Main][i]caf\xe9\n");
    QTest::newRow("CJK becomes question marks")
        << QString::fromUtf8("简体") << QByteArray("[Main][i]??\n");
    QTest::newRow("character beyond the BMP is one question mark")
        << QString::fromUtf8("a\xf0\x9f\x93\xb7z") << QByteArray("[Main][i]a?z\n");
}

void tst_Controller::writeLogEncoding()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, line);

    m_ctl->addMessage(text, 'i');
    const QString log = m_env.root() + "/encoding.log";
    CController::writeLog(log);
    // The leading "\n" makes sure the whole last line matches, not just its tail.
    QVERIFY(CTestEnv::readFile(log).endsWith("\n" + line));
}

void tst_Controller::writeLogTruncates()
{
    const QString log = m_env.root() + "/truncate.log";
    // The file is first filled with 1 MiB of 'Z'. None may remain afterwards, which shows the log
    // file is truncated rather than overwritten only from its start.
    CTestEnv::writeFile(log, QByteArray(1 << 20, 'Z'));
    m_ctl->addMessage(QStringLiteral("short"), 'i');
    CController::writeLog(log);
    const QByteArray written = CTestEnv::readFile(log);
    QVERIFY(!written.contains('Z'));
    QVERIFY(written.endsWith("[Main][i]short\n"));
}

void tst_Controller::writeLogUnwritablePathSkipped_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("missing folder") << m_env.root() + "/no/such/folder/x.log";
    QTest::newRow("path is a folder") << m_env.root();
    QTest::newRow("empty path") << QString();
}

void tst_Controller::writeLogUnwritablePathSkipped()
{
    QFETCH(QString, path);
    // From an empty current folder: a bad path must not land a file there either.
    QTemporaryDir cwd;
    QVERIFY(cwd.isValid());
    const QString saved = QDir::currentPath();
    // With the current folder set to an empty temporary one, an empty or relative path would show
    // up as a file there.
    QDir::setCurrent(cwd.path());
    const QStringList before = CController::messages();
    CController::writeLog(path);
    // Restored before any check, so a failing check does not leave later tests running in a folder
    // that is about to be deleted.
    QDir::setCurrent(saved);
    // Nothing written, nothing reported.
    QCOMPARE(CController::messages(), before);
    QCOMPARE(QDir(cwd.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
    QVERIFY(!QFile::exists(m_env.root() + "/no/such/folder/x.log"));
    // The root must still be a folder and not have been replaced by the log.
    QVERIFY(QFileInfo(m_env.root()).isDir());
}

void tst_Controller::translate_data()
{
    QTest::addColumn<QByteArray>("file"); // null: no file
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    QTest::newRow("key found") << QByteArray("<t><Exit>Quit</Exit><Go>Start</Go></t>") << "Go"
                               << "Start";
    // Keys match regardless of case, the first entry with text wins, and a key with no text
    // anywhere shows the key itself.
    QTest::newRow("key in other case") << QByteArray("<t><exit>Quit</exit></t>") << "Exit"
                                       << "Quit";
    QTest::newRow("first of two entries wins")
        << QByteArray("<t><Go>One</Go><GO>Two</GO></t>") << "Go"
        << "One";
    QTest::newRow("empty text skipped for a later entry")
        << QByteArray("<t><Go></Go><go>Later</go></t>") << "Go"
        << "Later";
    QTest::newRow("only empty text shows the key") << QByteArray("<t><Go/></t>") << "Go"
                                                   << "Go";
    QTest::newRow("missing key shows itself")
        << QByteArray("<t><Exit>Quit</Exit></t>") << "New_Version"
        << "New_Version";
    QTest::newRow("any root name, UTF-8 text")
        << QByteArray("<sprache><Exit>Beenden \xc3\xa4</Exit></sprache>") << "Exit"
        << QString::fromUtf8("Beenden ä");
    QTest::newRow("malformed file shows the key") << QByteArray("<t><Exit>Quit</t>") << "Exit"
                                                  << "Exit";
    QTest::newRow("empty file shows the key") << QByteArray("") << "Exit"
                                              << "Exit";
    QTest::newRow("missing file shows the key") << QByteArray() << "Exit"
                                                << "Exit";
}

void tst_Controller::translate()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, key);
    QFETCH(QString, expected);

    // loadLanguage() takes the name without ".xml" and looks in the languages folder.
    const QString path = CController::getPath(PATH_LANGUAGES) + "/Fixture.xml";
    QFile::remove(path);
    if (!file.isNull())
        CTestEnv::writeFile(path, file);
    m_ctl->localModel()->loadLanguage(QStringLiteral("Fixture"));
    QCOMPARE(m_ctl->translate(key), expected);
    // Removed so that each row starts without a fixture file.
    QFile::remove(path);
}

void tst_Controller::shippedLanguagesComplete_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "English";
    QTest::newRow("Deutsch") << "Deutsch";
    QTest::newRow("Simplified Chinese") << QString::fromUtf8("简体中文");
}

void tst_Controller::shippedLanguagesComplete()
{
    QFETCH(QString, language);
    m_ctl->localModel()->loadLanguage(language);
    for (const QString& key : kTranslationKeys) {
        const QString text = m_ctl->translate(key);
        // Every text must be non-blank. Only English may equal its key, since the keys themselves
        // are English words.
        QVERIFY2(!text.trimmed().isEmpty() && (text != key || language == "English"),
                 qPrintable(key));
    }
    for (const char* key : {"Visit_Manual_website", "Visit_FAQ_website"})
        QCOMPARE(m_ctl->translate(key).count('%'), 2);
}

void tst_Controller::languageList_data()
{
    QTest::addColumn<QStringList>("extraFiles");
    QTest::addColumn<QStringList>("expected");

    const QString chinese = QString::fromUtf8("简体中文");
    // The list is sorted without regard to case, so "albanian" comes before "Deutsch". Region
    // files are offered by the part before the first dot, and each name appears only once.
    QTest::newRow("shipped files") << QStringList() << QStringList{"Deutsch", "English", chinese};
    QTest::newRow("two-dot name offered by its first part")
        << QStringList{"Svenska.FI.xml"} << QStringList{"Deutsch", "English", "Svenska", chinese};
    QTest::newRow("region file of a shipped language offered once")
        << QStringList{"English.UK.xml"} << QStringList{"Deutsch", "English", chinese};
    QTest::newRow("other files ignored, lower case sorted in")
        << QStringList{"notes.txt", "albanian.xml"}
        << QStringList{"albanian", "Deutsch", "English", chinese};
}

void tst_Controller::languageList()
{
    QFETCH(QStringList, extraFiles);
    QFETCH(QStringList, expected);

    const QString folder = CController::getPath(PATH_LANGUAGES);
    for (const QString& name : extraFiles)
        CTestEnv::writeFile(folder + "/" + name, "<t/>");
    const QStringList offered = m_ctl->fillLanguageList();
    // The files are removed before the comparison, so a failing row still leaves the folder clean.
    for (const QString& name : extraFiles)
        QFile::remove(folder + "/" + name);
    QCOMPARE(offered, expected);
}

void tst_Controller::languageChangeLoadsChosenFile()
{
    QFile::remove(iniPath());
    // Settings are loaded first so that the controller may save them; the ini check below depends
    // on that.
    m_ctl->loadSettings();
    m_ctl->setSetting(QStringLiteral("Global"), QStringLiteral("language"),
                      QStringLiteral("Deutsch"));
    // The argument is ignored; the language comes from the stored setting, so Deutsch loads.
    m_ctl->onLanguageChange(QStringLiteral("ignored"));
    QCOMPARE(m_ctl->translate(QStringLiteral("Exit")), QStringLiteral("Beenden"));
    QVERIFY(CTestEnv::readFile(iniPath()).contains("language=Deutsch"));

    // A region file is offered under its short name, and choosing it loads that name.
    CTestEnv::writeFile(CController::getPath(PATH_LANGUAGES) + "/Svenska.FI.xml",
                        "<t><Exit>Avsluta</Exit></t>");
    m_ctl->setSetting(QStringLiteral("Global"), QStringLiteral("language"),
                      QStringLiteral("Svenska"));
    m_ctl->onLanguageChange(QString());
    // Only Svenska.xml is looked for, and it does not exist, so "Exit" shows as itself: the region
    // file is not read under its short name.
    QCOMPARE(m_ctl->translate(QStringLiteral("Exit")), QStringLiteral("Exit"));
    QFile::remove(CController::getPath(PATH_LANGUAGES) + "/Svenska.FI.xml");

    // The name picks a file inside the languages folder only.
    CTestEnv::writeFile(m_env.appFolder() + "/res/Outside.xml", "<t><Exit>Out</Exit></t>");
    // "../Outside" would point to res/Outside.xml. The name is refused, so the key shows as
    // itself.
    m_ctl->localModel()->loadLanguage(QStringLiteral("../Outside"));
    QCOMPARE(m_ctl->translate(QStringLiteral("Exit")), QStringLiteral("Exit"));
}

void tst_Controller::damagedHistory_data()
{
    QTest::addColumn<bool>("folder"); // a folder where the file belongs, else garbage bytes
    QTest::addColumn<QString>("notice");
    QTest::addColumn<bool>("recorded");
    QTest::newRow("garbage bytes moved aside") << false << "is damaged" << true;
    QTest::newRow("folder in the way: history off") << true << "Update history is off" << false;
}

void tst_Controller::damagedHistory()
{
    QFETCH(bool, folder);
    QFETCH(QString, notice);
    QFETCH(bool, recorded);
    // Released first, so the next instance opens the history file fresh.
    CController::release();
    const QString path = m_env.dataFolder() + "/history.sqlite";
    // Both a leftover folder and a leftover file are removed, so each row starts from nothing.
    QDir(path).removeRecursively();
    QFile::remove(path);
    if (folder)
        QVERIFY(QDir().mkpath(path + "/inside"));
    else
        CTestEnv::writeFile(path, QByteArray(4096, '\x5a'));
    m_ctl = CController::instance();
    // The first history() call opens the history and reports its state as the latest message.
    m_ctl->history();
    QVERIFY2(CController::messages().last().contains(notice),
             qPrintable(CController::messages().last()));

    AArray record;
    record["kind"] = QString("device");
    record["result"] = QString("failed");
    record["serial"] = QString("SIM-9");
    // add() succeeds only when the history is in use.
    QCOMPARE(m_ctl->history()->add(record), recorded);

    // The exported log is written either way; the history follows only when there is one.
    m_ctl->addMessage(QStringLiteral("after the history"), 'i');
    const QString log = m_env.root() + "/history.log";
    CController::writeLog(log);
    const QByteArray written = CTestEnv::readFile(log);
    QVERIFY(written.contains("[Main][i]after the history\n"));
    // The exported log holds a "[History]" section only when there is a history.
    QCOMPARE(written.contains("\n[History]\n"), recorded);
    QCOMPARE(written.contains("serial 'SIM-9'"), recorded);
    // Released and cleaned up, so later tests get a working history again.
    CController::release();
    QDir(path).removeRecursively();
    m_ctl = CController::instance();
}

namespace {

// A front end that only records the tray's messages.
class CTrayRecorder : public CFrontEnd
{
public:
    // `shown` is not owned; the list must outlive the recorder.
    explicit CTrayRecorder(QStringList* shown) : m_shown(shown) {}
    void createMainWindow() override {}
    CMainView* mainView() const override { return nullptr; }
    CWindow* mainWindow() const override { return nullptr; }
    void start(bool) override {}
    void buildTray() override {}
    void retranslateTray() override {}
    // Each tray message becomes one entry "title: msg", the form the expected strings use.
    void showSysTrayIconMsg(const QString& title, const QString& msg) override
    {
        *m_shown << title + ": " + msg;
    }
    void listenLocal(const QString&) override {}
    void connectCompanion(const QString&) override {}
    bool notifyCompanion() override { return false; }
    void onExitTriggered() override {}

private:
    QStringList* m_shown;
};

} // namespace

// What became of the publisher's key list is said in the tray, each sentence once however
// many checks bring the same list, in the user's language.
void tst_Controller::keyListShownOnce_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("change");
    QTest::addColumn<int>("refusal");
    QTest::addColumn<QString>("expected");

    // change 1 means the new list was accepted, and -1 means it was refused for the given reason.
    // Version 3 and the detail "WHY" are both set on the result and appear in the text.
    QTest::newRow("accepted") << "English" << 1 << 0
                              << "Signing keys: The publisher's signing keys changed (key list "
                                 "version 3): updates are now checked with the new keys.";
    QTest::newRow("refused: too few signatures")
        << "English" << -1 << int(CKeyStore::Refusal::Signatures)
        << "Signing keys: A new key list from the publisher was refused: not enough of the keys "
           "trusted now signed it (WHY). It may be forged; updates are still checked with the "
           "keys trusted so far. If this stays, tell the publisher.";
    QTest::newRow("refused: older")
        << "English" << -1 << int(CKeyStore::Refusal::Older)
        << "Signing keys: An older key list was refused (WHY): someone may be sending an old "
           "list again. Updates are still checked with the keys trusted so far; there is "
           "nothing to do.";
    QTest::newRow("refused: malformed")
        << "English" << -1 << int(CKeyStore::Refusal::Malformed)
        << "Signing keys: A new key list from the publisher was refused (WHY): updates are "
           "still checked with the keys trusted so far. If this stays, tell the publisher.";
    QTest::newRow("accepted, in German")
        << "Deutsch" << 1 << 0
        << QString::fromUtf8("Signaturschlüssel: Die Signaturschlüssel des Herausgebers haben "
                             "sich geändert (Schlüsselliste Version 3): Updates werden jetzt mit "
                             "den neuen Schlüsseln geprüft.");
    QTest::newRow("refused, in Chinese")
        << QString::fromUtf8("简体中文") << -1 << int(CKeyStore::Refusal::Older)
        << QString::fromUtf8("签名密钥: 已拒绝一份较旧的密钥列表（WHY）：可能有人重新发送了旧列表。"
                             "仍使用此前信任的密钥检查更新，您无需采取任何操作。");
}

void tst_Controller::keyListShownOnce()
{
    QFETCH(QString, language);
    QFETCH(int, change);
    QFETCH(int, refusal);
    QFETCH(QString, expected);

    QStringList shown;
    m_ctl->setFrontEnd(new CTrayRecorder(&shown));
    m_ctl->localModel()->loadLanguage(language);
    CRunResult result(RUN_FETCH_CATALOGS, true);
    result.keysChange = change;
    result.keysVersion = 3;
    result.keysRefusal = refusal;
    result.keysDetail = QStringLiteral("WHY");
    // The same result is delivered twice; the notice must still appear only once.
    m_ctl->onFinish(RUN_FETCH_CATALOGS, true, result);
    m_ctl->onFinish(RUN_FETCH_CATALOGS, true, result);
    // A check without a list says nothing.
    m_ctl->onFinish(RUN_FETCH_CATALOGS, true, CRunResult(RUN_FETCH_CATALOGS, true));
    // Detaches the recorder before `shown`, a local variable, goes out of scope.
    m_ctl->setFrontEnd(nullptr);
    QCOMPARE(shown, QStringList{expected});
}

// Builds main() on a QCoreApplication, without GUI classes.
QTEST_GUILESS_MAIN(tst_Controller)
#include "tst_controller.moc"
