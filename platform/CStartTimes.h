#pragma once

// Where the start-up's time goes: with UVC_START_TIMES set, each mark prints to stderr the
// milliseconds since the first mark (main's first line) and since the mark before. Off, a
// mark costs one test of a flag.
class CStartTimes
{
public:
    static void mark(const char* what);
};
