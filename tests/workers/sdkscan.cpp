// Scans with a device SDK library in a process of its own and prints one line per device:
// "<serial> <version>". Lets the tests see what a later program run would see.

#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: sdkscan <library>\n");
        // Exit code 2 is for wrong usage; 1 is for load or SDK failures.
        return 2;
    }
    // RTLD_NOW resolves the library's references at load time, so failures show up here with
    // dlerror text; RTLD_LOCAL keeps its symbols from other libraries.
    void* sdk = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!sdk) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    using Init = int (*)();
    using SetPort = int (*)(int, const char*);
    using Count = int (*)(int*);
    using Serial = int (*)(int, char*, char*, int, int*, int*);
    using SetDevice = int (*)(const char*, const char*, int, int);
    using Text = int (*)(char*, int);
    const auto init = reinterpret_cast<Init>(dlsym(sdk, "initialize"));
    const auto setPort = reinterpret_cast<SetPort>(dlsym(sdk, "setPort"));
    const auto count = reinterpret_cast<Count>(dlsym(sdk, "deviceCount"));
    const auto serialOf = reinterpret_cast<Serial>(dlsym(sdk, "deviceSerialNumAndUVCName"));
    const auto setDevice = reinterpret_cast<SetDevice>(dlsym(sdk, "setDevice"));
    const auto openPort = reinterpret_cast<Init>(dlsym(sdk, "openPort"));
    const auto version = reinterpret_cast<Text>(dlsym(sdk, "AT_Get_Customer_Ver"));
    // Only these seven exports are looked up; if any one is absent, the program exits before
    // calling the SDK.
    if (!init || !setPort || !count || !serialOf || !setDevice || !openPort || !version)
        return 1;
    int n = 0;
    if (init() != 0 || setPort(2, "") != 0 || count(&n) != 0)
        return 1;
    for (int i = 0; i < n; ++i) {
        char serial[512] = {};
        char name[512] = {};
        char text[512] = {};
        int vid = 0;
        int pid = 0;
        // The buffers are 512 bytes but the calls get 511, so the zeroed last byte keeps each text
        // terminated even when the SDK fills the buffer without a NUL.
        if (serialOf(i, serial, name, 511, &vid, &pid) != 0 ||
            setDevice(serial, "", vid, pid) != 0 || openPort() != 0 || version(text, 511) != 0)
            continue;
        std::printf("%s %s\n", serial, text);
    }
    return 0;
}
