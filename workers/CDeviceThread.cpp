/*
 * Drives the runtime-loaded camera SDK from a worker thread. runBody dispatches either a device
 * scan or a firmware burn, and both reach the SDK only through per-export wrappers that resolve
 * the export by name on each call and return 100 or 101 when the library or the export is absent.
 * A scan initializes the SDK, counts the devices and opens each one in turn to read its version
 * and product name, and it stores the list in the run result only after the loop ends. A burn
 * validates the device record, prepares a checked copy of the firmware, selects the device and
 * burns it while the SDK's progress callback reaches the worker through a static pointer; it then
 * waits for the camera to come back and reads its version. The library is loaded through init() in
 * the constructor and is uninitialized and unloaded in the destructor once any running body has
 * finished.
 */
#include "CDeviceThread.h"

#include "CBurnFile.h"
#include "CFileCheck.h"
#include "CPaths.h"
#include "CPause.h"

#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QLoggingCategory>

#include <cstring>

Q_LOGGING_CATEGORY(lcDevice, "uvc.device")

namespace {

// The burn progress callback is a plain function, so it finds its worker through this.
std::atomic<CDeviceThread*> s_deviceThread{nullptr};

// These values are passed unchanged to setPort and enableLog in every scan, burn and read-back.
constexpr int kPortType = 2;
constexpr int kLogLevel = 23790;
// How long the destructor waits for a running body before it blocks on wait() with no limit.
constexpr unsigned long kBodyWaitMs = 2000;
// How often a camera that dropped off the bus after a burn is looked for again.
constexpr int kReturnPollMs = 250;

const QChar kFailure('x');
const QChar kNotice('!');
const QChar kInfo('i');

// Sets the done flag however the body returns.
class DoneGuard
{
public:
    // Clearing the flag on entry and setting it in the destructor makes isDone() turn true on
    // every return path of runBody, early returns included.
    explicit DoneGuard(std::atomic<bool>& done) : m_done(done) { m_done = false; }
    ~DoneGuard() { m_done = true; }
    DoneGuard(const DoneGuard&) = delete;
    DoneGuard& operator=(const DoneGuard&) = delete;

private:
    std::atomic<bool>& m_done;
};

} // namespace

CDeviceThread::CDeviceThread(QObject* parent) : CWorkThread(parent)
{
    init();
    // The most recently constructed worker receives burn progress, so a second instance takes the
    // callback over from the first.
    s_deviceThread = this;
}

CDeviceThread::~CDeviceThread()
{
    CDeviceThread* self = this;
    // The pointer is cleared only if it still names this worker, so destroying an older instance
    // does not cut off progress to a newer one.
    s_deviceThread.compare_exchange_strong(self, nullptr);
    // A body still inside the SDK must not have the library pulled away under it; the base
    // waits for such a body anyway, so wait here, before the library goes.
    if (!waitForBody(kBodyWaitMs)) {
        qCWarning(lcDevice) << "device body still running; waiting before unloading the SDK";
        wait();
    }
    // uninitialize is resolved from the loaded library, so it must run before unload.
    if (m_library.isLoaded())
        uninitialize();
    if (m_library.isLoaded())
        m_library.unload();
}

void CDeviceThread::init()
{
    // On an already loaded library, init() skips loading and only calls the SDK's initialize
    // again.
    if (!m_library.isLoaded()) {
        // QLibrary tries the platform's lib prefix and .so suffix on the bare name, which is why
        // sdkPath() names libSDK_x86.so.
        m_library.setFileName(
            QDir::cleanPath(QString("%1/SDK_x86").arg(CPaths::path(PathKind::Runtime))));
        if (!m_library.load()) {
            // Missing and refused are told apart: the user's next step differs.
            m_sdkProblem =
                QFileInfo::exists(sdkPath()) ? SdkProblem::LoadFailed : SdkProblem::Missing;
            m_sdkError = m_library.errorString();
            const QString text = QString("[%1:%2]Fail to load '%3'(Err:%4)")
                                     .arg("init")
                                     .arg(66)
                                     .arg(m_library.fileName(), m_library.errorString());
            qCWarning(lcDevice).noquote() << text;
            sendMessage(text, kFailure);
            return;
        }
        qCDebug(lcDevice) << "loaded" << m_library.fileName();
        // A later successful load clears the problem recorded by an earlier failed one.
        m_sdkProblem = SdkProblem::None;
        m_sdkError.clear();
    }
    // The status is not checked here; scanDevices calls initialize again and checks it there.
    initialize();
}

