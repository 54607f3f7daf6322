#include "CUpdateHistory.h"

#include "CPrintable.h"
#include "CPrivateFile.h"
#include "CVersion.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <atomic>

Q_LOGGING_CATEGORY(lcHistory, "uvc.history")

namespace {

std::atomic<int> s_connections{0};

const char* const kColumns = "start, duration_ms, kind, name, serial, vid, pid, version_before, "
                             "version_offered, version_read, result, message";

// SQLite's own codes for a file that is no database or a broken one: only these move the
// file aside. A busy or unreadable file is left alone.
bool isDamage(const QSqlError& error)
{
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("26") || code == QLatin1String("11");
}

// Texts come from devices and servers: bounded, and no control character may break a line
// of the exported log or the table.
QString cleanText(const AArray& record, const char* key, int limit)
{
    const AArray::Value value = record.value(key);
    return CPrintable::text(value.isArray() ? QString() : value.toQString(), limit);
}

qint64 numberOf(const AArray& record, const char* key, qint64 low, qint64 high)
{
    const AArray::Value value = record.value(key);
    if (value.isArray())
        return low;
    bool ok = false;
    const double number = value.toQString().toDouble(&ok);
    return ok ? qint64(qBound(double(low), number, double(high))) : low;
}

bool hasColumn(QSqlDatabase& db, const QString& column)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA table_info(history)")))
        return false;
    while (query.next()) {
        if (query.value(1).toString() == column)
            return true;
    }
    return false;
}

// SQLITE_BUSY, SQLITE_LOCKED: another connection holds the lock.
bool isBusy(const QSqlError& error)
{
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("5") || code == QLatin1String("6");
}

} // namespace

CUpdateHistory::CUpdateHistory(QObject* parent)
    : QObject(parent), m_connection(QStringLiteral("uvc-history-%1").arg(++s_connections))
{
}

CUpdateHistory::~CUpdateHistory()
{
    close();
}

void CUpdateHistory::close()
{
    m_open = false;
    if (!m_db.isValid())
        return;
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connection);
}

bool CUpdateHistory::open(const QString& path)
{
    close();
    m_path = QDir::cleanPath(path);
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        emit setMessage(QStringLiteral("Update history is off: no SQLite driver"), 'x');
        return false;
    }
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QString reason;
    // SQLite creates the file, and its journal files with the file's mode, readable by all;
    // the history names devices and what failed: the user's alone. A link is not followed.
    if (!CPrivateFile::prepare(m_path, &reason)) {
        emit setMessage(QStringLiteral("Update history is off: %1").arg(reason), 'x');
        return false;
    }
    OpenResult result = openFile(&reason);
    if (result == Damaged) {
        close();
        const QString aside = moveAside();
        if (aside.isEmpty()) {
            result = Failed;
            reason = QStringLiteral("damaged (%1) and cannot be moved aside").arg(reason);
        } else {
            emit setMessage(QStringLiteral("Update history '%1' is damaged (%2); moved aside to "
                                           "'%3', a new one is started")
                                .arg(m_path, reason, aside),
                            '!');
            result = CPrivateFile::prepare(m_path, &reason) ? openFile(&reason) : Failed;
        }
    }
    if (result != Opened) {
        close();
        emit setMessage(QStringLiteral("Update history is off: '%1' %2").arg(m_path, reason), 'x');
        return false;
    }
    m_open = true;
    return true;
}

