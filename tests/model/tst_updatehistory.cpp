// The update history file: records in and out, its bounds, and a damaged file.
#include "CUpdateHistory.h"

#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <future>
#include <sys/stat.h>
#include <thread>

namespace {

// Builds a complete, valid record that add() accepts. Its version-read follows the result:
// "succeeded" reads the offered V1.2.0, and any other result reads the unchanged V1.0.0. This
// keeps the records that tests compare whole and the describe() strings consistent.
AArray record(const QString& serial, const QString& result, const QString& message)
{
    AArray r;
    r["start"] = QString("2026-12-16T10:00:00.000Z");
    r["duration-ms"] = 5321;
    r["kind"] = QString("device");
    r["name"] = QString("Cam Plain");
    r["serial"] = serial;
    r["vid"] = 0x2BAF;
    r["pid"] = 0x1001;
    r["version-before"] = QString("V1.0.0");
    r["version-offered"] = QString("V1.2.0");
    r["version-read"] = QString(result == "succeeded" ? "V1.2.0" : "V1.0.0");
    r["result"] = result;
    r["message"] = message;
    return r;
}

// Shorthand for the string comparisons below; the key is looked up as given.
QString text(const AArray& r, const char* key)
{
    return r.value(key).toQString();
}

// Writes a small SQLite file by hand: a schema version and one statement.
void writeDatabase(const QString& path, int version, const QString& statement)
{
    {
        // A named connection keeps clear of the default one. The braces end db and query before
        // removeDatabase runs, which Qt requires so that the connection is no longer in use.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "hand-made");
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(statement));
        // The tests use user_version 1 as this program's own schema version and 2 as a later
        // program's.
        QVERIFY(query.exec(QString("PRAGMA user_version = %1").arg(version)));
        db.close();
    }
    QSqlDatabase::removeDatabase("hand-made");
}

// A history of this program whose header and schema are sound, with the first cell pointer
// of its last table leaf page pointing past the page's end.
void writeHistoryWithDamagedPage(const QString& path)
{
    {
        // The inner scope closes the history before its bytes are edited; 200 records with
        // 100-character messages fill several pages, so a table leaf page other than the first one
        // exists.
        CUpdateHistory history;
        QVERIFY(history.open(path));
        for (int i = 0; i < 200; ++i)
            QVERIFY(history.add(record(QString("SIM-%1").arg(i), "failed", QString(100, 'x'))));
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // The SQLite header stores the page size big-endian in bytes 16 and 17; a file of whole pages
    // is checked before page offsets are trusted.
    const int pageSize = (uchar(bytes.at(16)) << 8) | uchar(bytes.at(17));
    QVERIFY(pageSize >= 512 && bytes.size() % pageSize == 0);
    // Pages are counted from 0 here; the search walks back from the last page to the nearest table
    // leaf.
    int leaf = bytes.size() / pageSize - 1;
    // 0x0D starts a table b-tree leaf page.
    while (leaf > 0 && bytes.at(leaf * pageSize) != 0x0D)
        --leaf;
    // Page 0 carries the 100-byte file header before its page header, so the fixed offsets below
    // hold only for later pages.
    QVERIFY(leaf > 0);
    // Bytes 8 and 9 of a leaf page header begin its cell pointer array. 0x7F7F is 32639, past the
    // end of a page smaller than that, such as a 4096-byte page.
    bytes[leaf * pageSize + 8] = 0x7F;
    bytes[leaf * pageSize + 9] = 0x7F;
    // The whole file is written back in place at offset 0, so only the two changed bytes differ.
    QVERIFY(file.seek(0));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
    file.close();

    // The fixture is what it claims: it opens, but the check finds the page.
    {
        // This self-check proves the fixture is the intended case: the version still reads 1, but
        // quick_check reports a problem.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "damaged-page");
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec("PRAGMA user_version") && query.next());
        QCOMPARE(query.value(0).toInt(), 1);
        QVERIFY(query.exec("PRAGMA quick_check") && query.next());
        QVERIFY(query.value(0).toString() != "ok");
        db.close();
    }
    QSqlDatabase::removeDatabase("damaged-page");
}

} // namespace