QString CDeviceThread::sdkPath()
{
    return QDir::cleanPath(CPaths::path(PathKind::Runtime) + QStringLiteral("/libSDK_x86.so"));
}

bool CDeviceThread::sdkUnusable()
{
    if (m_library.isLoaded())
        return false;
    CRunResult& result = runResult();
    // If no load failure was recorded, Missing is reported, so an unusable SDK is never paired
    // with None in the result.
    result.sdkProblem = m_sdkProblem == SdkProblem::None ? SdkProblem::Missing : m_sdkProblem;
    result.sdkPath = sdkPath();
    result.sdkError = m_sdkError;
    return true;
}

void CDeviceThread::runAccepted()
{
    // Set when a run is handed out, before the body starts, so isDone() stays false from
    // acceptance until runBody ends.
    m_done = false;
}

bool CDeviceThread::runBody(ENUM_RUN_TYPE type, AArray& param)
{
    DoneGuard guard(m_done);
    switch (type) {
    case RUN_SCAN_DEVICES:
        return scanDevices();
    case RUN_BURN_FIRMWARE:
        // burn receives its own copy of the parameters, not the caller's reference.
        return burn(AArray(param));
    default:
        // Run types this worker does not handle succeed without doing anything.
        return true;
    }
}

bool CDeviceThread::scanDevices()
{
    AArray list;
    // The status shown here is always 100, whatever problem was recorded.
    if (sdkUnusable()) {
        // The scan's result carries the problem to the user as a sentence; the line is for
        // the log, as before.
        sendMessage(QString("initialize UVC SDK...[fail][Err:%1]").arg(CDeviceSdk::StatusNotLoaded),
                    kNotice);
        return false;
    }
    // Runs on every scan even though init() already called it; its status is the scan's first
    // check.
    int s = initialize();
    if (s != 0) {
        sendMessage(QString("initialize UVC SDK...[fail][Err:%1]").arg(s), kFailure);
        return false;
    }
    // An empty serial sets the port without naming a device before the count is asked.
    s = setPort(kPortType, QString());
    if (s != 0) {
        sendMessage(QString("Set port...[fail][Err:%1]").arg(s), kFailure);
        return false;
    }
    int count = 0;
    s = deviceCount(&count);
    if (s != 0) {
        sendMessage(QString("get Device Count...[fail][Err:%1]").arg(s), kFailure);
        return false;
    }

    // A broken or hostile SDK may claim billions of devices; each index costs SDK calls
    // and possibly a message line.
    if (count > MaxDevices) {
        sendMessage(QString("get Device Count...[%1 is over %2; only the first %2 are scanned]")
                        .arg(count)
                        .arg(MaxDevices),
                    kNotice);
        // For example, a count of 1000 is cut to 256 after the notice, and a negative count runs
        // no iteration.
        count = MaxDevices;
    }

    char serialBuffer[CDeviceSdk::BufferSize];
    char nameBuffer[CDeviceSdk::BufferSize];
    char versionBuffer[CDeviceSdk::BufferSize];
    int vid = 0;
    int pid = 0;
    for (int index = 0; index < count; ++index) {
        // Told to stop (closing, or torn down): end here and keep the last complete list.
        if (isStopped()) {
            // The stop leaves runResult().devices untouched, so the previous scan's list remains
            // the result.
            closePort();
            return false;
        }
        // Zeroing before each SDK call keeps bytes of an earlier device out of this one's text.
        std::memset(serialBuffer, 0, sizeof serialBuffer);
        std::memset(nameBuffer, 0, sizeof nameBuffer);
        s = deviceSerialNumAndUVCName(index, serialBuffer, nameBuffer, CDeviceSdk::BufferSize, &vid,
                                      &pid);
        if (s != 0) {
            sendMessage(
                QString("[index:%1]Get serialNum and UVC name...[fail][Err:%2]").arg(index).arg(s),
                kFailure);
            // A failed index is skipped and the scan goes on; only devices that pass every step
            // enter the list.
            continue;
        }
        const QString serial = CDeviceSdk::text(serialBuffer);
        // serial keeps the device's exact text for SDK calls and the result; shown, with control
        // characters masked, appears only in messages.
        const QString shown = CDeviceSdk::printable(serial);
        // Closing before setDevice also ends a port left open when the previous index failed after
        // openPort, since those paths continue without closing.
        closePort();
        s = setDevice(serial, QString(), vid, pid);
        if (s != 0) {
            sendMessage(
                QString("[serialNum:%1]Set device...[fail][Err:%2]").arg(shown, QString::number(s)),
                kFailure);
            continue;
        }
        s = openPort();
        if (s != 0) {
            sendMessage(
                QString("[serialNum:%1]Open port...[fail][Err:%2]").arg(shown, QString::number(s)),
                kFailure);
            continue;
        }
        enableLog(kLogLevel);
        std::memset(versionBuffer, 0, sizeof versionBuffer);
        s = AT_Get_Customer_Ver(versionBuffer, CDeviceSdk::BufferSize);
        if (s != 0) {
            sendMessage(QString("[serialNum:%1]Get customer version...[fail][Err:%2]")
                            .arg(shown, QString::number(s)),
                        kFailure);
            continue;
        }
        // The name buffer is cleared and reused, so usb-name holds the product name from
        // AT_USB_Get_iProduct and not the UVC name from the list call.
        std::memset(nameBuffer, 0, sizeof nameBuffer);
        s = AT_USB_Get_iProduct(nameBuffer, CDeviceSdk::BufferSize);
        if (s != 0) {
            sendMessage(QString("[serialNum:%1]Get product name...[fail][Err:%2]")
                            .arg(shown, QString::number(s)),
                        kFailure);
            continue;
        }
        AArray device;
        device["usb-serialNum"] = serial;
        device["usb-name"] = CDeviceSdk::text(nameBuffer);
        device["usb-version"] = CDeviceSdk::text(versionBuffer);
        device["usb-vid"] = vid;
        device["usb-pid"] = pid;
        list.append(device);
        closePort();
    }
    qCDebug(lcDevice) << "scan found" << list.size() << "of" << count << "devices";
    // The list and the scanned flag are stored only after every index has been tried.
    runResult().devices = list;
    runResult().scanned = true;
    return true;
}

