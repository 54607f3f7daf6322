#include "CCrashHandler.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Fixed storage: nothing is allocated once a signal has arrived.
char s_path[4096];
std::atomic<CCrashHandler::Writer> s_writer{nullptr};
std::atomic<bool> s_handling{false};
// A stack overflow leaves no stack to run the handler on; this one is reserved for it.
alignas(16) char s_altStack[64 * 1024];

void onFatalSignal(int sig)
{
    // A second fault inside the handler (or on another thread) just dies.
    if (!s_handling.exchange(true)) {
        if (const CCrashHandler::Writer writer = s_writer.load())
            writer(s_path);
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

} // namespace

bool CCrashHandler::install(const QByteArray& encodedPath, Writer writer)
{
    if (encodedPath.isEmpty() || size_t(encodedPath.size()) >= sizeof(s_path) || !writer)
        return false;
    std::memcpy(s_path, encodedPath.constData(), size_t(encodedPath.size()));
    s_path[encodedPath.size()] = '\0';
    s_writer = writer;

    stack_t stack{};
    stack.ss_sp = s_altStack;
    stack.ss_size = sizeof(s_altStack);
    ::sigaltstack(&stack, nullptr);

    struct sigaction action{};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    bool ok = true;
    for (const int sig : kSignals)
        ok = ::sigaction(sig, &action, nullptr) == 0 && ok;
    return ok;
}

void CCrashHandler::uninstall()
{
    s_writer = nullptr;
    for (const int sig : kSignals)
        ::signal(sig, SIG_DFL);
}
