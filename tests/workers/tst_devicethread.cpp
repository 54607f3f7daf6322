/*
 * Runs CDeviceThread against a simulator SDK whose cameras and failures come from a JSON file
 * named in UVC_SIM_CONFIG, and checks exactly what the worker reports. Recorder attaches to the
 * worker's message, progress and finish signals, and runWorker starts the worker only when setRun
 * accepts the run, then waits for it, so the Outcome is complete when read. init reinstalls the
 * simulator library and a one-camera config before every test; the cases then rewrite the config
 * with fail* members to break one SDK step. Burn cases also cover the SHA-256, size and archive
 * checks, reading the download only once, unloading the library while a burn runs, and leaving no
 * private copy behind.
 */
#include "CController.h"
#include "CDeviceThread.h"
#include "CSwappingPipe.h"
#include "CLocalModel.h"
#include "CTestEnv.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QtTest>


#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The vid and pid every simulated camera reports and burnRecord sends back for camera A.
const int kVid = 4660;
const int kPid = 22136;

// One simulated camera "Cam <serial>" with version 1.0.0, plus extra JSON members.
QByteArray cam(const QByteArray& serial, const QByteArray& extra = QByteArray())
{
    QByteArray json = "{\"serial\":\"" + serial + "\",\"name\":\"Cam " + serial +
                      "\",\"version\":\"1.0.0\",\"vid\":" + QByteArray::number(kVid) +
                      ",\"pid\":" + QByteArray::number(kPid);
    // extra is added as raw members, such as "failSetDevice":5, to make one step fail for this
    // camera alone.
    if (!extra.isEmpty())
        json += ',' + extra;
    return json + '}';
}

// top holds members of the outer object, such as failInitialize or deviceCountOverride, that act
// on the whole SDK and not on one camera.
QByteArray config(const QList<QByteArray>& cams, const QByteArray& top = QByteArray())
{
    QByteArray json = "{\"devices\":[" + cams.join(',') + ']';
    if (!top.isEmpty())
        json += ',' + top;
    return json + '}';
}

struct Outcome
{
    // Stays false when setRun refuses the run, or when finish never comes.
    bool finished = false;
    bool ok = false;
    QStringList messages;
    QList<float> progress;
    CRunResult result;
};

// Collects what the worker reports, as the controller and the card would receive it.
class Recorder
{
public:
    // Every connection is direct, so the lambdas run on the worker's thread as each signal is
    // sent, and the outcome is filled in before wait() returns.
    explicit Recorder(CDeviceThread& worker)
    {
        QObject::connect(
            &worker, &CWorkThread::setMessageSignal, &m_context,
            [this](QString text, QChar type) {
                // Every message of this worker is a failure; flag any other kind.
                outcome.messages << (type == 'x' ? text : QString("<%1>").arg(type) + text);
            },
            Qt::DirectConnection);
        QObject::connect(
            &worker, &CWorkThread::setProgressSignal, &m_context,
            [this](float value) { outcome.progress << value; }, Qt::DirectConnection);
        QObject::connect(
            &worker, &CWorkThread::finish, &m_context,
            [this](ENUM_RUN_TYPE, bool ok, const CRunResult& result) {
                outcome.finished = true;
                outcome.ok = ok;
                outcome.result = result;
            },
            Qt::DirectConnection);
    }

    Outcome outcome;

private:
    // Receiver for the three connections; it goes with the Recorder, which ends them before the
    // lambdas that capture this could outlive it.
    QObject m_context;
};

Outcome runWorker(CDeviceThread& worker, ENUM_RUN_TYPE type, const AArray& param = AArray())
{
    Recorder recorder(worker);
    // When setRun refuses, the thread is never started and the outcome keeps finished false.
    if (worker.setRun(type, param)) {
        worker.start();
        worker.wait();
    }
    return recorder.outcome;
}