bool CDeviceThread::burn(const AArray& device)
{
    // The burn's own progress is reported within 0 to 0.98; the range returns to 0..1 only after
    // burnToFlash has returned.
    setSubProgressRange(0.0, 1.0);
    setProgressRange(0.0, 0.98);
    // Presence is checked first so the value() reads below meet only keys that exist.
    if (!device.hasKey("file") || !device.hasKey("usb-serialNum")) {
        sendMessage("[burn]Miss 'file' or 'serialNum'!", kFailure);
        return false;
    }
    if (!device.hasKey("usb-vid") || !device.hasKey("usb-pid")) {
        sendMessage("[burn]Miss 'usb-vid' or 'usb-pid'!", kFailure);
        return false;
    }
    QString file;
    QString serial;
    int vid = 0;
    int pid = 0;
    int waitMs = 0;
    QString image;
    CFileCheck fileCheck;
    CFileCheck imageCheck;
    try {
        file = device.value("file").toQString();
        serial = device.value("usb-serialNum").toQString();
        vid = device.value("usb-vid").toInt();
        pid = device.value("usb-pid").toInt();
        if (device.hasKey("wait-ms"))
            waitMs = qBound(0, device.value("wait-ms").toInt(), MaxReturnWaitMs);
        // Absent optional keys read as empty text instead of throwing.
        const auto text = [&device](const char* key) {
            return device.hasKey(key) ? device.value(key).toQString() : QString();
        };
        image = text("image");
        QString malformed;
        // The file check takes sha256 and size, and the image check takes only image-sha256;
        // naming an image without an image hash is refused even when both parses succeed.
        if (!CFileCheck::parse(text("sha256"), text("size"), &fileCheck, &malformed) ||
            !CFileCheck::parse(text("image-sha256"), QString(), &imageCheck, &malformed) ||
            (!image.isEmpty() && imageCheck.isEmpty())) {
            sendMessage(QString("[burn]Bad firmware check(%1)").arg(malformed), kFailure);
            return false;
        }
    } catch (const char* error) {
        // A nested tree where a text or number belongs; the record came from outside.
        sendMessage(QString("[burn]Bad device record(Err:%1)").arg(QString::fromUtf8(error)),
                    kFailure);
        return false;
    }
    const QString shown = CDeviceSdk::printable(serial);
    // The SDK burns a private copy checked as it was made, never the download by its name.
    CBurnFile checked(CPaths::path(PathKind::SevenZip));
    QString reason;
    if (!checked.prepare(file, fileCheck, image, imageCheck, &reason)) {
        sendMessage(QString("[serialNum:%1]%2").arg(shown, reason), kFailure);
        return false;
    }

    closePort();
    int s = setPort(kPortType, serial);
    if (s != 0) {
        // The SDK's status goes into the result so the caller can report it beyond the message
        // line.
        runResult().sdkStatus = s;
        sendMessage(
            QString("[serialNum:%1]Set port...[fail][Err:%2]").arg(shown, QString::number(s)),
            kFailure);
        return false;
    }
    s = setDevice(serial, QString(), vid, pid);
    if (s != 0) {
        runResult().sdkStatus = s;
        sendMessage(
            QString("[serialNum:%1]Set device...[fail][Err:%2]").arg(shown, QString::number(s)),
            kFailure);
        return false;
    }
    // The plain-function callback reaches this worker through s_deviceThread, so progress goes to
    // whichever worker registered last.
    const int r = burnToFlash(checked.sdkPath(), &CDeviceThread::burnProgressCallback);
    qCDebug(lcDevice) << "burnToFlash" << checked.sdkPath() << "for" << file << "returned" << r;
    // Started as soon as burnToFlash returns, so restartMs covers the settle pause plus the wait
    // until the read-back succeeds.
    QElapsedTimer restart;
    restart.start();
    if (r == 0)
        emit restartWaiting();
    // The device restarts after a burn; give it time before it is asked anything.
    msleep(ulong(CPause::ms(CPause::BurnSettle)));
    setProgressRange(0.0, 1.0);
    if (r != 0) {
        runResult().sdkStatus = r;
        return false;
    }
    // A burned camera that cannot be read back fails the run with deviceLost set; on success the
    // version goes straight into the result.
    if (readDeviceVersion(serial, vid, pid, waitMs, &runResult().versionRead) != 0) {
        runResult().deviceLost = true;
        return false;
    }
    runResult().restartMs = restart.elapsed();
    reportProgress(100);
    return true;
}

