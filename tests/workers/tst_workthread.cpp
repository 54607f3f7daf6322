#include "CDeviceThread.h"
#include "CDownloadThread.h"
#include "CWorkThread.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

// What a test body shares with the test; lives outside the worker so that it outlasts it.
struct BodyState
{
    QSemaphore gate;
    std::atomic<bool> entered{false};
    std::atomic<bool> ended{false};
    bool result = true;
    int holdMs = -1; // < 0: wait at the gate; otherwise sleep that long
    bool messageAtEnd = false;
    // Said before the body returns, in this order: text and level.
    QList<QPair<QString, QChar>> lines;
};

// Serves RUN_SCAN_DEVICES with a controllable body, ignores RUN_INSTALL like a real worker
// ignores a type it does not serve, and hands everything else to the base.
class CTestWorker : public CWorkThread
{
public:
    explicit CTestWorker(BodyState* state) : m_state(state) {}
    using CWorkThread::waitForBody;

protected:
    bool runBody(ENUM_RUN_TYPE type, AArray& param) override
    {
        if (type == RUN_INSTALL)
            return true;
        if (type != RUN_SCAN_DEVICES)
            return CWorkThread::runBody(type, param);
        BodyState* state = m_state; // the worker may be mid-destruction from here on
        state->entered = true;
        if (state->holdMs < 0)
            state->gate.acquire();
        else
            QThread::msleep(state->holdMs);
        for (const auto& line : qAsConst(state->lines))
            sendMessage(line.first, line.second);
        if (state->messageAtEnd)
            sendMessage(QStringLiteral("done"), 'i');
        state->ended = true;
        return state->result;
    }

private:
    BodyState* m_state;
};

QtMessageHandler s_previousHandler = nullptr;
BodyState* s_releaseOnWarning = nullptr;

void releaseOnStillRunning(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtWarningMsg && text.contains(QLatin1String("still running")) && s_releaseOnWarning)
        s_releaseOnWarning->gate.release();
    s_previousHandler(type, context, text);
}

AArray record(const char* serial)
{
    AArray a;
    a["usb-serialNum"] = serial;
    return a;
}

} // namespace

class tst_WorkThread : public QObject
{
    Q_OBJECT

private slots:
    void finishResult_data();
    void finishResult();
    void unservedType_data();
    void unservedType();
    void setRunRefusedWhileRunning();
    void baseBodyIsUnimplemented();
    void reasonIsLastFailure_data();
    void reasonIsLastFailure();
    void progressThrottle_data();
    void progressThrottle();
    void progressThrottlePerWorker();
    void destructionWaitsForBody_data();
    void destructionWaitsForBody();
    void destructionKeepsOtherQueuedCalls();
};

void tst_WorkThread::finishResult_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("bodyResult");
    QTest::addColumn<bool>("stopWhileRunning");
    QTest::addColumn<bool>("expected");

    QTest::newRow("body succeeds") << int(RUN_SCAN_DEVICES) << true << false << true;
    QTest::newRow("body fails") << int(RUN_SCAN_DEVICES) << false << false << false;
    QTest::newRow("stopped, body then succeeds") << int(RUN_SCAN_DEVICES) << true << true << false;
}

void tst_WorkThread::unservedType_data()
{
    QTest::addColumn<bool>("download"); // the download worker, else the device worker
    QTest::addColumn<int>("type");

    QTest::newRow("device worker, install") << false << int(RUN_INSTALL);
    QTest::newRow("device worker, catalog fetch") << false << int(RUN_FETCH_CATALOGS);
    QTest::newRow("download worker, install") << true << int(RUN_INSTALL);
    QTest::newRow("download worker, device scan") << true << int(RUN_SCAN_DEVICES);
}

// A real worker handed a type it does not serve ends at once: true, and nothing said.
void tst_WorkThread::unservedType()
{
    QFETCH(bool, download);
    QFETCH(int, type);
    std::unique_ptr<CWorkThread> worker;
    if (download)
        worker = std::make_unique<CDownloadThread>();
    else
        worker = std::make_unique<CDeviceThread>();
    QSignalSpy finished(worker.get(), &CWorkThread::finish);
    QSignalSpy messages(worker.get(), &CWorkThread::setMessageSignal);
    QVERIFY(worker->setRun(ENUM_RUN_TYPE(type), AArray()));
    worker->start();
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(worker->wait(10000));
    QCOMPARE(finished.at(0).at(0).value<ENUM_RUN_TYPE>(), ENUM_RUN_TYPE(type));
    QCOMPARE(finished.at(0).at(1).toBool(), true);
    QCOMPARE(messages.count(), 0);
}

