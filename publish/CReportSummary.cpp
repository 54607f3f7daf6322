/*
 * Reads a reports file holding one JSON object per line and reduces it to one row per device model
 * and offered version, with counts and the commonest failure kinds; text() and json() then render
 * those rows. read() has to run first: it clears the rows and the skip count before anything else,
 * so a second read replaces the first, and a failed read leaves both empty. Rows come out ordered
 * by model, then version, because they are gathered in a QMap keyed on that pair.
 */
#include "CReportSummary.h"

#include "CPrintable.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int CReportSummary::Row::percent() const
{
    // Rounds half up, so 2 succeeded of 3 gives 66.67 + 0.5, which is 67; a row with no reports
    // gives 0 instead of dividing by zero.
    return count == 0 ? 0 : int((100.0 * succeeded) / count + 0.5);
}

bool CReportSummary::read(const QString& path, QString* error)
{
    m_rows.clear();
    m_skipped = 0;
    // Opened once, without following a link, and read from that descriptor.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    QFile file;
    // A missing path, a link, a folder or an unreadable file all end here with the same message; a
    // descriptor that opened but then failed a check is closed by hand before returning.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        *error = QStringLiteral("cannot read the reports file %1 (not a plain file one can read)")
                     .arg(path);
        return false;
    }
    // From here on the descriptor belongs to file through AutoCloseHandle, so the early returns
    // below need no close of their own.
    if (st.st_size > MaxFileBytes) {
        *error = QStringLiteral("the reports file %1 is over %2 bytes").arg(path).arg(MaxFileBytes);
        return false;
    }
    // Reading one byte past the bound catches a file that grew after fstat measured it.
    const QByteArray bytes = file.read(MaxFileBytes + 1);
    if (bytes.size() > MaxFileBytes) {
        *error = QStringLiteral("the reports file %1 is over %2 bytes").arg(path).arg(MaxFileBytes);
        return false;
    }

    // Both maps share the (model, version) key; kinds counts each failure kind under that key, and
    // only failed reports add to it.
    QMap<QPair<QString, QString>, Row> rows;
    QMap<QPair<QString, QString>, QMap<QString, int>> kinds;
    // Blank lines are passed over without counting as skipped; a line that is not a JSON object
    // yields an empty object, has no model and so counts as skipped.
    for (const QByteArray& line : bytes.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const QJsonObject report = QJsonDocument::fromJson(line).object();
        const QString model = CPrintable::text(report.value(QStringLiteral("model")).toString(), 100);
        const QString result = report.value(QStringLiteral("result")).toString();
        // A report needs a non-blank model and a result of exactly succeeded or failed; the
        // version may be empty and then forms a row of its own.
        if (model.trimmed().isEmpty() ||
            (result != QLatin1String("succeeded") && result != QLatin1String("failed"))) {
            ++m_skipped;
            continue;
        }
        const QString version =
            CPrintable::text(report.value(QStringLiteral("version-offered")).toString(), 40);
        const auto key = qMakePair(model, version);
        // The first report for a key creates a zeroed row.
        Row& row = rows[key];
        row.model = model;
        row.version = version;
        ++row.count;
        if (result == QLatin1String("succeeded")) {
            ++row.succeeded;
        } else {
            ++row.failed;
            QString kind = CPrintable::text(report.value(QStringLiteral("failure")).toString(), 40);
            // A failed report without a failure kind is counted under unknown.
            ++kinds[key][kind.isEmpty() ? QStringLiteral("unknown") : kind];
        }
    }
    for (auto it = rows.begin(); it != rows.end(); ++it) {
        QList<QPair<QString, int>> list;
        // A row with only successes gets an empty map here and ends with no failure kinds.
        const QMap<QString, int> counted = kinds.value(it.key());
        for (auto k = counted.begin(); k != counted.end(); ++k)
            list.append({k.key(), k.value()});
        // QMap hands the kinds over in alphabetical order and the sort is stable, so ties keep
        // that order: burn 3, download 1, io 3 becomes burn 3, io 3, download 1, and mid then
        // keeps at most FailureKindsShown of them.
        std::stable_sort(list.begin(), list.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        it->failures = list.mid(0, FailureKindsShown);
        m_rows.append(*it);
    }
    return true;
}

QString CReportSummary::text() const
{
    QString out;
    for (const Row& row : m_rows) {
        QStringList failures;
        for (const auto& f : row.failures)
            failures << QStringLiteral("%1 %2").arg(f.first).arg(f.second);
        // One line per row, such as cam-b 1.2: 4 reported, 3 succeeded, 1 failed, 75 %; failures:
        // burn 1.
        out += QStringLiteral("%1 %2: %3 reported, %4 succeeded, %5 failed, %6 %")
                   .arg(row.model, row.version)
                   .arg(row.count)
                   .arg(row.succeeded)
                   .arg(row.failed)
                   .arg(row.percent());
        if (!failures.isEmpty())
            out += QStringLiteral("; failures: ") + failures.join(QStringLiteral(", "));
        out += QLatin1Char('\n');
    }
    // No reports. is printed both for an empty file and for one whose lines were all skipped, and
    // the skipped count follows in the second case.
    if (m_rows.isEmpty())
        out += QStringLiteral("No reports.\n");
    if (m_skipped > 0)
        out += QStringLiteral("Lines passed over (no report): %1\n").arg(m_skipped);
    return out;
}

QJsonObject CReportSummary::json() const
{
    QJsonArray rows;
    for (const Row& row : m_rows) {
        QJsonArray failures;
        for (const auto& f : row.failures)
            failures.append(QJsonObject{{QStringLiteral("failure"), f.first},
                                        {QStringLiteral("count"), f.second}});
        rows.append(QJsonObject{{QStringLiteral("model"), row.model},
                                {QStringLiteral("version"), row.version},
                                {QStringLiteral("count"), row.count},
                                {QStringLiteral("succeeded"), row.succeeded},
                                {QStringLiteral("failed"), row.failed},
                                {QStringLiteral("percent"), row.percent()},
                                {QStringLiteral("failures"), failures}});
    }
    // Same rows and counts as text(), with the same rounded percent and at most FailureKindsShown
    // failure kinds per row.
    return QJsonObject{{QStringLiteral("rows"), rows}, {QStringLiteral("skipped"), m_skipped}};
}
