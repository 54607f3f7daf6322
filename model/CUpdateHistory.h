#pragma once

#include "AArray.h"

#include <QChar>
#include <QDateTime>
#include <QObject>
#include <QSqlDatabase>
#include <QList>
#include <QString>

// The update history: one SQLite file in the per-user data folder with a record per device
// or application update. A damaged file is moved aside and a new one started; when even
// that fails the history is off and every call does nothing, so no update fails for it.
//
// Record keys: "start" (ISO 8601, UTC), "duration-ms", "kind" ("device" or "app"), "name",
// "serial", "vid", "pid", "version-before", "version-offered", "version-read", "result"
// ("succeeded" or "failed") and "message"; "restart-ms" (how long the camera took to come back
// after its burn) only when it is known; "change" ("update", "reinstall" or "downgrade": what
// the user chose; empty in records written before it was kept).
class CUpdateHistory : public QObject
{
    Q_OBJECT
public:
    // The newest records kept; older ones are deleted as new ones come.
    static constexpr int MaxRecords = 1000;
    // Characters kept of the message and of every other text field.
    static constexpr int MaxMessage = 1000;
    static constexpr int MaxText = 200;
    // PRAGMA user_version of the file this program writes.
    static constexpr int SchemaVersion = 1;
    // How long one write waits for another connection's lock, and how often it tries.
    static constexpr int BusyWaitMs = 5000;
    static constexpr int WriteTries = 2;
    // The successful updates of one model whose restart times make its typical one, and the
    // longest restart time believed (longer ones are no restart but a stored mistake).
    static constexpr int RestartSamples = 5;
    static constexpr qint64 MaxRestartMs = 3600000;

    explicit CUpdateHistory(QObject* parent = nullptr);
    ~CUpdateHistory() override;

    // Opens (or starts) the file; false when the history is off, with a message.
    bool open(const QString& path);
    void close();
    bool isOpen() const { return m_open; }
    QString path() const { return m_path; }

    bool add(const AArray& record);
    // The newest records first, at most limit (and never more than MaxRecords).
    AArray recent(int limit) const;
    // How long this model (name, and USB ids when not 0) usually takes to come back after a
    // burn: the median of its last RestartSamples successful updates that know it; -1 when
    // none does.
    qint64 typicalRestartMs(const QString& name, int vid, int pid) const;
    static qint64 median(QList<qint64> values);
    // One line of text for a record, as the exported log shows it (a reinstall or downgrade
    // named beside the offered version).
    static QString describe(const AArray& record);
    // What installing version "to" over "before" is: "update", "reinstall" (the same version)
    // or "downgrade" (an older one), by CVersion's compareListed.
    static QString changeOf(const QString& before, const QString& to);
    // A record's "start" as the people reading the history want it: local time,
    // "yyyy-MM-dd hh:mm:ss". Text that is no ISO time comes back as it is.
    static QString localTime(const QString& start);
    static QString localTime(const QDateTime& at);

signals:
    void setMessage(QString text, QChar type);

private:
    enum OpenResult
    {
        Opened,
        Damaged,
        Failed
    };
    OpenResult openFile(QString* reason);
    QString moveAside();

    QString m_connection;
    QString m_path;
    QSqlDatabase m_db;
    bool m_open = false;
    // The file has the restart column (an older one gets it when opened, if it can be written).
    bool m_hasRestart = false;
    // The same for the change column.
    bool m_hasChange = false;
};
