// An update folder (a USB stick another person prepared) read file by file: plain names below
// it only, no link followed on the way in or out, bounded, and a FIFO never waited on.
#include "CTestEnv.h"
#include "CUpdateFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

class tst_UpdateFolder : public QObject
{
    Q_OBJECT

private slots:
    void copyOut_data();
    void copyOut();
    void publication_data();
    void publication();
};

// The expectations rest on outside.img holding 10 bytes, and on each row putting at most one kind
// of object at the asked-for name.
void tst_UpdateFolder::copyOut_data()
{
    QTest::addColumn<QString>("relative"); // what is asked for
    QTest::addColumn<QString>("plant");    // what the folder holds there
    QTest::addColumn<qint64>("bound");
    QTest::addColumn<bool>("copied");
    QTest::addColumn<bool>("missing");

    QTest::newRow("plain file below firmware/") << "firmware/cam.img" << "file" << qint64(100)
                                                << true << false;
    QTest::newRow("plain file in the folder") << "fw.xml" << "file" << qint64(100) << true
                                              << false;
    // "0123456789" is 10 bytes long. A bound equal to the size still copies, while the next row's
    // bound of 9 refuses the copy.
    QTest::newRow("exactly the bound") << "firmware/cam.img" << "file" << qint64(10) << true
                                       << false;
    QTest::newRow("one byte over the bound") << "firmware/cam.img" << "file" << qint64(9)
                                             << false << false;
    QTest::newRow("file is a link out of the folder")
        << "firmware/cam.img" << "link" << qint64(100) << false << false;
    QTest::newRow("firmware/ is a link out of the folder")
        << "firmware/cam.img" << "folder-link" << qint64(100) << false << false;
    QTest::newRow("a FIFO: refused, not waited on") << "firmware/cam.img" << "fifo"
                                                    << qint64(100) << false << false;
    QTest::newRow("a folder where the file should be")
        << "firmware/cam.img" << "folder" << qint64(100) << false << false;
    // Nothing is planted for this row. It is the only row where wasMissing must be true, which
    // separates "absent" from "refused".
    QTest::newRow("not there") << "firmware/cam.img" << "" << qint64(100) << false << true;
    QTest::newRow("climbing out with ..") << "../outside.img" << "" << qint64(100) << false
                                          << false;
    // A plain file two folder levels down is refused, even though nothing about it is a link.
    QTest::newRow("two folders deep") << "firmware/x/cam.img" << "file" << qint64(100) << false
                                      << false;
    QTest::newRow("absolute name") << "/etc/passwd" << "" << qint64(100) << false << false;
}

void tst_UpdateFolder::copyOut()
{
    QFETCH(QString, relative);
    QFETCH(QString, plant);
    QFETCH(qint64, bound);
    QFETCH(bool, copied);
    QFETCH(bool, missing);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The stick folder and outside.img are siblings, so a link planted inside the stick can point
    // out of it.
    const QString root = dir.filePath("stick");
    const QString outside = dir.filePath("outside.img");
    QVERIFY(!CTestEnv::writeFile(outside, "0123456789").isEmpty());
    QVERIFY(QDir().mkpath(root + "/firmware"));
    const QString target = root + '/' + relative;
    if (plant == "file") {
        QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
        QVERIFY(QFile::copy(outside, target));
    } else if (plant == "link") {
        QVERIFY(QFile::link(outside, target));
    } else if (plant == "folder-link") {
        // The real firmware/ folder is replaced by a link to a folder holding a genuine copy. The
        // only reason left to refuse is the link in the path.
        QVERIFY(QDir(root + "/firmware").removeRecursively());
        QVERIFY(QDir().mkpath(dir.filePath("elsewhere")));
        QVERIFY(QFile::copy(outside, dir.filePath("elsewhere/cam.img")));
        QVERIFY(QFile::link(dir.filePath("elsewhere"), root + "/firmware"));
    } else if (plant == "fifo") {
        // Opening a FIFO for reading would block until a writer appears. The row passes only if
        // copyOut returns instead of waiting.
        QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
    } else if (plant == "folder") {
        QVERIFY(QDir().mkpath(target));
    }
    // What the copy replaces in the data folder: a link planted there is not written through.
    const QString data = dir.filePath("data");
    QVERIFY(QDir().mkpath(data));
    const QString victim = dir.filePath("victim.txt");
    QVERIFY(!CTestEnv::writeFile(victim, "keep").isEmpty());
    const QString copy = data + "/cam.img";
    // The destination starts out as a link to victim.txt. Whatever the outcome, victim.txt must
    // still read "keep".
    QVERIFY(QFile::link(victim, copy));

    const CUpdateFolder folder(root);
    QString why;
    bool wasMissing = false;
    QCOMPARE(folder.copyOut(relative, copy, bound, &why, &wasMissing), copied);
    QCOMPARE(wasMissing, missing);
    // A reason must be given exactly when nothing was copied.
    QCOMPARE(why.isEmpty(), copied);
    QCOMPARE(CTestEnv::readFile(victim), QByteArray("keep"));
    // No staging file with the ".part" suffix may be left behind, whether the copy succeeded or
    // failed.
    QVERIFY(!QFileInfo::exists(copy + ".part"));
    if (copied) {
        // On success, the planted link has been replaced by a regular file rather than written
        // through.
        QVERIFY(!QFileInfo(copy).isSymLink());
        QCOMPARE(CTestEnv::readFile(copy), QByteArray("0123456789"));
        // The mask 0x0077 covers all group and other permission bits, so the copy must be
        // accessible to its owner only.
        QCOMPARE(QFileInfo(copy).permissions() & 0x0077, QFileDevice::Permissions());
    }
}

void tst_UpdateFolder::publication_data()
{
    QTest::addColumn<QString>("catalog"); // what fw.xml is: "file", "link", "none"
    QTest::addColumn<bool>("published");
    QTest::newRow("fw.xml in it") << "file" << true;
    QTest::newRow("no fw.xml") << "none" << false;
    QTest::newRow("fw.xml a link") << "link" << false;
    // For "gone" the stick folder is never created.
    QTest::newRow("no folder at all") << "gone" << false;
}

void tst_UpdateFolder::publication()
{
    QFETCH(QString, catalog);
    QFETCH(bool, published);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.filePath("stick");
    if (catalog != "gone")
        QVERIFY(QDir().mkpath(root));
    // fw.xml is written outside the stick first, to serve as the source of the copy or the target
    // of the link.
    QVERIFY(!CTestEnv::writeFile(dir.filePath("fw.xml"), "<firmware/>").isEmpty());
    if (catalog == "file")
        QVERIFY(QFile::copy(dir.filePath("fw.xml"), root + "/fw.xml"));
    else if (catalog == "link")
        QVERIFY(QFile::link(dir.filePath("fw.xml"), root + "/fw.xml"));
    QString why;
    // Only a regular fw.xml inside the folder makes it a publication, and the reason is empty
    // exactly then.
    QCOMPARE(CUpdateFolder(root).isPublication(&why), published);
    QCOMPARE(why.isEmpty(), published);
}

QTEST_GUILESS_MAIN(tst_UpdateFolder)
#include "tst_updatefolder.moc"
