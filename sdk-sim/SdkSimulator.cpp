// Device simulator: the twelve C exports of the camera SDK, backed by a JSON list of
// pretend cameras. The config format and the status codes are described in README.md.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSaveFile>
#include <QString>
#include <QStringList>
#include <QVector>

#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#define SDKSIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

enum Status
{
    StatusOk = 0,
    StatusFault = 1,       // a fault switch set to true
    StatusNoDevice = 2,    // unknown index or serial, or no device selected
    StatusPortClosed = 3,  // a read without openPort
    StatusBadArgument = 4, // null pointer, buffer size below 1, port type other than 2
    StatusNoImage = 5,     // the image (or the image unpacked from an archive) is unreadable
    StatusWrongImage = 6,  // no "UVCSIMFW" header, or an image for another product
    StatusBurnBroken = 7,  // the burn stopped at the configured percent
    StatusNotStored = 8    // the new version could not be written to the state file
};

constexpr int kPortType = 2;

struct Device
{
    QByteArray serial;
    QByteArray name;
    QByteArray version;
    int vid = 0;
    int pid = 0;
    int failSerial = 0;
    int failSetPort = 0;
    int failSetDevice = 0;
    int failOpenPort = 0;
    int failReadVersion = 0;
    int failReadName = 0;
    int failBurn = 0;
    double failBurnAt = -1.0;
    int burnMs = 0;
    QVector<float> burnProgress;
    bool unterminatedText = false;
    int absentAfterBurnMs = 0;
    bool neverBackAfterBurn = false;
};

struct Simulator
{
    bool loaded = false;
    QString configPath;
    QVector<Device> devices;
    int failInitialize = 0;
    int failSetPort = 0;
    int failDeviceCount = 0;
    bool countOverridden = false;
    int deviceCountOverride = 0;
    int selected = -1;
    bool portOpen = false;
    int logLevel = 0;
};

// The callback runs on the caller's thread while the lock is held; a recursive mutex keeps
// a caller that calls back into the SDK from deadlocking.
std::recursive_mutex g_mutex;
Simulator g_sim;

// Serials off the bus after a burn, and until when. Kept apart from g_sim: a device stays
// away across the initialize that reloads the config.
using Clock = std::chrono::steady_clock;
QHash<QByteArray, Clock::time_point> g_absentUntil;

bool isAbsent(const QByteArray& serial)
{
    const auto it = g_absentUntil.find(serial);
    if (it == g_absentUntil.end())
        return false;
    if (Clock::now() < it.value())
        return true;
    g_absentUntil.erase(it);
    return false;
}

// The index into devices of the n-th device on the bus, or -1.
int presentIndex(int n)
{
    for (int i = 0; i < g_sim.devices.size(); ++i) {
        if (isAbsent(g_sim.devices.at(i).serial))
            continue;
        if (n-- == 0)
            return i;
    }
    return -1;
}

QString libraryFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&libraryFolder), &info) == 0 || !info.dli_fname)
        return QString();
    return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
}

QString configPath()
{
    const QByteArray env = qgetenv("UVC_SIM_CONFIG");
    if (!env.isEmpty())
        return QFile::decodeName(env);
    const QString folder = libraryFolder();
    return folder.isEmpty() ? QString() : folder + "/sim-devices.json";
}

QString statePath(const QString& config)
{
    return config + ".state";
}

// true means status 1, a non-zero number is the status itself, anything else no fault.
int faultOf(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isBool())
        return value.toBool() ? StatusFault : StatusOk;
    if (value.isDouble())
        return value.toInt();
    return StatusOk;
}

QJsonObject readObject(const QString& path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return QJsonObject();
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    return doc.isObject() ? doc.object() : QJsonObject();
}

