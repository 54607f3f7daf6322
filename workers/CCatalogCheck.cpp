#include "CCatalogCheck.h"

#include "AArray.h"
#include "CLocalModel.h"
#include "CTrustCheck.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

namespace {

QString stateKey(const QString& name)
{
    // QSettings would read "/" as a group; the names are the program's own, but be sure.
    return QString(name).replace('/', '_') + QStringLiteral("/generated");
}

} // namespace

CCatalogCheck::CCatalogCheck(const QString& trustedKeys, const QString& stateFile, bool verify)
    : m_keys(trustedKeys), m_state(stateFile), m_required(verify && hasTrustedKey(trustedKeys))
{
}

bool CCatalogCheck::hasTrustedKey(const QString& trustedKeys)
{
    const QFileInfo info(trustedKeys);
    if (info.isFile())
        return info.size() > 0;
    if (!info.isDir())
        return false;
    const QFileInfoList files = QDir(trustedKeys).entryInfoList(QDir::Files);
    for (const QFileInfo& file : files) {
        if (!file.fileName().startsWith(QLatin1String("README"), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QDateTime CCatalogCheck::parseGenerated(const QString& text)
{
    static const QRegularExpression form(QStringLiteral(
        "^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(\\.\\d{1,9})?(Z|[+-]\\d{2}:\\d{2})$"));
    const QString trimmed = text.trimmed();
    if (!form.match(trimmed).hasMatch())
        return QDateTime();
    const QDateTime time = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    return time.isValid() ? time.toUTC() : QDateTime();
}

bool CCatalogCheck::accept(const QString& file, const QString& name, QDateTime* generated,
                           QString* reason) const
{
    *generated = QDateTime();
    if (!m_required)
        return true;
    QString why;
    if (!CTrustCheck::verify(file, m_keys, &why)) {
        *reason = why;
        return false;
    }
    // Signed bytes only from here on; the reader's own bounds still apply.
    QString refusal;
    const AArray catalog = AArray::fromXmlFile(file, true, &refusal);
    if (!refusal.isEmpty()) {
        *reason = refusal;
        return false;
    }
    const QString text = CLocalModel::rootText(catalog, QStringLiteral("generated"));
    const QDateTime time = parseGenerated(text);
    if (!time.isValid()) {
        *reason = text.isEmpty()
                      ? QStringLiteral("it does not say when it was generated")
                      : QStringLiteral("its generation time \"%1\" is no ISO 8601 UTC time")
                            .arg(text.left(40));
        return false;
    }
    const QDateTime last = lastAccepted(name);
    if (last.isValid() && time < last) {
        *reason = QStringLiteral("generated %1, older than the %2 accepted before")
                      .arg(time.toString(Qt::ISODate), last.toString(Qt::ISODate));
        return false;
    }
    *generated = time;
    return true;
}

void CCatalogCheck::remember(const QString& name, const QDateTime& generated) const
{
    if (!generated.isValid())
        return;
    QSettings state(m_state, QSettings::IniFormat);
    state.setValue(stateKey(name), generated.toUTC().toString(Qt::ISODate));
    state.sync();
}

QDateTime CCatalogCheck::lastAccepted(const QString& name) const
{
    const QSettings state(m_state, QSettings::IniFormat);
    return parseGenerated(state.value(stateKey(name)).toString());
}

QString CCatalogCheck::staleNotice(const QString& name, int maxAgeDays, const QDateTime& now) const
{
    const QDateTime last = lastAccepted(name);
    if (!m_required || maxAgeDays <= 0 || !last.isValid() || last.addDays(maxAgeDays) >= now)
        return QString();
    return QStringLiteral("The newest accepted %1 was generated %2, more than %3 days ago: "
                          "updates may be held back")
        .arg(name, last.toString(Qt::ISODate), QString::number(maxAgeDays));
}
