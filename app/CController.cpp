#include "CController.h"

#include "CLocalModel.h"
#include "CWorkThread.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>
#include <QStandardPaths>
#include <QVariant>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcController, "uvc.app")

namespace {

CController* s_instance = nullptr;
QString s_appFolder;

// The message list as a ring: the text for readers, and the same line already encoded
// (Latin-1, "\n" appended) so that writeLog needs no conversion when a crash calls it.
struct MessageRing
{
    QString text[CController::MaxMessages];
    QByteArray bytes[CController::MaxMessages];
    int first = 0;
    int count = 0;
};
MessageRing s_messages;

// One "?" per character outside Latin-1; a surrogate pair is one character.
QByteArray latin1Line(const QString& line)
{
    QByteArray out;
    out.reserve(line.size() + 1);
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c.isHighSurrogate() && i + 1 < line.size() && line.at(i + 1).isLowSurrogate()) {
            out.append('?');
            ++i;
        } else if (c.unicode() > 0xFF) {
            out.append('?');
        } else {
            out.append(char(c.unicode()));
        }
    }
    out.append('\n');
    return out;
}

// QSettings reads "a, b" as a list; keep it as the text it was.
QString settingText(const QVariant& value)
{
    if (value.type() == QVariant::StringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

// Every group with its keys as text. allKeys rather than childKeys: a nested "sub/key"
// survives the next save too. Keys outside any group are left out.
AArray readGroups(QSettings& file)
{
    AArray tree;
    const QStringList groups = file.childGroups();
    for (const QString& group : groups) {
        AArray keys;
        file.beginGroup(group);
        const QStringList names = file.allKeys();
        for (const QString& key : names)
            keys[key] = settingText(file.value(key));
        file.endGroup();
        tree[group] = keys;
    }
    return tree;
}

QString settingsFile()
{
    return QDir::cleanPath(CController::getPath(PATH_INI) + "/settings.ini");
}

} // namespace

CController* CController::instance()
{
    if (!s_instance)
        s_instance = new CController;
    return s_instance;
}

void CController::release()
{
    delete s_instance;
    s_instance = nullptr;
}

void CController::setAppFolder(const QString& folder)
{
    s_appFolder = QDir::cleanPath(folder);
}

QString CController::getPath(int index)
{
    if (s_appFolder.isEmpty())
        s_appFolder = QDir::cleanPath(QCoreApplication::applicationDirPath());
    const QString app = s_appFolder;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/" +
                         QCoreApplication::applicationName();
    switch (index) {
    case PATH_APP:
        return app;
    case PATH_DATA:
        return QDir::cleanPath(data);
    case PATH_CSS:
        return QDir::cleanPath(app + "/res/css");
    case PATH_LANGUAGES:
        return QDir::cleanPath(app + "/res/languages");
    case PATH_CONFIGS:
        return QDir::cleanPath(app + "/configs");
    case PATH_INI:
        return QDir::cleanPath(data + "/ini");
    case PATH_7Z:
        return QDir::cleanPath(app + "/tools/7z");
    case PATH_RUNTIME:
        return QDir::cleanPath(app + "/res/runtime");
    default:
        return QString();
    }
}

CController::CController() = default;

CController::~CController()
{
    if (m_settingsLoaded)
        saveSettings();
    delete m_localModel;
    m_localModel = nullptr;
}

// ---------------------------------------------------------------------------------------
// Settings

QString CController::getSetting(const QString& group, const QString& key, const QString& def)
{
    AArray::Value& node = m_settings[group];
    if (!node.isArray())
        node = AArray();
    AArray& keys = node.array();
    if (!keys.hasKey(key) || keys.value(key).toQString().isEmpty())
        keys[key] = def;
    return keys.value(key).toQString();
}

void CController::setSetting(const QString& group, const QString& key, const QString& value)
{
    AArray::Value& node = m_settings[group];
    if (!node.isArray())
        node = AArray();
    node.array()[key] = value;
}

void CController::loadSettings()
{
    m_settings.clear();
    m_settingsLoaded = true;
    const QString folder = getPath(PATH_INI);
    if (!QDir(folder).exists())
        QDir().mkpath(folder);

    QSettings file(settingsFile(), QSettings::IniFormat);
    file.setIniCodec("UTF-8");
    m_settings = readGroups(file);
    qCDebug(lcController) << "settings loaded from" << settingsFile() << "status" << file.status();
    viewExchangeSettings(true);
}

void CController::saveSettings()
{
    viewExchangeSettings(false);
    const QString folder = getPath(PATH_INI);
    if (!QDir(folder).exists())
        QDir().mkpath(folder);

    QSettings file(settingsFile(), QSettings::IniFormat);
    file.setIniCodec("UTF-8");
    // Nothing changed: leave the file as it is, byte for byte.
    if (file.status() == QSettings::NoError && file.childKeys().isEmpty() &&
        readGroups(file) == m_settings)
        return;
    file.clear();
    for (const auto& group : m_settings.map()) {
        if (group.first.empty() || !group.second.isArray())
            continue;
        const QString groupName = QString::fromStdString(group.first);
        for (const auto& entry : group.second.array().map()) {
            if (entry.first.empty() || entry.second.isArray())
                continue;
            file.setValue(groupName + "/" + QString::fromStdString(entry.first),
                          entry.second.toQString());
        }
    }
    file.sync();
    if (file.status() != QSettings::NoError)
        qCWarning(lcController) << "settings not written to" << settingsFile();
}

// ---------------------------------------------------------------------------------------
// Messages

void CController::onSetMessage(QString log, QChar type)
{
    QString source = QStringLiteral("Main");
    const QObject* from = sender();
    if (from && from == m_downloadWorker)
        source = QStringLiteral("Download");
    else if (from && from == m_deviceWorker)
        source = QStringLiteral("Device");
    logMessage(source, log, type);
}

void CController::addMessage(const QString& text, QChar type)
{
    logMessage(QStringLiteral("Main"), text, type);
}

void CController::logMessage(const QString& source, const QString& text, QChar type)
{
    const QString line = QStringLiteral("[%1][%2]%3").arg(source, QString(type), text);
    qCDebug(lcController).noquote() << line;

    QByteArray bytes = latin1Line(line);
    QString copy = line;
    MessageRing& ring = s_messages;
    int slot;
    if (ring.count < MaxMessages) {
        slot = (ring.first + ring.count) % MaxMessages;
    } else {
        slot = ring.first;
    }
    // Swap the finished line in, then move the bounds: a crash in between sees either
    // the old or the new line in that slot, never a half-built one.
    ring.bytes[slot].swap(bytes);
    ring.text[slot].swap(copy);
    if (ring.count < MaxMessages)
        ++ring.count;
    else
        ring.first = (ring.first + 1) % MaxMessages;
}

QStringList CController::messages()
{
    QStringList lines;
    lines.reserve(s_messages.count);
    for (int i = 0; i < s_messages.count; ++i)
        lines.append(s_messages.text[(s_messages.first + i) % MaxMessages]);
    return lines;
}

void CController::writeLog(const QString& path)
{
    if (path.isEmpty())
        return;
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const int count = s_messages.count;
    const int first = s_messages.first;
    for (int i = 0; i < count; ++i) {
        const QByteArray& line = s_messages.bytes[(first + i) % MaxMessages];
        const char* data = line.constData();
        qsizetype left = line.size();
        while (left > 0) {
            const ssize_t written = ::write(fd, data, size_t(left));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                ::close(fd);
                return;
            }
            data += written;
            left -= written;
        }
    }
    ::close(fd);
}

