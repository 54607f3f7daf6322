/*
 * Runs FcInit on its own thread from construction, and wait() or destruction joins it.
 */
#include "CFontWarmUp.h"

#include <fontconfig/fontconfig.h>

CFontWarmUp::CFontWarmUp() : m_thread([] { FcInit(); }) {}

CFontWarmUp::~CFontWarmUp()
{
    wait();
}

void CFontWarmUp::wait()
{
    // This is false after the first join, so later waits return at once.
    if (m_thread.joinable())
        m_thread.join();
}