void tst_WorkThread::finishResult()
{
    QFETCH(int, type);
    QFETCH(bool, bodyResult);
    QFETCH(bool, stopWhileRunning);
    QFETCH(bool, expected);

    BodyState state;
    state.result = bodyResult;
    CTestWorker worker(&state);
    QSignalSpy finished(&worker, &CWorkThread::finish);
    QSignalSpy messages(&worker, &CWorkThread::setMessageSignal);

    QVERIFY(worker.setRun(ENUM_RUN_TYPE(type), record("A1")));
    worker.start();
    if (type == RUN_SCAN_DEVICES) {
        QTRY_VERIFY(state.entered);
        QVERIFY(worker.isActive());
        if (stopWhileRunning) {
            QVERIFY(worker.stop());
            QVERIFY(!worker.isActive());
        }
        state.gate.release();
    }
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(worker.wait(10000));
    QCOMPARE(finished.at(0).at(0).value<ENUM_RUN_TYPE>(), ENUM_RUN_TYPE(type));
    QCOMPARE(finished.at(0).at(1).toBool(), expected);
    const CRunResult result = finished.at(0).at(2).value<CRunResult>();
    QCOMPARE(result.runType, ENUM_RUN_TYPE(type));
    QCOMPARE(result.ok, expected);
    QCOMPARE(result.reason, QString());
    QCOMPARE(messages.count(), 0);

    // The worker is reusable: the next setRun is accepted and clears the stop flag.
    QVERIFY(worker.setRun(RUN_INSTALL, AArray()));
    QVERIFY(!worker.isStopped());
}

void tst_WorkThread::setRunRefusedWhileRunning()
{
    BodyState state;
    CTestWorker worker(&state);
    QVERIFY(worker.setRun(RUN_SCAN_DEVICES, record("A1")));
    worker.start();
    QTRY_VERIFY(state.entered);
    worker.stop();

    QVERIFY(!worker.setRun(RUN_INSTALL, record("B2")));
    QCOMPARE(worker.runType(), RUN_SCAN_DEVICES);
    QCOMPARE(worker.param().value("usb-serialNum").toQString(), QStringLiteral("A1"));
    QVERIFY(worker.isStopped());

    // The bounded wait reports a body that is still running, then one that has ended.
    QVERIFY(!worker.waitForBody(20));
    state.gate.release();
    QVERIFY(worker.waitForBody(10000));
    QVERIFY(worker.setRun(RUN_INSTALL, record("B2")));
}

void tst_WorkThread::baseBodyIsUnimplemented()
{
    CWorkThread worker;
    QSignalSpy finished(&worker, &CWorkThread::finish);
    QSignalSpy messages(&worker, &CWorkThread::setMessageSignal);
    QVERIFY(worker.setRun(RUN_INSTALL, AArray()));
    worker.start();
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(1).toBool(), false);
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("Unimplement 'runBody(4,param)'!"));
    QCOMPARE(messages.at(0).at(1).value<QChar>(), QChar('x'));
}

void tst_WorkThread::reasonIsLastFailure_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("levels"); // one character per text
    QTest::addColumn<bool>("bodyResult");
    QTest::addColumn<QString>("reason");

    QTest::newRow("nothing said") << QStringList() << QString() << false << QString();
    QTest::newRow("one failure") << QStringList{"Fail to login server(Err: 3)!"} << "x" << false
                                 << "Fail to login server(Err: 3)!";
    QTest::newRow("a notice after the failure is no reason")
        << QStringList{"[a]file http failed!errCode: 7", "catalog is old"} << "x!" << false
        << "[a]file http failed!errCode: 7";
    QTest::newRow("the last of two failures")
        << QStringList{"first", "second"} << "xx" << false << "second";
    QTest::newRow("information only")
        << QStringList{"status 404", "checked"} << "is" << true << QString();
}