// ---------------------------------------------------------------------------------------
// Translations

QString CController::translate(const QString& key)
{
    return localModel()->translate(key);
}

QStringList CController::fillLanguageList()
{
    QDir dir(getPath(PATH_LANGUAGES), QStringLiteral("*.xml"));
    QStringList languages;
    const QFileInfoList entries = dir.entryInfoList();
    for (const QFileInfo& entry : entries) {
        const QString name = entry.baseName();
        // "Name.region.xml" and "Name.xml" offer the same language once.
        if (!name.isEmpty() && !languages.contains(name))
            languages.append(name);
    }
    viewSetLanguageList(languages);
    return languages;
}

void CController::onLanguageChange(QString lan)
{
    Q_UNUSED(lan) // the settings page's language box is the source of truth
    saveSettings();
    const QString language =
        getSetting(QStringLiteral("Global"), QStringLiteral("language"), QStringLiteral("English"));
    localModel()->loadLanguage(language);
    viewRetranslate();
    viewRetranslateTray();
}

// ---------------------------------------------------------------------------------------
// Model and views

CLocalModel* CController::localModel()
{
    if (!m_localModel) {
        m_localModel = new CLocalModel;
        connect(m_localModel, &CLocalModel::setMessage, this, &CController::onSetMessage,
                Qt::QueuedConnection);
    }
    return m_localModel;
}

void CController::viewExchangeSettings(bool load)
{
    Q_UNUSED(load)
}

void CController::viewSetLanguageList(const QStringList& languages)
{
    Q_UNUSED(languages)
}

void CController::viewRetranslate() {}

void CController::viewRetranslateTray() {}
