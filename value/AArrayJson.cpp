// The value tree's JSON form: read with Qt's acceptance but without Qt's parse, written
// through Qt's classes.
#include "AArray.h"

#include "AArrayUtf8.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <system_error>
#include <vector>

using AArrayUtf8::decode;
using AArrayUtf8::utf8;

// Builds the tree in one pass over the bytes and accepts exactly what Qt's parser accepts
// (its nesting bound, its lenient escapes and numbers), without Qt's parse: building and
// freeing Qt's document cost as much as this whole pass. Every result must equal what Qt's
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
        bool ok = false;
        if (m_p < m_end && *m_p == '{')
            ok = object(tree, 0);
        else if (m_p < m_end && *m_p == '[')
            ok = array(tree, 0);
        space();
        return ok && m_p == m_end;
    }

    // Qt's bound of nested arrays and objects, the outermost counted.
    static constexpr int kMaxDepth = 1024;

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

    // Qt's reading of a number: the same extent (a leading "." or a trailing one, "1.", is
    // taken; "01" ends after the "0"), integers as 64-bit integers, the rest through
    // QByteArray::toDouble, which refuses what overflows or underflows.
    bool number(Value& v)
    {
        const char* const start = m_p;
        const auto digits = [this] {
            while (m_p < m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
        };
        if (m_p < m_end && *m_p == '-')
            ++m_p;
        const char* const intStart = m_p;
        if (m_p < m_end && *m_p == '0')
            ++m_p;
        else
            digits();
        const int intDigits = int(m_p - intStart);
        bool integral = true;
        bool strict = intDigits > 0; // the JSON grammar's form, which every reader takes alike
        if (m_p < m_end && *m_p == '.') {
            integral = false;
            const char* const frac = ++m_p;
            digits();
            strict = strict && m_p > frac;
        }
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
            integral = false;
            ++m_p;
            if (m_p < m_end && (*m_p == '-' || *m_p == '+'))
                ++m_p;
            const char* const exp = m_p;
            digits();
            strict = strict && m_p > exp;
        }
        if (m_p >= m_end)
            return false;
        double d = 0;
        if (integral && intDigits > 0 && intDigits <= 18) {
            // Exact in 64 bits, and Qt converts such integers to double the same way.
            uint64_t n = 0;
            for (const char* q = intStart; q < m_p; ++q)
                n = n * 10 + uint64_t(*q - '0');
            d = double(n);
            if (*start == '-')
                d = -d;
        } else if (integral && intDigits == 0) {
            return false; // "-" alone, or no number at all
        } else {
            const auto r = strict ? std::from_chars(start, m_p, d) : std::from_chars_result{};
            // Zero and subnormal results are left to Qt, which refuses some of them.
            if (!strict || r.ec != std::errc() || r.ptr != m_p || !std::isnormal(d)) {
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
                // Qt takes the escaped byte as a character of its own; the lead byte of a
                // multi-byte character leaves the rest of it invalid, and Qt refuses that.
                if (uchar(e) >= 0x80)
                    return false;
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
        if (depth >= kMaxDepth)
            return false;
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
        if (depth >= kMaxDepth)
            return false;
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
        if (odd || (done.size() > 16 && repeatsKey(done)))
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

    // Qt keeps the last of a repeated key only while its sort is a stable one, up to 16
    // members; beyond, its sort moves equal keys about and which one stays is Qt's choice.
    static bool repeatsKey(const std::vector<Member>& members)
    {
        std::vector<const std::string*> keys;
        keys.reserve(members.size());
        for (const Member& m : members)
            keys.push_back(&m.key);
        std::sort(keys.begin(), keys.end(),
                  [](const std::string* a, const std::string* b) { return *a < *b; });
        return std::adjacent_find(keys.begin(), keys.end(), [](const std::string* a,
                                                               const std::string* b) {
                   return *a == *b;
               }) != keys.end();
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
    // Always valid UTF-8: a QString's conversion writes '?' for a lone surrogate.
    const QByteArray utf8 = text.toUtf8();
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
