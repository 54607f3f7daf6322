#pragma once

#include "AArray.h"
#include "CRunResult.h"

#include <QChar>
#include <QMetaType>
#include <QString>
#include <QThread>

#include <atomic>

// Base of the background workers: one run at a time, reported through three signals.
// Also home of the static file operations, which report through the calling worker.
class CWorkThread : public QThread
{
    Q_OBJECT
public:
    explicit CWorkThread(QObject* parent = nullptr);
    // Waits up to 2 s for a running body; if it still runs then, warns and keeps waiting,
    // because the thread object must not go away under its own thread.
    ~CWorkThread() override;

    // Registers ENUM_RUN_TYPE and CRunResult for queued connections; safe to call again.
    static void registerMetaTypes();

    bool setRun(ENUM_RUN_TYPE type, const AArray& param);
    bool stop();
    bool isActive() const;
    ENUM_RUN_TYPE runType() const { return m_runType; }
    const AArray& param() const { return m_param; }
    bool isStopped() const { return m_stop; }

    void sendMessage(const QString& text, QChar type);
    static void threadMessage(const QString& text, QChar type);

    void setProgressRange(double start, double end);
    void setSubProgressRange(double from, double to);
    void reportProgress(float x);

    // File operations; they report problems only when called on a worker thread.
    static bool makeDir(const QString& path);
    static bool removePath(const QString& path);
    static bool copyPath(const QString& source, const QString& destination, bool overwrite);
    static bool decompress(const QString& archive, QString& outputFolder, const QString& subfolder,
                           const QString& password);

signals:
    // Queued to the receiver: a run's lines arrive in order and before its finish.
    void setMessageSignal(QString text, QChar type);
    // fRet is result.ok; slots that need only the outcome may take the first two.
    void finish(ENUM_RUN_TYPE type, bool fRet, const CRunResult& result);
    void setProgressSignal(float pro);

protected:
    void run() override;
    virtual bool runBody(ENUM_RUN_TYPE type, AArray& param);
    // Called on the caller's thread when setRun has accepted a run, before the thread
    // starts: a worker clears what describes its previous run here.
    virtual void runAccepted() {}
    // What the current run hands back; the body fills in its payload.
    CRunResult& runResult() { return m_result; }

    // For derived destructors, before they release what the body uses: sets the stop flag,
    // drops the worker's messages from now on and waits up to msecs for the body to return.
    // Returns true when the thread has ended (or never ran). On false the body still runs:
    // the caller must keep every resource the body may touch, or wait() for it.
    bool waitForBody(unsigned long msecs = 2000);

private:
    std::atomic<bool> m_stop{false};
    AArray m_param;
    ENUM_RUN_TYPE m_runType = RUN_NONE;
    // Written by the body's thread only, between setRun and the finish.
    CRunResult m_result;
    // This worker's last progress value: the throttle is per worker, so that two workers
    // reporting at once do not hold each other's values back.
    float m_lastProgress = 0.0f;
    double m_rangeStart = 0.0;
    double m_rangeEnd = 0.0;
    double m_subStart = 0.0;
    double m_subEnd = 1.0;
    std::atomic<bool> m_destroying{false};
};
