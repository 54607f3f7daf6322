// The value tree's JSON form: reading through Qt's acceptance, writing through Qt's classes.
#include "AArray.h"

#include "AArrayUtf8.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <charconv>
#include <cstring>
#include <deque>
#include <string>
#include <system_error>
#include <vector>

using AArrayUtf8::decode;
using AArrayUtf8::utf8;

// Builds the tree in one pass over text that Qt's parser has already accepted, so the
// acceptance stays Qt's while the values come straight from the bytes: walking the
// QJsonDocument costs about half a parse by itself. Every result must equal what Qt's
// values convert to, down to Qt's quirks.
class AArray::Json
{
public:
    Json(const char* begin, const char* end) : m_p(begin), m_end(end) {}

    bool document(AArray& tree)
    {
        if (m_end - m_p >= 3 && std::memcmp(m_p, "\xef\xbb\xbf", 3) == 0)
            m_p += 3;
        space();
        if (m_p < m_end && *m_p == '{')
            return object(tree, 0);
        if (m_p < m_end && *m_p == '[')
            return array(tree, 0);
        return false;
    }

private:
    struct Member
    {
        std::string key;
        Value value;
        const char* rawKey; // the quoted key as written, for Qt's own ordering
        const char* rawKeyEnd;
    };

    void space()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
            ++m_p;
    }

    bool expect(char c)
    {
        space();
        if (m_p >= m_end || *m_p != c)
            return false;
        ++m_p;
        return true;
    }

    bool value(Value& v, int depth)
    {
        space();
        if (m_p >= m_end)
            return false;
        switch (*m_p) {
        case '"': {
            new (&v.m_v.s) std::string;
            v.m_tag = Value::String;
            bool odd = false;
            return string(v.m_v.s, odd);
        }
        case '{':
            v.m_tag = Value::Array;
            v.m_v.a = new AArray;
            return object(*v.m_v.a, depth + 1);
        case '[':
            v.m_tag = Value::Array;
            v.m_v.a = new AArray;
            return array(*v.m_v.a, depth + 1);
        case 't':
            return word("true", 4) && (v = Value(true), true);
        case 'f':
            return word("false", 5) && (v = Value(false), true);
        case 'n':
            return word("null", 4);
        default:
            return number(v);
        }
    }

    bool word(const char* w, size_t n)
    {
        if (size_t(m_end - m_p) < n || std::memcmp(m_p, w, n) != 0)
            return false;
        m_p += n;
        return true;
    }

    bool number(Value& v)
    {
        const char* const start = m_p;
        bool integral = true;
        uint64_t n = 0;
        int digits = 0;
        if (m_p < m_end && *m_p == '-')
            ++m_p;
        for (; m_p < m_end; ++m_p) {
            const char c = *m_p;
            if (c >= '0' && c <= '9') {
                n = n * 10 + uint64_t(c - '0');
                ++digits;
            } else if (c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-') {
                integral = false;
            } else {
                break;
            }
        }
        if (m_p == start)
            return false;
        double d;
        if (integral && digits > 0 && digits <= 18) {
            // Exact in 64 bits, and Qt converts such integers to double the same way.
            d = double(n);
            if (*start == '-')
                d = -d;
        } else {
            const auto r = std::from_chars(start, m_p, d);
            if (r.ec != std::errc() || r.ptr != m_p) {
                bool ok = false;
                d = QByteArray::fromRawData(start, int(m_p - start)).toDouble(&ok);
                if (!ok)
                    return false;
            }
        }
        // Qt stores integral doubles as 64-bit integers, which loses the sign of zero.
        v.m_tag = Value::Double;
        v.m_v.d = d == 0.0 ? 0.0 : d;
        return true;
    }

    static int hex(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    static void put(std::string& out, uint32_t c)
    {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xc0 | (c >> 6));
            out += char(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            out += char(0xe0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3f));
            out += char(0x80 | (c & 0x3f));
        } else {
            out += char(0xf0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3f));
            out += char(0x80 | ((c >> 6) & 0x3f));
            out += char(0x80 | (c & 0x3f));
        }
    }

    // Reads a quoted string at m_p into out as UTF-8. odd tells that Qt orders the key
    // differently from its UTF-8 bytes, or that the bytes lost what Qt compares: Qt keeps
    // an escaped string as UTF-16 and compares such strings by code unit.
    bool string(std::string& out, bool& odd)
    {
        ++m_p;
        const char* run = m_p;
        while (m_p < m_end && *m_p != '"' && *m_p != '\\')
            ++m_p;
        if (m_p >= m_end)
            return false;
        if (*m_p == '"') {
            out.assign(run, size_t(m_p - run));
            ++m_p;
            return true;
        }
        out.assign(run, size_t(m_p - run));
        for (const char* q = run; q < m_p; ++q)
            odd = odd || uchar(*q) >= 0xed;
        // Qt turns each \u escape into one UTF-16 unit; converting the string to UTF-8
        // then joins surrogate pairs and writes '?' for a lone surrogate.
        uint32_t high = 0;
        const auto flush = [&] {
            if (high) {
                out += '?';
                high = 0;
            }
        };
        while (m_p < m_end) {
            const char c = *m_p;
            if (c == '"') {
                flush();
                ++m_p;
                return true;
            }
            if (c != '\\') {
                flush();
                odd = odd || uchar(c) >= 0xed;
                out += c;
                ++m_p;
                continue;
            }
            if (m_end - m_p < 2)
                return false;
            const char e = m_p[1];
            m_p += 2;
            if (e != 'u') {
                flush();
                switch (e) {
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                default: // Qt takes any other escaped byte as itself
                    put(out, uchar(e));
                    break;
                }
                continue;
            }
            if (m_end - m_p < 4)
                return false;
            uint32_t u = 0;
            for (int i = 0; i < 4; ++i) {
                const int h = hex(m_p[i]);
                if (h < 0)
                    return false;
                u = u << 4 | uint32_t(h);
            }
            m_p += 4;
            if (u >= 0xd800)
                odd = true;
            if (u >= 0xdc00 && u < 0xe000) {
                if (high) {
                    put(out, 0x10000 + ((high - 0xd800) << 10) + (u - 0xdc00));
                    high = 0;
                } else {
                    out += '?';
                }
            } else if (u >= 0xd800 && u < 0xdc00) {
                flush();
                high = u;
            } else {
                flush();
                put(out, u);
            }
        }
        return false;
    }

    bool array(AArray& tree, int depth)
    {
        ++m_p;
        space();
        if (m_p < m_end && *m_p == ']') {
            ++m_p;
            return true;
        }
        // Collected first, so that the tree's list is allocated once at its final size.
        if (size_t(depth) >= m_elements.size())
            m_elements.resize(size_t(depth) + 1);
        std::vector<Value>& elements = m_elements[size_t(depth)];
        elements.clear();
        for (;;) {
            elements.emplace_back();
            if (!value(elements.back(), depth))
                return false;
            space();
            if (m_p >= m_end)
                return false;
            if (*m_p++ == ']')
                break;
            if (m_p[-1] != ',')
                return false;
        }
        tree.m_list.reserve(elements.size());
        for (Value& v : elements)
            tree.m_list.emplace_back(std::move(v));
        elements.clear();
        return true;
    }

    bool object(AArray& tree, int depth)
    {
        ++m_p;
        space();
        if (m_p < m_end && *m_p == '}') {
            ++m_p;
            return true;
        }
        if (size_t(depth) >= m_members.size())
            m_members.resize(size_t(depth) + 1);
        std::vector<Member>& members = m_members[size_t(depth)];
        members.clear();
        bool odd = false;
        for (;;) {
            space();
            if (m_p >= m_end || *m_p != '"')
                return false;
            members.emplace_back();
            Member& m = members.back();
            m.rawKey = m_p;
            if (!string(m.key, odd))
                return false;
            m.rawKeyEnd = m_p;
            // Qt compares unescaped keys as C strings, which end at a NUL.
            odd = odd || std::memchr(m.key.data(), 0, m.key.size());
            if (!expect(':') || !value(m.value, depth))
                return false;
            space();
            if (m_p >= m_end)
                return false;
            if (*m_p++ == '}')
                break;
            if (m_p[-1] != ',')
                return false;
        }
        std::vector<Member>& done = members;
        if (odd)
            return qtOrder(tree, done);
        auto& map = tree.m_map;
        for (Member& m : done) {
            // A repeated key: the last one wins, as in Qt.
            if (map.empty() || map.rbegin()->first < m.key) {
                map.emplace_hint(map.end(), std::move(m.key), std::move(m.value));
                continue;
            }
            const auto it = map.lower_bound(m.key);
            if (it != map.end() && it->first == m.key)
                it->second = std::move(m.value);
            else
                map.emplace_hint(it, std::move(m.key), std::move(m.value));
        }
        done.clear();
        return true;
    }

    // Keys that Qt orders apart from their UTF-8 bytes, that it takes for equal although
    // they differ, or that differ only in what the conversion to UTF-8 lost: Qt's own sort
    // and de-duplication decide which members stay and in which order they are stored, so
    // ask it with the same keys.
    static bool qtOrder(AArray& tree, std::vector<Member>& members)
    {
        QByteArray keys = "{";
        for (size_t i = 0; i < members.size(); ++i) {
            if (i)
                keys += ',';
            // Qt's parser drops a raw U+FEFF that begins a string; in a key it is data, so
            // Qt is asked with it escaped, which it keeps.
            QByteArray raw(members[i].rawKey, int(members[i].rawKeyEnd - members[i].rawKey));
            keys += raw.replace("\xef\xbb\xbf", "\\ufeff");
            keys += ':';
            keys += QByteArray::number(qulonglong(i));
        }
        keys += '}';
        QJsonParseError error;
        const QJsonObject object = QJsonDocument::fromJson(keys, &error).object();
        if (error.error != QJsonParseError::NoError)
            return false;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            Member& m = members[size_t(it.value().toDouble())];
            // Keys Qt keeps apart may meet after the conversion: then the later one wins.
            tree.m_map[m.key] = std::move(m.value);
        }
        members.clear();
        return true;
    }

    const char* m_p;
    const char* const m_end;
    // One scratch list per nesting level; a deque, so that growing it for deeper levels
    // leaves the lists of the levels being read in place.
    std::deque<std::vector<Member>> m_members;
    std::deque<std::vector<Value>> m_elements;
};

