#pragma once

#include <QString>

// Texts from devices and servers on their way to a terminal, a table or a log line.
class CPrintable
{
public:
    // At most `limit` characters, with every control or format character shown as '?' (an
    // escape sequence could rewrite a terminal, a line break would split a record).
    static QString text(const QString& text, int limit);
};
