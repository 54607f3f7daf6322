// The device simulator on its own, loaded like any SDK library.

#include <QtTest>

namespace {

// Collects every value the simulator passes to the burn progress callback, in call order. It is a
// free global because burnToFlash takes a plain function pointer, and init() clears it before each
// test row.
QList<float> g_progress;

// Handed to burnToFlash as the progress callback. burnImage later checks the first and last values
// it recorded and that every value is higher than the one before.
void onProgress(float value)
{
    g_progress << value;
}

using InitFunc = int (*)();
using SetPortFunc = int (*)(int, const char*);
using CountFunc = int (*)(int*);
using SetDeviceFunc = int (*)(const char*, const char*, int, int);
using TextFunc = int (*)(char*, int);
using BurnFunc = int (*)(const char*, void (*)(float));

// Creates the parent folders first, so nested names such as "cam-2.0/cam-2.0.img" can be written.
// A failed open marks the test failed but returns only from this helper, not from the caller.
void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

} // namespace

class tst_SdkSim : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void emptyConfig_data();
    void emptyConfig();
    void deviceCountOverride_data();
    void deviceCountOverride();
    void burnImage_data();
    void burnImage();
    void burntVersionPersists();
    // Last: a device kept off the bus stays away for the rest of the process.
    void offTheBusAfterBurn_data();
    void offTheBusAfterBurn();

private:
    // Looks the exported symbol up by name on every call and casts it to Func. The caller must
    // name a signature that matches the export.
    template <typename Func> Func sdk(const char* name)
    {
        return reinterpret_cast<Func>(m_library.resolve(name));
    }
    QString useCamera(const QByteArray& extra = QByteArray());
    int select();
    QString version();

    // Loaded once in initTestCase and shared by every test function, so the simulator's in-process
    // state carries over from one test to the next.
    QLibrary m_library;
    // Replaced in init() for each test row, which deletes the previous folder together with its
    // config, state file and images.
    QScopedPointer<QTemporaryDir> m_dir;
};

void tst_SdkSim::initTestCase()
{
    m_library.setFileName(QStringLiteral(UVC_STAGE_DIR "/res/runtime/libSDK_x86.so"));
    QVERIFY2(m_library.load(), qPrintable(m_library.errorString()));
}

void tst_SdkSim::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    g_progress.clear();
}

void tst_SdkSim::cleanupTestCase()
{
    m_library.unload();
}

// One camera "Cam A" with version 1.0.0; returns the config path.
QString tst_SdkSim::useCamera(const QByteArray& extra)
{
    // Every test writes its config under this same name, so the sim.json.state file the simulator
    // keeps beside it ends up inside the per-row folder.
    const QString path = m_dir->path() + "/sim.json";
    QByteArray device = "{\"serial\":\"A\",\"name\":\"Cam A\",\"version\":\"1.0.0\","
                        "\"vid\":1,\"pid\":2";
    // extra is a raw JSON member added inside the device object. For example, "\"failBurnAt\":40"
    // produces ...,"pid":2,"failBurnAt":40}.
    if (!extra.isEmpty())
        device += ',' + extra;
    writeFile(path, "{\"devices\":[" + device + "}]}");
    // The simulator finds its config through this variable, so it must be set before initialize is
    // called.
    qputenv("UVC_SIM_CONFIG", QFile::encodeName(path));
    return path;
}

// Runs initialize, setPort and setDevice in that order for camera "A". It returns the first
// nonzero status, or 0 once the camera is selected.
int tst_SdkSim::select()
{
    if (const int s = sdk<InitFunc>("initialize")())
        return s;
    if (const int s = sdk<SetPortFunc>("setPort")(2, "A"))
        return s;
    return sdk<SetDeviceFunc>("setDevice")("A", "", 1, 2);
}

QString tst_SdkSim::version()
{
    // Zero-filled, so the text stays terminated even if the SDK writes fewer bytes than the buffer
    // holds.
    char buffer[512] = {};
    // Each call short-circuits on a nonzero status, and the method then returns an empty string.
    // An empty string therefore means "could not read", never "version is empty".
    if (sdk<SetDeviceFunc>("setDevice")("A", "", 1, 2) != 0 || sdk<InitFunc>("openPort")() != 0 ||
        sdk<TextFunc>("AT_Get_Customer_Ver")(buffer, sizeof buffer) != 0)
        return QString();
    sdk<InitFunc>("closePort")();
    return QString::fromUtf8(buffer);
}

void tst_SdkSim::emptyConfig_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("exists");

    // Nothing is written for this row, because exists is false.
    QTest::newRow("missing file") << QByteArray() << false;
    // This row and the next are a truncated document and a top-level array. Each must still
    // initialize with 0 and report zero devices, the same as a missing file.
    QTest::newRow("not JSON") << QByteArray("{\"devices\":[{\"serial\":") << true;
    QTest::newRow("JSON array") << QByteArray("[{\"serial\":\"A\"}]") << true;
}

