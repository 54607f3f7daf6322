/*
 * Counts terminal columns per code point and sums them over a text's UCS-4 form, so cutting and
 * padding work on columns rather than UTF-16 units. of(char32_t) gives zero for NUL, Hangul vowel
 * and final-consonant jamo, and non-spacing, enclosing or format characters. It gives two for code
 * points in the wide table and one for all others. elided and padded both measure through
 * of(QString).
 */
#include "CDisplayWidth.h"

#include <QChar>
#include <QVector>

namespace {

// An inclusive range of code points; kWide lists its ranges in ascending order.
struct Range
{
    char32_t first;
    char32_t last;
};

// East Asian Wide (W) and Fullwidth (F) blocks, after Markus Kuhn's wcwidth and the
// emoji blocks terminals draw two columns wide.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251}, {0x1F300, 0x1F320},
    {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA},
    {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E},
    {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E},
    {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4},
    {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2},
    {0x1F6D5, 0x1F6D7}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB},
    {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAFF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

bool isWide(char32_t c)
{
    // The scan stops at the first range that starts above c, which is only right because the
    // ranges ascend. For example, 0x2000 passes 0x1100–0x115F, is below 0x231A, and gives false
    // without reading the rest.
    for (const Range& range : kWide) {
        if (c < range.first)
            return false;
        if (c <= range.last)
            return true;
    }
    return false;
}

} // namespace

int CDisplayWidth::of(char32_t c)
{
    if (c == 0)
        return 0;
    // Hangul medial vowels and final consonants join the syllable before them.
    if (c >= 0x1160 && c <= 0x11FF)
        return 0;
    // The category is checked before the wide table, so a zero-width character that lies inside a
    // wide range still counts zero.
    switch (QChar::category(uint(c))) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
        return 0;
    default:
        break;
    }
    return isWide(c) ? 2 : 1;
}

int CDisplayWidth::of(const QString& text)
{
    int columns = 0;
    for (const uint c : text.toUcs4())
        columns += of(char32_t(c));
    return columns;
}

QString CDisplayWidth::elided(const QString& text, int columns)
{
    // A text that already fits comes back unchanged, with no ellipsis.
    if (of(text) <= columns)
        return text;
    static const QString ellipsis = QString(QChar(0x2026));
    // With no room even for the ellipsis the result is empty; with one column, only zero-width
    // characters can precede it.
    if (columns < 1)
        return QString();
    // One column is kept for the ellipsis. For example, "日本語" (6 columns) cut to 4 gives room 3: 日
    // uses 2, 本 would reach 4, so the result is "日…", 3 columns wide.
    const int room = columns - 1;
    const QVector<uint> points = text.toUcs4();
    int used = 0;
    int kept = 0;
    // A zero-width mark after the last kept character still fits, because it adds nothing to used,
    // so it stays with that character.
    for (; kept < points.size(); ++kept) {
        const int w = of(char32_t(points.at(kept)));
        if (used + w > room)
            break;
        used += w;
    }
    return QString::fromUcs4(points.constData(), kept) + ellipsis;
}

QString CDisplayWidth::padded(const QString& text, int columns)
{
    // A text already at or past the width comes back unchanged, never cut.
    const int missing = columns - of(text);
    return missing > 0 ? text + QString(missing, QLatin1Char(' ')) : text;
}
