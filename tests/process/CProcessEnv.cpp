/*
 * Builds a throw-away installation in a temporary folder. The constructor copies the staged
 * configs and resources, links a 7-Zip executable as tools/7z, puts the program beside them,
 * starts an update server over root/www and writes the catalogs and firmware files it serves. A
 * failing step records its reason in m_error and ends the constructor, so later steps are skipped
 * and the server pointer may stay null. environment() and commandEnvironment() point a started
 * program at the private folders, and the static helpers turn a window's geometry into screen
 * points.
 */
#include "CProcessEnv.h"

#include "CUpdateServer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

#include <unistd.h>

namespace {

// Creates missing parent folders and truncates an existing file; true only when the open succeeds
// and every byte is written.
bool writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

// Symbolic links are recreated pointing at the same target rather than copied; a failed link or
// copy clears ok but the walk goes on, so the other files still arrive.
bool copyTree(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    bool ok = true;
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + '/' + QDir(from).relativeFilePath(path);
        if (it.fileInfo().isSymLink())
            ok = QFile::link(it.fileInfo().symLinkTarget(), target) && ok;
        else if (it.fileInfo().isDir())
            QDir().mkpath(target);
        else
            ok = QFile::copy(path, target) && ok;
    }
    return ok;
}

// A text file naming the device and version, e.g. camera A at V1.2.0 gives a first line "UVCSIMFW
// UVC Test Camera A V1.2.0".
QByteArray image(const QByteArray& name, const QByteArray& version)
{
    return "UVCSIMFW " + name + ' ' + version + "\nTest firmware image.\n";
}

// The simulator's default list; only cameras B and C carry burnMs.
const QByteArray kDevices = R"([
    { "serial": "TEST-0001", "name": "UVC Test Camera A", "version": "V1.2.0",
      "vid": 11183, "pid": 12289 },
    { "serial": "TEST-0002", "name": "UVC Test Camera B", "version": "V2.1.0",
      "vid": 11183, "pid": 12290, "burnMs": 1500 },
    { "serial": "TEST-0003", "name": "UVC Test Camera C", "version": "V3.0.5",
      "vid": 11183, "pid": 12291, "burnMs": 1500 }
])";

// The account written into app.xml and set on the server, so a login from the program must use it.
const char kUser[] = "tester";
const char kPassword[] = "secret-pw";

} // namespace

