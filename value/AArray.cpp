#include "AArray.h"

#include <QDebug>
#include <QDomDocument>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QXmlStreamReader>

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <istream>
#include <limits>
#include <locale>
#include <new>
#include <ostream>
#include <sstream>
#include <system_error>

namespace {

const char kErrBool[] = "Can not convert AArray::Value to bool.";
const char kErrUInt[] = "Can not convert AArray::Value to unsigned int.";
const char kErrDouble[] = "Can not convert AArray::Value to int or double. ";
const char kErrString[] = "Can not convert AArray::Value to string. ";
const char kErrArray[] = "AArray::Value is not an array.";

// QString::toStdString goes through a QByteArray; most keys and texts are ASCII.
std::string utf8(const QString& text)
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

std::string keyOf(const QString& key)
{
    return utf8(key);
}

std::string keyOf(const QByteArray& key)
{
    return std::string(key.constData(), size_t(key.size()));
}

QString decode(const std::string& bytes)
{
    return QString::fromUtf8(bytes.data(), int(bytes.size()));
}

std::string formatted(const char* format, ...)
{
    char buf[512];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (n < int(sizeof buf))
        return std::string(buf, size_t(n < 0 ? 0 : n));
    // "%f" of a huge double needs more than the buffer.
    std::string big(size_t(n) + 1, '\0');
    va_start(args, format);
    vsnprintf(&big[0], big.size(), format, args);
    va_end(args);
    big.resize(size_t(n));
    return big;
}

} // namespace

// ---------------------------------------------------------------------------------------
// AArray::Value

AArray::Value::Value(bool b) : m_tag(Bool)
{
    m_v.b = b;
}

AArray::Value::Value(double d) : m_tag(Double)
{
    m_v.d = d;
}

AArray::Value::Value(int i) : m_tag(Int)
{
    m_v.i = i;
}

AArray::Value::Value(const char* text) : m_tag(String)
{
    new (&m_v.s) std::string(text ? text : "");
}

AArray::Value::Value(const std::string& text) : m_tag(String)
{
    new (&m_v.s) std::string(text);
}

AArray::Value::Value(std::string&& text) : m_tag(String)
{
    new (&m_v.s) std::string(std::move(text));
}

AArray::Value::Value(const QByteArray& text) : m_tag(String)
{
    new (&m_v.s) std::string(keyOf(text));
}

AArray::Value::Value(const QString& text) : m_tag(String)
{
    new (&m_v.s) std::string(utf8(text));
}

AArray::Value::Value(const AArray& tree) : m_tag(Array)
{
    m_v.a = new AArray(tree);
}

AArray::Value::Value(AArray&& tree) : m_tag(Array)
{
    m_v.a = new AArray(std::move(tree));
}

AArray::Value::Value(const Value& other)
{
    copyFrom(other);
}

AArray::Value::Value(Value&& other) noexcept
{
    takeFrom(other);
}

void AArray::Value::takeFrom(Value& other) noexcept
{
    m_tag = other.m_tag;
    if (m_tag == String) {
        new (&m_v.s) std::string(std::move(other.m_v.s));
        other.m_v.s.~basic_string();
    } else {
        std::memcpy(static_cast<void*>(&m_v), &other.m_v, sizeof(double));
    }
    other.m_tag = Null;
}

AArray::Value& AArray::Value::operator=(const Value& other)
{
    if (this == &other)
        return *this;
    // The other value may live inside this one's tree: copy before releasing.
    Value copy(other);
    *this = std::move(copy);
    return *this;
}

AArray::Value& AArray::Value::operator=(Value&& other) noexcept
{
    if (this == &other)
        return *this;
    Value old(std::move(*this));
    takeFrom(other);
    return *this;
}

AArray::Value::~Value()
{
    release();
}

AArray::Value AArray::Value::fromUInt(uint32_t u)
{
    Value v;
    v.m_tag = UInt;
    v.m_v.u = u;
    return v;
}

void AArray::Value::release()
{
    if (m_tag == String)
        m_v.s.~basic_string();
    else if (m_tag == Array)
        delete m_v.a;
    m_tag = Null;
}

void AArray::Value::copyFrom(const Value& other)
{
    m_tag = other.m_tag;
    if (m_tag == String)
        new (&m_v.s) std::string(other.m_v.s);
    else if (m_tag == Array)
        m_v.a = new AArray(*other.m_v.a);
    else
        std::memcpy(static_cast<void*>(&m_v), &other.m_v, sizeof(double));
}

bool AArray::Value::isNumber() const
{
    return m_tag == Bool || m_tag == Double || m_tag == Int || m_tag == UInt;
}

bool AArray::Value::isEmpty() const
{
    if (m_tag == Null)
        return true;
    if (m_tag == Array)
        return m_v.a->count() == 0;
    return false;
}

int AArray::Value::count() const
{
    return m_tag == Array ? m_v.a->count() : 0;
}

