/*
 * Checks a fetched catalog in a fixed order. It reads the file, verified against the trusted keys
 * when required and read raw otherwise, then parses it. Only when verification is required does it
 * go on to check the product, the channel, the generation time, the future tolerance and the last
 * time accepted under the same name. Accepted times live in an INI state file with one key per
 * catalog name. remember writes them, and only after making that file private. lastAccepted,
 * dropFutureTime and staleNotice read them, and ignore or remove a time too far ahead of the
 * clock. accept itself never writes a time.
 */
#include "CCatalogCheck.h"

#include "CLocalModel.h"
#include "CPrivateFile.h"
#include "CTrustCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSettings>

#include <unistd.h>

Q_LOGGING_CATEGORY(lcCatalog, "uvc.workers.catalog")

namespace {

// Each name becomes a group holding the one key "generated": "main/x" is kept as main_x/generated.
QString stateKey(const QString& name)
{
    // QSettings would read "/" as a group; the names are the program's own, but be sure.
    return QString(name).replace('/', '_') + QStringLiteral("/generated");
}

QDateTime nowOr(const QDateTime& now)
{
    // An invalid now means the current UTC time; a valid one is converted to UTC so that
    // comparisons do not depend on its zone.
    return now.isValid() ? now.toUTC() : QDateTime::currentDateTimeUtc();
}

// Catalog texts go into messages: one short line.
QString shown(const QString& text)
{
    // At most 60 characters, with control characters and DEL each turned into '?', so a catalog's
    // text cannot split a message over several lines.
    QString out = text.left(60);
    for (QChar& c : out) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = '?';
    }
    return out;
}

// The catalog must be for this product and channel; a signature binds only bytes, and one
// publisher's key may sign the catalogs of several.
bool isForUs(const AArray& catalog, const QString& element, const QString& wanted, QString* reason)
{
    const QString text = CLocalModel::rootText(catalog, element).trimmed();
    if (text.isEmpty()) {
        *reason = QStringLiteral("it does not say which %1 it is for (expected \"%2\"); publish "
                                 "it again with a current uvc-publish")
                      .arg(element, shown(wanted));
        return false;
    }
    // Trimmed and compared ignoring case: a catalog naming "Stable" matches the channel "stable".
    if (text.compare(wanted, Qt::CaseInsensitive) != 0) {
        *reason = QStringLiteral("it is for %1 \"%2\", this program is \"%3\"; the catalog's "
                                 "address may point at another %1's updates")
                      .arg(element, shown(text), shown(wanted));
        return false;
    }
    return true;
}

} // namespace

// Verification is required only when asked for and a key file or folder is present. A blank
// product or channel falls back on the defaults, and any other is trimmed.
CCatalogCheck::CCatalogCheck(const QString& trustedKeys, const QString& stateFile, bool verify,
                             const QString& product, const QString& channel)
    : m_keys(trustedKeys), m_state(stateFile),
      m_product(product.trimmed().isEmpty() ? CTrustCheck::defaultProduct() : product.trimmed()),
      m_channel(channel.trimmed().isEmpty() ? CTrustCheck::defaultChannel() : channel.trimmed()),
      m_required(verify && hasTrustedKey(trustedKeys))
{
}

// From now on accept verifies against these keys instead of the installed key path.
void CCatalogCheck::useKeys(const CTrustedKeys& keys)
{
    m_effective = keys;
    m_hasEffective = true;
}

// A file counts when it is not empty. A folder counts when it holds any file, even an empty one,
// whose name does not begin with README in any case.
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
    // The pattern is checked before Qt parses, so a time without a zone is refused. With a zone,
    // the result is UTC: a time with +02:00 comes back two hours earlier.
    if (!form.match(trimmed).hasMatch())
        return QDateTime();
    const QDateTime time = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    return time.isValid() ? time.toUTC() : QDateTime();
}