void load()
{
    g_sim = Simulator();
    g_sim.loaded = true;
    g_sim.configPath = configPath();
    const QJsonObject config = readObject(g_sim.configPath);
    const QJsonObject state = readObject(statePath(g_sim.configPath));
    g_sim.failInitialize = faultOf(config, "failInitialize");
    g_sim.failSetPort = faultOf(config, "failSetPort");
    g_sim.failDeviceCount = faultOf(config, "failDeviceCount");
    const QJsonValue countOverride = config.value(QLatin1String("deviceCountOverride"));
    if (countOverride.isDouble()) {
        g_sim.countOverridden = true;
        // Clamped to int, the type the SDK reports the count in.
        g_sim.deviceCountOverride =
            int(qBound(-2147483648.0, countOverride.toDouble(), 2147483647.0));
    }
    const QJsonArray list = config.value(QLatin1String("devices")).toArray();
    for (const QJsonValue& entry : list) {
        const QJsonObject o = entry.toObject();
        Device d;
        d.serial = o.value(QLatin1String("serial")).toString().toUtf8();
        d.name = o.value(QLatin1String("name")).toString().toUtf8();
        d.version = o.value(QLatin1String("version")).toString().toUtf8();
        const QJsonValue burnt = state.value(QString::fromUtf8(d.serial));
        if (burnt.isString())
            d.version = burnt.toString().toUtf8();
        d.vid = o.value(QLatin1String("vid")).toInt();
        d.pid = o.value(QLatin1String("pid")).toInt();
        d.failSerial = faultOf(o, "failSerial");
        d.failSetPort = faultOf(o, "failSetPort");
        d.failSetDevice = faultOf(o, "failSetDevice");
        d.failOpenPort = faultOf(o, "failOpenPort");
        d.failReadVersion = faultOf(o, "failReadVersion");
        d.failReadName = faultOf(o, "failReadName");
        d.failBurn = faultOf(o, "failBurn");
        d.failBurnAt = o.value(QLatin1String("failBurnAt")).toDouble(-1.0);
        d.burnMs = qMax(0, o.value(QLatin1String("burnMs")).toInt());
        for (const QJsonValue& p : o.value(QLatin1String("burnProgress")).toArray())
            d.burnProgress.append(float(p.toDouble()));
        d.unterminatedText = o.value(QLatin1String("unterminatedText")).toBool();
        d.absentAfterBurnMs = qMax(0, o.value(QLatin1String("absentAfterBurnMs")).toInt());
        d.neverBackAfterBurn = o.value(QLatin1String("neverBackAfterBurn")).toBool();
        g_sim.devices.append(d);
    }
}

void ensureLoaded()
{
    if (!g_sim.loaded)
        load();
}

int findSerial(const char* serial)
{
    for (int i = 0; i < g_sim.devices.size(); ++i)
        if (g_sim.devices.at(i).serial == serial)
            return isAbsent(g_sim.devices.at(i).serial) ? -1 : i;
    return -1;
}

Device* selectedDevice()
{
    if (g_sim.selected < 0 || g_sim.selected >= g_sim.devices.size() ||
        isAbsent(g_sim.devices.at(g_sim.selected).serial))
        return nullptr;
    return &g_sim.devices[g_sim.selected];
}

// Writes the text NUL-terminated (cut to fit), or, for a device that asks for it, fills
// the whole buffer without a terminating NUL as a careless SDK might.
int copyText(char* buffer, int size, const QByteArray& text, bool unterminated)
{
    if (!buffer || size <= 0)
        return StatusBadArgument;
    if (unterminated) {
        std::memset(buffer, '_', size_t(size));
        std::memcpy(buffer, text.constData(), size_t(qMin(size, int(text.size()))));
        return StatusOk;
    }
    const int n = qMin(size - 1, int(text.size()));
    std::memcpy(buffer, text.constData(), size_t(n));
    buffer[n] = '\0';
    return StatusOk;
}

// A text read from the open port of the selected device, with that read's own fault switch.
int readSelected(char* buffer, int size, int Device::*fault, QByteArray Device::*text)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    const Device* device = selectedDevice();
    if (!device)
        return StatusNoDevice;
    if (!g_sim.portOpen)
        return StatusPortClosed;
    if (device->*fault)
        return device->*fault;
    return copyText(buffer, size, device->*text, device->unterminatedText);
}

// An archive path stands for the image the archive tool unpacked beside it.
QString resolveImage(const QString& path)
{
    if (!path.endsWith(QLatin1String(".7z"), Qt::CaseInsensitive))
        return path;
    const QFileInfo archive(path);
    const QString base = archive.fileName().chopped(3);
    const QString folder = archive.absolutePath();
    const QStringList candidates{folder + '/' + base + ".img",
                                 folder + '/' + base + '/' + base + ".img"};
    for (const QString& candidate : candidates) {
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return QString();
}

// Reads "UVCSIMFW <product name> <version>" from the first line of the image.
int readImage(const QString& path, QByteArray& product, QByteArray& version)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return StatusNoImage;
    const QByteArray line = file.readLine(4096).trimmed();
    static const QByteArray magic("UVCSIMFW ");
    if (!line.startsWith(magic))
        return StatusWrongImage;
    const QByteArray rest = line.mid(magic.size()).trimmed();
    const int space = rest.lastIndexOf(' ');
    if (space <= 0)
        return StatusWrongImage;
    product = rest.left(space).trimmed();
    version = rest.mid(space + 1);
    return product.isEmpty() || version.isEmpty() ? StatusWrongImage : StatusOk;
}

bool storeVersion(const QByteArray& serial, const QByteArray& version)
{
    if (g_sim.configPath.isEmpty())
        return false;
    const QString path = statePath(g_sim.configPath);
    QJsonObject state = readObject(path);
    state.insert(QString::fromUtf8(serial), QString::fromUtf8(version));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(state).toJson());
    return file.commit();
}

} // namespace

SDKSIM_EXPORT int initialize()
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    load();
    return g_sim.failInitialize;
}