QByteArray sha256(const QByteArray& bytes)
{
    // Lowercase hex, the form written into the records' sha256 fields.
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// The private folders of burns still in the runtime folder.
QStringList burnFolders()
{
    // AllEntries counts a leftover of any kind, not only folders.
    return QDir(QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR")))
        .entryList({QStringLiteral("uvc-burn-*")}, QDir::AllEntries | QDir::Hidden);
}

// The serials of the list a scan handed back.
QStringList listedSerials(const Outcome& outcome)
{
    QStringList serials;
    const AArray devices = outcome.result.devices;
    // Serials come out in the order of the list handed back, which the rows compare against in
    // order.
    for (const AArray::Value& device : devices.list())
        serials << device.array().value("usb-serialNum").toQString();
    return serials;
}

} // namespace

class tst_DeviceThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void scan_data();
    void scan();
    void scanStops();
    void scanRecord_data();
    void scanRecord();
    void burnRefused_data();
    void burnRefused();
    void readBack_data();
    void readBack();
    void burnFailsInFlash();
    void burnSucceeds();
    void destroyedDuringBurn();
    void libraryAbsent();
    void exportMissing();
    void burnChecksWhatTheSdkGets_data();
    void burnChecksWhatTheSdkGets();
    void burnsTheBytesChecked();

private:
    void useConfig(const QByteArray& json);
    void installLibrary(const QString& source);
    AArray burnRecord() const;
    QString image(const QByteArray& firstLine);

    // Gives the root folder the tests write configs, images and downloads under.
    CTestEnv m_env;
    // Path the worker loads its SDK from; installLibrary replaces or removes the file there.
    QString m_library;
    // The simulator's config, named to it through UVC_SIM_CONFIG.
    QString m_config;
};

void tst_DeviceThread::initTestCase()
{
    QVERIFY(m_env.isValid());
    // Registers the types the worker's signals carry before any worker is built.
    CWorkThread::registerMetaTypes();
    m_library = CController::getPath(PATH_RUNTIME) + "/libSDK_x86.so";
    m_config = m_env.root() + "/sim/sim-devices.json";
    // Set before the first worker loads the simulator, so it reads this test's config.
    qputenv("UVC_SIM_CONFIG", QFile::encodeName(m_config));
    QVERIFY(CController::instance()->localModel());
}

void tst_DeviceThread::init()
{
    // Each test gets a fresh simulator library and camera A alone, whatever the test before it
    // replaced or removed.
    installLibrary(QStringLiteral(UVC_STAGE_DIR "/res/runtime/libSDK_x86.so"));
    useConfig(config({cam("A")}));
}

void tst_DeviceThread::cleanupTestCase()
{
    CController::release();
}

void tst_DeviceThread::useConfig(const QByteArray& json)
{
    CTestEnv::writeFile(m_config, json);
    // Dropping the .state file beside the config clears what the simulator kept, such as a version
    // burnt by an earlier test.
    QFile::remove(m_config + ".state");
}

// The worker unloads its library when it goes, so each test can put another one in place.
void tst_DeviceThread::installLibrary(const QString& source)
{
    // QFile::copy does not overwrite an existing file, so the old library goes first; an empty
    // source then leaves no library at all.
    QFile::remove(m_library);
    if (!source.isEmpty())
        QVERIFY(QFile::copy(source, m_library));
}

// A burn record for camera A as the default config describes it, pointing at the image that
// image() writes.
AArray tst_DeviceThread::burnRecord() const
{
    AArray device;
    device["usb-serialNum"] = "A";
    device["usb-name"] = "Cam A";
    device["usb-version"] = "1.0.0";
    // The vid is an int here; burnRefused swaps it for a tree to test the bad-record path.
    device["usb-vid"] = kVid;
    device["usb-pid"] = kPid;
    device["file"] = QString(m_env.root() + "/fw/cam-a.img");
    return device;
}

QString tst_DeviceThread::image(const QByteArray& firstLine)
{
    // The first line names the camera and the version that is read back after a burn, such as
    // 2.0.0.
    return CTestEnv::writeFile(m_env.root() + "/fw/cam-a.img", firstLine + "\npayload\n");
}

