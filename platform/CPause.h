#pragma once

// The program's fixed pauses that are there for people and real cameras: the least time a
// catalog check or download shows its waiting animation, the camera's restart after a burn,
// the time a companion program gets to let go of the cameras. Tests with simulated cameras
// shorten them through an environment variable each (a number of ms); a value can only
// shorten a pause, never lengthen it, and anything that is not a number leaves it as it is.
class CPause
{
public:
    enum Kind
    {
        MinimumTask,   // UVC_PAUSE_MINIMUM_TASK_MS, 2000
        BurnSettle,    // UVC_PAUSE_BURN_SETTLE_MS, 4000
        CompanionLetGo // UVC_PAUSE_COMPANION_LET_GO_MS, 500
    };

    // The pause in ms: the normal one, or the environment's shorter one.
    static int ms(Kind kind);
    static int normalMs(Kind kind);
};