bool AArray::Value::toBool() const
{
    switch (m_tag) {
    case Null:
        return false;
    case Bool:
        return m_v.b;
    case Double:
        return m_v.d != 0.0; // NaN != 0 holds, so NaN is true
    case String: {
        const QString text = decode(m_v.s);
        if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            return false;
        if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        return text.toInt(nullptr, 10) != 0;
    }
    case Int:
        return m_v.i != 0;
    case UInt:
        return m_v.u != 0;
    default:
        throw kErrBool;
    }
}

int AArray::Value::toInt() const
{
    switch (m_tag) {
    case Null:
        return 0;
    case Bool:
        return m_v.b ? 1 : 0;
    case Double: {
        // Truncation toward zero; out-of-range doubles are clamped instead of being
        // undefined behaviour.
        const double d = m_v.d;
        if (d != d)
            return 0;
        if (d >= 2147483647.0)
            return INT32_MAX;
        if (d <= -2147483648.0)
            return INT32_MIN;
        return int(d);
    }
    case String:
        return decode(m_v.s).toInt(nullptr, 10);
    case Int:
        return m_v.i;
    case UInt:
        return int32_t(m_v.u);
    default:
        throw kErrUInt;
    }
}

uint32_t AArray::Value::toUInt() const
{
    switch (m_tag) {
    case Null:
        return 0;
    case Bool:
        return m_v.b ? 1u : 0u;
    case Double: {
        const double d = m_v.d;
        if (d != d || d >= 9223372036854775807.0 || d <= -9223372036854775808.0)
            return 0;
        return uint32_t(uint64_t(int64_t(d)));
    }
    case String:
        return decode(m_v.s).toUInt(nullptr, 10);
    case Int:
        return uint32_t(m_v.i);
    case UInt:
        return m_v.u;
    default:
        throw kErrUInt;
    }
}

double AArray::Value::toDouble() const
{
    switch (m_tag) {
    case Bool:
        return m_v.b ? 1.0 : 0.0;
    case Double:
        return m_v.d;
    case String:
        return decode(m_v.s).toDouble();
    case Int:
        return m_v.i;
    case UInt:
        return m_v.u;
    default: // null, array and unknown tags
        throw kErrDouble;
    }
}

std::string AArray::Value::toString() const
{
    switch (m_tag) {
    case Null:
        return std::string();
    case Bool:
        return m_v.b ? "true" : "false";
    case Double:
        return formatted("%f", m_v.d);
    case String:
        return m_v.s;
    case Int:
        return formatted("%d", m_v.i);
    case UInt:
        return formatted("%u", m_v.u);
    default:
        throw kErrString;
    }
}

QString AArray::Value::toQString() const
{
    if (m_tag == String)
        return decode(m_v.s);
    return decode(toString());
}

const AArray& AArray::Value::array() const
{
    if (m_tag != Array)
        throw kErrArray;
    return *m_v.a;
}

AArray& AArray::Value::array()
{
    if (m_tag != Array)
        throw kErrArray;
    return *m_v.a;
}

AArray& AArray::Value::makeArray()
{
    if (m_tag != Array) {
        release();
        m_tag = Array;
        m_v.a = new AArray;
    }
    return *m_v.a;
}

AArray::Value& AArray::Value::operator[](const char* key)
{
    return makeArray()[key];
}

AArray::Value& AArray::Value::operator[](const std::string& key)
{
    return makeArray()[key];
}

AArray::Value& AArray::Value::operator[](const QByteArray& key)
{
    return makeArray()[key];
}

AArray::Value& AArray::Value::operator[](const QString& key)
{
    return makeArray()[key];
}

AArray::Value& AArray::Value::operator[](int index)
{
    return makeArray()[index];
}