void tst_DeviceThread::scan_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("serials");
    QTest::addColumn<QStringList>("messages");

    // No cameras is a successful scan with an empty list and no messages.
    QTest::newRow("no devices") << config({}) << true << QStringList() << QStringList();
    // A camera that fails is reported and skipped, and the scan goes on to C with ok still true.
    QTest::newRow("second of three fails setDevice")
        << config({cam("A"), cam("B", "\"failSetDevice\":5"), cam("C")}) << true
        << QStringList{"A", "C"} << QStringList{"[serialNum:B]Set device...[fail][Err:5]"};
    // The serial comes from the device: a "%2" in it must show as written.
    QTest::newRow("serial holding a placeholder fails setDevice")
        << config({cam("A%2", "\"failSetDevice\":5")}) << true << QStringList()
        << QStringList{"[serialNum:A%2]Set device...[fail][Err:5]"};
    // A failure before any camera is reached, here or at set port or device count, fails the whole
    // scan.
    QTest::newRow("initialize fails")
        << config({cam("A")}, "\"failInitialize\":3") << false << QStringList()
        << QStringList{"initialize UVC SDK...[fail][Err:3]"};
    QTest::newRow("set port fails") << config({cam("A")}, "\"failSetPort\":4") << false
                                    << QStringList() << QStringList{"Set port...[fail][Err:4]"};
    QTest::newRow("device count fails")
        << config({cam("A")}, "\"failDeviceCount\":6") << false << QStringList()
        << QStringList{"get Device Count...[fail][Err:6]"};
    // Before the serial is known, a failing camera is tagged by its index.
    QTest::newRow("serial of first fails")
        << config({cam("A", "\"failSerial\":7"), cam("B")}) << true << QStringList{"B"}
        << QStringList{"[index:0]Get serialNum and UVC name...[fail][Err:7]"};
    QTest::newRow("open port fails")
        << config({cam("A", "\"failOpenPort\":8"), cam("B")}) << true << QStringList{"B"}
        << QStringList{"[serialNum:A]Open port...[fail][Err:8]"};
    // A failReadVersion of true, not a number, comes out as Err:1.
    QTest::newRow("version read fails")
        << config({cam("A", "\"failReadVersion\":true"), cam("B")}) << true << QStringList{"B"}
        << QStringList{"[serialNum:A]Get customer version...[fail][Err:1]"};
    QTest::newRow("product name read fails")
        << config({cam("A"), cam("B", "\"failReadName\":9")}) << true << QStringList{"A"}
        << QStringList{"[serialNum:B]Get product name...[fail][Err:9]"};
    // Control characters from the device must not break or forge lines of the log.
    QTest::newRow("serial with control characters fails setDevice")
        << config({cam("A\\tB\\nC\\u001bD\\u0085E\\u2028F", "\"failSetDevice\":5")}) << true
        << QStringList() << QStringList{"[serialNum:A?B?C?D?E?F]Set device...[fail][Err:5]"};

    // The scan looks at no more than 256 indexes; the simulator knows one camera, so every
    // other index fails on its own.
    const auto indexFailures = [](int count) {
        // Index 0 is camera A and is listed; indexes 1 up to count-1 each fail, so 256 gives 255
        // lines.
        QStringList lines;
        for (int index = 1; index < count; ++index)
            lines << QString("[index:%1]Get serialNum and UVC name...[fail][Err:2]").arg(index);
        return lines;
    };
    // A count of exactly 256 brings no notice.
    QTest::newRow("count at the bound") << config({cam("A")}, "\"deviceCountOverride\":256") << true
                                        << QStringList{"A"} << indexFailures(256);
    // Over the bound, a '!' notice comes first, followed by the same 255 failures as at the bound.
    QTest::newRow("count just over the bound")
        << config({cam("A")}, "\"deviceCountOverride\":257") << true << QStringList{"A"}
        << QStringList{"<!>get Device Count...[257 is over 256; only the first 256 are scanned]"} +
               indexFailures(256);
    // The int maximum is capped like 257, with no overflow and no longer scan.
    QTest::newRow("count of the int maximum")
        << config({cam("A")}, "\"deviceCountOverride\":2147483647") << true << QStringList{"A"}
        << QStringList{"<!>get Device Count...[2147483647 is over 256; only the first 256 are "
                       "scanned]"} +
               indexFailures(256);
    // A negative count scans nothing and says nothing, yet still succeeds with an empty list.
    QTest::newRow("negative count") << config({cam("A")}, "\"deviceCountOverride\":-5") << true
                                    << QStringList() << QStringList();
}

void tst_DeviceThread::scan()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, ok);
    QFETCH(QStringList, serials);
    QFETCH(QStringList, messages);
    useConfig(json);

    CDeviceThread worker;
    const Outcome out = runWorker(worker, RUN_SCAN_DEVICES);
    QVERIFY(out.finished);
    QCOMPARE(out.ok, ok);
    QCOMPARE(out.messages, messages);
    QCOMPARE(listedSerials(out), serials);
    // Only a scan that went through hands back a list; a failed one leaves the list in use.
    QCOMPARE(out.result.scanned, ok);
    // The result's ok agrees with the ok of finish in every row.
    QCOMPARE(out.result.ok, ok);
    QVERIFY(worker.isDone());
}

// Told to stop while scanning (the program closes), the scan ends before the next device
// and hands back no list: the list of the last complete scan stays.
void tst_DeviceThread::scanStops()
{
    // A fails, and the count is capped at 256, so without a stop the scan would go on over B, C
    // and 254 failing indexes.
    useConfig(config({cam("A", "\"failSetDevice\":5"), cam("B"), cam("C")},
                     "\"deviceCountOverride\":2147483647"));

    CDeviceThread worker;
    // Stops on the first failure message, on the worker's thread, right after A fails and before B
    // is looked at.
    connect(
        &worker, &CWorkThread::setMessageSignal, this,
        [&worker](QString, QChar type) {
            if (type == 'x')
                worker.stop();
        },
        Qt::DirectConnection);
    const Outcome out = runWorker(worker, RUN_SCAN_DEVICES);
    QVERIFY(out.finished);
    QVERIFY(!out.ok);
    // Only the count notice and A's failure are reported: nothing about B, C or any later index.
    QCOMPARE(out.messages, (QStringList{"<!>get Device Count...[2147483647 is over 256; only the "
                                        "first 256 are scanned]",
                                        "[serialNum:A]Set device...[fail][Err:5]"}));
    QVERIFY(!out.result.scanned);
    QCOMPARE(listedSerials(out), QStringList());
    QVERIFY(worker.isDone());
}

