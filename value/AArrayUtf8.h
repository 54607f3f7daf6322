#pragma once

#include <QString>

#include <string>

// The UTF-8 conversions that the value tree's source files share.
namespace AArrayUtf8 {

// QString::toStdString goes through a QByteArray; most keys and texts are ASCII.
inline std::string utf8(const QString& text)
{
    const int n = text.size();
    const QChar* chars = text.constData();
    std::string out(size_t(n), '\0');
    for (int i = 0; i < n; ++i) {
        const ushort c = chars[i].unicode();
        if (c >= 0x80)
            return text.toStdString();
        out[size_t(i)] = char(c);
    }
    return out;
}

inline QString decode(const std::string& bytes)
{
    return QString::fromUtf8(bytes.data(), int(bytes.size()));
}

} // namespace AArrayUtf8