CUpdateHistory::OpenResult CUpdateHistory::openFile(QString* reason)
{
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    m_db.setDatabaseName(m_path);
    // The window and a command line may write at once; wait for the other's lock.
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyWaitMs));
    if (!m_db.open()) {
        *reason = m_db.lastError().text();
        return isDamage(m_db.lastError()) ? Damaged : Failed;
    }
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("PRAGMA quick_check")) || !query.next()) {
        *reason = query.lastError().text();
        return isDamage(query.lastError()) ? Damaged : Failed;
    }
    if (query.value(0).toString() != QLatin1String("ok")) {
        *reason = query.value(0).toString().left(200);
        return Damaged;
    }
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
        *reason = query.lastError().text();
        return isDamage(query.lastError()) ? Damaged : Failed;
    }
    const int version = query.value(0).toInt();
    query.finish();
    if (version == 0) {
        const bool created =
            m_db.transaction() &&
            query.exec(QStringLiteral(
                "CREATE TABLE IF NOT EXISTS history (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                "start TEXT NOT NULL, duration_ms INTEGER NOT NULL, kind TEXT NOT NULL, "
                "name TEXT NOT NULL, serial TEXT NOT NULL, vid INTEGER NOT NULL, "
                "pid INTEGER NOT NULL, version_before TEXT NOT NULL, "
                "version_offered TEXT NOT NULL, version_read TEXT NOT NULL, "
                "result TEXT NOT NULL, message TEXT NOT NULL, restart_ms INTEGER, change TEXT)")) &&
            query.exec(QStringLiteral("PRAGMA user_version = %1").arg(SchemaVersion)) &&
            m_db.commit();
        if (!created) {
            *reason = query.lastError().text();
            m_db.rollback();
            return Failed;
        }
    } else if (version != SchemaVersion) {
        *reason = QStringLiteral("schema version %1, not %2").arg(version).arg(SchemaVersion);
        return Damaged;
    }
    // A file that claims this version but lacks the table or a column is no history of ours.
    if (!query.exec(QStringLiteral("SELECT %1 FROM history LIMIT 0").arg(kColumns))) {
        *reason = query.lastError().text();
        return Damaged;
    }
    query.finish();
    // The restart time came later: an older file gets its column here. The schema version
    // stays, so that an earlier program (an application update undone) still opens the file:
    // it names its columns and leaves this one empty. Two programs may add it at once.
    m_hasRestart = hasColumn(m_db, QStringLiteral("restart_ms"));
    if (!m_hasRestart) {
        QSqlQuery alter(m_db);
        if (!alter.exec(QStringLiteral("ALTER TABLE history ADD COLUMN restart_ms INTEGER")))
            qCWarning(lcHistory) << "restart times not kept:" << alter.lastError().text();
        m_hasRestart = hasColumn(m_db, QStringLiteral("restart_ms"));
    }
    // So did the kind of change (a reinstall or downgrade the user chose), the same way.
    m_hasChange = hasColumn(m_db, QStringLiteral("change"));
    if (!m_hasChange) {
        QSqlQuery alter(m_db);
        if (!alter.exec(QStringLiteral("ALTER TABLE history ADD COLUMN change TEXT")))
            qCWarning(lcHistory) << "kinds of change not kept:" << alter.lastError().text();
        m_hasChange = hasColumn(m_db, QStringLiteral("change"));
    }
    // A lost last record on a power cut is acceptable; a sync per record is not.
    query.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
    query.exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    return Opened;
}

QString CUpdateHistory::moveAside()
{
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddhhmmss"));
    QString aside = m_path + ".damaged-" + stamp;
    for (int n = 1; QFileInfo::exists(aside) && n < 100; ++n)
        aside = m_path + ".damaged-" + stamp + "-" + QString::number(n);
    if (QFileInfo::exists(aside) || !QFile::rename(m_path, aside))
        return QString();
    // SQLite's journal belongs to the damaged file, not to the new one.
    for (const char* suffix : {"-journal", "-wal", "-shm"})
        QFile::remove(m_path + suffix);
    return aside;
}