// Each slot opens CUpdateHistory on a file in a temporary folder. Most create their own
// QTemporaryDir so that every data row starts without a file. Only recordsComeBackNewestFirst uses
// m_dir, which lives as long as the test object.
class tst_UpdateHistory : public QObject
{
    Q_OBJECT

private slots:
    void recordsComeBackNewestFirst();
    void recentLimit_data();
    void recentLimit();
    void textsAreBoundedAndOneLine();
    void keepsTheNewestThousand();
    void refusesUnknownKindOrResult_data();
    void refusesUnknownKindOrResult();
    void damagedFileMovedAside_data();
    void damagedFileMovedAside();
    void unusablePathTurnsHistoryOff();
    void twoHistoriesOnOneFile();
    void describeKeepsPercentSigns();
    void writeLockOfAnotherConnection_data();
    void writeLockOfAnotherConnection();
    void fileIsPrivate();
    void typicalRestart_data();
    void typicalRestart();
    void olderFileGetsRestartColumn();
    void changeIsKept_data();
    void changeIsKept();
    void changeOf_data();
    void changeOf();
    void olderFileGetsChangeColumn();

private:
    QTemporaryDir m_dir;
};

void tst_UpdateHistory::recordsComeBackNewestFirst()
{
    CUpdateHistory history;
    // The "order" folder does not exist yet, so open() is expected to create it.
    QVERIFY(history.open(m_dir.filePath("order/history.sqlite")));
    QVERIFY(history.add(record("SIM-1", "succeeded", "")));
    QVERIFY(history.add(record("SIM-2", "failed", "firmware version not updated")));
    // Closing and reopening in a second instance shows that recent() reads the file.
    history.close();

    // Read back by a new instance: the records are in the file, not in memory.
    CUpdateHistory again;
    QVERIFY(again.open(m_dir.filePath("order/history.sqlite")));
    const AArray list = again.recent(10);
    QCOMPARE(list.size(), 2);
    const AArray newest = list.value(0).array();
    // Whole-record equality means every field survives the round trip unchanged, and the list is
    // ordered newest first.
    QCOMPARE(newest, record("SIM-2", "failed", "firmware version not updated"));
    QCOMPARE(list.value(1).array(), record("SIM-1", "succeeded", ""));
}

void tst_UpdateHistory::recentLimit_data()
{
    // A zero or negative limit gives an empty list. A limit above the stored count gives all three
    // records, newest first.
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("serials");
    QTest::newRow("none asked") << 0 << QStringList();
    QTest::newRow("negative") << -3 << QStringList();
    QTest::newRow("newest only") << 1 << QStringList{"SIM-3"};
    QTest::newRow("more than stored") << 50 << QStringList{"SIM-3", "SIM-2", "SIM-1"};
}

void tst_UpdateHistory::recentLimit()
{
    QFETCH(int, limit);
    QFETCH(QStringList, serials);
    QTemporaryDir dir;
    CUpdateHistory history;
    QVERIFY(history.open(dir.filePath("history.sqlite")));
    // Added in this order, SIM-3 is the newest record.
    for (const char* serial : {"SIM-1", "SIM-2", "SIM-3"})
        QVERIFY(history.add(record(serial, "succeeded", "")));
    QStringList seen;
    const AArray list = history.recent(limit);
    for (const AArray::Value& r : list.list())
        seen << text(r.array(), "serial");
    QCOMPARE(seen, serials);
}

// Out-of-range input is bounded rather than refused. A 5000-character serial comes back as 200
// characters and a 5000-character message as 1000. Each of \n, \r and \t becomes '?'. A vid of
// 1<<20 = 1048576 is clamped to 0xFFFF, and a negative pid or duration is clamped to 0.
void tst_UpdateHistory::textsAreBoundedAndOneLine()
{
    QTemporaryDir dir;
    CUpdateHistory history;
    QVERIFY(history.open(dir.filePath("history.sqlite")));
    AArray r = record(QString(5000, 'S'), "failed", QString(5000, 'm'));
    r["name"] = QString("Cam\nFake line\r\tX");
    r["vid"] = 1 << 20;
    r["pid"] = -5;
    r["duration-ms"] = -1;
    QVERIFY(history.add(r));
    const AArray back = history.recent(1).value(0).array();
    QCOMPARE(text(back, "serial"), QString(200, 'S'));
    QCOMPARE(text(back, "message"), QString(1000, 'm'));
    QCOMPARE(text(back, "name"), QString("Cam?Fake line??X"));
    QCOMPARE(back.value("vid").toInt(), 0xFFFF);
    QCOMPARE(back.value("pid").toInt(), 0);
    QCOMPARE(back.value("duration-ms").toInt(), 0);
}

