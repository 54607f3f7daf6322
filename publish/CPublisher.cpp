#include "CPublisher.h"

#include "AArray.h"
#include "CFileSigner.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>
#include <QXmlStreamWriter>

namespace {

// A description lists a few dozen files.
constexpr qint64 kMaxDescriptionSize = 1 << 20;

const QString kDescriptionName = QStringLiteral("publish.json");

struct Entry
{
    QString file;
    QString match; // device name or operating system
    QString version;
    QByteArray sha256;
    qint64 size = 0;
};

// The program takes a device name, version or file name only when it names exactly one
// folder or file (see its local model); refuse here what it would refuse there.
bool isPlainName(const QString& part)
{
    if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..") ||
        part.endsWith('.') || part.endsWith(' '))
        return false;
    for (const QChar c : part) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c == '/' || c == '\\' || c == ':')
            return false;
    }
    return true;
}

bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// One list of the description: [{"file": .., <matchKey>: .., "version": ..}, ...].
bool readEntries(const QJsonObject& root, const QString& list, const QString& matchKey,
                 QVector<Entry>* entries, QString* error)
{
    const QJsonValue value = root.value(list);
    if (value.isUndefined())
        return true;
    if (!value.isArray())
        return fail(error, QStringLiteral("\"%1\" must be a list").arg(list));
    QSet<QString> matches;
    const QJsonArray array = value.toArray();
    for (int i = 0; i < array.size(); ++i) {
        const QJsonObject item = array.at(i).toObject();
        const QString where = QStringLiteral("%1 entry %2").arg(list).arg(i + 1);
        Entry entry;
        for (const auto& [key, target] :
             {std::pair<QString, QString*>{QStringLiteral("file"), &entry.file},
              {matchKey, &entry.match},
              {QStringLiteral("version"), &entry.version}}) {
            const QJsonValue field = item.value(key);
            if (!field.isString() || field.toString().isEmpty())
                return fail(error, QStringLiteral("%1: missing \"%2\"").arg(where, key));
            *target = field.toString();
            if (!isPlainName(*target))
                return fail(error, QStringLiteral("%1: \"%2\" is \"%3\", not a plain name (no "
                                                  "separator, control character, colon or "
                                                  "trailing dot or space)")
                                       .arg(where, key, *target));
        }
        // The program takes the first entry for a device or system; a second would never
        // be offered.
        if (matches.contains(entry.match.toCaseFolded()))
            return fail(error, QStringLiteral("%1: a second entry for %2 \"%3\"")
                                   .arg(where, matchKey, entry.match));
        matches.insert(entry.match.toCaseFolded());
        entries->append(entry);
    }
    return true;
}

// Copies a file once and hashes the bytes it wrote, so the catalog describes the copy.
bool copyAndHash(const QString& from, const QString& to, Entry* entry, QString* error)
{
    QFile in(from);
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("cannot read %1: %2").arg(from, in.errorString()));
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return fail(error, QStringLiteral("cannot write %1: %2").arg(to, out.errorString()));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 total = 0;
    for (;;) {
        const QByteArray chunk = in.read(1 << 20);
        if (chunk.isEmpty()) {
            if (!in.atEnd())
                return fail(error,
                            QStringLiteral("cannot read %1: %2").arg(from, in.errorString()));
            break;
        }
        hash.addData(chunk);
        total += chunk.size();
        if (out.write(chunk) != chunk.size())
            return fail(error, QStringLiteral("cannot write %1: %2").arg(to, out.errorString()));
    }
    if (!out.flush())
        return fail(error, QStringLiteral("cannot write %1: %2").arg(to, out.errorString()));
    entry->sha256 = hash.result().toHex();
    entry->size = total;
    return true;
}

QString fileUrl(const QString& base, const QString& folder, const QString& file)
{
    return base + '/' + folder + '/' + QString::fromLatin1(QUrl::toPercentEncoding(file));
}