SDKSIM_EXPORT int uninitialize()
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    g_sim = Simulator();
    return StatusOk;
}

SDKSIM_EXPORT int setPort(int type, const char* serial)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    ensureLoaded();
    if (type != kPortType || !serial)
        return StatusBadArgument;
    if (*serial == '\0')
        return g_sim.failSetPort;
    const int index = findSerial(serial);
    if (index < 0)
        return StatusNoDevice;
    return g_sim.devices.at(index).failSetPort;
}

SDKSIM_EXPORT int openPort()
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    ensureLoaded();
    const Device* device = selectedDevice();
    if (!device)
        return StatusNoDevice;
    if (device->failOpenPort)
        return device->failOpenPort;
    g_sim.portOpen = true;
    return StatusOk;
}

SDKSIM_EXPORT int closePort()
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    g_sim.portOpen = false;
    return StatusOk;
}

SDKSIM_EXPORT void enableLog(int level)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    g_sim.logLevel = level;
}

SDKSIM_EXPORT int deviceCount(int* count)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    ensureLoaded();
    if (!count)
        return StatusBadArgument;
    if (g_sim.failDeviceCount)
        return g_sim.failDeviceCount;
    int present = 0;
    while (presentIndex(present) >= 0)
        ++present;
    *count = g_sim.countOverridden ? g_sim.deviceCountOverride : present;
    return StatusOk;
}

SDKSIM_EXPORT int deviceSerialNumAndUVCName(int index, char* serial, char* name, int size, int* vid,
                                            int* pid)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    ensureLoaded();
    if (!serial || !name || !vid || !pid || size <= 0)
        return StatusBadArgument;
    const int present = index < 0 ? -1 : presentIndex(index);
    if (present < 0)
        return StatusNoDevice;
    const Device& device = g_sim.devices.at(present);
    if (device.failSerial)
        return device.failSerial;
    copyText(serial, size, device.serial, false);
    copyText(name, size, device.name, device.unterminatedText);
    *vid = device.vid;
    *pid = device.pid;
    return StatusOk;
}

SDKSIM_EXPORT int setDevice(const char* serial, const char* /*path*/, int vid, int pid)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    ensureLoaded();
    if (!serial)
        return StatusBadArgument;
    g_sim.portOpen = false;
    g_sim.selected = -1;
    const int index = findSerial(serial);
    if (index < 0)
        return StatusNoDevice;
    const Device& device = g_sim.devices.at(index);
    if (device.vid != vid || device.pid != pid)
        return StatusNoDevice;
    if (device.failSetDevice)
        return device.failSetDevice;
    g_sim.selected = index;
    return StatusOk;
}

SDKSIM_EXPORT int AT_Get_Customer_Ver(char* buffer, int size)
{
    return readSelected(buffer, size, &Device::failReadVersion, &Device::version);
}

SDKSIM_EXPORT int AT_USB_Get_iProduct(char* buffer, int size)
{
    return readSelected(buffer, size, &Device::failReadName, &Device::name);
}

SDKSIM_EXPORT int burnToFlash(const char* file, void (*progress)(float))
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    if (!file)
        return StatusBadArgument;
    const int index = g_sim.selected;
    const Device* device = selectedDevice();
    if (!device)
        return StatusNoDevice;
    if (device->failBurn)
        return device->failBurn;

    QByteArray product;
    QByteArray version;
    const int image = readImage(resolveImage(QString::fromUtf8(file)), product, version);
    if (image != StatusOk)
        return image;
    if (product != device->name)
        return StatusWrongImage;

    const QByteArray serial = device->serial;
    QVector<float> steps = device->burnProgress;
    if (steps.isEmpty()) {
        for (int i = 0; i <= 100; ++i)
            steps.append(float(i));
    }
    // A failing burn reports the steps up to its percent, then gives up.
    const double failAt = device->failBurnAt;
    const auto pause = std::chrono::microseconds(qint64(device->burnMs) * 1000 / steps.size());
    for (const float step : steps) {
        if (failAt >= 0.0 && step > failAt)
            break;
        if (progress)
            progress(step);
        if (pause.count() > 0)
            std::this_thread::sleep_for(pause);
    }
    if (failAt >= 0.0)
        return StatusBurnBroken;

    // A callback may have called initialize and so reloaded the list; find the device again.
    if (index >= g_sim.devices.size() || g_sim.devices.at(index).serial != serial)
        return StatusNoDevice;
    Device& target = g_sim.devices[index];
    if (!storeVersion(target.serial, version))
        return StatusNotStored;
    target.version = version;
    // The camera restarts into its new firmware and drops off the bus for a while.
    if (target.neverBackAfterBurn)
        g_absentUntil.insert(target.serial, Clock::time_point::max());
    else if (target.absentAfterBurnMs > 0)
        g_absentUntil.insert(target.serial,
                             Clock::now() + std::chrono::milliseconds(target.absentAfterBurnMs));
    return StatusOk;
}