// After 1003 adds, SIM-1 to SIM-3 are dropped, so the 1000th entry, at index 999, is SIM-4.
void tst_UpdateHistory::keepsTheNewestThousand()
{
    QTemporaryDir dir;
    CUpdateHistory history;
    QVERIFY(history.open(dir.filePath("history.sqlite")));
    for (int i = 1; i <= 1003; ++i)
        QVERIFY(history.add(record(QString("SIM-%1").arg(i), "succeeded", "")));
    const AArray list = history.recent(5000);
    QCOMPARE(list.size(), 1000);
    QCOMPARE(text(list.value(0).array(), "serial"), QString("SIM-1003"));
    QCOMPARE(text(list.value(999).array(), "serial"), QString("SIM-4"));
    // Gone from the file, not only left out of the answer.
    {
        // A separate connection counts the rows, so the bound holds in the file itself.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "counter");
        db.setDatabaseName(dir.filePath("history.sqlite"));
        QVERIFY(db.open());
        QSqlQuery count(db);
        QVERIFY(count.exec("SELECT count(*) FROM history") && count.next());
        QCOMPARE(count.value(0).toInt(), 1000);
    }
    QSqlDatabase::removeDatabase("counter");
}

// kind and result must match the known lowercase words exactly, so an empty value or capitals are
// refused.
void tst_UpdateHistory::refusesUnknownKindOrResult_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("kind firmware") << "kind"
                                   << "firmware";
    QTest::newRow("kind empty") << "kind"
                                << "";
    QTest::newRow("result ok") << "result"
                               << "ok";
    QTest::newRow("result in capitals") << "result"
                                        << "SUCCEEDED";
}

void tst_UpdateHistory::refusesUnknownKindOrResult()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QTemporaryDir dir;
    CUpdateHistory history;
    QVERIFY(history.open(dir.filePath("history.sqlite")));
    AArray r = record("SIM-1", "succeeded", "");
    r[key.toStdString()] = value;
    // A refused record must leave nothing in the file, as the empty recent() below confirms.
    QVERIFY(!history.add(r));
    QCOMPARE(history.recent(10).size(), 0);
}

void tst_UpdateHistory::damagedFileMovedAside_data()
{
    // Each row picks a fixture: non-empty garbage bytes, a version below 0 for the damaged page,
    // or otherwise a hand-made database with that version and statement.
    QTest::addColumn<QByteArray>("garbage");
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("statement");
    QTest::newRow("garbage bytes")
        << QByteArray("\x13\x37 this is no database \xff\xfe", 26).repeated(200) << 0 << QString();
    // Every column of ours and one more: a later program's file, not ours to write.
    QTest::newRow("newer schema")
        << QByteArray() << 2
        << "CREATE TABLE history (id INTEGER PRIMARY KEY, start TEXT, duration_ms INTEGER, "
           "kind TEXT, name TEXT, serial TEXT, vid INTEGER, pid INTEGER, version_before TEXT, "
           "version_offered TEXT, version_read TEXT, result TEXT, message TEXT, extra TEXT)";
    // The version is this program's own, but the table it needs is absent, so the file is treated
    // as damaged.
    QTest::newRow("own version, other table")
        << QByteArray() << 1 << "CREATE TABLE notes (text TEXT)";
    // A history table without the expected columns is treated the same way.
    QTest::newRow("own version, column missing")
        << QByteArray() << 1 << "CREATE TABLE history (id INTEGER PRIMARY KEY, start TEXT)";
    // Opens, reads its version and table, but PRAGMA quick_check is not "ok".
    QTest::newRow("own history, a table page damaged") << QByteArray() << -1 << QString();
}