void tst_SdkSim::emptyConfig()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, exists);
    const QString path = m_dir->path() + "/sim.json";
    if (exists)
        writeFile(path, content);
    qputenv("UVC_SIM_CONFIG", QFile::encodeName(path));

    QCOMPARE(sdk<InitFunc>("initialize")(), 0);
    // Starts at -1, so a deviceCount call that leaves its output untouched fails the comparison
    // with 0.
    int count = -1;
    QCOMPARE(sdk<CountFunc>("deviceCount")(&count), 0);
    QCOMPARE(count, 0);
}

void tst_SdkSim::deviceCountOverride_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("count");

    QTest::newRow("int maximum") << QByteArray("2147483647") << 2147483647;
    // The JSON number 1e12 is larger than an int can hold, so the reported count is clamped to
    // 2147483647.
    QTest::newRow("beyond int clamped") << QByteArray("1e12") << 2147483647;
    QTest::newRow("negative") << QByteArray("-3") << -3;
    QTest::newRow("zero with a camera") << QByteArray("0") << 0;
    // A string override is disregarded, and the count falls back to the length of the device list,
    // which is 1.
    QTest::newRow("not a number is ignored") << QByteArray("\"many\"") << 1;
}

// A count the SDK cannot back with devices: the indexes beyond the list have no device.
void tst_SdkSim::deviceCountOverride()
{
    QFETCH(QByteArray, value);
    QFETCH(int, count);
    const QString path = m_dir->path() + "/sim.json";
    writeFile(path,
              "{\"deviceCountOverride\":" + value +
                  ",\"devices\":[{\"serial\":\"A\",\"name\":\"Cam A\",\"vid\":1,\"pid\":2}]}");
    qputenv("UVC_SIM_CONFIG", QFile::encodeName(path));

    QCOMPARE(sdk<InitFunc>("initialize")(), 0);
    int reported = 0;
    QCOMPARE(sdk<CountFunc>("deviceCount")(&reported), 0);
    QCOMPARE(reported, count);
    using SerialFunc = int (*)(int, char*, char*, int, int*, int*);
    char serial[512] = {};
    char name[512] = {};
    int vid = 0;
    int pid = 0;
    const auto serialOf = sdk<SerialFunc>("deviceSerialNumAndUVCName");
    // Index 0 still returns camera "A" in every row, even when the override is 0 or negative.
    QCOMPARE(serialOf(0, serial, name, 512, &vid, &pid), 0);
    QCOMPARE(QByteArray(serial), QByteArray("A"));
    // Index 1 is past the one-entry list and returns status 2, whatever count was reported.
    QCOMPARE(serialOf(1, serial, name, 512, &vid, &pid), 2);
}

void tst_SdkSim::burnImage_data()
{
    QTest::addColumn<QString>("imageFile");
    QTest::addColumn<QByteArray>("firstLine");
    QTest::addColumn<QString>("burnFile");
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("versionAfter");
    QTest::addColumn<float>("lastProgress");

    // The image's first line names the product and the version. The product must match the
    // configured camera name "Cam A" for a burn to be accepted.
    const QByteArray good("UVCSIMFW Cam A 2.0.0");
    QTest::newRow("matching image")
        << "cam.img" << good << "cam.img" << QByteArray() << 0 << "2.0.0" << 100.0f;
    // A wrong product and a missing header both end with status 6. Progress is never reported and
    // the version stays at 1.0.0.
    QTest::newRow("image for another product")
        << "cam.img" << QByteArray("UVCSIMFW Cam B 2.0.0") << "cam.img" << QByteArray() << 6
        << "1.0.0" << -1.0f;
    QTest::newRow("no header line") << "cam.img" << QByteArray("MZ firmware") << "cam.img"
                                    << QByteArray() << 6 << "1.0.0" << -1.0f;
    // A file that does not exist gives status 5 and no progress.
    QTest::newRow("missing image")
        << "cam.img" << good << "other.img" << QByteArray() << 5 << "1.0.0" << -1.0f;
    // A .7z path is burnt from its unpacked image. Here the image is "cam-2.0.img" beside the
    // archive; the next row uses a folder named after the archive stem.
    QTest::newRow("archive unpacked beside itself")
        << "cam-2.0.img" << good << "cam-2.0.7z" << QByteArray() << 0 << "2.0.0" << 100.0f;
    QTest::newRow("archive unpacked into its own folder")
        << "cam-2.0/cam-2.0.img" << good << "cam-2.0.7z" << QByteArray() << 0 << "2.0.0" << 100.0f;
    // Only "cam.img" exists for this row, so the archive counts as not unpacked and the result is
    // 5.
    QTest::newRow("archive not unpacked")
        << "cam.img" << good << "cam-2.0.7z" << QByteArray() << 5 << "1.0.0" << -1.0f;
    // The failure point from the config stops progress at 40 and returns 7. The version read
    // afterwards is unchanged.
    QTest::newRow("broken at 40 percent")
        << "cam.img" << good << "cam.img" << QByteArray("\"failBurnAt\":40") << 7 << "1.0.0"
        << 40.0f;
}

