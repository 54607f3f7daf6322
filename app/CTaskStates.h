#pragma once

#include <QMetaType>

// What the core reports about devices, the application update and its tasks. The numbers
// are the ones the window and the command line have always used.

// A device's place in an update.
enum class DeviceState
{
    Pending = 1,
    Updating = 2,
    Failed = 4,
    Succeeded = 8,
    Downloading = 16
};
constexpr DeviceState DEVICE_PENDING = DeviceState::Pending;
constexpr DeviceState DEVICE_UPDATING = DeviceState::Updating;
constexpr DeviceState DEVICE_FAILED = DeviceState::Failed;
constexpr DeviceState DEVICE_SUCCEEDED = DeviceState::Succeeded;
constexpr DeviceState DEVICE_DOWNLOADING = DeviceState::Downloading;

// What kind of failure ended a device's update: it decides what the user is told to try.
enum class UpdateFailure
{
    None = 0,
    // The firmware file did not arrive or did not match its checksum.
    Download = 1,
    // The camera was not there, or could not be read, after its burn.
    DeviceGone = 2,
    // The burn, or what comes before it, failed.
    Burn = 3,
    // Another run of the program holds the cameras, or their lock cannot be taken, or
    // another program has the camera's video device open.
    InUse = 4,
    // The machine runs on a low battery: the burn was not started.
    Battery = 5
};

// The application update's state.
enum class AppState
{
    Downloading = 16,
    Failed = 32,
    Succeeded = 64
};
constexpr AppState APP_DOWNLOADING = AppState::Downloading;
constexpr AppState APP_FAILED = AppState::Failed;
constexpr AppState APP_SUCCEEDED = AppState::Succeeded;

// How far a check or a device scan has come.
enum class TaskPhase
{
    // The device list is ready (the data is the list).
    DeviceListReady = 2,
    // A check of the server and the cameras started.
    CheckStarted = 3,
    // A device scan started.
    DeviceScanStarted = 4,
    // The installed and the offered application versions are known ("curVer", "newVer").
    AppVersionsKnown = 5
};

Q_DECLARE_METATYPE(DeviceState)
Q_DECLARE_METATYPE(AppState)
Q_DECLARE_METATYPE(TaskPhase)
Q_DECLARE_METATYPE(UpdateFailure)

// For queued connections and signal spies; safe to call more than once.
inline void registerTaskStateTypes()
{
    qRegisterMetaType<DeviceState>("DeviceState");
    qRegisterMetaType<AppState>("AppState");
    qRegisterMetaType<TaskPhase>("TaskPhase");
    qRegisterMetaType<UpdateFailure>("UpdateFailure");
}
