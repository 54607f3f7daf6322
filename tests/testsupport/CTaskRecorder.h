#pragma once

#include "AArray.h"
#include "CRunResult.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class CController;

// How the tasks, worker runs and updates of one controller ended, in the order they ended,
// taken from the controller's signals and the workers' finish, not from the message log.
class CTaskRecorder : public QObject
{
public:
    enum class Kind
    {
        Task,      // taskDone: type is the task
        Run,       // a worker's finish: type is the run
        Update,    // updateEnded: serial is the device's
        AppUpdate, // appUpdateEnded
    };
    struct Outcome
    {
        Kind kind;
        int type;
        bool ok;
        QString serial;
        QString reason;
    };

    // Forgets what was recorded and follows this controller (each session makes a new one).
    void attach(CController* controller);

    const QList<Outcome>& outcomes() const { return m_outcomes; }
    // How many tasks of this type ended, with any result or with this one.
    int tasks(int task) const;
    int tasks(int task, bool result) const;
    // How many worker runs of this type finished, with any result or with this one.
    int runs(ENUM_RUN_TYPE run) const;
    int runs(ENUM_RUN_TYPE run, bool ok) const;
    // How many device updates ended with this result; an empty serial counts every device.
    int updates(bool ok, const QString& serial = QString()) const;
    int appUpdates(bool ok) const;

private:
    void add(Kind kind, int type, bool ok, const QString& serial = QString(),
             const QString& reason = QString());
    int count(Kind kind, int type, int ok) const;

    QPointer<CController> m_controller;
    QList<QMetaObject::Connection> m_connections;
    QList<Outcome> m_outcomes;
};