void tst_SdkSim::burnImage()
{
    QFETCH(QString, imageFile);
    QFETCH(QByteArray, firstLine);
    QFETCH(QString, burnFile);
    QFETCH(QByteArray, extra);
    QFETCH(int, status);
    QFETCH(QString, versionAfter);
    QFETCH(float, lastProgress);
    useCamera(extra);
    // The image is written under fw/: the header line, then a newline and binary payload bytes.
    writeFile(m_dir->path() + "/fw/" + imageFile, firstLine + "\n\x01\x02payload");

    QCOMPARE(select(), 0);
    const QByteArray path = QFile::encodeName(m_dir->path() + "/fw/" + burnFile);
    QCOMPARE(sdk<BurnFunc>("burnToFlash")(path.constData(), &onProgress), status);
    QCOMPARE(version(), versionAfter);
    // A negative lastProgress is this table's marker for "the callback must never be called".
    if (lastProgress < 0) {
        QCOMPARE(g_progress, QList<float>());
    } else {
        QCOMPARE(g_progress.first(), 0.0f);
        QCOMPARE(g_progress.last(), lastProgress);
        for (int i = 1; i < g_progress.size(); ++i)
            QVERIFY(g_progress.at(i) > g_progress.at(i - 1));
    }
}

void tst_SdkSim::burntVersionPersists()
{
    const QString config = useCamera();
    // The header line alone is enough for the simulator to accept the image.
    writeFile(m_dir->path() + "/cam.img", "UVCSIMFW Cam A 3.1.4\n");
    QCOMPARE(select(), 0);
    const QByteArray image = QFile::encodeName(m_dir->path() + "/cam.img");
    // A null progress callback is accepted.
    QCOMPARE(sdk<BurnFunc>("burnToFlash")(image.constData(), nullptr), 0);

    // Another process scanning later reads the burnt version back...
    QProcess scan;
    // A separate scanner process loads the same library. It must print one "serial version" line
    // for the camera, which shows the burnt version is stored outside this process.
    scan.start(QStringLiteral(SDKSCAN_PATH), {m_library.fileName()});
    QVERIFY(scan.waitForFinished());
    QCOMPARE(scan.exitCode(), 0);
    QCOMPARE(scan.readAllStandardOutput(), QByteArray("A 3.1.4\n"));

    // ...so does this one after a fresh start, while the config itself stays as written.
    sdk<InitFunc>("uninitialize")();
    QCOMPARE(sdk<InitFunc>("initialize")(), 0);
    QCOMPARE(version(), QString("3.1.4"));
    QFile file(config);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("\"version\":\"1.0.0\""));
    // Besides the image, the burnt version is kept only in "sim.json.state" next to the config.
    // The names are compared in the sorted order entryList returns.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files),
             QStringList({"cam.img", "sim.json", "sim.json.state"}));
}

void tst_SdkSim::offTheBusAfterBurn_data()
{
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<bool>("comesBack");
    // This row expects the camera back after the configured absence; the next row expects it gone
    // for good.
    QTest::newRow("back after 300 ms") << QByteArray("\"absentAfterBurnMs\":300") << true;
    QTest::newRow("never back") << QByteArray("\"neverBackAfterBurn\":true") << false;
}

void tst_SdkSim::offTheBusAfterBurn()
{
    QFETCH(QByteArray, extra);
    QFETCH(bool, comesBack);
    useCamera(extra);
    writeFile(m_dir->path() + "/cam.img", "UVCSIMFW Cam A 3.1.4\n");
    QCOMPARE(select(), 0);
    const QByteArray image = QFile::encodeName(m_dir->path() + "/cam.img");
    QCOMPARE(sdk<BurnFunc>("burnToFlash")(image.constData(), nullptr), 0);

    // Gone, also across a fresh start of the SDK: not counted, not selectable.
    sdk<InitFunc>("uninitialize")();
    QCOMPARE(sdk<InitFunc>("initialize")(), 0);
    int count = -1;
    QCOMPARE(sdk<CountFunc>("deviceCount")(&count), 0);
    QCOMPARE(count, 0);
    // An absent camera is refused with status 2 by both setPort and setDevice.
    QCOMPARE(sdk<SetPortFunc>("setPort")(2, "A"), 2);
    QCOMPARE(sdk<SetDeviceFunc>("setDevice")("A", "", 1, 2), 2);
    if (!comesBack)
        return;
    // Polls setPort until it succeeds, for up to 5000 ms, so a reappearance after 300 ms passes
    // without a fixed sleep.
    QTRY_COMPARE_WITH_TIMEOUT(sdk<SetPortFunc>("setPort")(2, "A"), 0, 5000);
    QCOMPARE(sdk<CountFunc>("deviceCount")(&count), 0);
    QCOMPARE(count, 1);
    // The version burnt before the absence is still reported after the camera returns.
    QCOMPARE(version(), QString("3.1.4"));
}

QTEST_MAIN(tst_SdkSim)
#include "tst_sdksim.moc"
