/*
 * Resolves SDK exports by name and turns byte buffers the SDK filled into text, with a variant
 * that masks control characters for log lines.
 */
#include "CDeviceSdk.h"

#include <QLibrary>

#include <cstring>

void (*CDeviceSdk::resolveAddress(QLibrary& library, const char* name))()
{
    return library.resolve(name);
}

QString CDeviceSdk::text(const char* buffer, int size)
{
    if (!buffer || size <= 0)
        return QString();
    // memchr never looks past size bytes. For example, "abc" then NUL in a 512-byte buffer gives
    // length 3, and 512 bytes with no NUL give all 512.
    const void* end = std::memchr(buffer, '\0', size_t(size));
    const int length = end ? int(static_cast<const char*>(end) - buffer) : size;
    return QString::fromUtf8(buffer, length);
}

QString CDeviceSdk::printable(const QString& text)
{
    QString shown = text;
    for (QChar& c : shown) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph)
            c = QLatin1Char('?');
    }
    return shown;
}
