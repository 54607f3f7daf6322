#pragma once

// Waits, with the event loop running, for the controller of a whole-program test to settle.
class CTaskWait
{
public:
    // True once no task is current, no device is queued and neither worker runs.
    static bool idle(int ms = 30000);
};