int CDeviceThread::readDeviceVersion(const QString& serial, int vid, int pid, int waitMs,
                                     QString* version)
{
    const QString where("readDeviceVersion");
    const QString shown = CDeviceSdk::printable(serial);
    // A camera that restarts into its new firmware may leave the bus for a while: while it
    // cannot be found, look again until waitMs have passed.
    QElapsedTimer clock;
    clock.start();
    bool waited = false;
    int s = 0;
    // Each pass closes the port and selects the device again; only setPort and setDevice are
    // retried, not the steps after them.
    for (;;) {
        closePort();
        s = setPort(kPortType, serial);
        QString failure;
        if (s != 0) {
            failure =
                QString("[%1][%2]Set port...[fail][Err:%3]").arg(where, shown, QString::number(s));
        } else {
            s = setDevice(serial, QString(), vid, pid);
            if (s != 0)
                failure = QString("[serialNum:%1]Set device...[fail][Err:%2]")
                              .arg(shown, QString::number(s));
        }
        if (s == 0)
            break;
        // With waitMs 0, left is at most 0 on the first failure, so the failure is reported at
        // once with no waiting notice.
        const qint64 left = waitMs - clock.elapsed();
        if (left <= 0 || isStopped()) {
            // For example, waitMs 2000 appends "(not back within 2 s)"; the suffix only follows a
            // real wait.
            if (waited)
                failure += QString(" (not back within %1 s)").arg(waitMs / 1000.0);
            sendMessage(failure, kFailure);
            return CDeviceSdk::StatusReadBackFailed;
        }
        // The notice is sent once, on the first failure that still has time left.
        if (!waited) {
            sendMessage(
                QString("[%1][%2]The device is not there after the burn; waiting up to %3 s "
                        "for it to come back")
                    .arg(where, shown)
                    .arg(waitMs / 1000.0),
                kNotice);
            waited = true;
        }
        // Each pass sleeps 250 ms or the time left, whichever is shorter: with 100 ms left it
        // sleeps 100, so waitMs is not overrun by a whole poll.
        msleep(ulong(qMin<qint64>(left, kReturnPollMs)));
    }
    if (waited)
        sendMessage(QString("[%1][%2]The device is back after %3 s")
                        .arg(where, shown)
                        .arg(clock.elapsed() / 1000.0, 0, 'f', 1),
                    kInfo);
    s = openPort();
    if (s != 0) {
        sendMessage(
            QString("[%1][%2]Open port...[fail][Err:%3]").arg(where, shown, QString::number(s)),
            kFailure);
        // Failures after the device is found return StatusReadBackFailed (102) rather than the
        // SDK's own status.
        return CDeviceSdk::StatusReadBackFailed;
    }
    enableLog(kLogLevel);
    // Zero-initialized so text() finds a terminator if the SDK writes fewer bytes than the buffer
    // holds.
    char buffer[CDeviceSdk::BufferSize] = {};
    s = AT_Get_Customer_Ver(buffer, CDeviceSdk::BufferSize);
    if (s != 0) {
        sendMessage(QString("[%1][%2]Get customer version...[fail][Err:%3]")
                        .arg(where, shown, QString::number(s)),
                    kFailure);
        return CDeviceSdk::StatusReadBackFailed;
    }
    if (version)
        *version = CDeviceSdk::text(buffer);
    closePort();
    return 0;
}

