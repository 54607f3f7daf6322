#pragma once

#include <QString>

class QLibrary;

// The device SDK's C interface: the signatures of its twelve exports, the status codes the
// program adds to the SDK's own, and the reading of text the SDK writes into our buffers.
class CDeviceSdk
{
public:
    // Every text buffer handed to the SDK has this size.
    static constexpr int BufferSize = 512;

    // Added to the SDK's own statuses (0 is success there too).
    static constexpr int StatusNotLoaded = 100;
    static constexpr int StatusMissingExport = 101;
    static constexpr int StatusReadBackFailed = 102;

    using ProgressCallback = void (*)(float value);

    using InitializeFunc = int (*)();
    using UninitializeFunc = int (*)();
    using SetPortFunc = int (*)(int type, const char* serial);
    using OpenPortFunc = int (*)();
    using ClosePortFunc = int (*)();
    using EnableLogFunc = void (*)(int level);
    using DeviceCountFunc = int (*)(int* count);
    using DeviceSerialNumAndUVCNameFunc = int (*)(int index, char* serial, char* name, int size,
                                                  int* vid, int* pid);
    using SetDeviceFunc = int (*)(const char* serial, const char* path, int vid, int pid);
    using GetCustomerVerFunc = int (*)(char* buffer, int size);
    using GetIProductFunc = int (*)(char* buffer, int size);
    using BurnToFlashFunc = int (*)(const char* file, ProgressCallback progress);

    // The export of that name, or null when the library lacks it.
    template <typename Func> static Func resolve(QLibrary& library, const char* name)
    {
        return reinterpret_cast<Func>(resolveAddress(library, name));
    }

    // The NUL-terminated UTF-8 text at the start of an SDK buffer; a buffer the SDK filled
    // to the end without a NUL yields all of its bytes and nothing beyond.
    static QString text(const char* buffer, int size = BufferSize);

    // The text with every control character (and line or paragraph separator) shown as "?",
    // so a device's text cannot break or forge lines of the message log.
    static QString printable(const QString& text);

private:
    static void (*resolveAddress(QLibrary& library, const char* name))();
};