bool CUpdateHistory::add(const AArray& record)
{
    if (!m_open)
        return false;
    const QString kind = cleanText(record, "kind", MaxText);
    const QString result = cleanText(record, "result", MaxText);
    if ((kind != QLatin1String("device") && kind != QLatin1String("app")) ||
        (result != QLatin1String("succeeded") && result != QLatin1String("failed"))) {
        qCWarning(lcHistory) << "record refused, kind" << kind << "result" << result;
        return false;
    }
    QSqlQuery query(m_db);
    QVariantList values = {
        cleanText(record, "start", MaxText),
        numberOf(record, "duration-ms", 0, std::numeric_limits<qint32>::max()),
        kind,
        cleanText(record, "name", MaxText),
        cleanText(record, "serial", MaxText),
        numberOf(record, "vid", 0, 0xFFFF),
        numberOf(record, "pid", 0, 0xFFFF),
        cleanText(record, "version-before", MaxText),
        cleanText(record, "version-offered", MaxText),
        cleanText(record, "version-read", MaxText),
        result,
        cleanText(record, "message", MaxMessage)};
    // Unknown stays NULL, never 0: it would pull the typical restart time down.
    QString columns = QString::fromLatin1(kColumns);
    QString marks = QStringLiteral("?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?");
    if (m_hasRestart) {
        bool known = false;
        double ms = -1.0;
        if (record.hasKey("restart-ms") && !record.value("restart-ms").isArray())
            ms = record.value("restart-ms").toQString().toDouble(&known);
        // Past the bound it was no restart but a camera left unplugged, or a wrong clock.
        values.append(known && ms >= 0.0 && ms <= double(MaxRestartMs) ? QVariant(qint64(ms))
                                                                      : QVariant(QVariant::LongLong));
        columns += QStringLiteral(", restart_ms");
        marks += QStringLiteral(", ?");
    }
    if (m_hasChange) {
        // Only the three words; anything else is not known and stays NULL.
        const QString change = cleanText(record, "change", MaxText);
        const bool known = change == QLatin1String("update") ||
                           change == QLatin1String("reinstall") ||
                           change == QLatin1String("downgrade");
        values.append(known ? QVariant(change) : QVariant(QVariant::String));
        columns += QStringLiteral(", change");
        marks += QStringLiteral(", ?");
    }
    query.prepare(QStringLiteral("INSERT INTO history (%1) VALUES (%2)").arg(columns, marks));
    // SQLite waits BusyWaitMs for another writer within one try; a few tries bound the whole
    // wait, so an update never hangs on its record.
    bool written = false;
    for (int attempt = 1; attempt <= WriteTries && !written; ++attempt) {
        for (int i = 0; i < values.size(); ++i)
            query.bindValue(i, values.at(i));
        written = query.exec();
        if (!written && !isBusy(query.lastError()))
            break;
        if (!written)
            qCDebug(lcHistory) << "history busy, try" << attempt << "of" << WriteTries;
    }
    if (!written) {
        const QSqlError error = query.lastError();
        emit setMessage(
            isBusy(error)
                ? QStringLiteral("The update was not recorded in the history '%1': another "
                                 "program kept the file locked for %2 seconds. Close other "
                                 "copies of the program or tools that have it open.")
                      .arg(m_path)
                      .arg(WriteTries * BusyWaitMs / 1000)
                : QStringLiteral("The update was not recorded in the history '%1': %2")
                      .arg(m_path, error.text()),
            'x');
        return false;
    }
    QSqlQuery trim(m_db);
    trim.prepare(QStringLiteral("DELETE FROM history WHERE id <= (SELECT id FROM history ORDER BY "
                                "id DESC LIMIT 1 OFFSET ?)"));
    trim.addBindValue(MaxRecords);
    if (!trim.exec())
        qCWarning(lcHistory) << "old records not deleted:" << trim.lastError().text();
    return true;
}

AArray CUpdateHistory::recent(int limit) const
{
    AArray list;
    if (!m_open || limit <= 0)
        return list;
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("SELECT %1%2%3 FROM history ORDER BY id DESC LIMIT ?")
                      .arg(QString::fromLatin1(kColumns),
                           m_hasRestart ? QStringLiteral(", restart_ms") : QString(),
                           m_hasChange ? QStringLiteral(", change") : QString()));
    query.addBindValue(qMin(limit, MaxRecords));
    if (!query.exec()) {
        qCWarning(lcHistory) << "history not read:" << query.lastError().text();
        return list;
    }
    static const char* const keys[] = {
        "start",          "duration-ms",     "kind",         "name",   "serial", "vid", "pid",
        "version-before", "version-offered", "version-read", "result", "message"};
    while (query.next()) {
        AArray record;
        for (int i = 0; i < 12; ++i) {
            if (i == 1 || i == 5 || i == 6)
                record[keys[i]] = query.value(i).toInt();
            else
                record[keys[i]] = query.value(i).toString();
        }
        if (m_hasRestart && !query.value(12).isNull())
            record["restart-ms"] =
                int(qBound<qint64>(0, query.value(12).toLongLong(), MaxRestartMs));
        const int changeColumn = m_hasRestart ? 13 : 12;
        // Unknown (an earlier record) stays out of the record, as the restart time does.
        if (m_hasChange && !query.value(changeColumn).isNull())
            record["change"] = CPrintable::text(query.value(changeColumn).toString(), MaxText);
        list.append(record);
    }
    return list;
}

