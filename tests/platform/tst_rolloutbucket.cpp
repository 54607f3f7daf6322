// This installation's rollout bucket: made once, kept, made again when damaged, private,
// and never written through a link planted in its place.
#include "CRolloutBucket.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

int modeOf(const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Returns false on a short write as well as on a failed open, so QVERIFY catches both.
bool writeText(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

} // namespace

class tst_RolloutBucket : public QObject
{
    Q_OBJECT

private slots:
    void madeOnceAndKept();
    void keptFile_data();
    void keptFile();
    void plantedLinkReplaced();
    void parse_data();
    void parse();
};

// The first load creates the file. Later loads must return the same bucket and leave the file as
// it is.
void tst_RolloutBucket::madeOnceAndKept()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The file does not exist yet, so load has to create it.
    const QString path = dir.filePath("rollout-bucket");
    QString error;
    const int first = CRolloutBucket::load(path, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(first >= 0 && first <= 99);
    QCOMPARE(contentOf(path), QByteArray::number(first) + '\n');
    // The bucket file is owner read and write only.
    QCOMPARE(modeOf(path), 0600);
    // Nothing is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{"rollout-bucket"});
    // Five further loads must each return the first bucket and report no error.
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(CRolloutBucket::load(path, &error), first);
        QVERIFY(error.isEmpty());
    }
    QCOMPARE(contentOf(path), QByteArray::number(first) + '\n');
}

void tst_RolloutBucket::keptFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("kept"); // -1: made again

    QTest::newRow("0 kept") << QByteArray("0\n") << 0;
    QTest::newRow("7 kept") << QByteArray("7\n") << 7;
    // A final line break is optional.
    QTest::newRow("99 kept, no line break") << QByteArray("99") << 99;
    QTest::newRow("empty: made again") << QByteArray() << -1;
    QTest::newRow("100: made again") << QByteArray("100\n") << -1;
    QTest::newRow("negative: made again") << QByteArray("-5\n") << -1;
    QTest::newRow("words: made again") << QByteArray("half\n") << -1;
    // Only the plain decimal form counts, so "07" is damaged even though its value is in range.
    QTest::newRow("leading zero: made again") << QByteArray("07\n") << -1;
    // Anything after the one bucket line makes the file damaged.
    QTest::newRow("a bucket and more: made again") << QByteArray("42\n42\n") << -1;
    // A file of 4096 bytes is damaged, not read as a number.
    QTest::newRow("a long file: made again") << QByteArray(4096, '1') << -1;
}

void tst_RolloutBucket::keptFile()
{
    QFETCH(QByteArray, content);
    QFETCH(int, kept);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("rollout-bucket");
    QVERIFY(writeText(path, content));
    // Every row's file is 0600, so the rows differ only in content.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0600) == 0);
    QString error;
    const int bucket = CRolloutBucket::load(path, &error);
    // A damaged file is replaced quietly: error stays empty even when the bucket is made again.
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(bucket >= 0 && bucket <= 99);
    if (kept >= 0) {
        QCOMPARE(bucket, kept);
        // A kept file is left byte for byte; for example, "99" stays without a line break.
        QCOMPARE(contentOf(path), content);
    } else {
        // Made again: a bucket of ours, kept from now on.
        QCOMPARE(contentOf(path), QByteArray::number(bucket) + '\n');
        QCOMPARE(modeOf(path), 0600);
        // The remade bucket is the one kept on the next load.
        QCOMPARE(CRolloutBucket::load(path, &error), bucket);
    }
}

// Another local user may plant a link at the bucket's name: the link is replaced by a file
// of ours, and what it points at is neither read as the bucket nor written.
void tst_RolloutBucket::plantedLinkReplaced()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath("victim");
    // The target holds a valid bucket, so only the checks on the path and on the target's bytes
    // show the link was not used.
    QVERIFY(writeText(target, "42\n"));
    const QString path = dir.filePath("rollout-bucket");
    QVERIFY(QFile::link(target, path));
    QString error;
    const int bucket = CRolloutBucket::load(path, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(bucket >= 0 && bucket <= 99);
    // The path is now a regular file, not the planted link.
    QVERIFY(!QFileInfo(path).isSymLink());
    QCOMPARE(modeOf(path), 0600);
    QCOMPARE(contentOf(path), QByteArray::number(bucket) + '\n');
    QCOMPARE(contentOf(target), QByteArray("42\n"));
}

void tst_RolloutBucket::parse_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("bucket");
    QTest::newRow("0") << QByteArray("0") << 0;
    QTest::newRow("99 with a line break") << QByteArray("99\n") << 99;
    // One trailing line break is allowed, two are not.
    QTest::newRow("two line breaks") << QByteArray("9\n\n") << -1;
    // Leading whitespace is rejected, not skipped.
    QTest::newRow("space") << QByteArray(" 9") << -1;
    QTest::newRow("three digits") << QByteArray("100") << -1;
}

void tst_RolloutBucket::parse()
{
    QFETCH(QByteArray, text);
    QFETCH(int, bucket);
    // parse works on bytes alone and returns -1 for anything it rejects.
    QCOMPARE(CRolloutBucket::parse(text), bucket);
}

QTEST_GUILESS_MAIN(tst_RolloutBucket)
#include "tst_rolloutbucket.moc"