// For every damaged kind, open() still succeeds. It emits exactly one message naming the moved
// file, keeps that file byte for byte, and leaves a fresh, writable history.
void tst_UpdateHistory::damagedFileMovedAside()
{
    QFETCH(QByteArray, garbage);
    QFETCH(int, version);
    QFETCH(QString, statement);
    QTemporaryDir dir;
    const QString path = dir.filePath("history.sqlite");
    if (!garbage.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(garbage);
    } else if (version < 0) {
        writeHistoryWithDamagedPage(path);
        // A failing QVERIFY inside the helper returns only from the helper, so this test has to
        // stop on its own.
        if (QTest::currentTestFailed())
            return;
    } else {
        writeDatabase(path, version, statement);
    }
    QFile original(path);
    QVERIFY(original.open(QIODevice::ReadOnly));
    // The bytes are captured before open() so they can be compared with the copy moved aside.
    const QByteArray before = original.readAll();
    original.close();

    CUpdateHistory history;
    QSignalSpy messages(&history, &CUpdateHistory::setMessage);
    QVERIFY(history.open(path));
    QCOMPARE(messages.size(), 1);
    QVERIFY(messages.at(0).at(0).toString().contains("moved aside"));

    // The moved copy keeps the file name plus a ".damaged-" suffix; exactly one must exist.
    const QStringList aside = QDir(dir.path()).entryList({"history.sqlite.damaged-*"});
    QCOMPARE(aside.size(), 1);
    QVERIFY(messages.at(0).at(0).toString().contains(aside.first()));
    QFile kept(dir.filePath(aside.first()));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), before);

    QVERIFY(history.add(record("SIM-1", "succeeded", "")));
    QCOMPARE(history.recent(10).size(), 1);
}

// When the path cannot be opened, open() returns false. It sends one message starting "Update
// history is off" with 'x' as its second argument and moves nothing. Afterwards add() fails and
// recent() is empty.
void tst_UpdateHistory::unusablePathTurnsHistoryOff()
{
    QTemporaryDir dir;
    // A folder where the file belongs: SQLite cannot open it, and it is not moved away.
    const QString path = dir.filePath("history.sqlite");
    QVERIFY(QDir().mkpath(path + "/inside"));
    CUpdateHistory history;
    QSignalSpy messages(&history, &CUpdateHistory::setMessage);
    QVERIFY(!history.open(path));
    QVERIFY(!history.isOpen());
    QCOMPARE(messages.size(), 1);
    QVERIFY(messages.at(0).at(0).toString().startsWith("Update history is off"));
    QCOMPARE(messages.at(0).at(1).value<QChar>(), QChar('x'));
    QVERIFY(QFileInfo(path + "/inside").isDir());
    QCOMPARE(QDir(dir.path()).entryList({"history.sqlite.damaged-*"}).size(), 0);
    QVERIFY(!history.add(record("SIM-1", "succeeded", "")));
    QCOMPARE(history.recent(10).size(), 0);
}

// Two instances on one file see each other's writes: first reads back the record that second
// added.
void tst_UpdateHistory::twoHistoriesOnOneFile()
{
    QTemporaryDir dir;
    CUpdateHistory first;
    CUpdateHistory second;
    QVERIFY(first.open(dir.filePath("history.sqlite")));
    QVERIFY(second.open(dir.filePath("history.sqlite")));
    QVERIFY(first.add(record("SIM-1", "succeeded", "")));
    // A quote in a text is data, not part of the statement.
    QVERIFY(second.add(record("SIM-2'); DROP TABLE history; --", "failed", "it's")));
    QCOMPARE(first.recent(10).size(), 2);
    QCOMPARE(text(first.recent(1).value(0).array(), "serial"),
             QString("SIM-2'); DROP TABLE history; --"));
}

// The percent sequences in the serial and message must appear literally in the result. As this
// record shows, vid and pid appear as lowercase hex (0x2BAF gives 2baf), the before and read
// versions are joined by "->", and the duration is in ms.
void tst_UpdateHistory::describeKeepsPercentSigns()
{
    AArray r = record("SIM-%1", "failed",
                      "firmware version not updated: read V1.0.0, offered "
                      "V1.2.0 %2");
    QCOMPARE(CUpdateHistory::describe(r),
             QString("2026-12-16T10:00:00.000Z failed device 'Cam Plain' serial 'SIM-%1' "
                     "2baf:1001 V1.0.0 -> V1.0.0 (offered V1.2.0) 5321 ms: firmware version not "
                     "updated: read V1.0.0, offered V1.2.0 %2"));
}

