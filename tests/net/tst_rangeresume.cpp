/*
 * Tests CRangeResume as a plain object, with no network. Each test resets it and starts a try with
 * nextTry before it calls judge or addHeaders. judge is checked for the verdict and total it gives
 * for a reply's status, Content-Range, Content-Length and encoding, and validatorOf for which
 * value it picks from an ETag and a date. The remaining tests check how many tries are granted
 * with their pauses, and which request headers a first or a later try sets.
 */
#include "CRangeResume.h"

#include <QNetworkRequest>
#include <QtTest>

// When a resumed download takes the answer to a range request, and what it asks for.
class tst_RangeResume : public QObject
{
    Q_OBJECT

private slots:
    void judge_data();
    void judge();
    void validator_data();
    void validator();
    void triesAndPauses();
    void headers();
};

void tst_RangeResume::judge_data()
{
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentRange");
    QTest::addColumn<QByteArray>("contentLength");
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<int>("verdict");
    QTest::addColumn<qint64>("total");

    // The verdicts are held as int so they fit the int column and compare with the int cast of
    // judge's result.
    const int append = CRangeResume::Append, restart = CRangeResume::Restart,
              refuse = CRangeResume::Refuse;
    // Accepted case: the part starts at the asked offset 400 and ends at 999 of 1000, and
    // Content-Length 600 equals 999 - 400 + 1; the total comes back as 1000.
    QTest::newRow("part from the offset to the end")
        << qint64(400) << 206 << QByteArray("bytes 400-999/1000") << QByteArray("600")
        << QByteArray() << append << qint64(1000);
    // A missing Content-Length still appends, so the length is checked only when it is sent.
    QTest::newRow("part without a length header")
        << qint64(400) << 206 << QByteArray("bytes 400-999/1000") << QByteArray() << QByteArray()
        << append << qint64(1000);
    // A 200 means the range was ignored and the whole file came; the download starts over and the
    // total stays 0.
    QTest::newRow("whole file instead of the part")
        << qint64(400) << 200 << QByteArray() << QByteArray("1000") << QByteArray() << restart
        << qint64(0);
    QTest::newRow("part from another place")
        << qint64(400) << 206 << QByteArray("bytes 300-999/1000") << QByteArray("700")
        << QByteArray() << refuse << qint64(0);
    // Ending at 499 would leave bytes 500 to 999 missing, so the part is refused.
    QTest::newRow("part that stops before the end")
        << qint64(400) << 206 << QByteArray("bytes 400-499/1000") << QByteArray("100")
        << QByteArray() << refuse << qint64(0);
    // Here only a number after the slash is accepted; a total of "*" is refused.
    QTest::newRow("part of unknown total")
        << qint64(400) << 206 << QByteArray("bytes 400-999/*") << QByteArray("600") << QByteArray()
        << refuse << qint64(0);
    QTest::newRow("part without a range header")
        << qint64(400) << 206 << QByteArray() << QByteArray("600") << QByteArray() << refuse
        << qint64(0);
    // 599 is one short of 999 - 400 + 1 = 600.
    QTest::newRow("length that does not match the range")
        << qint64(400) << 206 << QByteArray("bytes 400-999/1000") << QByteArray("599")
        << QByteArray() << refuse << qint64(0);
    // Refused even though range and length match, only because of the gzip encoding.
    QTest::newRow("compressed part")
        << qint64(400) << 206 << QByteArray("bytes 400-999/1000") << QByteArray("600")
        << QByteArray("gzip") << refuse << qint64(0);
    // With offset 0 no range was asked for, so a 206 is refused rather than appended.
    QTest::newRow("part nobody asked for")
        << qint64(0) << 206 << QByteArray("bytes 0-999/1000") << QByteArray("1000") << QByteArray()
        << refuse << qint64(0);
    QTest::newRow("range past the end") << qint64(400) << 416 << QByteArray("bytes */300")
                                        << QByteArray() << QByteArray() << refuse << qint64(0);
    QTest::newRow("garbage range") << qint64(400) << 206 << QByteArray("bytes 400-abc/1000")
                                   << QByteArray() << QByteArray() << refuse << qint64(0);
    QTest::newRow("negative start") << qint64(400) << 206 << QByteArray("bytes -400-999/1000")
                                    << QByteArray() << QByteArray() << refuse << qint64(0);
}