void tst_DeviceThread::scanRecord_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("version");

    // Non-ASCII name and version must come through as UTF-8 and not be mangled.
    QTest::newRow("utf-8 texts")
        << QByteArray("{\"serial\":\"A\",\"name\":\"Kamera Über\",\"version\":\"2.1-β\","
                      "\"vid\":4660,\"pid\":22136}")
        << QString("Kamera Über") << QString("2.1-β");
    // The SDK fills all 512 bytes without a NUL: the texts end with the buffer.
    QTest::newRow("texts filling the buffer")
        << cam("A", "\"unterminatedText\":true") << QString("Cam A" + QString(507, '_'))
        << QString("1.0.0" + QString(507, '_'));
}

void tst_DeviceThread::scanRecord()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, name);
    QFETCH(QString, version);
    // Each row's JSON is the single camera of the config.
    useConfig(config({json}));

    CDeviceThread worker;
    const Outcome out = runWorker(worker, RUN_SCAN_DEVICES);
    QVERIFY(out.ok);
    QCOMPARE(out.messages, QStringList());
    QVERIFY(out.result.scanned);
    const AArray devices = out.result.devices;
    QCOMPARE(devices.size(), 1);
    const AArray device = devices.value(0).array();
    QCOMPARE(device.value("usb-serialNum").toQString(), QString("A"));
    QCOMPARE(device.value("usb-name").toQString(), name);
    QCOMPARE(device.value("usb-version").toQString(), version);
    // The vid stays an int in the record, not text.
    QVERIFY(device.value("usb-vid").isInt());
    QCOMPARE(device.value("usb-vid").toInt(), kVid);
    QCOMPARE(device.value("usb-pid").toInt(), kPid);
}

void tst_DeviceThread::burnRefused_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("removed");
    QTest::addColumn<bool>("vidAsTree");
    QTest::addColumn<QString>("message");

    // One ordinary camera A, so only the record is at fault in the first four rows.
    const QByteArray plain = config({cam("A")});
    // Removing either usb-vid or usb-pid gives the same message.
    QTest::newRow("without usb-pid")
        << plain << "usb-pid" << false << "[burn]Miss 'usb-vid' or 'usb-pid'!";
    QTest::newRow("without file") << plain << "file" << false
                                  << "[burn]Miss 'file' or 'serialNum'!";
    QTest::newRow("without serial")
        << plain << "usb-serialNum" << false << "[burn]Miss 'file' or 'serialNum'!";
    // An int vid replaced by an AArray makes the record bad as a whole.
    QTest::newRow("vid given as a tree") << plain << QString() << true << "[burn]Bad device record";
    QTest::newRow("set port fails") << config({cam("A", "\"failSetPort\":5")}) << QString() << false
                                    << "[serialNum:A]Set port...[fail][Err:5]";
    QTest::newRow("set device fails") << config({cam("A", "\"failSetDevice\":6")}) << QString()
                                      << false << "[serialNum:A]Set device...[fail][Err:6]";
    // The only camera is B, so setting the port for serial A fails with Err:2.
    QTest::newRow("unknown serial")
        << config({cam("B")}) << QString() << false << "[serialNum:A]Set port...[fail][Err:2]";
}

// Refused before burnToFlash: one message, no progress; a parameter error makes no SDK
// call that could add a message of its own (pid 0 would fail setDevice).
void tst_DeviceThread::burnRefused()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, removed);
    QFETCH(bool, vidAsTree);
    QFETCH(QString, message);
    useConfig(json);
    // An image is in place, so no refusal comes from a missing file.
    image("UVCSIMFW Cam A 2.0.0");
    AArray record = burnRecord();
    if (!removed.isEmpty())
        record.remove(removed);
    // Replaces the int vid with an AArray value.
    if (vidAsTree)
        record["usb-vid"] = AArray::fromInts(1, 2, 0);

    CDeviceThread worker;
    const Outcome out = runWorker(worker, RUN_BURN_FIRMWARE, record);
    QVERIFY(out.finished);
    QVERIFY(!out.ok);
    QCOMPARE(out.messages.size(), 1);
    QVERIFY2(out.messages.first().startsWith(message), qPrintable(out.messages.first()));
    QCOMPARE(out.progress, QList<float>());
    // Refused before flashing, so no version was read back.
    QCOMPARE(out.result.versionRead, QString());
    // The reason handed back is the failure said.
    QCOMPARE(out.result.reason, out.messages.first());
}

