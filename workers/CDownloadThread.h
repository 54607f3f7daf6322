#pragma once

#include "CWorkThread.h"

#include <QElapsedTimer>
#include <QString>

#include <atomic>

class CNetWorkThread;

// The worker that talks to the update server: fetches the two catalogs, or downloads one
// file and then unpacks it (.7z) or starts it once its signature verifies (.exe).
class CDownloadThread : public CWorkThread
{
    Q_OBJECT
public:
    explicit CDownloadThread(QObject* parent = nullptr);
    ~CDownloadThread() override;

    // False from the moment a run is accepted until its body has returned (also false
    // before the first run).
    bool isDone() const { return m_done; }

public slots:
    void onProgressChanged(float progress);

protected:
    bool runBody(ENUM_RUN_TYPE type, AArray& param) override;
    void runAccepted() override;

private:
    CNetWorkThread* netThread();
    int request(const QString& url, const QString& file);
    bool login();
    bool fetchCatalogs();
    bool download(const QString& url, const QString& file);
    bool startVerified(const QString& url, const QString& file);
    void waitMinimum(const QElapsedTimer& timer);

    std::atomic<bool> m_done{false};
    // The signature fetched before a program's trust check is no part of what the user
    // waits for: its progress is not shown. Read and written on the object's own thread.
    bool m_quietProgress = false;
    CNetWorkThread* m_netThread = nullptr;
};