void CDeviceThread::burnProgressCallback(float value)
{
    // Once the registered worker is destroyed the pointer is null, and progress from the SDK is
    // dropped.
    if (CDeviceThread* thread = s_deviceThread.load())
        thread->reportProgress(value);
}

template <typename Func, typename... Args> int CDeviceThread::call(const char* name, Args... args)
{
    // Every wrapper checks the load and resolves the export by name on each call; nothing is
    // cached between calls.
    if (!m_library.isLoaded())
        return CDeviceSdk::StatusNotLoaded;
    const Func func = CDeviceSdk::resolve<Func>(m_library, name);
    if (!func)
        return CDeviceSdk::StatusMissingExport;
    return func(args...);
}

int CDeviceThread::initialize()
{
    return call<CDeviceSdk::InitializeFunc>("initialize");
}

int CDeviceThread::uninitialize()
{
    return call<CDeviceSdk::UninitializeFunc>("uninitialize");
}

int CDeviceThread::setPort(int type, const QString& serial)
{
    // text holds the UTF-8 bytes until the call returns, so the pointer handed to the SDK stays
    // valid throughout it.
    const QByteArray text = serial.toUtf8();
    return call<CDeviceSdk::SetPortFunc>("setPort", type, text.constData());
}

int CDeviceThread::openPort()
{
    return call<CDeviceSdk::OpenPortFunc>("openPort");
}

int CDeviceThread::closePort()
{
    return call<CDeviceSdk::ClosePortFunc>("closePort");
}

// Written out instead of using call because the export returns void, which call cannot return as a
// status; a found export always counts as success, 0.
int CDeviceThread::enableLog(int level)
{
    if (!m_library.isLoaded())
        return CDeviceSdk::StatusNotLoaded;
    const auto func = CDeviceSdk::resolve<CDeviceSdk::EnableLogFunc>(m_library, "enableLog");
    if (!func)
        return CDeviceSdk::StatusMissingExport;
    func(level);
    return 0;
}

int CDeviceThread::deviceCount(int* count)
{
    return call<CDeviceSdk::DeviceCountFunc>("deviceCount", count);
}

int CDeviceThread::deviceSerialNumAndUVCName(int index, char* serial, char* name, int size,
                                             int* vid, int* pid)
{
    return call<CDeviceSdk::DeviceSerialNumAndUVCNameFunc>("deviceSerialNumAndUVCName", index,
                                                           serial, name, size, vid, pid);
}

int CDeviceThread::setDevice(const QString& serial, const QString& path, int vid, int pid)
{
    const QByteArray serialText = serial.toUtf8();
    const QByteArray pathText = path.toUtf8();
    return call<CDeviceSdk::SetDeviceFunc>("setDevice", serialText.constData(),
                                           pathText.constData(), vid, pid);
}

int CDeviceThread::AT_Get_Customer_Ver(char* buffer, int size)
{
    return call<CDeviceSdk::GetCustomerVerFunc>("AT_Get_Customer_Ver", buffer, size);
}

int CDeviceThread::AT_USB_Get_iProduct(char* buffer, int size)
{
    return call<CDeviceSdk::GetIProductFunc>("AT_USB_Get_iProduct", buffer, size);
}

int CDeviceThread::burnToFlash(const QString& file, CDeviceSdk::ProgressCallback progress)
{
    const QByteArray path = file.toUtf8();
    return call<CDeviceSdk::BurnToFlashFunc>("burnToFlash", path.constData(), progress);
}
