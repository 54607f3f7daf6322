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

// QString::fromUtf8 takes a leading U+FEFF for a byte-order mark and drops it; in a key or
// a text it is data.
inline QString decode(const std::string& bytes)
{
    size_t marks = 0;
    while (bytes.size() - marks * 3 >= 3 && bytes.compare(marks * 3, 3, "\xef\xbb\xbf") == 0)
        ++marks;
    if (marks == 0)
        return QString::fromUtf8(bytes.data(), int(bytes.size()));
    return QString(int(marks), QChar(0xfeff)) +
           QString::fromUtf8(bytes.data() + marks * 3, int(bytes.size() - marks * 3));
}

} // namespace AArrayUtf8
