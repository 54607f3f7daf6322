// The value tree itself: values, their conversions, keyed and positional access.
#include "AArray.h"

#include "AArrayUtf8.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

using AArrayUtf8::decode;
using AArrayUtf8::utf8;

namespace {

// Texts thrown as const char* by the conversions below when a value's tag cannot be converted;
// callers catch them by pointer.
const char kErrBool[] = "Can not convert AArray::Value to bool.";
const char kErrUInt[] = "Can not convert AArray::Value to unsigned int.";
const char kErrDouble[] = "Can not convert AArray::Value to int or double. ";
const char kErrString[] = "Can not convert AArray::Value to string. ";
const char kErrArray[] = "AArray::Value is not an array.";

// Every key form is turned into the same std::string of bytes, so a QString key and its UTF-8
// QByteArray reach the same map entry.
std::string keyOf(const QString& key)
{
    return utf8(key);
}

// The bytes are taken as they are, embedded zeros included, with the length taken from key.size().
std::string keyOf(const QByteArray& key)
{
    return std::string(key.constData(), size_t(key.size()));
}

// Formats into a 512-byte stack buffer first; vsnprintf reports the full length even when it
// truncates, and a second pass then writes into a string of exactly that size.
std::string formatted(const char* format, ...)
{
    char buf[512];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    // A negative n (an encoding error) gives an empty string.
    if (n < int(sizeof buf))
        return std::string(buf, size_t(n < 0 ? 0 : n));
    // "%f" of a huge double needs more than the buffer.
    std::string big(size_t(n) + 1, '\0');
    // The first vsnprintf used up the va_list, so it must be started again before the second pass.
    va_start(args, format);
    vsnprintf(&big[0], big.size(), format, args);
    va_end(args);
    // Drops the terminating zero that vsnprintf wrote into the last byte.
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
    // The string member of the union has no constructor run for it, so it is built in place; a
    // null pointer gives an empty text.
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
    // An array value owns its tree on the heap and copies it deeply; release() deletes it.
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

// Moves other's payload into this one, which must hold no live payload, and leaves other Null so
// its destructor frees nothing.
void AArray::Value::takeFrom(Value& other) noexcept
{
    m_tag = other.m_tag;
    if (m_tag == String) {
        new (&m_v.s) std::string(std::move(other.m_v.s));
        // Other's tag becomes Null below, so release() would never destroy this moved-from string;
        // it is destroyed here.
        other.m_v.s.~basic_string();
    } else {
        // The bool, number or tree pointer passes over bitwise; since other ends as Null, the tree
        // is owned only by this value afterwards.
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
    // The old payload moves into a local that is destroyed on return, after takeFrom; this leaves
    // this value empty for takeFrom and keeps other alive if it lives inside the old tree.
    Value old(std::move(*this));
    takeFrom(other);
    return *this;
}

AArray::Value::~Value()
{
    release();
}

// A default Value is Null with no live payload, so the tag and number can be set directly.
AArray::Value AArray::Value::fromUInt(uint32_t u)
{
    Value v;
    v.m_tag = UInt;
    v.m_v.u = u;
    return v;
}

// Sets Null afterwards, so a second release() or the destructor frees nothing twice.
void AArray::Value::release()
{
    if (m_tag == String)
        m_v.s.~basic_string();
    else if (m_tag == Array)
        delete m_v.a;
    m_tag = Null;
}

// Assumes no live payload here; a tree is copied deeply, not shared.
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

// Only Null and a tree with no items and no keys are empty; an empty string or a zero is not.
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

// A string is "true" or "false" in any case, else a decimal integer: "TRUE" gives true, "12" true,
// "0" false, and "1.5" or "abc" fail to parse, give 0 and so false. An array throws.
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

// Doubles truncate toward zero: 3.9 gives 3, -3.9 gives -3, 3e10 gives INT32_MAX and NaN gives 0.
// Strings parse as decimal, so "0x10" gives 0.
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
        // A UInt above INT32_MAX wraps: 4294967295 gives -1.
        return int32_t(m_v.u);
    default:
        throw kErrUInt;
    }
}

// A double goes through int64 and keeps the low 32 bits: -1.0 gives 4294967295, 4294967296.0 gives
// 0, and 1e19, beyond int64, gives 0. An Int of -1 gives 4294967295.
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

// Unlike the other conversions, a Null value throws here rather than giving zero.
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

// Doubles print with six decimals ("%f"), so 1.5 gives "1.500000"; an array throws.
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

// Non-strings go through toString, so an array throws here too.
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

// Replaces any non-array value, a string or number included, with an empty tree; indexing a scalar
// therefore discards it.
AArray& AArray::Value::makeArray()
{
    if (m_tag != Array) {
        release();
        m_tag = Array;
        m_v.a = new AArray;
    }
    return *m_v.a;
}

// Each index operator turns this value into a tree if needed and then adds the key or position
// when it is absent.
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

// Values of different tags are never equal: Int 1 differs from Double 1.0 and from the string "1".
// A NaN double is unequal to itself.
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

// The key cursor is not copied; the copy starts with no iteration in progress.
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

// The old contents are swapped into locals and destroyed only on return, after other's contents
// are taken, because other may be nested inside this tree. Both cursors are reset.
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

// The argument list must end with a null pointer; a null first argument gives an empty tree.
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

// 0 ends the list, so 0 can never be an element: fromInts(3, 0, 5, 0) gives just [3].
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

// Arguments alternate key, text; reading stops at the first null key or null text, and a key whose
// text is null is not added.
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

// One lower_bound finds the entry or the place to insert a Null value, so a missing key is added
// without a second lookup.
AArray::Value& AArray::at(const std::string& key)
{
    auto it = m_map.lower_bound(key);
    if (it == m_map.end() || it->first != key)
        it = m_map.emplace_hint(it, key, Value());
    return it->second;
}

// A null key is treated as the empty key, not refused.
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

// Returns a copy (deep for trees) and a Null for a missing key; unlike operator[], it never
// inserts.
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

// Returns 1 if an entry was removed, else 0; a cursor resting on the erased entry is dropped so
// nextKey() then returns null.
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

// Keys come out in the map's byte order, not insertion order.
void AArray::keys(QList<QByteArray>& list) const
{
    list.clear();
    list.reserve(int(m_map.size()));
    for (const auto& entry : m_map)
        list.append(QByteArray(entry.first.data(), int(entry.first.size())));
}

// One cursor per tree, shared by firstKey and nextKey; the returned pointer points into the stored
// key and stays valid until that entry is removed or the tree is cleared or assigned.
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

// A negative index counts from the end: with 3 items, -1 is item 2. An index at or past the end
// grows the list with Nulls: index 5 on 3 items makes 6. The reference returned is invalidated by
// a later resize.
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

// Negative indexes count from the end as in operator[], but an index out of range gives Null and
// never grows the list.
AArray::Value AArray::value(int index) const
{
    long long i = index;
    if (i < 0)
        i += size();
    if (i < 0 || i >= size())
        return Value();
    return m_list[size_t(i)];
}

// Only indexes 0 to size()-1 are accepted; negative ones are refused here.
bool AArray::removeAt(int index)
{
    if (index < 0 || index >= size())
        return false;
    m_list.erase(m_list.begin() + index);
    return true;
}

// Keys where both sides hold trees merge recursively; the overlay's list is appended, not merged
// by position. Base {a:{x:1}, [1,2]} with overlay {a:{y:2}, [3]} gives {a:{x:1,y:2}, [1,2,3]}.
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

// Depth first: list items by index, then keys in map order, each passed to func before its own
// children.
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

// Path holds the steps from the root to the current value; it is popped after each value, so func
// always sees the exact path. When func returns false for a value, its children and its later
// siblings are skipped.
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

// A null func visits nothing and counts as a full walk.
bool AArray::visitPath(VisitPathFunc func, void* user) const
{
    if (!func)
        return true;
    QList<PathStep> path;
    return visitPathImpl(func, user, path);
}

// The cursor is ignored; lists compare by position and maps by key, with values compared by tag as
// in Value::operator==.
bool AArray::operator==(const AArray& other) const
{
    return m_list == other.m_list && m_map == other.m_map;
}
