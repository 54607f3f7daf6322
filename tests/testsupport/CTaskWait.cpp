/*
 * Polls the controller singleton every 20 ms while events are processed. It returns true at the
 * first idle check and false once ms milliseconds have passed.
 */
#include "CTaskWait.h"

#include "CController.h"
#include "CDeviceThread.h"
#include "CDownloadThread.h"

#include <QElapsedTimer>
#include <QTest>

bool CTaskWait::idle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QTest::qWait(20);
        CController* c = CController::instance();
        if (c->currentTask() == TASK_NONE && c->queuedDevices() == 0 &&
            !(c->downloadWorker()->isRunning() || c->deviceWorker()->isRunning()))
            return true;
    }
    return false;
}
