#include "CPrintable.h"

QString CPrintable::text(const QString& text, int limit)
{
    // The limit counts UTF-16 units, not characters or columns.
    QString out = text.left(limit);
    for (QChar& c : out) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            c = QLatin1Char('?');
    }
    return out;
}

QString CPrintable::lines(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        // Line breaks and tabs are controls too, so they must be skipped before the category
        // check.
        if (c == QLatin1Char('\n') || c == QLatin1Char('\t'))
            continue;
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            c = QLatin1Char('?');
    }
    return out;
}

bool CPrintable::isHidden(char16_t c)
{
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

QByteArray CPrintable::json(const QByteArray& utf8)
{
    // Inside a JSON text these characters can only stand in a string, where \uXXXX means
    // the same character.
    const QString text = QString::fromUtf8(utf8);
    QString out;
    out.reserve(text.size());
    static const char hex[] = "0123456789abcdef";
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!isHidden(u)) {
            out += c;
            continue;
        }
        out += QLatin1String("\\u");
        for (int shift = 12; shift >= 0; shift -= 4)
            out += QLatin1Char(hex[(u >> shift) & 0xF]);
    }
    return out.toUtf8();
}