CProcessEnv::CProcessEnv()
{
    // Without a temporary folder nothing is built and m_server stays null.
    if (!m_root.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    QDir().mkpath(dataFolder());
    // The runtime folder must be the user's own and closed to others, as a real one is.
    QDir().mkpath(runtimeFolder());
    // Owner read, write and execute only; group and others get nothing.
    QFile::setPermissions(runtimeFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!stageAppFolder())
        return;
    // The server resolves its folder once, so the folder comes first.
    QDir().mkpath(root() + "/www");
    m_server = new CUpdateServer(root() + "/www");
    if (!m_server->start(0)) {
        m_error = QStringLiteral("the update server cannot listen: ") + m_server->errorString();
        return;
    }
    // Read from the copy made by stageAppFolder, so this must follow it.
    QSettings ini(appFolder() + "/configs/server.ini", QSettings::IniFormat);
    m_server->setLoginSuffixes(ini.value(QStringLiteral("Login/userSuffix")).toString(),
                               ini.value(QStringLiteral("Login/passwordSuffix")).toString());
    m_server->setAccount(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
    m_server->setRequireCookie(true);
    if (!writeServedFiles())
        return;
    // Last, so the simulator starts from the default cameras and an empty state.
    setDevices(kDevices);
}

CProcessEnv::~CProcessEnv()
{
    delete m_server;
}

bool CProcessEnv::stageAppFolder()
{
    const QString stage = QStringLiteral(UVC_STAGE_DIR);
    // UVC_STAGE_DIR is fixed at compile time; without an executable program there nothing is
    // copied.
    if (!QFileInfo(stage + "/uvc-updater").isExecutable()) {
        m_error = stage + "/uvc-updater is not built";
        return false;
    }
    if (!copyTree(stage + "/configs", appFolder() + "/configs") ||
        !copyTree(stage + "/res", appFolder() + "/res")) {
        m_error = QStringLiteral("cannot copy the staged folders");
        return false;
    }
    QDir().mkpath(appFolder() + "/tools");
    // With no 7-Zip found sevenZip() returns an empty path and the link fails, which ends the
    // setup here.
    if (!QFile::link(sevenZip(), appFolder() + "/tools/7z")) {
        m_error = QStringLiteral("no 7-Zip to link as tools/7z");
        return false;
    }
    if (copyProgram(QStringLiteral("uvc-updater")).isEmpty()) {
        m_error = QStringLiteral("cannot copy the program");
        return false;
    }
    return true;
}

QString CProcessEnv::copyProgram(const QString& fileName)
{
    // A hard link, not a symbolic one: the program finds its folders from its own path,
    // and a symbolic link resolves back to the staged folder.
    const QString source = QStringLiteral(UVC_STAGE_DIR "/uvc-updater");
    const QString target = appFolder() + '/' + fileName;
    // Falls back to a copy when the hard link fails, e.g. across file systems; a file name already
    // in the folder makes both fail, and the empty result signals that.
    if (::link(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) != 0 &&
        !QFile::copy(source, target))
        return QString();
    return target;
}

bool CProcessEnv::writeServedFiles()
{
    const QString www = m_server->folder();
    const QString base = m_server->baseUrl();
    struct Offer
    {
        const char* name;
        const char* version;
        const char* path;
    };
    // Camera A is offered the version it already has, B a newer plain image and C a newer version
    // inside a .7z archive.
    const Offer offers[] = {{"UVC Test Camera A", "V1.2.0", "test-cam-a-V1.2.0.img"},
                            {"UVC Test Camera B", "V2.2.0", "test-cam-b-V2.2.0.img"},
                            {"UVC Test Camera C", "V3.1.0", "test-cam-c.7z"}};
    // The catalog names its own served address, and each file entry names the device, version,
    // file name and the address under /uvc/firmware/.
    QByteArray fw = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<firmware>\n<url>" +
                    (base + "/uvc/fw.xml").toUtf8() + "</url>\n";
    for (const Offer& o : offers) {
        fw += QByteArray("<file><device>") + o.name + "</device><version>" + o.version +
              "</version><path>" + o.path + "</path><url>" +
              (base + "/uvc/firmware/" + o.path).toUtf8() + "</url></file>\n";
    }
    fw += "</firmware>\n";

    // The application catalog carries the account and login address beside one Linux package
    // entry.
    const QByteArray app = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<application>\n<url>" +
                           (base + "/uvc/app.xml").toUtf8() + "</url>\n<account usr=\"" + kUser +
                           "\" pw=\"" + kPassword + "\">" + (base + "/login").toUtf8() +
                           "</account>\n<file><os>linux</os><version>1.0.0</version>"
                           "<path>uvc-updater-1.0.0.7z</path><url>" +
                           (base + "/uvc/app/uvc-updater-1.0.0.7z").toUtf8() +
                           "</url></file>\n</application>\n";

    // The && chain stops at the first failed write; the catalogs also go into configs so the
    // program starts with them, and camera C's image goes to pack to be archived.
    bool ok = writeFile(www + "/uvc/fw.xml", fw) && writeFile(www + "/uvc/app.xml", app) &&
              writeFile(appFolder() + "/configs/fw.xml", fw) &&
              writeFile(appFolder() + "/configs/app.xml", app) &&
              writeFile(www + "/uvc/firmware/test-cam-a-V1.2.0.img",
                        image("UVC Test Camera A", "V1.2.0")) &&
              writeFile(www + "/uvc/firmware/test-cam-b-V2.2.0.img",
                        image("UVC Test Camera B", "V2.2.0")) &&
              writeFile(root() + "/pack/test-cam-c.img", image("UVC Test Camera C", "V3.1.0"));
    if (ok) {
        QProcess zip;
        // Working in pack keeps the archive entry a bare file name without folders.
        zip.setWorkingDirectory(root() + "/pack");
        // The -bso0 and -bsp0 switches turn off 7-Zip's standard output and progress lines.
        zip.start(sevenZip(),
                  {"a", "-bso0", "-bsp0", www + "/uvc/firmware/test-cam-c.7z", "test-cam-c.img"});
        // The archive counts only when 7-Zip ends within 30 s, exits normally and returns 0.
        ok = zip.waitForFinished(30000) && zip.exitStatus() == QProcess::NormalExit &&
             zip.exitCode() == 0;
    }
    if (!ok)
        m_error = QStringLiteral("cannot write the served catalogs and firmware");
    return ok;
}

void CProcessEnv::setDevices(const QByteArray& devicesJson)
{
    // Wraps the array in an object under "devices".
    writeFile(simConfig(), "{ \"devices\": " + devicesJson + " }\n");
    // Removing the state file drops all burnt versions, so burntVersion returns empty until a new
    // burn.
    QFile::remove(simState());
}

QString CProcessEnv::burntVersion(const QString& serial) const
{
    QFile file(simState());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // The state file is read as a JSON object keyed by serial; no file or no entry for the serial
    // gives an empty string.
    return QJsonDocument::fromJson(file.readAll()).object().value(serial).toString();
}

QProcessEnvironment CProcessEnv::commandEnvironment() const
{
    // environment() without a display sets the offscreen platform; removing it and the display
    // variables leaves the platform choice to the program.
    QProcessEnvironment env = environment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    return env;
}

QProcessEnvironment CProcessEnv::environment(const QString& display) const
{
    // Starts from this process's environment, so PATH and other variables are inherited and only
    // these keys change.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("UVC_DATA_DIR"), dataFolder());
    env.insert(QStringLiteral("UVC_SIM_CONFIG"), simConfig());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder());
    env.insert(QStringLiteral("XDG_DATA_HOME"), root() + "/data-home");
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root() + "/config-home");
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root() + "/cache-home");
    env.insert(QStringLiteral("UVC_POWER_SUPPLY_ROOT"), powerSupplyRoot());
    env.insert(QStringLiteral("UVC_SYSFS_ROOT"), sysRoot());
    env.insert(QStringLiteral("UVC_PROC_ROOT"), procRoot());
    // Turns on the uvc.app debug category so its lines appear on stderr for the tests to read.
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("uvc.app.debug=true"));
    // The simulated cameras need no time to restart, and no one watches the animations.
    for (const char* pause : {"UVC_PAUSE_MINIMUM_TASK_MS", "UVC_PAUSE_BURN_SETTLE_MS",
                              "UVC_PAUSE_COMPANION_LET_GO_MS"})
        env.insert(QString::fromLatin1(pause), QStringLiteral("0"));
    // An empty display means offscreen with DISPLAY removed; otherwise that display and no forced
    // platform.
    if (display.isEmpty()) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("DISPLAY"));
    } else {
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("DISPLAY"), display);
    }
    return env;
}

