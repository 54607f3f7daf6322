#pragma once

#include <QString>

// How many terminal columns a text takes, as wcwidth counts them: East Asian Wide and
// Fullwidth characters take two, combining marks and format characters none, the rest one.
// Tables on a terminal pad and cut by this, not by the count of UTF-16 units.
class CDisplayWidth
{
public:
    static int of(const QString& text);
    static int of(char32_t codePoint);
    // The text cut to at most `columns` columns, ending in "…" when it was cut; a mark that
    // belongs to the last kept character stays with it.
    static QString elided(const QString& text, int columns);
    // The text followed by spaces up to `columns` columns (never cut).
    static QString padded(const QString& text, int columns);
};
