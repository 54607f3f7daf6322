#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// What the reference server's reports file says: per device model and firmware version
// offered, how many updates were reported, how many succeeded and failed, and the commonest
// kinds of failure.
class CReportSummary
{
public:
    // The file is read once, at most this much of it.
    static constexpr qint64 MaxFileBytes = 64 * 1024 * 1024;
    // Failure kinds named per row.
    static constexpr int FailureKindsShown = 3;

    struct Row
    {
        QString model;
        QString version;
        int count = 0;
        int succeeded = 0;
        int failed = 0;
        // "burn 3", "download 1": the commonest first.
        QList<QPair<QString, int>> failures;
        // Succeeded in percent of all reported, rounded.
        int percent() const;
    };

    // False, with the reason in *error, when the file cannot be read or is over the bound.
    bool read(const QString& path, QString* error);
    QList<Row> rows() const { return m_rows; }
    // Lines that were no report and were passed over.
    int skipped() const { return m_skipped; }

    QString text() const;
    QJsonObject json() const;

private:
    QList<Row> m_rows;
    int m_skipped = 0;
};