void tst_DeviceThread::readBack_data()
{
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("burnt");

    // On success the status is 0 and the version is the camera's 1.0.0.
    QTest::newRow("read back") << QByteArray() << 0 << QStringList() << "1.0.0";
    // Every failure gives status 102 and leaves the version empty.
    QTest::newRow("set port fails")
        << QByteArray("\"failSetPort\":5") << 102
        << QStringList{"[readDeviceVersion][A]Set port...[fail][Err:5]"} << QString();
    // This failure is tagged by serial alone, not with the [readDeviceVersion] prefix of the other
    // three.
    QTest::newRow("set device fails")
        << QByteArray("\"failSetDevice\":6") << 102
        << QStringList{"[serialNum:A]Set device...[fail][Err:6]"} << QString();
    QTest::newRow("open port fails")
        << QByteArray("\"failOpenPort\":7") << 102
        << QStringList{"[readDeviceVersion][A]Open port...[fail][Err:7]"} << QString();
    QTest::newRow("version read fails")
        << QByteArray("\"failReadVersion\":8") << 102
        << QStringList{"[readDeviceVersion][A]Get customer version...[fail][Err:8]"} << QString();
}

void tst_DeviceThread::readBack()
{
    QFETCH(QByteArray, extra);
    QFETCH(int, status);
    QFETCH(QStringList, messages);
    QFETCH(QString, burnt);
    useConfig(config({cam("A", extra)}));

    CDeviceThread worker;
    // Only the messages are recorded; readDeviceVersion is called directly on the test's thread,
    // with no run.
    Recorder recorder(worker);
    QString version;
    // Asks for camera A by serial, vid and pid, and takes the version through the pointer.
    QCOMPARE(worker.readDeviceVersion("A", kVid, kPid, 0, &version), status);
    QCOMPARE(recorder.outcome.messages, messages);
    QCOMPARE(version, burnt);
}

void tst_DeviceThread::burnFailsInFlash()
{
    // The SDK reports 100 and still fails: the card must not reach 100, only 98.
    useConfig(config({cam("A", "\"failBurnAt\":100")}));
    image("UVCSIMFW Cam A 2.0.0");

    CDeviceThread worker;
    QElapsedTimer clock;
    clock.start();
    const Outcome out = runWorker(worker, RUN_BURN_FIRMWARE, burnRecord());
    // The device gets 4 s to settle after the burn, whatever its outcome.
    QVERIFY2(clock.elapsed() >= 4000 && clock.elapsed() < 60000,
             qPrintable(QString::number(clock.elapsed())));
    QVERIFY(out.finished);
    QVERIFY(!out.ok);
    // The SDK said nothing of its own, so there is no message.
    QCOMPARE(out.messages, QStringList());
    QVERIFY(!out.progress.isEmpty());
    // The SDK's 100 is scaled to 98, so a failed burn never shows as complete.
    QCOMPARE(out.progress.last(), 98.0f);
    QCOMPARE(out.result.versionRead, QString());
    // The SDK said nothing of its own: no reason; the controller gives one.
    QCOMPARE(out.result.reason, QString());
}

