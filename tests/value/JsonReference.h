// The conversion of JSON text to a value tree by walking Qt's own document, and an exact
// comparison of trees: fromJson must give the same tree as this walk, bit for bit.
#pragma once

#include "AArray.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cstring>

namespace JsonReference {

inline AArray::Value fromValue(const QJsonValue& v);

inline AArray fromObject(const QJsonObject& object)
{
    AArray tree;
    // Qt's stored order; keys that meet after the conversion to UTF-8: the later one wins.
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        tree[it.key().toStdString()] = fromValue(it.value());
    return tree;
}

inline AArray fromArray(const QJsonArray& array)
{
    AArray tree;
    for (const QJsonValue& v : array)
        tree.append(fromValue(v));
    return tree;
}

inline AArray::Value fromValue(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Bool:
        return AArray::Value(v.toBool());
    case QJsonValue::Double:
        return AArray::Value(v.toDouble());
    case QJsonValue::String:
        return AArray::Value(v.toString());
    case QJsonValue::Array:
        return AArray::Value(fromArray(v.toArray()));
    case QJsonValue::Object:
        return AArray::Value(fromObject(v.toObject()));
    default:
        return AArray::Value();
    }
}

// Qt's parser drops a raw U+FEFF that begins a string (it decodes each string with
// QString::fromUtf8), but keeps an escaped one; in a string it is data, so it is escaped here.
inline QByteArray escapeMarks(const QByteArray& utf8)
{
    QByteArray out;
    out.reserve(utf8.size());
    bool inString = false;
    for (int i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (inString && c == '\\' && i + 1 < utf8.size()) {
            out += c;
            out += utf8[++i];
        } else if (inString && i + 3 <= utf8.size() &&
                   std::memcmp(utf8.constData() + i, "\xef\xbb\xbf", 3) == 0) {
            out += "\\ufeff";
            i += 2;
        } else {
            if (c == '"')
                inString = !inString;
            out += c;
        }
    }
    return out;
}

inline AArray fromJson(const QString& text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(escapeMarks(text.toUtf8()), &error);
    if (error.error != QJsonParseError::NoError)
        return AArray();
    if (doc.isObject())
        return fromObject(doc.object());
    if (doc.isArray())
        return fromArray(doc.array());
    return AArray();
}

inline bool same(const AArray& a, const AArray& b);

// operator== takes -0.0 for 0.0; here the bits of every double count.
inline bool same(const AArray::Value& a, const AArray::Value& b)
{
    if (a.tag() != b.tag())
        return false;
    if (a.isDouble()) {
        const double x = a.toDouble();
        const double y = b.toDouble();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    if (a.isArray())
        return same(a.array(), b.array());
    return a == b;
}

inline bool same(const AArray& a, const AArray& b)
{
    if (a.list().size() != b.list().size() || a.map().size() != b.map().size())
        return false;
    for (size_t i = 0; i < a.list().size(); ++i) {
        if (!same(a.list()[i], b.list()[i]))
            return false;
    }
    auto j = b.map().begin();
    for (auto i = a.map().begin(); i != a.map().end(); ++i, ++j) {
        if (i->first != j->first || !same(i->second, j->second))
            return false;
    }
    return true;
}

} // namespace JsonReference
