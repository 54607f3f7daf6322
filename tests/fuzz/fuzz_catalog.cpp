// A catalog fed to the local model, then every lookup for a few device names. Input: one
// byte of flags (bit 0: app.xml, else fw.xml), one byte n, n bytes of an extra device name,
// then the catalog. A download path outside the data folder or inside the settings folder
// is a finding.
#include "CLocalModel.h"
#include "CPaths.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// The data and settings folders as CPaths reports them once the root is set; checkDownloadPath
// judges every returned path against these two.
QString data;
QString ini;

// Aborts instead of returning, so a file that cannot be written never passes as a run that found
// nothing; the file is closed when QFile leaves scope.
void writeFile(const QString& path, const char* bytes, size_t size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        abort();
    file.write(bytes, qint64(size));
}

// An empty path means the model refused, which is allowed. Any other path must lie strictly below
// the data folder, must not be the settings folder or inside it, and must hold no NUL. The added
// '/' keeps out both the data folder itself and siblings such as "data2".
void checkDownloadPath(const QString& path)
{
    if (path.isEmpty())
        return;
    if (!path.startsWith(data + '/') || path == ini || path.startsWith(ini + '/') ||
        path.contains(QChar(0)))
        abort();
}

} // namespace

// Creates a private temporary root and points the app and data folders under it. The settings and
// configs folders are made up front because the test writes into configs and the model's paths are
// judged against settings.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/uvc-fuzz-catalog-XXXXXX";
    if (!mkdtemp(&dir[0]))
        abort();
    const QString root = QString::fromStdString(dir);
    CPaths::setAppFolder(root + "/app");
    CPaths::setDataFolder(root + "/data");
    data = CPaths::path(PathKind::Data);
    ini = CPaths::path(PathKind::Ini);
    QDir().mkpath(data);
    QDir().mkpath(ini);
    QDir().mkpath(CPaths::path(PathKind::Configs));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size < 2)
        return 0;
    const bool app = bytes[0] & 1;
    // The length byte is clamped to what remains. For example, size 5 and bytes[1] = 200 give a
    // 3-byte name and an empty catalog.
    const size_t nameSize = std::min<size_t>(bytes[1], size - 2);
    const QString extra =
        QString::fromUtf8(reinterpret_cast<const char*>(bytes) + 2, int(nameSize));
    const char* xml = reinterpret_cast<const char*>(bytes) + 2 + nameSize;
    const size_t xmlSize = size - 2 - nameSize;

    CLocalModel model;
    // In app mode the same bytes go to both the data folder's and the configs folder's app.xml, so
    // loadAppCatalog(false) and loadAppCatalog(true) each read fuzzed input.
    if (app) {
        writeFile(data + "/app.xml", xml, xmlSize);
        writeFile(CPaths::path(PathKind::Configs) + "/app.xml", xml, xmlSize);
        model.loadAppCatalog(false);
        model.loadAppCatalog(true);
    } else {
        const QString path = data + "/fw.xml";
        writeFile(path, xml, xmlSize);
        model.loadFirmwareCatalog(path);
    }

    // Besides the fuzzed name, fixed names probe letter case, the empty name, a dot and "ini".
    // These are the names that could steer a joined path onto the data folder itself or into the
    // settings folder.
    for (const QString& name : {extra, QStringLiteral("Cam A"), QStringLiteral("cam a"),
                                QStringLiteral(""), QStringLiteral("."), QStringLiteral("ini")}) {
        model.firmwareVersion(name);
        model.firmwareFile(name);
        model.firmwareUrl(name);
        checkDownloadPath(model.firmwarePath(name));
        model.deviceImage(name);
    }
    model.firmwareCatalogUrl();
    model.appCatalogUrl();
    model.localAppVersion();
    model.serverAppVersion();
    model.serverAppFile();
    model.serverAppUrl();
    checkDownloadPath(model.appPackagePath());
    model.account(false);
    model.account(true);
    return 0;
}