void tst_DeviceThread::burnSucceeds()
{
    // Steps closer than the throttle's 0.0009 are dropped; everything from 1 on is sent.
    useConfig(config({cam("A", "\"burnProgress\":[0,0.0004,0.0008,0.0012,0.5,50,100]")}));
    image("UVCSIMFW Cam A 2.0.0");

    CDeviceThread worker;
    QElapsedTimer clock;
    clock.start();
    const Outcome out = runWorker(worker, RUN_BURN_FIRMWARE, burnRecord());
    // The device gets 4 s to settle after the burn, whatever its outcome.
    QVERIFY2(clock.elapsed() >= 4000 && clock.elapsed() < 60000,
             qPrintable(QString::number(clock.elapsed())));
    QVERIFY(out.finished);
    QVERIFY(out.ok);
    QCOMPARE(out.messages, QStringList());
    // Each value the SDK sends is scaled by 0.98: 0.0012 becomes 0.98*0.0012, 50 becomes 49, and
    // 100 becomes 98; the final 100 comes from the worker once the burn is done. 0.0004 and 0.0008
    // fall within 0.0009 of the last value sent and are dropped.
    const QList<float> expected{0.0f, 0.98f * 0.0012f, 0.98f * 0.5f, 49.0f, 98.0f, 100.0f};
    QCOMPARE(out.progress.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(out.progress.at(i), expected.at(i));
    QVERIFY(out.progress.last() == 100.0f);
    // The version read back after the burn is the one named in the image's first line.
    QCOMPARE(out.result.versionRead, QString("2.0.0"));

    // A later run of the program sees the new version.
    QProcess scan;
    // A separate process loads the same library and reads what the simulator kept on disk, showing
    // the new version lasts beyond this worker.
    scan.start(QStringLiteral(SDKSCAN_PATH), {m_library});
    QVERIFY(scan.waitForFinished());
    QCOMPARE(scan.exitCode(), 0);
    QCOMPARE(scan.readAllStandardOutput(), QByteArray("A 2.0.0\n"));
}

// The library must stay loaded until the body is out of burnToFlash and its pause.
void tst_DeviceThread::destroyedDuringBurn()
{
    // A 500 ms burn keeps the worker inside burnToFlash long enough for the delete to land
    // mid-burn.
    useConfig(config({cam("A", "\"burnMs\":500")}));
    image("UVCSIMFW Cam A 2.0.0");
    // Released on the first progress signal, from the worker's thread, once the burn is under way.
    QSemaphore burning;
    QString read;
    // On the heap, so it can be deleted while its run is still going.
    auto* worker = new CDeviceThread;
    connect(
        worker, &CWorkThread::setProgressSignal, this, [&burning](float) { burning.release(); },
        Qt::DirectConnection);
    connect(
        worker, &CWorkThread::finish, this,
        [&read](ENUM_RUN_TYPE, bool, const CRunResult& result) { read = result.versionRead; },
        Qt::DirectConnection);
    QVERIFY(worker->setRun(RUN_BURN_FIRMWARE, burnRecord()));
    worker->start();
    // Waits up to 30 s for the burn to start before deleting.
    QVERIFY(burning.tryAcquire(1, 30000));
    // The destructor must warn that it is waiting instead of unloading the library under the
    // running body.
    QTest::ignoreMessage(QtWarningMsg,
                         "device body still running; waiting before unloading the SDK");
    delete worker;
    // The run completed and sent finish with the burnt version before the delete returned.
    QCOMPARE(read, QString("2.0.0"));
}

void tst_DeviceThread::libraryAbsent()
{
    // No library at the runtime path.
    installLibrary(QString());
    // Sent from the constructor, before anyone could connect; the trace carries the same text.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[init:66\\]Fail to load '" +
                                                          QRegularExpression::escape(
                                                              CController::getPath(PATH_RUNTIME)) +
                                                          "/SDK_x86'\\(Err:.+\\)$"));
    CDeviceThread worker;
    // Run twice, to show the second scan reports the missing library the same way as the first.
    for (int i = 0; i < 2; ++i) {
        const Outcome out = runWorker(worker, RUN_SCAN_DEVICES);
        QVERIFY(!out.ok);
        // A notice now: the user is told by the sentence made from the result's value.
        QCOMPARE(out.messages, QStringList{"<!>initialize UVC SDK...[fail][Err:100]"});
        // The value the user's sentence is made from: no library at the expected path.
        QCOMPARE(int(out.result.sdkProblem), int(SdkProblem::Missing));
        // The path handed back is the full .so file name, which differs from the name in the load
        // warning.
        QCOMPARE(out.result.sdkPath, CController::getPath(PATH_RUNTIME) + "/libSDK_x86.so");
    }
    image("UVCSIMFW Cam A 2.0.0");
    const Outcome out = runWorker(worker, RUN_BURN_FIRMWARE, burnRecord());
    QVERIFY(!out.ok);
    // A burn without the library fails at set port with the same Err:100.
    QCOMPARE(out.messages, QStringList{"[serialNum:A]Set port...[fail][Err:100]"});
    // Direct SDK calls on the worker return 100 too while no library is loaded.
    QCOMPARE(worker.enableLog(23790), 100);
}

void tst_DeviceThread::exportMissing()
{
    // A different test SDK replaces the simulator for this test.
    installLibrary(QStringLiteral(TEST_SDK_PATH));
    CDeviceThread worker;
    // Its serial fills the 512-byte buffer without a NUL and it lacks AT_USB_Get_iProduct.
    const QString serial(512, 'S');
    const Outcome out = runWorker(worker, RUN_SCAN_DEVICES);
    // The scan succeeds though the one camera is skipped.
    QVERIFY(out.ok);
    QCOMPARE(out.messages,
             QStringList{"[serialNum:" + serial + "]Get product name...[fail][Err:101]"});
    QCOMPARE(listedSerials(out), QStringList());

    QString version;
    // The version read still works on this SDK, and its 512-byte text is kept whole, without a
    // NUL.
    QCOMPARE(worker.readDeviceVersion(serial, 1, 2, 0, &version), 0);
    QCOMPARE(version, QString(512, 'V'));
}

