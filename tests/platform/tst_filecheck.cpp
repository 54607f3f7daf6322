/*
 * Checks that parse turns a catalog's digest and size texts into a check, and that matches,
 * copyIfMatching and keepIfMatching then agree on each row. The rows use a 19-byte fixture and a
 * 3,000,000-byte file. init rewrites the fixture and removes any copy before every row, because
 * keepIfMatching deletes a file that fails. A mismatch must leave a reason and a match none.
 */
#include "CFileCheck.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// A file checked against what a catalog says of it: every digit of the SHA-256 counts, and
// a copy that does not match is never left behind.
class tst_FileCheck : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void check_data();
    void check();
    void largeFile_data();
    void largeFile();

private:
    // One folder for the whole test object; because init runs for each row, it clears what the
    // previous row left.
    QTemporaryDir m_dir;
    QString m_file;
};

namespace {

// sha256sum of the fixture's 19 bytes.
const QString kDigest =
    QStringLiteral("35f233f7563157a6313d8b2a4b6d2ece66ff87bffceb04425ae08ced1d7d5c66");

// 3,000,000 bytes, byte i being i * 7 mod 251: many read pieces, the last one short.
QByteArray largeContent()
{
    // Qt::Uninitialized skips zero-filling, since the loop sets every byte.
    QByteArray bytes(3000000, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((qint64(i) * 7) % 251);
    return bytes;
}

// Python's hashlib.sha256 of largeContent().
const QString kLargeDigest =
    QStringLiteral("3f373df6c0a5a6c30b2e54e392d4914341a43be89d43bacde82bd48506cba305");

} // namespace

void tst_FileCheck::init()
{
    QVERIFY(m_dir.isValid());
    m_file = m_dir.filePath(QStringLiteral("uvc-camera-hd-2.1.0.img"));
    // Removes the fixture and any copy a previous row left, so each row starts with only a fresh
    // fixture.
    QFile::remove(m_file);
    QFile::remove(m_file + QStringLiteral(".copy"));
    QFile file(m_file);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The QFile closes and flushes when init returns, before the row reads the file.
    QCOMPARE(file.write("UVC firmware 2.1.0\n"), qint64(19));
}

void tst_FileCheck::check_data()
{
    QTest::addColumn<QString>("sha256");
    QTest::addColumn<QString>("size");
    QTest::addColumn<bool>("matches");

    QTest::newRow("digest and size as published") << kDigest << "19" << true;
    QTest::newRow("digest in capitals") << kDigest.toUpper() << "19" << true;
    // An empty size means no size promise; with both texts empty, parse still succeeds and any
    // file matches.
    QTest::newRow("digest alone") << kDigest << "" << true;
    QTest::newRow("nothing promised") << "" << "" << true;
    QString last = kDigest;
    // Single-digit changes at positions 63, 0 and 40 show that the whole digest is compared;
    // position 40 lies beyond a 32-digit prefix.
    last[63] = '7';
    QTest::newRow("digest differing in its last hex digit") << last << "19" << false;
    QString first = kDigest;
    first[0] = '4';
    QTest::newRow("digest differing in its first hex digit") << first << "19" << false;
    QString middle = kDigest;
    middle[40] = 'e';
    QTest::newRow("digest differing after its 32nd hex digit") << middle << "" << false;
    // With the right digest but a size one above or below 19, the size alone must fail the check.
    QTest::newRow("one byte fewer than promised") << kDigest << "20" << false;
    QTest::newRow("one byte more than promised") << kDigest << "18" << false;
}

// matches, keepIfMatching and copyIfMatching agree on every row.
void tst_FileCheck::check()
{
    QFETCH(QString, sha256);
    QFETCH(QString, size);
    QFETCH(bool, matches);

    CFileCheck check;
    QString reason;
    // Every row must parse; a wrong digest or size shows up as a mismatch, not as a parse error.
    QVERIFY2(CFileCheck::parse(sha256, size, &check, &reason), qPrintable(reason));

    reason.clear();
    QCOMPARE(check.matches(m_file, &reason), matches);
    // A reason is set exactly when the file does not match.
    QCOMPARE(reason.isEmpty(), matches);

    const QString copy = m_file + QStringLiteral(".copy");
    QCOMPARE(check.copyIfMatching(m_file, copy, 1 << 20, &reason), matches);
    // The copy must exist only after a match, never as a leftover of a failed one.
    QCOMPARE(QFile::exists(copy), matches);
    if (matches) {
        QFile copied(copy);
        QVERIFY(copied.open(QIODevice::ReadOnly));
        QCOMPARE(copied.readAll(), QByteArray("UVC firmware 2.1.0\n"));
    }

    // Runs last, because a mismatch deletes the file the other two calls read.
    QCOMPARE(check.keepIfMatching(m_file, &reason), matches);
    QCOMPARE(QFile::exists(m_file), matches);
}

void tst_FileCheck::largeFile_data()
{
    QTest::addColumn<QString>("sha256");
    QTest::addColumn<bool>("matches");

    QTest::newRow("digest of the whole file") << kLargeDigest << true;
    QString last = kLargeDigest;
    last[63] = '4';
    QTest::newRow("digest differing in its last hex digit") << last << false;
}

// A file of many read pieces is checked whole, by each of the three ways.
void tst_FileCheck::largeFile()
{
    QFETCH(QString, sha256);
    QFETCH(bool, matches);

    // A separate name, so init's fixture is left alone.
    const QString file = m_dir.filePath(QStringLiteral("uvc-camera-4k-3.0.0.img"));
    const QString copy = file + QStringLiteral(".copy");
    QFile::remove(copy);
    {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The inner scope closes the file, so every byte is on disk before it is checked.
        QCOMPARE(out.write(largeContent()), qint64(3000000));
    }
    CFileCheck check;
    QString reason;
    QVERIFY2(CFileCheck::parse(sha256, QStringLiteral("3000000"), &check, &reason),
             qPrintable(reason));

    QCOMPARE(check.matches(file, &reason), matches);
    QCOMPARE(reason.isEmpty(), matches);
    QCOMPARE(check.copyIfMatching(file, copy, 1 << 22, &reason), matches);
    QCOMPARE(QFile::exists(copy), matches);
    if (matches) {
        QFile copied(copy);
        QVERIFY(copied.open(QIODevice::ReadOnly));
        // The copy must hold the whole content, not just the first read piece.
        QVERIFY(copied.readAll() == largeContent());
    }
    QCOMPARE(check.keepIfMatching(file, &reason), matches);
    QCOMPARE(QFile::exists(file), matches);
}

QTEST_GUILESS_MAIN(tst_FileCheck)
#include "tst_filecheck.moc"
