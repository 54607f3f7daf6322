/*
 * Checks release notes text against the byte limit first and then the line limit, reporting only
 * the first one exceeded.
 */
#include "CNotesBounds.h"

int CNotesBounds::lines(const QString& text)
{
    if (text.isEmpty())
        return 0;
    const int breaks = text.count(QLatin1Char('\n'));
    // So "a\nb" and "a\nb\n" both count two lines.
    return text.endsWith(QLatin1Char('\n')) ? breaks : breaks + 1;
}

QString CNotesBounds::overBounds(const QString& text)
{
    const int bytes = text.toUtf8().size();
    if (bytes > MaxBytes)
        return QStringLiteral("%1 bytes of UTF-8, more than %2").arg(bytes).arg(MaxBytes);
    const int count = lines(text);
    if (count > MaxLines)
        return QStringLiteral("%1 lines, more than %2").arg(count).arg(MaxLines);
    return QString();
}
