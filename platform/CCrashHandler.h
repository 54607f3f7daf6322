#pragma once

#include <QByteArray>

// Fatal-signal handler (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) on an alternate stack.
// It calls the writer with the file path prepared at install time, then restores the
// default action and raises the signal again, so the process still dies of it.
// Nothing in the handler allocates: the path is encoded here, the writer must not either.
class CCrashHandler
{
public:
    using Writer = void (*)(const char* path);

    static bool install(const QByteArray& encodedPath, Writer writer);
    // Restores the default actions (tests).
    static void uninstall();
};
