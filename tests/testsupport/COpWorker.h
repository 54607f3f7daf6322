#pragma once

#include "CWorkThread.h"

#include <QStringList>

#include <functional>

// Runs one operation on a worker thread, where the file operations report, and collects
// what it reports.
class COpWorker : public CWorkThread
{
public:
    explicit COpWorker(std::function<bool()> op);

    // Starts the operation and waits for it; false when it did not end in time.
    bool runOp(unsigned long timeoutMs = 30000);

    bool result = false;
    QStringList messages; // "<type>:<text>"

protected:
    bool runBody(ENUM_RUN_TYPE, AArray&) override;

private:
    std::function<bool()> m_op;
};