qint64 CUpdateHistory::typicalRestartMs(const QString& name, int vid, int pid) const
{
    if (!m_open || !m_hasRestart || name.isEmpty())
        return -1;
    // Ids of 0 are not known, and say nothing about the model.
    const bool ids = vid > 0 && pid > 0;
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("SELECT restart_ms FROM history WHERE kind = 'device' AND "
                                 "result = 'succeeded' AND restart_ms BETWEEN 0 AND ? AND "
                                 "name = ?%1 ORDER BY id DESC LIMIT ?")
                      .arg(ids ? QStringLiteral(" AND vid = ? AND pid = ?") : QString()));
    query.addBindValue(MaxRestartMs);
    query.addBindValue(CPrintable::text(name, MaxText));
    if (ids) {
        query.addBindValue(vid);
        query.addBindValue(pid);
    }
    query.addBindValue(RestartSamples);
    if (!query.exec()) {
        qCWarning(lcHistory) << "restart times not read:" << query.lastError().text();
        return -1;
    }
    QList<qint64> values;
    while (query.next())
        values.append(query.value(0).toLongLong());
    return median(values);
}

qint64 CUpdateHistory::median(QList<qint64> values)
{
    if (values.isEmpty())
        return -1;
    // The median, not the mean: one restart that took a replug does not skew the rest.
    std::sort(values.begin(), values.end());
    const int middle = values.size() / 2;
    if (values.size() % 2 == 1)
        return values.at(middle);
    return (values.at(middle - 1) + values.at(middle)) / 2;
}

QString CUpdateHistory::describe(const AArray& record)
{
    const auto text = [&record](const char* key) {
        const AArray::Value value = record.value(key);
        return value.isArray() ? QString() : value.toQString();
    };
    const auto id = [&text](const char* key) {
        return QString::number(int(qBound(0.0, text(key).toDouble(), 65535.0)), 16)
            .rightJustified(4, QLatin1Char('0'));
    };
    // Joined, not filled in with arg(): a "%1" in a device's text stays as it is. An update
    // is what a record is unless it says otherwise: only a reinstall or downgrade is named.
    const QString change = text("change");
    const bool chosen = change == QLatin1String("reinstall") || change == QLatin1String("downgrade");
    return text("start") + ' ' + text("result") + ' ' + text("kind") + " '" + text("name") +
           "' serial '" + text("serial") + "' " + id("vid") + ':' + id("pid") + ' ' +
           text("version-before") + " -> " + text("version-read") + " (offered " +
           text("version-offered") +
           (chosen ? QStringLiteral(", ") + change : QString()) +
           ") " + text("duration-ms") + " ms: " + text("message");
}

QString CUpdateHistory::changeOf(const QString& before, const QString& to)
{
    const int order = CVersion::compareListed(to, before);
    return order > 0    ? QStringLiteral("update")
           : order == 0 ? QStringLiteral("reinstall")
                        : QStringLiteral("downgrade");
}

QString CUpdateHistory::localTime(const QString& start)
{
    const QDateTime at = QDateTime::fromString(start, Qt::ISODateWithMs);
    if (!at.isValid())
        return start;
    return localTime(at);
}

QString CUpdateHistory::localTime(const QDateTime& at)
{
    // One form in every language and locale: the window, the command line and the notices.
    return at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}