// The reason travels with the finish as a value; the lines the user sees arrive before it.
void tst_WorkThread::reasonIsLastFailure()
{
    QFETCH(QStringList, texts);
    QFETCH(QString, levels);
    QFETCH(bool, bodyResult);
    QFETCH(QString, reason);

    BodyState state;
    state.holdMs = 0;
    state.result = bodyResult;
    for (int i = 0; i < texts.size(); ++i)
        state.lines.append({texts.at(i), levels.at(i)});
    CTestWorker worker(&state);
    QObject receiver;
    QStringList order;
    CRunResult result;
    // As the controller takes them: queued, on this thread.
    connect(
        &worker, &CWorkThread::setMessageSignal, &receiver,
        [&order](QString text, QChar) { order << text; }, Qt::QueuedConnection);
    connect(
        &worker, &CWorkThread::finish, &receiver,
        [&order, &result](ENUM_RUN_TYPE, bool, const CRunResult& handedBack) {
            order << QStringLiteral("finish");
            result = handedBack;
        },
        Qt::QueuedConnection);
    QVERIFY(worker.setRun(RUN_SCAN_DEVICES, AArray()));
    worker.start();
    QTRY_VERIFY(order.contains(QStringLiteral("finish")));
    QCOMPARE(order, QStringList(texts) << QStringLiteral("finish"));
    QCOMPARE(result.ok, bodyResult);
    QCOMPARE(result.reason, reason);

    // The next run starts without the last one's reason.
    state.lines.clear();
    order.clear();
    QVERIFY(worker.wait(10000));
    QVERIFY(worker.setRun(RUN_SCAN_DEVICES, AArray()));
    worker.start();
    QTRY_VERIFY(order.contains(QStringLiteral("finish")));
    QCOMPARE(result.reason, QString());
}

void tst_WorkThread::progressThrottle_data()
{
    QTest::addColumn<QList<double>>("ranges"); // start, end, sub-range from, sub-range to
    QTest::addColumn<QList<float>>("inputs");
    QTest::addColumn<QList<float>>("emitted");

    const QList<double> whole{0.0, 1.0, 0.0, 1.0};
    QTest::newRow("initial ranges map every value to 0")
        << QList<double>{0.0, 0.0, 0.0, 1.0} << QList<float>{0.5f, 0.7f, 0.9f}
        << QList<float>{0.0f, 0.0f, 0.0f};
    QTest::newRow("steps below 0.0009 are held back")
        << whole << QList<float>{0.1f, 0.1005f, 0.101f, 0.1015f} << QList<float>{0.1f, 0.101f};
    QTest::newRow("a drop is held back until 0.0009 above the last value")
        << whole << QList<float>{0.5f, 0.3f, 0.4f, 0.5005f, 0.501f} << QList<float>{0.5f, 0.501f};
    QTest::newRow("values above 0.99999 always go out")
        << whole << QList<float>{0.5f, 1.0f, 1.0f, 0.99999f} << QList<float>{0.5f, 1.0f, 1.0f};
    QTest::newRow("next task's first 0 resets the last value")
        << whole << QList<float>{1.0f, 0.0f, 0.0005f, 0.001f} << QList<float>{1.0f, 0.0f, 0.001f};
    QTest::newRow("percentages: every value from 1 on goes out")
        << whole << QList<float>{0.5f, 0.5005f, 1.0f, 2.0f, 2.0f, 3.0f}
        << QList<float>{0.5f, 1.0f, 2.0f, 2.0f, 3.0f};
    QTest::newRow("sub-range maps into the range")
        << QList<double>{0.2, 0.6, 0.5, 1.0} << QList<float>{0.0f, 0.5f, 1.0f}
        << QList<float>{0.4f, 0.5f, 0.6f};
}

void tst_WorkThread::progressThrottle()
{
    QFETCH(QList<double>, ranges);
    QFETCH(QList<float>, inputs);
    QFETCH(QList<float>, emitted);

    CWorkThread worker;
    QSignalSpy spy(&worker, &CWorkThread::setProgressSignal);

    worker.setProgressRange(ranges.at(0), ranges.at(1));
    worker.setSubProgressRange(ranges.at(2), ranges.at(3));
    for (float x : inputs)
        worker.reportProgress(x);

    QList<float> got;
    for (const QList<QVariant>& args : spy)
        got << args.at(0).toFloat();
    QCOMPARE(got.size(), emitted.size());
    for (int i = 0; i < got.size(); ++i)
        QVERIFY2(qAbs(got.at(i) - emitted.at(i)) < 1e-6f,
                 qPrintable(QStringLiteral("value %1: %2 != %3")
                                .arg(i)
                                .arg(double(got.at(i)))
                                .arg(double(emitted.at(i)))));
}

