#pragma once

#include <QString>

// Names of the program's local channels. A plain local socket name is shared by every user
// of the machine, so each name is made per user: a socket in the user's own runtime folder
// when there is one, otherwise the name with the user's id appended.
class CLocalChannel
{
public:
    static QString fullName(const QString& base);
};