void tst_RangeResume::judge()
{
    QFETCH(qint64, offset);
    QFETCH(int, status);
    QFETCH(QByteArray, contentRange);
    QFETCH(QByteArray, contentLength);
    QFETCH(QByteArray, encoding);
    QFETCH(int, verdict);
    QFETCH(qint64, total);

    CRangeResume resume;
    resume.reset();
    // After reset the first nextTry is always granted.
    QVERIFY(resume.nextTry(offset));
    qint64 got = 0;
    // judge reports the total through the pointer; every row that does not append expects it left
    // at 0.
    QCOMPARE(int(resume.judge(status, contentRange, contentLength, encoding, &got)), verdict);
    QCOMPARE(got, total);
}

void tst_RangeResume::validator_data()
{
    QTest::addColumn<QByteArray>("etag");
    QTest::addColumn<QByteArray>("lastModified");
    QTest::addColumn<QByteArray>("validator");

    const QByteArray date("Wed, 16 Dec 2026 14:41:28 GMT");
    // A strong ETag is chosen over the date.
    QTest::newRow("strong etag first") << QByteArray("\"a-1\"") << date << QByteArray("\"a-1\"");
    // An ETag with the W/ prefix is passed over for the date.
    QTest::newRow("weak etag: the date") << QByteArray("W/\"a-1\"") << date << date;
    QTest::newRow("no etag: the date") << QByteArray() << date << date;
    QTest::newRow("neither: none") << QByteArray() << QByteArray() << QByteArray();
}

void tst_RangeResume::validator()
{
    QFETCH(QByteArray, etag);
    QFETCH(QByteArray, lastModified);
    QFETCH(QByteArray, validator);
    QCOMPARE(CRangeResume::validatorOf(etag, lastModified), validator);
}

void tst_RangeResume::triesAndPauses()
{
    // Three more tries after the first, with growing pauses of 1, 2 and 4 s.
    CRangeResume resume;
    resume.reset();
    QList<int> pauses;
    // The loop stops at the first false from nextTry; the list holds the pause of each granted
    // try, in order.
    while (resume.nextTry(100))
        pauses << resume.pauseMs();
    QCOMPARE(pauses, QList<int>({1000, 2000, 4000}));
    // reset clears both the count of tries and the offset, so a try is granted again from zero.
    resume.reset();
    QCOMPARE(resume.tries(), 0);
    QCOMPARE(resume.offset(), qint64(0));
    QVERIFY(resume.nextTry(0));
}

void tst_RangeResume::headers()
{
    CRangeResume resume;
    resume.reset();
    resume.setValidator("\"a-1\"");
    QNetworkRequest fresh;
    // At offset 0 neither Range nor If-Range is set, even with a validator.
    QVERIFY(resume.nextTry(0));
    resume.addHeaders(fresh);
    QVERIFY(!fresh.hasRawHeader("Range"));
    QVERIFY(!fresh.hasRawHeader("If-Range"));

    QNetworkRequest resumed;
    // A later try from 4096 asks for an open range to the end, guarded by the validator set above,
    // and asks for an unencoded body, the case judge accepts.
    QVERIFY(resume.nextTry(4096));
    resume.addHeaders(resumed);
    QCOMPARE(resumed.rawHeader("Range"), QByteArray("bytes=4096-"));
    QCOMPARE(resumed.rawHeader("If-Range"), QByteArray("\"a-1\""));
    QCOMPARE(resumed.rawHeader("Accept-Encoding"), QByteArray("identity"));
}

QTEST_MAIN(tst_RangeResume)
#include "tst_rangeresume.moc"