bool writeCatalog(const QString& path, const QString& root, const QString& url,
                  const QString& generated, const QString& matchKey, const QString& base,
                  const QString& folder, const QVector<Entry>& entries, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return fail(error, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(4);
    xml.writeStartDocument();
    xml.writeStartElement(root);
    xml.writeTextElement(QStringLiteral("url"), url);
    xml.writeTextElement(QStringLiteral("generated"), generated);
    for (const Entry& entry : entries) {
        xml.writeStartElement(QStringLiteral("file"));
        xml.writeTextElement(matchKey, entry.match);
        xml.writeTextElement(QStringLiteral("version"), entry.version);
        xml.writeTextElement(QStringLiteral("path"), entry.file);
        xml.writeTextElement(QStringLiteral("url"), fileUrl(base, folder, entry.file));
        xml.writeTextElement(QStringLiteral("sha256"), QString::fromLatin1(entry.sha256));
        xml.writeTextElement(QStringLiteral("size"), QString::number(entry.size));
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    if (xml.hasError() || !file.flush())
        return fail(error, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    file.close();
    // What the program would refuse is not published.
    QString refusal;
    AArray::fromXmlFile(path, true, &refusal);
    if (!refusal.isEmpty())
        return fail(error, QStringLiteral("the program would refuse %1: %2")
                               .arg(QFileInfo(path).fileName(), refusal));
    return true;
}

// A folder that may be replaced: missing, empty, or an earlier publication.
bool mayReplace(const QString& output, QString* error)
{
    const QFileInfo info(output);
    if (!info.exists())
        return true;
    if (!info.isDir() || info.isSymLink())
        return fail(error, QStringLiteral("%1 exists and is not a folder").arg(output));
    const QDir dir(output);
    if (dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden) ||
        dir.exists(QStringLiteral("fw.xml")) || dir.exists(QStringLiteral("app.xml")))
        return true;
    return fail(error, QStringLiteral("%1 is neither empty nor an earlier publication (no fw.xml "
                                      "or app.xml); not replaced")
                           .arg(output));
}

} // namespace

QString CPublisher::descriptionHelp()
{
    return QStringLiteral(
        "The description (publish.json in the input folder unless --description names another)\n"
        "lists every file of the input folder; a file it does not list is an error:\n"
        "  {\n"
        "    \"firmware\": [ { \"file\": \"cam-b-V2.2.0.img\", \"device\": \"UVC Camera B\",\n"
        "                    \"version\": \"V2.2.0\" } ],\n"
        "    \"packages\": [ { \"file\": \"uvc-updater-2.0.0.7z\", \"os\": \"linux\",\n"
        "                    \"version\": \"2.0.0\" } ]\n"
        "  }\n"
        "\"device\" is the camera's name as it reports it, \"os\" the system the package is for\n"
        "(linux, windows, ...). Names and versions must be plain names (no /, \\, : or control\n"
        "characters, no trailing dot or space); one entry per device and per system.\n");
}

CPublisher::CPublisher(const Options& options) : m_options(options) {}

bool CPublisher::run(QString* error)
{
    m_written.clear();
    const Options& o = m_options;

    // --- check everything that can be checked before writing ---------------------------
    const QUrl baseUrl(o.baseUrl, QUrl::StrictMode);
    const QString scheme = baseUrl.scheme().toLower();
    if (!baseUrl.isValid() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        baseUrl.host().isEmpty() || baseUrl.hasQuery() || baseUrl.hasFragment())
        return fail(error, QStringLiteral("the base address \"%1\" is not an http or https address "
                                          "without query")
                               .arg(o.baseUrl));
    QString base = baseUrl.toString(QUrl::FullyEncoded);
    while (base.endsWith('/'))
        base.chop(1);

    if (!QFileInfo(o.input).isDir())
        return fail(error, QStringLiteral("the input folder %1 does not exist").arg(o.input));
    const QString descriptionPath =
        o.description.isEmpty() ? QDir(o.input).filePath(kDescriptionName) : o.description;
    QFile descriptionFile(descriptionPath);
    if (!descriptionFile.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("cannot read the description %1: %2")
                               .arg(descriptionPath, descriptionFile.errorString()));
    if (descriptionFile.size() > kMaxDescriptionSize)
        return fail(error, QStringLiteral("the description %1 is over %2 bytes")
                               .arg(descriptionPath)
                               .arg(kMaxDescriptionSize));
    QJsonParseError parseError;
    const QJsonDocument doc =
        QJsonDocument::fromJson(descriptionFile.read(kMaxDescriptionSize), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return fail(error, QStringLiteral("the description %1 is not a JSON object: %2")
                               .arg(descriptionPath, parseError.errorString()));
    const QJsonObject root = doc.object();
    for (const QString& key : root.keys()) {
        if (key != QLatin1String("firmware") && key != QLatin1String("packages"))
            return fail(error, QStringLiteral("the description has an unknown list \"%1\" "
                                              "(firmware and packages are known)")
                                   .arg(key));
    }
    QVector<Entry> firmware;
    QVector<Entry> packages;
    if (!readEntries(root, QStringLiteral("firmware"), QStringLiteral("device"), &firmware,
                     error) ||
        !readEntries(root, QStringLiteral("packages"), QStringLiteral("os"), &packages, error))
        return false;

    // Every file in the input is described and every described file is there.
    QSet<QString> described;
    for (const QVector<Entry>* list : {&firmware, &packages}) {
        for (const Entry& entry : *list) {
            if (!QFileInfo(QDir(o.input).filePath(entry.file)).isFile())
                return fail(error, QStringLiteral("%1 is described but is no file in %2")
                                       .arg(entry.file, o.input));
            described.insert(entry.file);
        }
    }
    const QFileInfo descriptionInfo(descriptionPath);
    for (const QFileInfo& info :
         QDir(o.input).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (info == descriptionInfo || described.contains(info.fileName()))
            continue;
        return fail(error, QStringLiteral("unknown file %1: publish.json does not describe it")
                               .arg(info.filePath()));
    }

    CFileSigner signer;
    if (!signer.loadKey(o.key, error))
        return false;

    const QDateTime generated =
        o.generated.isValid() ? o.generated.toUTC() : QDateTime::currentDateTimeUtc();
    const QString generatedText = generated.toString(Qt::ISODate);

    const QString output = QDir::cleanPath(QDir(o.output).absolutePath());
    const QFileInfo outputInfo(output);
    const QString parent = outputInfo.absolutePath();
    if (o.output.isEmpty() || !QFileInfo(parent).isDir())
        return fail(
            error,
            QStringLiteral("the folder %1 to write the output into does not exist").arg(parent));
    if (!mayReplace(output, error))
        return false;

    // --- write everything into a new folder beside the output --------------------------
    QTemporaryDir staging(parent + QStringLiteral("/.") + outputInfo.fileName() +
                          QStringLiteral(".new-XXXXXX"));
    if (!staging.isValid())
        return fail(error,
                    QStringLiteral("cannot write into %1: %2").arg(parent, staging.errorString()));
    // Served by a web server that runs as another user.
    QFile::setPermissions(staging.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                              QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                              QFileDevice::ExeOther);
    const QDir out(staging.path());
    QStringList written;
    for (auto [list, folder] :
         {std::pair<QVector<Entry>*, QString>{&firmware, QStringLiteral("firmware")},
          {&packages, QStringLiteral("app")}}) {
        if (!out.mkpath(folder))
            return fail(error, QStringLiteral("cannot make %1").arg(out.filePath(folder)));
        for (Entry& entry : *list) {
            const QString relative = folder + '/' + entry.file;
            if (!copyAndHash(QDir(o.input).filePath(entry.file), out.filePath(relative), &entry,
                             error))
                return false;
            written << relative;
            // Programs and packages are started or unpacked only when they verify.
            if (list == &packages) {
                if (!signer.sign(out.filePath(relative), error))
                    return false;
                written << relative + QStringLiteral(".sig");
            }
        }
    }
    const struct
    {
        QString name;
        QString root;
        QString matchKey;
        QString folder;
        const QVector<Entry>& entries;
    } catalogs[] = {
        {QStringLiteral("fw.xml"), QStringLiteral("firmware"), QStringLiteral("device"),
         QStringLiteral("firmware"), firmware},
        {QStringLiteral("app.xml"), QStringLiteral("application"), QStringLiteral("os"),
         QStringLiteral("app"), packages},
    };
    for (const auto& catalog : catalogs) {
        const QString path = out.filePath(catalog.name);
        if (!writeCatalog(path, catalog.root, base + '/' + catalog.name, generatedText,
                          catalog.matchKey, base, catalog.folder, catalog.entries, error) ||
            !signer.sign(path, error))
            return false;
        written << catalog.name << catalog.name + QStringLiteral(".sig");
    }
    // The program logs in before it fetches anything; a static host has no login, so the
    // installed app.xml's account may point here and any answer with status 200 will do.
    QFile login(out.filePath(QStringLiteral("login.html")));
    if (!login.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        login.write("<!DOCTYPE html>\n<html><body>uvc-updater</body></html>\n") < 0 ||
        !login.flush())
        return fail(error, QStringLiteral("cannot write %1").arg(login.fileName()));
    login.close();
    written << QStringLiteral("login.html");

    // --- move into place ----------------------------------------------------------------
    QString old;
    if (outputInfo.exists()) {
        old = parent + QStringLiteral("/.") + outputInfo.fileName() + QStringLiteral(".old-") +
              QFileInfo(staging.path()).fileName().section('-', -1);
        if (!QDir().rename(output, old))
            return fail(error,
                        QStringLiteral("cannot move the earlier publication %1 aside").arg(output));
    }
    if (!QDir().rename(staging.path(), output)) {
        if (!old.isEmpty())
            QDir().rename(old, output);
        return fail(error, QStringLiteral("cannot move the publication into %1").arg(output));
    }
    staging.setAutoRemove(false);
    if (!old.isEmpty())
        QDir(old).removeRecursively();
    m_written = written;
    return true;
}
