#include "CUpdateReport.h"

#include "CPrintable.h"

#include <QDir>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSysInfo>

namespace {

QString textOf(const AArray& record, const char* key)
{
    const AArray::Value value = record.value(key);
    if (value.isNull() || value.isArray())
        return QString();
    try {
        return value.toQString();
    } catch (const char*) {
        return QString();
    }
}

// USB ids as lsusb writes them: four lower-case hex digits.
QString usbId(const AArray& record, const char* key)
{
    // The history keeps the ids as numbers; a text form is taken too.
    bool ok = false;
    const double id = textOf(record, key).toDouble(&ok);
    if (!ok || id < 0 || id > 0xFFFF || id != double(int(id)))
        return QString();
    return QStringLiteral("%1").arg(int(id), 4, 16, QLatin1Char('0'));
}

// Catalog and device texts are short; a longer one is cut, never sent whole.
QString bounded(const QString& text)
{
    return CPrintable::text(text, 100);
}

// Replaces every case-insensitive occurrence of `word` that stands alone (not inside a
// longer name) with `placeholder`.
QString replaceWord(QString text, const QString& word, const QString& placeholder)
{
    if (word.size() < 3)
        return text;
    const QRegularExpression re(QStringLiteral("(?<![\\w.-])%1(?![\\w-])")
                                    .arg(QRegularExpression::escape(word)),
                                QRegularExpression::CaseInsensitiveOption);
    return text.replace(re, placeholder);
}

} // namespace

QString CUpdateReport::scrub(const QString& reason, const QStringList& secrets)
{
    QString text = reason;
    // A file path names the user's folders; a web address's path is the publisher's and
    // stays (it follows a host name, not a space or a quote). A quoted path may hold spaces;
    // a bare one ends at a space, and a colon or full stop before one is the sentence's.
    static const QRegularExpression quoted(
        QStringLiteral("([\"'])(~|\\.{1,2})?/[^\"'\\n]*\\1"));
    text.replace(quoted, QStringLiteral("\\1<path>\\1"));
    static const QRegularExpression path(QStringLiteral(
        "(?<![\\w.:/@<-])(~|\\.{1,2})?/[^\\s\"'`,;()<>\\[\\]]*?(?=[:.]?(\\s|$|[\"'`,;()<>\\[\\]]))"));
    text.replace(path, QStringLiteral("<path>"));
    // Serials anywhere else: inside a word they are still the camera's.
    for (const QString& secret : secrets) {
        if (!secret.trimmed().isEmpty())
            text.replace(secret.trimmed(), QStringLiteral("<serial>"), Qt::CaseInsensitive);
    }
    static const QRegularExpression ipv4(
        QStringLiteral("(?<![\\w.])\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}(?![\\w.])"));
    text.replace(ipv4, QStringLiteral("<address>"));
    const QString user = qEnvironmentVariable("USER", qEnvironmentVariable("LOGNAME"));
    text = replaceWord(text, user, QStringLiteral("<user>"));
    text = replaceWord(text, QDir::home().dirName(), QStringLiteral("<user>"));
    text = replaceWord(text, QSysInfo::machineHostName(), QStringLiteral("<host>"));
    return CPrintable::text(text.simplified(), MaxReason);
}

QJsonObject CUpdateReport::fromRecord(const AArray& record, const QString& failure,
                                      const QStringList& secrets, const QString& programVersion,
                                      const QString& osName)
{
    const bool app = textOf(record, "kind") == QLatin1String("app");
    const bool ok = textOf(record, "result") == QLatin1String("succeeded");
    QJsonObject report;
    report[QStringLiteral("report")] = 1;
    report[QStringLiteral("kind")] = app ? QStringLiteral("application") : QStringLiteral("device");
    report[QStringLiteral("model")] = bounded(textOf(record, "name"));
    if (!app) {
        report[QStringLiteral("vid")] = usbId(record, "vid");
        report[QStringLiteral("pid")] = usbId(record, "pid");
    }
    report[QStringLiteral("version-before")] = bounded(textOf(record, "version-before"));
    report[QStringLiteral("version-offered")] = bounded(textOf(record, "version-offered"));
    report[QStringLiteral("version-after")] = bounded(textOf(record, "version-read"));
    const QString change = textOf(record, "change");
    report[QStringLiteral("change")] = change.isEmpty() ? QStringLiteral("update") : change;
    report[QStringLiteral("result")] = ok ? QStringLiteral("succeeded") : QStringLiteral("failed");
    report[QStringLiteral("failure")] = ok ? QStringLiteral("none") : failure;
    report[QStringLiteral("reason")] = ok ? QString() : scrub(textOf(record, "message"), secrets);
    report[QStringLiteral("program")] = bounded(programVersion);
    report[QStringLiteral("os")] = bounded(osName);
    return report;
}

QByteArray CUpdateReport::bytes(const QJsonObject& report)
{
    return QJsonDocument(report).toJson(QJsonDocument::Compact);
}

QString CUpdateReport::shown(const QJsonObject& report)
{
    return QString::fromUtf8(QJsonDocument(report).toJson(QJsonDocument::Indented)).trimmed();
}

QJsonObject CUpdateReport::example(const QString& programVersion, const QString& osName)
{
    AArray record;
    record["kind"] = QStringLiteral("device");
    record["name"] = QStringLiteral("UVC Camera B");
    record["vid"] = 0x2baf;
    record["pid"] = 0x0002;
    record["version-before"] = QStringLiteral("V2.1.0");
    record["version-offered"] = QStringLiteral("V2.2.0");
    record["version-read"] = QStringLiteral("V2.1.0");
    record["change"] = QStringLiteral("update");
    record["result"] = QStringLiteral("failed");
    record["message"] = QStringLiteral(
        "firmware version not updated: the device reports 'V2.1.0', 'V2.2.0' was offered");
    return fromRecord(record, QStringLiteral("burn"), {}, programVersion, osName);
}

QString CUpdateReport::osName()
{
    return QSysInfo::prettyProductName();
}
