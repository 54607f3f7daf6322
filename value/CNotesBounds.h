#pragma once

#include <QString>

// How much release notes text one catalog entry may carry per language: the program refuses
// more and uvc-publish does not write it.
class CNotesBounds
{
public:
    static constexpr int MaxBytes = 8 * 1024; // of UTF-8
    static constexpr int MaxLines = 100;

    // The text's lines; a line break at its end starts no new one.
    static int lines(const QString& text);
    // Empty when the text is within the bounds, else what it is over ("9000 bytes of UTF-8,
    // more than 8192").
    static QString overBounds(const QString& text);
};