void tst_UpdateHistory::writeLockOfAnotherConnection_data()
{
    // When holdMs is 0, the lock is held until add() has returned.
    QTest::addColumn<int>("holdMs"); // 0: held until the write has given up
    QTest::addColumn<bool>("recorded");
    // Longer than the two seconds a write used to wait before the record was lost.
    QTest::newRow("held for three seconds") << 3000 << true;
    QTest::newRow("held for good") << 0 << false;
}

void tst_UpdateHistory::writeLockOfAnotherConnection()
{
    QFETCH(int, holdMs);
    QFETCH(bool, recorded);
    QTemporaryDir dir;
    const QString path = dir.filePath("history.sqlite");
    CUpdateHistory history;
    QVERIFY(history.open(path));
    QSignalSpy messages(&history, &CUpdateHistory::setMessage);

    // Another program's connection, in a thread of its own, holds the write lock.
    std::promise<bool> locked;
    std::promise<void> giveUp;
    // The holder thread creates, uses and removes its own named connection, since a Qt SQL
    // connection belongs to the thread that made it.
    std::thread holder([&] {
        bool ok = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "holder");
            db.setDatabaseName(path);
            QSqlQuery query(db);
            ok = db.open() && query.exec("BEGIN EXCLUSIVE");
            // The lock state is reported before holding starts, so the main thread calls add()
            // only while the lock is held.
            locked.set_value(ok);
            if (holdMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
            else
                giveUp.get_future().wait();
            query.exec("COMMIT");
            db.close();
        }
        QSqlDatabase::removeDatabase("holder");
    });
    const bool holding = locked.get_future().get();
    // If taking the lock failed, add() is not attempted, and QVERIFY(holding) below reports the
    // failure.
    const bool added = holding && history.add(record("SIM-7", "succeeded", ""));
    // In the held-for-good case, the holder waits on giveUp, so it must be released here or join()
    // would never return.
    if (holdMs == 0)
        giveUp.set_value();
    // join() comes before any QVERIFY can return early, because destroying a joinable std::thread
    // terminates the program.
    holder.join();
    QVERIFY(holding);

    // A three-second hold is waited out: the record is added and no message is sent. A lock held
    // for good makes add() fail with one message mentioning "not recorded in the history" and
    // "locked", marked 'x'.
    QCOMPARE(added, recorded);
    QCOMPARE(history.recent(10).size(), recorded ? 1 : 0);
    if (!recorded) {
        QCOMPARE(messages.size(), 1);
        const QString text = messages.at(0).at(0).toString();
        QVERIFY2(text.contains("not recorded in the history") && text.contains("locked"),
                 qPrintable(text));
        QCOMPARE(messages.at(0).at(1).value<QChar>(), QChar('x'));
    } else {
        QCOMPARE(messages.size(), 0);
    }
}

// A file first made as 0644 must end up 0600, and so must every other file matching
// history.sqlite* that SQLite leaves beside it.
void tst_UpdateHistory::fileIsPrivate()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("history.sqlite");
    // One left readable by an earlier version is tightened too.
    QFile earlier(path);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.close();
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                            QFile::ReadOther));
    CUpdateHistory history;
    QVERIFY(history.open(path));
    QVERIFY(history.add(record("SIM-1", "succeeded", "")));
    for (const QString& name : QDir(dir.path()).entryList({"history.sqlite*"}, QDir::Files)) {
        struct stat st;
        // lstat checks each entry itself, not what a link would point to.
        QCOMPARE(::lstat(QFile::encodeName(dir.filePath(name)).constData(), &st), 0);
        // Masking with 07777 keeps the permission bits and drops the file-type bits.
        QVERIFY2((st.st_mode & 07777) == 0600, qPrintable(name));
    }
}