void tst_DeviceThread::burnChecksWhatTheSdkGets_data()
{
    QTest::addColumn<QString>("file");        // the download: an image, or an archive (.7z)
    QTest::addColumn<QString>("inside");      // the image's path inside the archive
    QTest::addColumn<bool>("insideIsLink");   // that path is a symbolic link to an image
    QTest::addColumn<QString>("sha256");      // the file's: "good", "other" or none
    QTest::addColumn<QString>("size");        // the file's: "good", a number or none
    QTest::addColumn<QString>("image");       // named in the catalog; empty: none
    QTest::addColumn<QString>("imageSha256"); // "good", "other" or none
    QTest::addColumn<QString>("burnt");       // the version afterwards; empty: not burnt
    QTest::addColumn<QString>("message");     // the one failure said; empty: none

    // A plain image whose SHA-256 and size both match is handed to the SDK and burnt.
    QTest::newRow("image matching its SHA-256 and size: burnt") << "cam-a.img"
                                                                << "" << false << "good"
                                                                << "good"
                                                                << ""
                                                                << ""
                                                                << "2.0.0"
                                                                << "";
    QTest::newRow("image whose SHA-256 differs: not burnt")
        << "cam-a.img"
        << "" << false << "other"
        << ""
        << ""
        << ""
        << ""
        << "does not match the catalog's SHA-256; not burnt";
    QTest::newRow("image of another size: not burnt") << "cam-a.img"
                                                      << "" << false << ""
                                                      << "5"
                                                      << ""
                                                      << ""
                                                      << ""
                                                      << "the catalog says 5; not burnt";
    // Without a named image, the checked archive itself goes to the SDK, which finds cam-a.img in
    // it.
    QTest::newRow("archive, no image named: the SDK gets the archive")
        << "cam-a.7z"
        << "cam-a.img" << false << "good"
        << "good"
        << ""
        << ""
        << "2.0.0"
        << "";
    // Nothing in the archive has the name the SDK looks for: not burnt, yet the worker says
    // nothing.
    QTest::newRow("archive whose image has another name, none named: the SDK finds none")
        << "pack.7z"
        << "fw/camera.img" << false << "good"
        << ""
        << ""
        << ""
        << ""
        << "";
    QTest::newRow("archive naming its image: the SDK gets the image")
        << "pack.7z"
        << "fw/camera.img" << false << "good"
        << ""
        << "fw/camera.img"
        << "good"
        << "2.0.0"
        << "";
    QTest::newRow("archive naming its image, whose SHA-256 differs: not burnt")
        << "pack.7z"
        << "fw/camera.img" << false << "good"
        << ""
        << "fw/camera.img"
        << "other"
        << ""
        << "the image 'fw/camera.img' in the archive does not match the catalog's SHA-256";
    QTest::newRow("archive naming an image it does not hold: not burnt")
        << "pack.7z"
        << "fw/camera.img" << false << ""
        << ""
        << "fw/other.img"
        << "good"
        << ""
        << "the archive holds no image 'fw/other.img'";
    // The named path is a link inside the archive and is refused, even though it points to a good
    // image.
    QTest::newRow("archive naming a link as its image: not burnt") << "pack.7z"
                                                                   << "fw/camera.img" << true << ""
                                                                   << ""
                                                                   << "fw/camera.img"
                                                                   << "good"
                                                                   << ""
                                                                   << "is no plain file";
    // Naming an image only makes sense for a .7z download.
    QTest::newRow("image named for a file that is no archive: not burnt")
        << "cam-a.img"
        << "" << false << ""
        << ""
        << "cam-a.img"
        << "good"
        << ""
        << "is no .7z archive to take the image 'cam-a.img' from";
    // A named image with no SHA-256 of its own makes the record's firmware check bad.
    QTest::newRow("image named without its SHA-256: not burnt") << "pack.7z"
                                                                << "fw/camera.img" << false << ""
                                                                << ""
                                                                << "fw/camera.img"
                                                                << ""
                                                                << ""
                                                                << "[burn]Bad firmware check";
}

