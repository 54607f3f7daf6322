/*
 * Checks CTimeEstimate for its seconds-remaining figure and its text form. After start(0), update
 * takes pairs of fraction done and milliseconds since the start. secondsRemaining gives -1 while
 * the figure is unknown and 0 once the work is done. The static format turns a seconds count into
 * text, and -1 becomes an empty string.
 */
#include "CTimeEstimate.h"

#include <QtTest>

class TestTimeEstimate : public QObject
{
    Q_OBJECT
private slots:
    void remaining_data();
    void remaining();
    void smoothsOneOddReport();
    void format_data();
    void format();
};

using Samples = QVector<QPair<double, qint64>>;
// Registers the vector of pairs so addColumn and QFETCH can carry it as one column.
Q_DECLARE_METATYPE(Samples)

void TestTimeEstimate::remaining_data()
{
    QTest::addColumn<Samples>("samples");
    QTest::addColumn<int>("expected");
    // 10 % per second, steady: 60 % done after 6 s leaves 4 s.
    Samples steady;
    // Samples of 0.1 per 1000 ms; the last is 0.6 at 6000 ms, and the remaining 0.4 at 0.1 per
    // second gives 4 s.
    for (int i = 1; i <= 6; ++i)
        steady.append({i * 0.1, i * 1000});
    QTest::newRow("steady rate") << steady << 4;
    QTest::newRow("under a second in") << Samples{{0.05, 300}, {0.1, 600}} << -1;
    QTest::newRow("under 1 % in") << Samples{{0.001, 1000}, {0.005, 3000}} << -1;
    QTest::newRow("nothing yet") << Samples{} << -1;
    // A fraction of 1.0 gives 0, not -1.
    QTest::newRow("done") << Samples{{0.5, 1000}, {1.0, 2000}} << 0;
    // Starting over (a new download) forgets the old rate.
    QTest::newRow("fraction falls") << Samples{{0.5, 1000}, {0.6, 2000}, {0.1, 2500}} << -1;
    QTest::newRow("stalled near zero")
        << Samples{{0.01, 1000}, {0.01, 100000000}, {0.0100001, 200000000}} << -1;
    // The NaN sample between two valid ones must leave the estimate unaffected.
    QTest::newRow("not a number is ignored")
        << Samples{{0.5, 1000}, {qQNaN(), 1500}, {0.75, 1500}} << 1;
}

void TestTimeEstimate::remaining()
{
    QFETCH(Samples, samples);
    QFETCH(int, expected);
    CTimeEstimate estimate;
    // start(0) sets the clock origin, so the times passed to update count from zero.
    estimate.start(0);
    for (const auto& s : samples)
        estimate.update(s.first, s.second);
    QCOMPARE(estimate.secondsRemaining(), expected);
}

void TestTimeEstimate::smoothsOneOddReport()
{
    CTimeEstimate estimate;
    estimate.start(0);
    for (int i = 1; i <= 5; ++i)
        estimate.update(i * 0.1, i * 1000); // 10 % per second
    // One burst of 20 % in 0.25 s: the unsmoothed figure would say under 2 s.
    estimate.update(0.7, 5250);
    // At the steady 10 % per second, the last 30 % would take 3 s; the bounds 2 to 3 allow the
    // burst only a small pull.
    QVERIFY2(estimate.secondsRemaining() >= 2,
             qPrintable(QString::number(estimate.secondsRemaining())));
    QVERIFY(estimate.secondsRemaining() <= 3);
}

void TestTimeEstimate::format_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("unknown") << -1 << QString();
    QTest::newRow("zero") << 0 << "0:00";
    QTest::newRow("seconds") << 42 << "0:42";
    // 725 = 12 × 60 + 5, so the output is "12:05".
    QTest::newRow("minutes") << 725 << "12:05";
    // 3725 = 3600 + 2 × 60 + 5: once there are hours, the minutes get two digits.
    QTest::newRow("hours") << 3725 << "1:02:05";
}

void TestTimeEstimate::format()
{
    QFETCH(int, seconds);
    QFETCH(QString, text);
    QCOMPARE(CTimeEstimate::format(seconds), text);
}

// Runs without any application object.
QTEST_APPLESS_MAIN(TestTimeEstimate)
#include "tst_timeestimate.moc"