// Two workers report at the same time (a download while a burn's progress comes in): each
// one's values are held back only against its own last value.
void tst_WorkThread::progressThrottlePerWorker()
{
    CWorkThread first;
    CWorkThread second;
    for (CWorkThread* worker : {&first, &second}) {
        worker->setProgressRange(0.0, 1.0);
        worker->setSubProgressRange(0.0, 1.0);
    }
    QSignalSpy firstSpy(&first, &CWorkThread::setProgressSignal);
    QSignalSpy secondSpy(&second, &CWorkThread::setProgressSignal);
    first.reportProgress(0.5f);
    second.reportProgress(0.1f);
    first.reportProgress(0.6f);
    second.reportProgress(0.2f);
    QCOMPARE(firstSpy.count(), 2);
    QCOMPARE(secondSpy.count(), 2);
    QCOMPARE(secondSpy.at(0).at(0).toFloat(), 0.1f);
    QCOMPARE(secondSpy.at(1).at(0).toFloat(), 0.2f);

    // A worker's next run starts its own count again: its first value goes out.
    BodyState state;
    state.holdMs = 0;
    CTestWorker worker(&state);
    worker.setProgressRange(0.0, 1.0);
    QSignalSpy spy(&worker, &CWorkThread::setProgressSignal);
    worker.reportProgress(0.7f);
    QVERIFY(worker.setRun(RUN_INSTALL, AArray()));
    worker.reportProgress(0.3f);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toFloat(), 0.3f);
}

void tst_WorkThread::destructionWaitsForBody_data()
{
    QTest::addColumn<int>("holdMs");
    QTest::addColumn<bool>("outlivesGrace");

    QTest::newRow("body ends within the grace period") << 300 << false;
    // Released only by the destructor's warning, so it must outlive the 2 s grace.
    QTest::newRow("body outlives the grace period") << -1 << true;
}

void tst_WorkThread::destructionWaitsForBody()
{
    QFETCH(int, holdMs);
    QFETCH(bool, outlivesGrace);

    BodyState state;
    state.holdMs = holdMs;
    auto* worker = new CTestWorker(&state);
    QVERIFY(worker->setRun(RUN_SCAN_DEVICES, AArray()));
    worker->start();
    QTRY_VERIFY(state.entered);

    if (outlivesGrace) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("still running"));
        s_releaseOnWarning = &state;
        s_previousHandler = qInstallMessageHandler(releaseOnStillRunning);
    }
    delete worker;
    if (outlivesGrace) {
        qInstallMessageHandler(s_previousHandler);
        s_releaseOnWarning = nullptr;
    }
    // The thread object never goes away under a running body.
    QVERIFY(state.ended);
}

// A worker torn down while its body outlives the grace period leaves the calls queued on
// this thread alone: other objects' work (a timer's, another worker's lines) is not lost.
void tst_WorkThread::destructionKeepsOtherQueuedCalls()
{
    BodyState state;
    state.messageAtEnd = true;
    QObject receiver;
    int delivered = 0;
    bool otherCallRan = false;
    auto* worker = new CTestWorker(&state);
    connect(
        worker, &CWorkThread::setMessageSignal, &receiver, [&] { ++delivered; },
        Qt::QueuedConnection);
    QVERIFY(worker->setRun(RUN_SCAN_DEVICES, AArray()));
    worker->start();
    QTRY_VERIFY(state.entered);
    QMetaObject::invokeMethod(
        &receiver, [&otherCallRan] { otherCallRan = true; }, Qt::QueuedConnection);

    // Released only by the destructor's warning, so it outlives the 2 s grace.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("still running"));
    s_releaseOnWarning = &state;
    s_previousHandler = qInstallMessageHandler(releaseOnStillRunning);
    delete worker;
    qInstallMessageHandler(s_previousHandler);
    s_releaseOnWarning = nullptr;
    QVERIFY(state.ended);

    QCoreApplication::processEvents();
    QVERIFY(otherCallRan);
    // A worker being torn down says nothing more.
    QCOMPARE(delivered, 0);
}

QTEST_GUILESS_MAIN(tst_WorkThread)
#include "tst_workthread.moc"