// The SDK is handed a private copy of the download, checked as it was made: the archive (its
// image unpacked beside it) or the image the catalog names inside it, checked as well.
void tst_DeviceThread::burnChecksWhatTheSdkGets()
{
    QFETCH(QString, file);
    QFETCH(QString, inside);
    QFETCH(bool, insideIsLink);
    QFETCH(QString, sha256);
    QFETCH(QString, size);
    QFETCH(QString, image);
    QFETCH(QString, imageSha256);
    QFETCH(QString, burnt);
    QFETCH(QString, message);

    // Image content shared by every row; its first line gives version 2.0.0.
    const QByteArray content = "UVCSIMFW Cam A 2.0.0\npayload\n";
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString download = m_env.root() + "/fw/" + file;
    // Removed first, since 7-Zip's "a" would add to an archive left by an earlier row.
    QFile::remove(download);
    if (inside.isEmpty()) {
        CTestEnv::writeFile(download, content);
    } else {
        // The image is built under the work folder at the same relative path it must have inside
        // the archive.
        const QString target = work.filePath(inside);
        QStringList packed{inside};
        if (insideIsLink) {
            // A link to an image beside it, which 7-Zip keeps as a link.
            const QString real = QFileInfo(inside).path() + "/real.img";
            CTestEnv::writeFile(work.filePath(real), content);
            // A relative target, so the link resolves to real.img in its own folder.
            QVERIFY(QFile::link("real.img", target));
            packed << real;
        } else {
            CTestEnv::writeFile(target, content);
        }
        QProcess zip;
        zip.setWorkingDirectory(work.path());
        // Run from the work folder so the stored names are the relative paths; -snl stores links
        // as links, and -bd turns off the progress indicator.
        zip.start(CTestEnv::sevenZip(), QStringList{"a", "-bd", "-snl", download} + packed);
        QVERIFY(zip.waitForFinished(60000) && zip.exitCode() == 0);
    }
    // The bytes as finally written, archive or image, from which the good SHA-256 and size are
    // computed.
    const QByteArray bytes = CTestEnv::readFile(download);
    AArray record = burnRecord();
    record["file"] = download;
    if (!sha256.isEmpty())
        record["sha256"] = QString::fromLatin1(sha256 == "good" ? ::sha256(bytes) : ::sha256("x"));
    if (!size.isEmpty())
        record["size"] = size == "good" ? QString::number(bytes.size()) : size;
    if (!image.isEmpty())
        record["image"] = image;
    if (!imageSha256.isEmpty())
        record["image-sha256"] =
            QString::fromLatin1(imageSha256 == "good" ? ::sha256(content) : ::sha256("x"));

    CDeviceThread worker;
    const Outcome out = runWorker(worker, RUN_BURN_FIRMWARE, record);
    QVERIFY(out.finished);
    // Burnt exactly when a version is expected afterwards.
    QCOMPARE(out.ok, !burnt.isEmpty());
    if (message.isEmpty()) {
        QCOMPARE(out.messages, QStringList());
    } else {
        QCOMPARE(out.messages.size(), 1);
        QVERIFY2(out.messages.first().contains(message), qPrintable(out.messages.first()));
        // Refused before the device is touched.
        QCOMPARE(out.progress, QList<float>());
    }
    QCOMPARE(out.result.versionRead, burnt);
    // The download itself is left as it was, and the private copy goes with the burn.
    QCOMPARE(CTestEnv::readFile(download), bytes);
    QCOMPARE(burnFolders(), QStringList());
}

// The download is a pipe that gives the checked image to its first reader and another image
// to the next: the SDK must burn what was checked.
void tst_DeviceThread::burnsTheBytesChecked()
{
    const QByteArray good = "UVCSIMFW Cam A 2.0.0\npayload\n";
    const QByteArray swapped = "UVCSIMFW Cam A 6.6.6\npayload\n";
    const QString download = m_env.root() + "/fw/piped.img";
    QFile::remove(download);
    // The folder must exist before the pipe is made at the download path.
    QDir().mkpath(m_env.root() + "/fw");
    CSwappingPipe pipe(download, good, swapped);
    QVERIFY(pipe.isValid());

    AArray record = burnRecord();
    record["file"] = download;
    // The hash of the good bytes only; a second read of the pipe would give the 6.6.6 image, which
    // would fail this hash or be burnt unchecked.
    record["sha256"] = QString::fromLatin1(sha256(good));
    CDeviceThread worker;
    const Outcome out = runWorker(worker, RUN_BURN_FIRMWARE, record);
    const int reads = pipe.reads();
    pipe.finish();

    QVERIFY(out.finished);
    // The worker reads the download exactly once, and the SDK gets the copy made from that read.
    QCOMPARE(reads, 1);
    QVERIFY(out.ok);
    // Version 2.0.0 shows the good bytes were burnt, not the swapped 6.6.6.
    QCOMPARE(out.result.versionRead, QString("2.0.0"));
}

// Runs the tests under a full application.
QTEST_MAIN(tst_DeviceThread)
#include "tst_devicethread.moc"
