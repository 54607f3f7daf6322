#pragma once

#include <thread>

// Reads the font configuration on a thread of its own while the application connects to the
// display: the window's first layout needs fonts, and their configuration, read there, was
// the largest single part of the start. wait() before the first widget is made, so that
// Qt's own reading finds it done instead of doing it a second time beside it.
class CFontWarmUp
{
public:
    CFontWarmUp();
    ~CFontWarmUp();
    CFontWarmUp(const CFontWarmUp&) = delete;
    CFontWarmUp& operator=(const CFontWarmUp&) = delete;

    void wait();

private:
    std::thread m_thread;
};