bool CCatalogCheck::accept(const QString& file, const QString& name, AArray* catalog,
                           QDateTime* generated, QString* reason, const QDateTime& now,
                           Refusal* kind) const
{
    Refusal unused = Refusal::None;
    // With no kind given, the steps below write into a local, so they can always set it.
    Refusal& why = kind ? *kind : unused;
    why = Refusal::None;
    *generated = QDateTime();
    *catalog = AArray();
    QByteArray bytes;
    if (m_required) {
        bool ok = false;
        QString failed;
        bytes = m_hasEffective ? CTrustCheck::readVerified(file, m_effective,
                                                           AArray::maxXmlFileSize, &ok, &failed)
                               : CTrustCheck::readVerified(file, m_keys, AArray::maxXmlFileSize,
                                                           &ok, &failed);
        if (!ok) {
            *reason = failed;
            why = Refusal::Signature;
            return false;
        }
    } else {
        QFile input(file);
        if (!input.open(QIODevice::ReadOnly)) {
            *reason = QStringLiteral("cannot read %1").arg(file);
            why = Refusal::Malformed;
            return false;
        }
        // Reads at most one byte past the XML limit and leaves the size bound to the parser.
        bytes = input.read(AArray::maxXmlFileSize + 1);
    }
    // Signed bytes only from here on; the reader's own bounds still apply.
    QString refusal;
    AArray parsed = AArray::fromXmlData(bytes, file, true, &refusal);
    if (!refusal.isEmpty()) {
        *reason = refusal;
        why = Refusal::Malformed;
        return false;
    }
    // Without verification a catalog is taken as soon as it parses: no product, channel or time
    // checks, and generated stays invalid.
    if (!m_required) {
        *catalog = std::move(parsed);
        return true;
    }
    // The product is checked before the channel, so the reason given is that of the first
    // mismatch.
    if (!isForUs(parsed, QStringLiteral("product"), m_product, reason) ||
        !isForUs(parsed, QStringLiteral("channel"), m_channel, reason)) {
        why = Refusal::NotForUs;
        return false;
    }
    const QString text = CLocalModel::rootText(parsed, QStringLiteral("generated"));
    const QDateTime time = parseGenerated(text);
    if (!time.isValid()) {
        *reason = text.isEmpty()
                      ? QStringLiteral("it does not say when it was generated")
                      : QStringLiteral("its generation time \"%1\" is no ISO 8601 UTC time")
                            .arg(shown(text));
        why = Refusal::NoTime;
        return false;
    }
    const QDateTime clock = nowOr(now);
    // A time exactly at the edge of the tolerance passes; only a later one is refused.
    if (time > clock.addSecs(FutureToleranceSecs)) {
        *reason = QStringLiteral("generated %1, more than %2 hours ahead of this computer's "
                                 "clock (%3); check the clock here and at the publisher")
                      .arg(time.toString(Qt::ISODate))
                      .arg(FutureToleranceSecs / 3600)
                      .arg(clock.toString(Qt::ISODate));
        why = Refusal::Future;
        return false;
    }
    const QDateTime last = lastAccepted(name, clock);
    // A kept time too far ahead is ignored here instead of refusing everything. An equal time
    // passes, so the same catalog fetched again is accepted.
    if (last.isValid() && time < last) {
        *reason = QStringLiteral("generated %1, older than the %2 accepted before")
                      .arg(time.toString(Qt::ISODate), last.toString(Qt::ISODate));
        why = Refusal::Older;
        return false;
    }
    *generated = time;
    *catalog = std::move(parsed);
    return true;
}

void CCatalogCheck::remember(const QString& name, const QDateTime& generated) const
{
    // An invalid time, which accept gives when verification is not required, writes nothing.
    if (!generated.isValid())
        return;
    // QSettings writes by name: make it a private file of ours first; a planted link or
    // special file there is replaced by a new file, never written through.
    QString error;
    if (!CPrivateFile::makeFolder(QFileInfo(m_state).absolutePath(), &error)) {
        qCWarning(lcCatalog) << "catalog times not kept:" << error;
        return;
    }
    // When the state file cannot be made private, a new one is created in its place and closed at
    // once, so QSettings writes into that file.
    if (!CPrivateFile::prepare(m_state, &error)) {
        const int fd = CPrivateFile::createNew(m_state, &error);
        if (fd < 0) {
            qCWarning(lcCatalog) << "catalog times not kept:" << error;
            return;
        }
        ::close(fd);
    }
    QSettings state(m_state, QSettings::IniFormat);
    // Kept in UTC without fractions of a second, a form parseGenerated reads back. Dropping the
    // fraction can only make the kept time earlier, never refuse the same catalog later.
    state.setValue(stateKey(name), generated.toUTC().toString(Qt::ISODate));
    state.sync();
}

QDateTime CCatalogCheck::storedTime(const QString& name) const
{
    const QSettings state(m_state, QSettings::IniFormat);
    // A missing key gives an empty string, and so an invalid time.
    return parseGenerated(state.value(stateKey(name)).toString());
}

QDateTime CCatalogCheck::lastAccepted(const QString& name, const QDateTime& now) const
{
    const QDateTime last = storedTime(name);
    if (last.isValid() && last > nowOr(now).addSecs(FutureToleranceSecs))
        return QDateTime();
    return last;
}

QString CCatalogCheck::dropFutureTime(const QString& name, const QDateTime& now) const
{
    const QDateTime last = storedTime(name);
    const QDateTime clock = nowOr(now);
    // Removes only a time beyond the tolerance, and returns text for the user only when it did so.
    if (!last.isValid() || last <= clock.addSecs(FutureToleranceSecs))
        return QString();
    QSettings state(m_state, QSettings::IniFormat);
    state.remove(stateKey(name));
    state.sync();
    return QStringLiteral("The %1 accepted before was generated %2, more than %3 hours ahead "
                          "of this computer's clock (%4); that time no longer holds back newer "
                          "catalogs")
        .arg(name, last.toString(Qt::ISODate))
        .arg(FutureToleranceSecs / 3600)
        .arg(clock.toString(Qt::ISODate));
}

QString CCatalogCheck::staleNotice(const QString& name, int maxAgeDays, const QDateTime& now) const
{
    const QDateTime last = lastAccepted(name, now);
    // Nothing when verification is not required, when maxAgeDays is 0 or less, or when no valid
    // time is kept. With maxAgeDays 30, a time kept 31 days before now gives the notice; exactly
    // 30 days does not.
    if (!m_required || maxAgeDays <= 0 || !last.isValid() || last.addDays(maxAgeDays) >= now)
        return QString();
    return QStringLiteral("The newest accepted %1 was generated %2, more than %3 days ago: "
                          "updates may be held back")
        .arg(name, last.toString(Qt::ISODate), QString::number(maxAgeDays));
}
