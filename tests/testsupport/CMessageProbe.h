#pragma once

#include <QString>

// What the program's message log holds, for the whole-program tests.
class CMessageProbe
{
public:
    // Every line of the log, joined by line ends.
    static QString messagesText();
    // How many lines contain the needle.
    static int countLines(const QString& needle);
};
