/*
 * Runs one stored operation on a worker thread and records its messages and its result.
 */
#include "COpWorker.h"

COpWorker::COpWorker(std::function<bool()> op) : m_op(std::move(op)) {}

bool COpWorker::runOp(unsigned long timeoutMs)
{
    // A direct connection appends each message on the worker thread itself, so the list is
    // complete once wait returns.
    connect(
        this, &CWorkThread::setMessageSignal, this,
        [this](const QString& text, QChar type) { messages << QString(type) + ':' + text; },
        Qt::DirectConnection);
    setRun(RUN_NONE, AArray());
    start();
    return wait(timeoutMs);
}

bool COpWorker::runBody(ENUM_RUN_TYPE, AArray&)
{
    result = m_op();
    return result;
}