// The expected value is the middle restart time among the newest succeeded records of the same
// name, vid and pid, taking no more than five. Two values give halfway between them: 8000 and
// 10000 give 9000. Sorted 8000, 9000, 9500, 10000, 300000 gives 9500. The eight-entry row gives
// 12000, from 10000 to 14000. Times above 3600000 ms are ignored; exactly 3600000 counts.
void tst_UpdateHistory::typicalRestart_data()
{
    // Earlier updates, oldest first: "result name pid restart-ms" ("-": not recorded).
    QTest::addColumn<QStringList>("earlier");
    QTest::addColumn<int>("expected"); // -1: not known

    QTest::newRow("no history") << QStringList() << -1;
    QTest::newRow("one update") << QStringList{"succeeded Cam 4097 9000"} << 9000;
    QTest::newRow("several: the middle one")
        << QStringList{"succeeded Cam 4097 13000", "succeeded Cam 4097 8000",
                       "succeeded Cam 4097 9000"}
        << 9000;
    QTest::newRow("two: halfway between")
        << QStringList{"succeeded Cam 4097 8000", "succeeded Cam 4097 10000"} << 9000;
    QTest::newRow("an outlier does not pull it")
        << QStringList{"succeeded Cam 4097 8000", "succeeded Cam 4097 300000",
                       "succeeded Cam 4097 9500", "succeeded Cam 4097 9000",
                       "succeeded Cam 4097 10000"}
        << 9500;
    QTest::newRow("only the last five count")
        << QStringList{"succeeded Cam 4097 60000", "succeeded Cam 4097 61000",
                       "succeeded Cam 4097 62000", "succeeded Cam 4097 10000",
                       "succeeded Cam 4097 11000", "succeeded Cam 4097 12000",
                       "succeeded Cam 4097 13000", "succeeded Cam 4097 14000"}
        << 12000;
    QTest::newRow("failed updates do not count")
        << QStringList{"succeeded Cam 4097 9000", "failed Cam 4097 30000",
                       "failed Cam 4097 31000"}
        << 9000;
    QTest::newRow("another model's name does not count")
        << QStringList{"succeeded Cam 4097 9000", "succeeded Other 4097 20000",
                       "succeeded Other 4097 21000"}
        << 9000;
    QTest::newRow("another product id does not count")
        << QStringList{"succeeded Cam 4097 9000", "succeeded Cam 4098 20000",
                       "succeeded Cam 4098 21000"}
        << 9000;
    QTest::newRow("records without a restart time")
        << QStringList{"succeeded Cam 4097 -", "succeeded Cam 4097 -"} << -1;
    QTest::newRow("a restart time past an hour is no restart")
        << QStringList{"succeeded Cam 4097 3600001", "succeeded Cam 4097 99999999"} << -1;
    QTest::newRow("an hour is still a restart")
        << QStringList{"succeeded Cam 4097 3600000"} << 3600000;
}

// How long a model usually takes to come back after a burn, from the history alone.
void tst_UpdateHistory::typicalRestart()
{
    QFETCH(QStringList, earlier);
    QFETCH(int, expected);
    QTemporaryDir dir;
    CUpdateHistory history;
    QVERIFY(history.open(dir.filePath("history.sqlite")));
    for (const QString& line : earlier) {
        // Each line is split into result, name, pid and restart time; "-" leaves restart-ms out of
        // the record entirely.
        const QStringList parts = line.split(' ');
        AArray r = record("SIM-1", parts.at(0), "");
        r["name"] = parts.at(1);
        r["vid"] = 0x2BAF;
        r["pid"] = parts.at(2).toInt();
        if (parts.at(3) != "-")
            r["restart-ms"] = parts.at(3).toDouble();
        QVERIFY(history.add(r));
    }
    // The expected value of -1 is what typicalRestartMs must return when no usable restart time
    // exists.
    QCOMPARE(history.typicalRestartMs("Cam", 0x2BAF, 4097), qint64(expected));
}