bool AArray::Value::operator==(const Value& other) const
{
    if (m_tag != other.m_tag)
        return false;
    switch (m_tag) {
    case Null:
        return true;
    case Bool:
        return m_v.b == other.m_v.b;
    case Double:
        return m_v.d == other.m_v.d;
    case String:
        return m_v.s == other.m_v.s;
    case Array:
        return *m_v.a == *other.m_v.a;
    case Int:
        return m_v.i == other.m_v.i;
    case UInt:
        return m_v.u == other.m_v.u;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------------
// AArray

AArray::AArray() = default;

AArray::AArray(const AArray& other) : m_list(other.m_list), m_map(other.m_map) {}

AArray::AArray(AArray&& other) noexcept
    : m_list(std::move(other.m_list)), m_map(std::move(other.m_map))
{
    other.m_cursorSet = false;
}

AArray& AArray::operator=(const AArray& other)
{
    if (this == &other)
        return *this;
    AArray copy(other); // other may be nested inside this tree
    *this = std::move(copy);
    return *this;
}

AArray& AArray::operator=(AArray&& other) noexcept
{
    if (this == &other)
        return *this;
    std::vector<Value> oldList;
    std::map<std::string, Value> oldMap;
    oldList.swap(m_list);
    oldMap.swap(m_map);
    m_list = std::move(other.m_list);
    m_map = std::move(other.m_map);
    m_cursorSet = false;
    other.m_cursorSet = false;
    return *this;
}

AArray::~AArray() = default;

AArray AArray::fromTexts(const char* first, ...)
{
    AArray tree;
    va_list args;
    va_start(args, first);
    for (const char* text = first; text; text = va_arg(args, const char*))
        tree.append(text);
    va_end(args);
    return tree;
}

AArray AArray::fromInts(int first, ...)
{
    AArray tree;
    va_list args;
    va_start(args, first);
    for (int i = first; i != 0; i = va_arg(args, int))
        tree.append(i);
    va_end(args);
    return tree;
}

AArray AArray::fromPairs(const char* key, const char* text, ...)
{
    AArray tree;
    va_list args;
    va_start(args, text);
    while (key && text) {
        tree.set(key, text);
        key = va_arg(args, const char*);
        if (!key)
            break;
        text = va_arg(args, const char*);
    }
    va_end(args);
    return tree;
}

void AArray::clear()
{
    m_list.clear();
    m_map.clear();
    m_cursorSet = false;
}

bool AArray::hasKey(const char* key) const
{
    return key && m_map.count(key) > 0;
}

bool AArray::hasKey(const std::string& key) const
{
    return m_map.count(key) > 0;
}

bool AArray::hasKey(const QByteArray& key) const
{
    return hasKey(keyOf(key));
}

bool AArray::hasKey(const QString& key) const
{
    return hasKey(keyOf(key));
}

AArray::Value& AArray::at(const std::string& key)
{
    auto it = m_map.lower_bound(key);
    if (it == m_map.end() || it->first != key)
        it = m_map.emplace_hint(it, key, Value());
    return it->second;
}

AArray::Value& AArray::operator[](const char* key)
{
    return at(key ? std::string(key) : std::string());
}

AArray::Value& AArray::operator[](const std::string& key)
{
    return at(key);
}

AArray::Value& AArray::operator[](const QByteArray& key)
{
    return at(keyOf(key));
}

AArray::Value& AArray::operator[](const QString& key)
{
    return at(keyOf(key));
}

AArray::Value AArray::valueOf(const std::string& key) const
{
    const auto it = m_map.find(key);
    return it == m_map.end() ? Value() : it->second;
}

AArray::Value AArray::value(const char* key) const
{
    return key ? valueOf(key) : Value();
}

AArray::Value AArray::value(const std::string& key) const
{
    return valueOf(key);
}

AArray::Value AArray::value(const QByteArray& key) const
{
    return valueOf(keyOf(key));
}

AArray::Value AArray::value(const QString& key) const
{
    return valueOf(keyOf(key));
}

int AArray::remove(const char* key)
{
    return key ? remove(std::string(key)) : 0;
}

int AArray::remove(const std::string& key)
{
    const auto it = m_map.find(key);
    if (it == m_map.end())
        return 0;
    if (m_cursorSet && m_cursor == it)
        m_cursorSet = false;
    m_map.erase(it);
    return 1;
}

int AArray::remove(const QByteArray& key)
{
    return remove(keyOf(key));
}

int AArray::remove(const QString& key)
{
    return remove(keyOf(key));
}

void AArray::keys(QList<QByteArray>& list) const
{
    list.clear();
    list.reserve(int(m_map.size()));
    for (const auto& entry : m_map)
        list.append(QByteArray(entry.first.data(), int(entry.first.size())));
}

const char* AArray::firstKey()
{
    m_cursor = m_map.cbegin();
    m_cursorSet = true;
    return m_cursor == m_map.cend() ? nullptr : m_cursor->first.c_str();
}

const char* AArray::nextKey()
{
    if (!m_cursorSet || m_cursor == m_map.cend())
        return nullptr;
    ++m_cursor;
    return m_cursor == m_map.cend() ? nullptr : m_cursor->first.c_str();
}

AArray::Value& AArray::operator[](int index)
{
    const int n = size();
    long long i = index;
    if (i < 0) {
        i += n;
        if (i < 0) {
            m_list.resize(size_t(n) + size_t(-i));
            return m_list[0];
        }
    }
    if (i >= n)
        m_list.resize(size_t(i) + 1);
    return m_list[size_t(i)];
}

AArray::Value AArray::value(int index) const
{
    long long i = index;
    if (i < 0)
        i += size();
    if (i < 0 || i >= size())
        return Value();
    return m_list[size_t(i)];
}

bool AArray::removeAt(int index)
{
    if (index < 0 || index >= size())
        return false;
    m_list.erase(m_list.begin() + index);
    return true;
}

AArray AArray::merge(const AArray& base, const AArray& overlay)
{
    AArray result(base);
    for (const auto& entry : overlay.m_map) {
        auto it = result.m_map.find(entry.first);
        if (it != result.m_map.end() && it->second.isArray() && entry.second.isArray()) {
            it->second = Value(merge(it->second.array(), entry.second.array()));
        } else {
            // Also where base holds a tree and overlay a scalar: the overlay wins, as for
            // every other key, so a setting can be reset by a plain value.
            result.at(entry.first) = entry.second;
        }
    }
    result.m_list.reserve(result.m_list.size() + overlay.m_list.size());
    for (const Value& v : overlay.m_list)
        result.m_list.push_back(v);
    return result;
}

bool AArray::visitImpl(VisitFunc func, void* user) const
{
    PathStep step;
    for (size_t i = 0; i < m_list.size(); ++i) {
        step.isKey = false;
        step.index = int(i);
        step.key.clear();
        if (!func(step, m_list[i], user))
            return false;
        if (m_list[i].isArray())
            m_list[i].array().visitImpl(func, user);
    }
    for (const auto& entry : m_map) {
        step.isKey = true;
        step.index = 0;
        step.key = entry.first;
        if (!func(step, entry.second, user))
            return false;
        if (entry.second.isArray())
            entry.second.array().visitImpl(func, user);
    }
    return true;
}

bool AArray::visit(VisitFunc func, void* user) const
{
    return func ? visitImpl(func, user) : true;
}

bool AArray::visitPathImpl(VisitPathFunc func, void* user, QList<PathStep>& path) const
{
    PathStep step;
    for (size_t i = 0; i < m_list.size(); ++i) {
        step.isKey = false;
        step.index = int(i);
        path.append(step);
        const bool go = func(path, m_list[i], user);
        if (go && m_list[i].isArray())
            m_list[i].array().visitPathImpl(func, user, path);
        path.removeLast();
        if (!go)
            return false;
    }
    for (const auto& entry : m_map) {
        step.isKey = true;
        step.index = 0;
        step.key = entry.first;
        path.append(step);
        const bool go = func(path, entry.second, user);
        if (go && entry.second.isArray())
            entry.second.array().visitPathImpl(func, user, path);
        path.removeLast();
        if (!go)
            return false;
    }
    return true;
}

bool AArray::visitPath(VisitPathFunc func, void* user) const
{
    if (!func)
        return true;
    QList<PathStep> path;
    return visitPathImpl(func, user, path);
}

bool AArray::operator==(const AArray& other) const
{
    return m_list == other.m_list && m_map == other.m_map;
}

// ---------------------------------------------------------------------------------------
// JSON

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
            keys.append(members[i].rawKey, int(members[i].rawKeyEnd - members[i].rawKey));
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

// ---------------------------------------------------------------------------------------
// XML

namespace {

void xmlError(int line, int column, const QString& message)
{
    fprintf(stderr, "Error: Parse error at line %d, column %d: %s\n", line, column,
            message.toLocal8Bit().constData());
}

// The DOM parser recurses once per element level and overflows the stack somewhere past
// 30000 levels, so the nesting is measured first by the non-recursive stream reader. It
// also counts the elements and stops at a document type declaration, before any entity
// in it could be expanded.
enum class Depth
{
    Fine,
    TooDeep,
    Unknown
};

struct Shape
{
    Depth depth = Depth::Fine;
    bool doctype = false;
    qint64 elements = 0;
    int line = 0;
    int column = 0;
};

Shape streamShape(const QByteArray& data)
{
    Shape shape;
    QXmlStreamReader reader(data);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::DTD) {
            shape.doctype = true;
            return shape;
        }
        if (token == QXmlStreamReader::StartElement) {
            ++shape.elements;
            if (++depth > AArray::maxXmlDepth) {
                shape.depth = Depth::TooDeep;
                shape.line = int(reader.lineNumber());
                shape.column = int(reader.columnNumber());
                return shape;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    return shape;
}

const char kTooDeep[] = "element nesting too deep";

bool acceptedEncoding(const QByteArray& declaration)
{
    const int at = declaration.indexOf("encoding");
    if (at < 0)
        return true;
    const int open = declaration.indexOf('=', at);
    int start = open + 1;
    while (start < declaration.size() && (declaration[start] == ' ' || declaration[start] == '\t'))
        ++start;
    if (open < 0 || start >= declaration.size())
        return false;
    const char quote = declaration[start];
    const int end = declaration.indexOf(quote, start + 1);
    if (end < 0)
        return false;
    const QByteArray name = declaration.mid(start + 1, end - start - 1).toLower();
    return name == "utf-8" || name == "utf8" || name == "us-ascii" || name == "ascii" ||
           name.startsWith("iso-8859-") || name == "latin1";
}

// A quick measure of the element nesting and count of an ASCII-compatible document: far
// cheaper than a second parse. It never reports less than the parser would reach before its
// first error; where it cannot be sure (other encodings, a DOCTYPE) it answers Unknown.
Depth scanDepth(const QByteArray& data, int& line, int& column, qint64& elements)
{
    const char* const begin = data.constData();
    const char* const end = begin + data.size();
    const char* p = begin;
    if (data.startsWith("\xef\xbb\xbf"))
        p += 3;
    if (p < end && *p != '<' && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
        return Depth::Unknown;
    if (std::memchr(begin, 0, size_t(std::min<qsizetype>(data.size(), 4))))
        return Depth::Unknown;
    const auto find = [&](const char* from, const char* what) -> const char* {
        const size_t n = std::strlen(what);
        for (const char* q = from; q + n <= end; ++q) {
            q = static_cast<const char*>(std::memchr(q, what[0], size_t(end - q)));
            if (!q || q + n > end)
                return nullptr;
            if (std::memcmp(q, what, n) == 0)
                return q;
        }
        return nullptr;
    };
    const auto startsWith = [&](const char* at, const char* what) {
        const size_t n = std::strlen(what);
        return size_t(end - at) >= n && std::memcmp(at, what, n) == 0;
    };
    int depth = 0;
    while (p < end) {
        p = static_cast<const char*>(std::memchr(p, '<', size_t(end - p)));
        if (!p || ++p == end)
            break;
        if (*p == '/') {
            depth = std::max(0, depth - 1);
            continue;
        }
        if (*p == '?') {
            const char* close = find(p, "?>");
            if (!close)
                break;
            if (startsWith(p, "?xml ") && !acceptedEncoding(QByteArray(p, int(close - p))))
                return Depth::Unknown;
            p = close + 2;
            continue;
        }
        if (*p == '!') {
            const char* close = nullptr;
            if (startsWith(p, "!--"))
                close = find(p + 3, "-->");
            else if (startsWith(p, "![CDATA["))
                close = find(p + 8, "]]>");
            else
                return Depth::Unknown;
            if (!close)
                break;
            p = close + 3;
            continue;
        }
        char quote = 0;
        for (; p < end; ++p) {
            if (quote) {
                if (*p == quote)
                    quote = 0;
            } else if (*p == '"' || *p == '\'') {
                quote = *p;
            } else if (*p == '>') {
                break;
            }
        }
        if (p == end)
            break;
        ++elements;
        if (p[-1] == '/')
            continue;
        if (++depth > AArray::maxXmlDepth) {
            line = 1 + int(std::count(begin, p, '\n'));
            const char* lineStart = p;
            while (lineStart > begin && lineStart[-1] != '\n')
                --lineStart;
            column = int(p - lineStart) + 1;
            return Depth::TooDeep;
        }
    }
    return Depth::Fine;
}

} // namespace

struct AArray::XmlBudget
{
    qint64 textLeft = 0;
    bool tooDeep = false;
    bool tooMuchText = false;
    bool failed() const { return tooDeep || tooMuchText; }
};

AArray AArray::fromXmlFile(const QString& path, bool childrenOnly)
{
    return fromXmlFile(path, childrenOnly, nullptr);
}

AArray AArray::fromXmlFile(const QString& path, bool childrenOnly, QString* refusal)
{
    const auto refuse = [&](const QString& why) {
        fprintf(stderr, "Error: Refused %s: %s\n", path.toLocal8Bit().constData(),
                why.toLocal8Bit().constData());
        if (refusal)
            *refusal = why;
        return AArray();
    };
    if (refusal)
        refusal->clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        fprintf(stderr, "Error: Cannot read file %s: %s\n", path.toLocal8Bit().constData(),
                file.errorString().toLocal8Bit().constData());
        return AArray();
    }
    const QString tooLarge = QStringLiteral("larger than %1 KB").arg(maxXmlFileSize / 1024);
    if (file.size() > maxXmlFileSize)
        return refuse(tooLarge);
    // Read one byte more than allowed: a file that grows or reports no size is caught too.
    const QByteArray data = file.read(maxXmlFileSize + 1);
    file.close();
    if (data.size() > maxXmlFileSize)
        return refuse(tooLarge);

    Shape shape;
    shape.depth = scanDepth(data, shape.line, shape.column, shape.elements);
    if (shape.depth == Depth::Unknown)
        shape = streamShape(data);
    if (shape.doctype)
        return refuse(QStringLiteral("a document type declaration is not accepted"));
    if (shape.depth == Depth::TooDeep) {
        xmlError(shape.line, shape.column, QLatin1String(kTooDeep));
        if (refusal)
            *refusal = QLatin1String(kTooDeep);
        return AArray();
    }
    if (shape.elements > maxXmlElements)
        return refuse(QStringLiteral("more than %1 elements").arg(maxXmlElements));

    QDomDocument doc;
    QString message;
    int line = 0;
    int column = 0;
    if (!doc.setContent(data, false, &message, &line, &column)) {
        xmlError(line, column, message);
        return AArray();
    }
    XmlBudget budget;
    budget.textLeft = qint64(maxXmlTextRatio) * qMax<qint64>(data.size(), 1);
    AArray tree = fromXmlNodeAt(doc.documentElement(), true, childrenOnly, 0, budget, nullptr);
    if (budget.tooDeep) {
        xmlError(0, 0, QLatin1String(kTooDeep));
        if (refusal)
            *refusal = QLatin1String(kTooDeep);
        return AArray();
    }
    if (budget.tooMuchText)
        return refuse(
            QStringLiteral("its nested texts exceed %1 times its size").arg(maxXmlTextRatio));
    return tree;
}

AArray AArray::fromXmlNode(const QDomNode& node, bool isTop, bool childrenOnly)
{
    XmlBudget budget;
    budget.textLeft = std::numeric_limits<qint64>::max();
    AArray tree = fromXmlNodeAt(node, isTop, childrenOnly, 0, budget, nullptr);
    return budget.failed() ? AArray() : tree;
}

// The element's text is built from its children's texts on the way up, so each "_text" costs
// its own length only (QDomElement::text would walk the whole subtree again at every level).
AArray AArray::fromXmlNodeAt(const QDomNode& node, bool isTop, bool childrenOnly, int depth,
                             XmlBudget& budget, QString* text)
{
    AArray tree;
    if (node.isNull() || !node.isElement())
        return tree;
    if (depth > maxXmlDepth) {
        budget.tooDeep = true;
        return tree;
    }
    const QDomElement element = node.toElement();
    const bool listOnly = isTop && childrenOnly;
    QString ownText;
    QString* const collect = listOnly ? nullptr : &ownText;
    AArray children;
    for (QDomNode child = element.firstChild(); !child.isNull() && !budget.failed();
         child = child.nextSibling()) {
        if (child.isElement()) {
            children.m_list.emplace_back(
                fromXmlNodeAt(child, false, childrenOnly, depth + 1, budget, collect));
        } else if (collect && (child.isText() || child.isCDATASection())) {
            const QString piece = child.nodeValue();
            if (piece.size() > budget.textLeft) {
                budget.tooMuchText = true;
                break;
            }
            collect->append(piece);
        }
    }
    if (budget.failed())
        return AArray();
    if (!listOnly) {
        budget.textLeft -= ownText.size();
        if (budget.textLeft < 0) {
            budget.tooMuchText = true;
            return AArray();
        }
        tree.at("_name") = Value(element.tagName());
        tree.at("_text") = Value(ownText);
        if (text)
            text->append(ownText);
    }
    const QDomNamedNodeMap attributes = element.attributes();
    for (int i = 0; i < attributes.count(); ++i) {
        const QDomAttr attr = attributes.item(i).toAttr();
        tree[attr.name()] = Value(attr.value());
    }
    if (element.hasChildNodes()) {
        if (listOnly)
            return children;
        if (!children.isEmpty())
            tree.at("_childs") = Value(std::move(children));
    }
    return tree;
}

// ---------------------------------------------------------------------------------------
// Native text form

namespace {

struct Tokens
{
    std::string nullWord = "null";
    std::string trueWord = "true";
    std::string falseWord = "false";
    std::string arrayWord = "Array";
    std::string arrow = "=>";
    std::string includeWord = "include";
    char quote = '\'';
    char separator = ',';
    char open = '{';
    char close = '}';
    char appendKey = '.';
};

Tokens& tokens()
{
    static Tokens t;
    return t;
}

// Gaps left by positional keys are filled with nulls; without a bound a key like 2000000000
// would ask for tens of gigabytes.
constexpr long long kMaxGapNulls = 1 << 16;

bool isBlank(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string formatDouble(double d)
{
    // Independent of the caller's stream flags and locale, so that the text reads back.
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << d;
    return out.str();
}

} // namespace

void AArray::setNullText(const std::string& text)
{
    tokens().nullWord = text;
}

void AArray::setBoolTexts(const std::string& trueText, const std::string& falseText)
{
    tokens().trueWord = trueText;
    tokens().falseWord = falseText;
}

void AArray::setArrayText(const std::string& text)
{
    tokens().arrayWord = text;
}

void AArray::setArrowText(const std::string& text)
{
    tokens().arrow = text;
}

void AArray::setIncludeText(const std::string& text)
{
    tokens().includeWord = text;
}

void AArray::setQuote(char quote)
{
    tokens().quote = quote;
}

void AArray::setSeparator(char separator)
{
    tokens().separator = separator;
}

void AArray::setBrackets(char open, char close)
{
    tokens().open = open;
    tokens().close = close;
}

std::ostream& operator<<(std::ostream& out, const AArray::Value& value)
{
    const Tokens& t = tokens();
    switch (value.m_tag) {
    case AArray::Value::Null:
        return out << t.nullWord;
    case AArray::Value::Bool:
        return out << (value.m_v.b ? t.trueWord : t.falseWord);
    case AArray::Value::Double:
        return out << formatDouble(value.m_v.d);
    case AArray::Value::String: {
        const std::string& text = value.m_v.s;
        std::string quoted;
        quoted.reserve(text.size() + 2);
        quoted += t.quote;
        for (const char c : text) {
            if (c == t.quote)
                quoted += '\\';
            quoted += c;
        }
        quoted += t.quote;
        return out << quoted;
    }
    case AArray::Value::Array:
        return out << t.arrayWord;
    case AArray::Value::Int:
        return out << std::to_string(value.m_v.i);
    case AArray::Value::UInt:
        return out << std::to_string(value.m_v.u);
    default:
        return out << "[unknown type]";
    }
}

void AArray::writeBlock(std::ostream& out, int depth) const
{
    const Tokens& t = tokens();
    const std::string indent(size_t(2 * depth), ' ');
    out << indent << ' ' << t.open << '\n';
    auto entryEnd = [&](const Value& v) {
        if (v.isArray()) {
            out << '\n';
            v.array().writeBlock(out, depth + 1);
        }
        if (t.separator)
            out << t.separator;
        out << '\n';
    };
    for (size_t i = 0; i < m_list.size(); ++i) {
        out << indent << "  " << std::to_string(i) << ' ' << t.arrow << ' ' << m_list[i];
        entryEnd(m_list[i]);
    }
    for (const auto& entry : m_map) {
        out << indent << "  " << t.quote << entry.first << t.quote << ' ' << t.arrow << ' '
            << entry.second;
        entryEnd(entry.second);
    }
    out << indent << ' ' << t.close;
}

std::ostream& operator<<(std::ostream& out, const AArray& tree)
{
    out << tokens().arrayWord << '\n';
    tree.writeBlock(out, 0);
    return out;
}

// One read of a document (and of the files it includes): the stream, the line counter and
// the bounds that keep hostile input from exhausting memory, stack or the include chain.
class AArray::Reader
{
public:
    struct Shared
    {
        std::ostream* err = nullptr;
        long long gapNulls = 0;
        std::vector<std::string> includeChain; // canonical paths of the files being read
    };

    Reader(std::istream& in, Shared& shared, int line) : m_in(in), m_shared(shared), m_line(line) {}

    bool readTree(AArray& tree, int depth);
    bool readValue(Value& value, int depth);

private:
    void fail(const char* text)
    {
        if (m_shared.err)
            *m_shared.err << text << m_line << '\n';
    }
    void consume(int c);
    void skip();
    bool expectWord(const std::string& word);
    bool expectChar(char c);
    bool readQuoted(std::string& text);
    void countLines(const std::string& chunk)
    {
        m_line += int(std::count(chunk.begin(), chunk.end(), '\n'));
    }
    bool readInclude(Value& value, int depth);

    std::istream& m_in;
    Shared& m_shared;
    int m_line;
};

void AArray::Reader::consume(int c)
{
    m_in.get();
    if (c != '\r' && c != '\n')
        return;
    ++m_line;
    // The LF of a CR LF pair goes with its CR; taking it now, rather than remembering the
    // CR, keeps an LF after other characters from being swallowed.
    if (c == '\r' && m_in.peek() == '\n')
        m_in.get();
}

void AArray::Reader::skip()
{
    enum
    {
        Between,
        Slash,
        LineComment,
        BlockComment,
        BlockStar
    } state = Between;
    for (;;) {
        const int c = m_in.peek();
        if (c == std::char_traits<char>::eof()) {
            if (state == Slash)
                m_in.unget();
            return;
        }
        const bool lineBreak = c == '\r' || c == '\n';
        switch (state) {
        case Between:
            if (c == '/')
                state = Slash;
            else if (c == '#')
                state = LineComment;
            else if (!(lineBreak || c == ' ' || c == '\t'))
                return;
            break;
        case Slash:
            if (c == '/') {
                state = LineComment;
            } else if (c == '*') {
                state = BlockComment;
            } else {
                m_in.unget();
                return;
            }
            break;
        case LineComment:
            if (lineBreak)
                state = Between;
            break;
        case BlockComment:
            if (c == '*')
                state = BlockStar;
            break;
        case BlockStar:
            if (c == '/')
                state = Between;
            else if (c != '*')
                state = BlockComment;
            break;
        }
        consume(c);
    }
}

bool AArray::Reader::expectWord(const std::string& word)
{
    for (const char ch : word) {
        if (m_in.peek() != std::char_traits<char>::to_int_type(ch))
            return false;
        m_in.get();
    }
    return true;
}

bool AArray::Reader::expectChar(char c)
{
    if (m_in.peek() != std::char_traits<char>::to_int_type(c))
        return false;
    m_in.get();
    return true;
}

bool AArray::Reader::readQuoted(std::string& text)
{
    const char quote = tokens().quote;
    text.clear();
    if (!expectChar(quote))
        return false;
    std::getline(m_in, text, quote);
    // getline fails only when the input ended before a single character.
    if (m_in.fail())
        return false;
    bool ended = m_in.eof();
    countLines(text);
    std::string chunk;
    while (!text.empty() && text.back() == '\\') {
        if (ended)
            return false;
        text.back() = quote;
        std::getline(m_in, chunk, quote);
        if (m_in.fail())
            m_in.clear(m_in.rdstate() & ~std::ios::failbit);
        ended = m_in.eof();
        countLines(chunk);
        text += chunk;
    }
    return true;
}

bool AArray::Reader::readTree(AArray& tree, int depth)
{
    const Tokens& t = tokens();
    tree.clear();
    if (depth > maxReadDepth) {
        fail("Nesting too deep on line ");
        return false;
    }
    skip();
    if (!expectWord(t.arrayWord))
        return false;
    skip();
    if (!expectChar(t.open))
        return false;
    skip();
    std::string key;
    for (;;) {
        const int c = m_in.good() ? m_in.peek() : std::char_traits<char>::eof();
        if (c == std::char_traits<char>::to_int_type(t.close)) {
            m_in.get();
            return true;
        }
        if (c == std::char_traits<char>::eof()) {
            // A tree cut short is an error, not a success with a failed stream.
            m_in.setstate(std::ios::failbit);
            const std::string text = std::string("Expected ") + t.close + " on line ";
            fail(text.c_str());
            return false;
        }

        bool keyed = false;
        long long index = 0;
        if (c >= '0' && c <= '9') {
            int i = 0;
            m_in >> i;
            if (m_in.fail()) {
                fail("Invalid key on line ");
                return false;
            }
            index = i;
        } else if (c == std::char_traits<char>::to_int_type(t.appendKey)) {
            m_in.get();
            index = tree.size();
        } else if (c == std::char_traits<char>::to_int_type(t.quote)) {
            if (!readQuoted(key)) {
                fail("Invalid string key on line ");
                return false;
            }
            keyed = true;
        } else {
            key.clear();
            for (int k = m_in.peek(); k != std::char_traits<char>::eof() && !isBlank(k);
                 k = m_in.peek())
                key += char(m_in.get());
            if (key.empty()) {
                fail("Invalid string key on line ");
                return false;
            }
            keyed = true;
        }
        if (!keyed && index > tree.size()) {
            m_shared.gapNulls += index - tree.size();
            if (m_shared.gapNulls > kMaxGapNulls) {
                fail("Key index too large on line ");
                return false;
            }
        }

        skip();
        if (!expectWord(t.arrow)) {
            const std::string text = "Expected " + t.arrow + " on line ";
            fail(text.c_str());
            return false;
        }
        skip();

        Value& slot = keyed ? tree.at(key) : tree[int(index)];
        slot = Value();
        if (!readValue(slot, depth))
            return false;

        skip();
        if (t.separator)
            expectChar(t.separator);
        skip();
    }
}

bool AArray::Reader::readValue(Value& value, int depth)
{
    const Tokens& t = tokens();
    const auto is = [](int c, const std::string& word) {
        return !word.empty() && c == std::char_traits<char>::to_int_type(word[0]);
    };
    const int c = m_in.peek();
    if (c == std::char_traits<char>::to_int_type(t.quote)) {
        std::string text;
        if (!readQuoted(text)) {
            fail("Error parsing string on line ");
            return false;
        }
        value = Value(std::move(text));
        return true;
    }
    if (is(c, t.trueWord) || is(c, t.falseWord)) {
        const bool flag = is(c, t.trueWord);
        if (!expectWord(flag ? t.trueWord : t.falseWord)) {
            fail("Parse error on line ");
            return false;
        }
        value = Value(flag);
        return true;
    }
    if ((t.arrayWord.size() > 1 && is(c, t.arrayWord)) ||
        c == std::char_traits<char>::to_int_type(t.open)) {
        value = Value(AArray());
        return readTree(value.array(), depth + 1) && m_in.good();
    }
    if (is(c, t.nullWord)) {
        if (!expectWord(t.nullWord)) {
            fail("Parse error on line ");
            return false;
        }
        return true;
    }
    if (is(c, t.includeWord))
        return readInclude(value, depth);

    double d = 0;
    m_in >> d;
    if (m_in.fail()) {
        fail("Parse error on line ");
        return false;
    }
    if (std::trunc(d) == d && d >= -2147483648.0 && d <= 2147483647.0)
        value = Value(int(d));
    else
        value = Value(d);
    return true;
}

bool AArray::Reader::readInclude(Value& value, int depth)
{
    const Tokens& t = tokens();
    std::string name;
    if (!expectWord(t.includeWord))
        return false;
    skip();
    if (!expectChar('('))
        return false;
    skip();
    if (!readQuoted(name))
        return false;
    skip();
    if (!expectChar(')'))
        return false;

    std::ostream* err = m_shared.err;
    const auto fromFile = [&] {
        if (err)
            *err << " from file: " << name << '\n';
    };
    if (depth + 1 > maxReadDepth) {
        fail("Nesting too deep on line ");
        fromFile();
        return false;
    }
    std::error_code ec;
    const std::filesystem::path path(name);
    // Only regular files: a FIFO or a terminal would block the reader for good.
    if (!std::filesystem::is_regular_file(path, ec)) {
        fail("Cannot read include on line ");
        fromFile();
        return true;
    }
    std::string canonical = std::filesystem::canonical(path, ec).string();
    if (ec)
        canonical = name;
    auto& chain = m_shared.includeChain;
    if (std::find(chain.begin(), chain.end(), canonical) != chain.end()) {
        fail("Recursive include on line ");
        fromFile();
        return false;
    }
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file) {
        fail("Cannot read include on line ");
        fromFile();
        return true;
    }
    chain.push_back(canonical);
    Reader inner(file, m_shared, 1);
    inner.skip();
    if (!inner.readValue(value, depth + 1))
        fromFile();
    chain.pop_back();
    return true;
}

bool AArray::read(std::istream& in, std::ostream* err, int firstLine)
{
    Reader::Shared shared;
    shared.err = err;
    Reader reader(in, shared, firstLine);
    return reader.readTree(*this, 0);
}

std::istream& operator>>(std::istream& in, AArray& tree)
{
    // Without messages the stream's state is all the caller learns.
    if (!tree.read(in, nullptr, 1))
        in.setstate(std::ios::failbit);
    return in;
}

QDebug operator<<(QDebug debug, const AArray& tree)
{
    std::ostringstream out;
    out << tree;
    const std::string text = out.str();
    QDebugStateSaver saver(debug);
    debug.noquote() << decode(text);
    return debug;
}

QDebug operator<<(QDebug debug, const std::string& bytes)
{
    debug << decode(bytes);
    return debug;
}