namespace {

QJsonValue toJsonValue(const AArray::Value& v);

QJsonValue toJsonTree(const AArray& tree)
{
    if (tree.keyCount() == 0 && tree.size() > 0) {
        QJsonArray array;
        for (const AArray::Value& v : tree.list())
            array.append(toJsonValue(v));
        return array;
    }
    QJsonObject object;
    for (const auto& entry : tree.map())
        object.insert(decode(entry.first), toJsonValue(entry.second));
    return object;
}

QJsonValue toJsonValue(const AArray::Value& v)
{
    switch (v.tag()) {
    case AArray::Value::Bool:
        return v.toBool();
    case AArray::Value::Double:
        return v.toDouble();
    case AArray::Value::String:
        return v.toQString();
    case AArray::Value::Array:
        return toJsonTree(v.array());
    case AArray::Value::Int:
        return v.toInt();
    case AArray::Value::UInt:
        return double(v.toUInt());
    default:
        return QJsonValue();
    }
}

} // namespace

AArray AArray::fromJson(const QString& text)
{
    QJsonParseError error;
    const QByteArray utf8 = text.toUtf8();
    // Qt's parser only decides acceptance; its document is not walked.
    QJsonDocument::fromJson(utf8, &error);
    if (error.error != QJsonParseError::NoError)
        return AArray();
    AArray tree;
    Json json(utf8.constData(), utf8.constData() + utf8.size());
    if (!json.document(tree))
        return AArray();
    return tree;
}

AArray AArray::fromJsonFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return AArray();
    const QByteArray bytes = file.readAll();
    // The length is given so that a NUL byte does not end the text early.
    return fromJson(QString::fromUtf8(bytes.constData(), bytes.size()));
}

QString AArray::toJson(const AArray& tree)
{
    const QJsonValue root = toJsonTree(tree);
    const QJsonDocument doc =
        root.isArray() ? QJsonDocument(root.toArray()) : QJsonDocument(root.toObject());
    return QString::fromUtf8(doc.toJson(QJsonDocument::Indented));
}