// A file of the earlier format gets the restart column and keeps its records; the format's
// version stays, so that the earlier program still opens and writes the file.
void tst_UpdateHistory::olderFileGetsRestartColumn()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("history.sqlite");
    writeDatabase(path, 1,
                  "CREATE TABLE IF NOT EXISTS history (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                  "start TEXT NOT NULL, duration_ms INTEGER NOT NULL, kind TEXT NOT NULL, "
                  "name TEXT NOT NULL, serial TEXT NOT NULL, vid INTEGER NOT NULL, "
                  "pid INTEGER NOT NULL, version_before TEXT NOT NULL, "
                  "version_offered TEXT NOT NULL, version_read TEXT NOT NULL, "
                  "result TEXT NOT NULL, message TEXT NOT NULL)");
    // The insert names only the earlier columns. 11183 and 4097 are the decimal forms of
    // record()'s 0x2BAF and 0x1001.
    const QString oldInsert =
        "INSERT INTO history (start, duration_ms, kind, name, serial, vid, pid, version_before, "
        "version_offered, version_read, result, message) VALUES ('2026-12-16T10:00:00.000Z', "
        "5321, 'device', 'Cam Plain', '%1', 11183, 4097, 'V1.0.0', 'V1.2.0', 'V1.2.0', "
        "'succeeded', '')";
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "earlier");
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(oldInsert.arg("OLD-1")));
        db.close();
    }
    QSqlDatabase::removeDatabase("earlier");

    {
        CUpdateHistory history;
        QSignalSpy messages(&history, &CUpdateHistory::setMessage);
        QVERIFY(history.open(path));
        // No message and no damaged copy means the older file was extended in place, not moved
        // aside.
        QCOMPARE(messages.size(), 0);
        QVERIFY(QDir(dir.path()).entryList({"history.sqlite.damaged-*"}).isEmpty());
        AArray fresh = record("NEW-1", "succeeded", "");
        fresh["restart-ms"] = 8000;
        QVERIFY(history.add(fresh));
        const AArray list = history.recent(10);
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.value(0).array(), fresh);
        // The earlier record as it was: no restart time made up for it.
        QCOMPARE(list.value(1).array(), record("OLD-1", "succeeded", ""));
        QCOMPARE(history.typicalRestartMs("Cam Plain", 0x2BAF, 0x1001), qint64(8000));
    }

    // What the earlier program does with the file: checks the version, reads and writes
    // its own columns.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "earlier");
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec("PRAGMA user_version"));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toInt(), 1);
        query.finish();
        // The earlier program's insert leaves the new column out, so that column must accept being
        // absent.
        QVERIFY2(query.exec(oldInsert.arg("OLD-2")), qPrintable(query.lastError().text()));
        QVERIFY(query.exec("SELECT start, duration_ms, kind, name, serial, vid, pid, "
                           "version_before, version_offered, version_read, result, message "
                           "FROM history"));
        int rows = 0;
        while (query.next())
            ++rows;
        // The three rows are OLD-1, NEW-1 and OLD-2.
        QCOMPARE(rows, 3);
        db.close();
    }
    QSqlDatabase::removeDatabase("earlier");

    CUpdateHistory again;
    QVERIFY(again.open(path));
    // A fresh instance sees OLD-2, written by the earlier program, and still finds the only
    // recorded restart time.
    QCOMPARE(again.recent(10).size(), 3);
    QCOMPARE(again.typicalRestartMs("Cam Plain", 0x2BAF, 0x1001), qint64(8000));
}

void tst_UpdateHistory::changeIsKept_data()
{
    // Only reinstall and downgrade are named in describe(), after the offered version with ", ".
    // An unknown word is not stored, so the record comes back without a change key.
    QTest::addColumn<QString>("change"); // "-": none given
    QTest::addColumn<QString>("kept");   // "-": no "change" in the record read back
    QTest::addColumn<QString>("described");
    const QString line = "2026-12-16T10:00:00.000Z succeeded device 'Cam Plain' serial 'SIM-1' "
                         "2baf:1001 V1.0.0 -> V1.2.0 (offered V1.2.0%1) 5321 ms: ";
    // An update is what every record is unless it says otherwise: not named.
    QTest::newRow("update") << "update" << "update" << line.arg("");
    QTest::newRow("reinstall") << "reinstall" << "reinstall" << line.arg(", reinstall");
    QTest::newRow("downgrade") << "downgrade" << "downgrade" << line.arg(", downgrade");
    QTest::newRow("an unknown word is not kept") << "rollback; DROP" << "-" << line.arg("");
    QTest::newRow("none given") << "-" << "-" << line.arg("");
}

