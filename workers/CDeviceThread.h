#pragma once

#include "CDeviceSdk.h"
#include "CRunResult.h"
#include "CWorkThread.h"

#include <QLibrary>
#include <QString>

#include <atomic>

// The worker that talks to the cameras through the device SDK library: it lists the
// connected devices and burns a firmware image into one of them.
class CDeviceThread : public CWorkThread
{
    Q_OBJECT
public:
    // A scan looks at no more devices than this, whatever count the SDK reports.
    static constexpr int MaxDevices = 256;
    // The longest wait for a camera to come back after a burn, whatever a setting asks.
    static constexpr int MaxReturnWaitMs = 600000;

    explicit CDeviceThread(QObject* parent = nullptr);
    ~CDeviceThread() override;

    void init();
    bool isDone() const { return m_done; }
    // Where the SDK library is expected: the runtime folder's libSDK_x86.so.
    static QString sdkPath();
    // Why the library is not loaded (None once it is), and what the loader said.
    SdkProblem sdkProblem() const { return m_sdkProblem; }
    QString sdkError() const { return m_sdkError; }

    bool scanDevices();
    // The record's "wait-ms" is how long the read-back waits for a camera off the bus.
    bool burn(const AArray& device);
    // 0 with the version the camera reports in version, or the SDK status of the failure.
    int readDeviceVersion(const QString& serial, int vid, int pid, int waitMs = 0,
                          QString* version = nullptr);
    static void burnProgressCallback(float value);

    // One wrapper per SDK export: 100 when the library is not loaded, 101 when it lacks
    // the export, otherwise the export's own status.
    int initialize();
    int uninitialize();
    int setPort(int type, const QString& serial);
    int openPort();
    int closePort();
    int enableLog(int level);
    int deviceCount(int* count);
    int deviceSerialNumAndUVCName(int index, char* serial, char* name, int size, int* vid,
                                  int* pid);
    int setDevice(const QString& serial, const QString& path, int vid, int pid);
    int AT_Get_Customer_Ver(char* buffer, int size);
    int AT_USB_Get_iProduct(char* buffer, int size);
    int burnToFlash(const QString& file, CDeviceSdk::ProgressCallback progress);

signals:
    // The burn is written and the camera restarts: the run now waits for it to come back.
    void restartWaiting();

protected:
    bool runBody(ENUM_RUN_TYPE type, AArray& param) override;
    void runAccepted() override;

private:
    template <typename Func, typename... Args> int call(const char* name, Args... args);

    // The scan hands the library's problem back with its result.
    bool sdkUnusable();

    std::atomic<bool> m_done{false};
    QLibrary m_library;
    // Set by init() before any run starts; read by the runs.
    SdkProblem m_sdkProblem = SdkProblem::None;
    QString m_sdkError;
};
