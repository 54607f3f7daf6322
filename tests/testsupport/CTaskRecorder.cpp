/*
 * Records the outcomes of controller signals and worker runs in one list, then counts them by
 * kind, type, result and serial. attach drops earlier connections and outcomes before wiring the
 * new controller, and a null controller only detaches. Tasks, device updates and app updates
 * arrive through controller signals. Runs arrive through queued finish signals of the download and
 * device workers.
 */
#include "CTaskRecorder.h"

#include "CController.h"
#include "CDeviceThread.h"
#include "CDownloadThread.h"

void CTaskRecorder::attach(CController* controller)
{
    // Disconnecting first keeps a second attach from recording every event twice.
    for (const QMetaObject::Connection& connection : qAsConst(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_outcomes.clear();
    m_controller = controller;
    if (!controller)
        return;
    m_connections << connect(controller, &CController::taskDone, this,
                             [this](int task, bool result) { add(Kind::Task, task, result); });
    m_connections << connect(controller, &CController::updateEnded, this,
                             [this](const AArray& device, bool ok, const QString& reason) {
                                 // Updates carry no type and are stored as 0; the device's serial
                                 // lets updates() filter by camera.
                                 add(Kind::Update, 0, ok,
                                     device.value("usb-serialNum").toQString(), reason);
                             });
    m_connections << connect(controller, &CController::appUpdateEnded, this,
                             [this](bool ok, const QString& reason) {
                                 add(Kind::AppUpdate, 0, ok, QString(), reason);
                             });
    // Queued like the controller's own connection, which the worker's getter makes first:
    // a run is counted here right after the controller has taken its result.
    const auto run = [this](ENUM_RUN_TYPE type, bool ok, const CRunResult& result) {
        add(Kind::Run, int(type), ok, QString(), result.reason);
    };
    m_connections << connect(controller->downloadWorker(), &CWorkThread::finish, this, run,
                             Qt::QueuedConnection);
    m_connections << connect(controller->deviceWorker(), &CWorkThread::finish, this, run,
                             Qt::QueuedConnection);
}

void CTaskRecorder::add(Kind kind, int type, bool ok, const QString& serial,
                        const QString& reason)
{
    m_outcomes.append(Outcome{kind, type, ok, serial, reason});
}

// ok works as a three-way filter: -1 matches either result, 0 only false and 1 only true. For
// example, runs(t) passes -1 and runs(t, true) passes 1.
int CTaskRecorder::count(Kind kind, int type, int ok) const
{
    int n = 0;
    for (const Outcome& o : m_outcomes) {
        if (o.kind == kind && o.type == type && (ok < 0 || int(o.ok) == ok))
            ++n;
    }
    return n;
}

int CTaskRecorder::tasks(int task) const
{
    return count(Kind::Task, task, -1);
}

int CTaskRecorder::tasks(int task, bool result) const
{
    return count(Kind::Task, task, int(result));
}

int CTaskRecorder::runs(ENUM_RUN_TYPE run) const
{
    return count(Kind::Run, int(run), -1);
}

int CTaskRecorder::runs(ENUM_RUN_TYPE run, bool ok) const
{
    return count(Kind::Run, int(run), int(ok));
}

int CTaskRecorder::updates(bool ok, const QString& serial) const
{
    int n = 0;
    for (const Outcome& o : m_outcomes) {
        // An empty serial counts the updates of every device.
        if (o.kind == Kind::Update && o.ok == ok && (serial.isEmpty() || o.serial == serial))
            ++n;
    }
    return n;
}

int CTaskRecorder::appUpdates(bool ok) const
{
    // App updates are always stored with type 0, so this matches every one with the given result.
    return count(Kind::AppUpdate, 0, int(ok));
}