// What the user chose (an update, the same version again or an older one) is kept and read
// back; describe() names it.
void tst_UpdateHistory::changeIsKept()
{
    QFETCH(QString, change);
    QFETCH(QString, kept);
    QFETCH(QString, described);
    QTemporaryDir dir;
    CUpdateHistory history;
    QVERIFY(history.open(dir.filePath("history.sqlite")));
    AArray r = record("SIM-1", "succeeded", "");
    if (change != "-")
        r["change"] = change;
    QVERIFY(history.add(r));
    const AArray back = history.recent(1).value(0).array();
    // hasKey shows whether the field was stored, separately from its value.
    QCOMPARE(back.hasKey("change"), kept != "-");
    if (kept != "-")
        QCOMPARE(text(back, "change"), kept);
    QCOMPARE(CUpdateHistory::describe(back), described);
}

void tst_UpdateHistory::changeOf_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("change");
    // Versions are compared part by part as numbers, with or without a leading "V". In V1.9.2
    // against V1.10.0, 9 < 10 gives update, although as text "9" sorts after "1".
    QTest::newRow("newer") << "V2.1.0" << "V2.2.0" << "update";
    QTest::newRow("the same") << "V2.1.0" << "V2.1.0" << "reinstall";
    QTest::newRow("older") << "V2.1.0" << "V2.0.0" << "downgrade";
    QTest::newRow("older by its last part") << "V2.1.3" << "V2.1.0" << "downgrade";
    QTest::newRow("numbers, not letters") << "V1.9.2" << "V1.10.0" << "update";
    QTest::newRow("plain numbers, older") << "2.0.0" << "1.9.9" << "downgrade";
}

void tst_UpdateHistory::changeOf()
{
    QFETCH(QString, before);
    QFETCH(QString, to);
    QFETCH(QString, change);
    QCOMPARE(CUpdateHistory::changeOf(before, to), change);
}

// A file written before the change was kept gets its column; its records have none.
void tst_UpdateHistory::olderFileGetsChangeColumn()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("history.sqlite");
    writeDatabase(path, 1,
                  "CREATE TABLE IF NOT EXISTS history (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                  "start TEXT NOT NULL, duration_ms INTEGER NOT NULL, kind TEXT NOT NULL, "
                  "name TEXT NOT NULL, serial TEXT NOT NULL, vid INTEGER NOT NULL, "
                  "pid INTEGER NOT NULL, version_before TEXT NOT NULL, "
                  "version_offered TEXT NOT NULL, version_read TEXT NOT NULL, "
                  "result TEXT NOT NULL, message TEXT NOT NULL, restart_ms INTEGER)");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "earlier");
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(
            "INSERT INTO history (start, duration_ms, kind, name, serial, vid, pid, "
            "version_before, version_offered, version_read, result, message, restart_ms) VALUES "
            "('2026-12-16T10:00:00.000Z', 5321, 'device', 'Cam Plain', 'OLD-1', 11183, 4097, "
            "'V1.0.0', 'V1.2.0', 'V1.2.0', 'succeeded', '', 7000)"));
        db.close();
    }
    QSqlDatabase::removeDatabase("earlier");

    CUpdateHistory history;
    QSignalSpy messages(&history, &CUpdateHistory::setMessage);
    QVERIFY(history.open(path));
    QCOMPARE(messages.size(), 0);
    AArray fresh = record("NEW-1", "succeeded", "");
    fresh["change"] = QString("downgrade");
    QVERIFY(history.add(fresh));
    const AArray list = history.recent(10);
    QCOMPARE(list.size(), 2);
    QCOMPARE(text(list.value(0).array(), "change"), QString("downgrade"));
    QVERIFY(!list.value(1).array().hasKey("change"));
    // The stored restart time comes back as a value whose text is "7000".
    QCOMPARE(text(list.value(1).array(), "restart-ms"), QString("7000"));
    QCOMPARE(history.typicalRestartMs("Cam Plain", 0x2BAF, 0x1001), qint64(7000));
}

// No GUI is needed, so the test runs on a core application; the moc include below is required
// because the Q_OBJECT class lives in this .cpp file.
QTEST_GUILESS_MAIN(tst_UpdateHistory)

#include "tst_updatehistory.moc"
