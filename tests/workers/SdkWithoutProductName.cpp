// A bare-bones device SDK for the tests: one device, every export but AT_USB_Get_iProduct,
// and texts that fill the caller's buffer to the last byte without a terminating NUL.

#include <cstring>

#define TESTSDK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

int fill(char* buffer, int size, char c)
{
    if (!buffer || size <= 0)
        return 4;
    std::memset(buffer, c, static_cast<size_t>(size));
    return 0;
}

} // namespace

TESTSDK_EXPORT int initialize()
{
    return 0;
}
TESTSDK_EXPORT int uninitialize()
{
    return 0;
}
TESTSDK_EXPORT int setPort(int, const char*)
{
    return 0;
}
TESTSDK_EXPORT int openPort()
{
    return 0;
}
TESTSDK_EXPORT int closePort()
{
    return 0;
}
TESTSDK_EXPORT void enableLog(int) {}

TESTSDK_EXPORT int deviceCount(int* count)
{
    *count = 1;
    return 0;
}

TESTSDK_EXPORT int deviceSerialNumAndUVCName(int, char* serial, char* name, int size, int* vid,
                                             int* pid)
{
    *vid = 1;
    *pid = 2;
    fill(name, size, 'N');
    return fill(serial, size, 'S');
}

TESTSDK_EXPORT int setDevice(const char*, const char*, int, int)
{
    return 0;
}

TESTSDK_EXPORT int AT_Get_Customer_Ver(char* buffer, int size)
{
    return fill(buffer, size, 'V');
}

TESTSDK_EXPORT int burnToFlash(const char*, void (*)(float))
{
    return 0;
}