QString CProcessEnv::sevenZip()
{
    // Returns the first of 7zz, 7z and 7za found on PATH, or an empty string when none is.
    for (const char* name : {"7zz", "7z", "7za"}) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!path.isEmpty())
            return path;
    }
    return QString();
}

QPoint CProcessEnv::updateButton(const QRect& window, int card)
{
    // Measured on the 962 x 648 window: cards 148 px apart, the first button's centre at
    // (803, 197), right-aligned in the card. The third card shows only in part; a press on
    // it scrolls the list, so its button is reached with the list at its end instead.
    return QPoint(window.x() + 803, window.y() + 197 + card * 148);
}

QPoint CProcessEnv::updateButtonFromEnd(const QRect& window, int cardFromEnd)
{
    // Cards count up from the last one: card 0 from the end at y + 467, card 1 at y + 319, 148 px
    // apart.
    return QPoint(window.x() + 803, window.y() + 467 - cardFromEnd * 148);
}

QPoint CProcessEnv::deviceList(const QRect& window)
{
    // A fixed point inside the list area, used for wheel presses.
    return QPoint(window.x() + 600, window.y() + 400);
}

QPoint CProcessEnv::statusMarkFromEnd(const QRect& window, int cardFromEnd)
{
    // At the end of the card's text column, 11 px under its button's centre.
    return QPoint(window.x() + 719, window.y() + 478 - cardFromEnd * 148);
}

QPoint CProcessEnv::refreshButton(const QRect& window)
{
    return QPoint(window.x() + 870, window.y() + 585);
}

QPoint CProcessEnv::titleBar(const QRect& window)
{
    // Halfway across and 15 px below the top edge, e.g. x + 481 for a width of 962.
    return QPoint(window.x() + window.width() / 2, window.y() + 15);
}
