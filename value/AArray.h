#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

class QDebug;
class QDomNode;

// The one structured-data type: an ordered positional list and a keyed map in one tree.
// Every copy is deep; impossible conversions throw a C text (const char*).
class AArray
{
public:
    class Value;

    struct PathStep
    {
        bool isKey = false;
        int index = 0;
        std::string key;
    };
    using VisitFunc = bool (*)(const PathStep& step, const Value& value, void* user);
    using VisitPathFunc = bool (*)(const QList<PathStep>& path, const Value& value, void* user);

    AArray();
    AArray(const AArray& other);
    AArray(AArray&& other) noexcept;
    AArray& operator=(const AArray& other);
    AArray& operator=(AArray&& other) noexcept;
    ~AArray();

    // Factories. The lists end at a null pointer, at the first 0, or at the first pair
    // whose key or text is a null pointer.
    static AArray fromTexts(const char* first, ...);
    static AArray fromInts(int first, ...);
    static AArray fromPairs(const char* key, const char* text, ...);

    void clear();
    int size() const { return int(m_list.size()); }
    int keyCount() const { return int(m_map.size()); }
    int count() const { return size() + keyCount(); }
    bool isEmpty() const { return count() == 0; }

    // Keyed access.
    bool hasKey(const char* key) const;
    bool hasKey(const std::string& key) const;
    bool hasKey(const QByteArray& key) const;
    bool hasKey(const QString& key) const;
    Value& operator[](const char* key);
    Value& operator[](const std::string& key);
    Value& operator[](const QByteArray& key);
    Value& operator[](const QString& key);
    Value value(const char* key) const;
    Value value(const std::string& key) const;
    Value value(const QByteArray& key) const;
    Value value(const QString& key) const;
    template <typename K, typename T> AArray& set(const K& key, const T& x);
    int remove(const char* key);
    int remove(const std::string& key);
    int remove(const QByteArray& key);
    int remove(const QString& key);
    void keys(QList<QByteArray>& list) const;
    const char* firstKey();
    const char* nextKey();

    // Positional access.
    Value& operator[](int index);
    Value value(int index) const;
    template <typename T> AArray& append(const T& x);
    bool removeAt(int index);

    static AArray merge(const AArray& base, const AArray& overlay);
    bool visit(VisitFunc func, void* user) const;
    bool visitPath(VisitPathFunc func, void* user) const;

    bool operator==(const AArray& other) const;
    bool operator!=(const AArray& other) const { return !(*this == other); }

    // Native text form. read() clears the tree and reads one tree from the stream.
    // Nesting (trees and includes) is bounded by maxReadDepth.
    static constexpr int maxReadDepth = 512;
    bool read(std::istream& in, std::ostream* err = nullptr, int firstLine = 1);
    static void setNullText(const std::string& text);
    static void setBoolTexts(const std::string& trueText, const std::string& falseText);
    static void setArrayText(const std::string& text);
    static void setArrowText(const std::string& text);
    static void setIncludeText(const std::string& text);
    static void setQuote(char quote);
    static void setSeparator(char separator);
    static void setBrackets(char open, char close);

    // JSON read as Qt's parser reads it (what it accepts, the values it gives) and written
    // through Qt's classes; XML files through Qt's stream reader, DOM nodes as given.
    static AArray fromJson(const QString& text);
    static AArray fromJsonFile(const QString& path);
    static QString toJson(const AArray& tree);
    static AArray fromXmlFile(const QString& path, bool childrenOnly);
    // As above; a document over one of the bounds below, or with a document type declaration
    // (whose entities could expand without end), gives an empty tree and says why in refusal.
    static AArray fromXmlFile(const QString& path, bool childrenOnly, QString* refusal);
    // The same from bytes already read (path only names them in messages): what was checked
    // is what is parsed.
    static AArray fromXmlData(const QByteArray& data, const QString& path, bool childrenOnly,
                              QString* refusal);
    static AArray fromXmlNode(const QDomNode& node, bool isTop, bool childrenOnly);

    // Read-only views for writers and walkers.
    const std::vector<Value>& list() const { return m_list; }
    const std::map<std::string, Value>& map() const { return m_map; }

    // Deeper element nesting makes fromXmlFile fail: copies and writers of a tree recurse
    // once per level.
    static constexpr int maxXmlDepth = 1024;
    // Bounds of a document read by fromXmlFile. A catalog of thousands of devices, several
    // versions each with release notes in a few languages, takes some megabytes; these keep
    // a hostile one within about 20 times its size in memory and within a second's reading
    // (the densest document the bounds admit, 8 MB of elements, takes some 0.6 s).
    static constexpr qint64 maxXmlFileSize = qint64(8) << 20;
    static constexpr int maxXmlAttributes = 256; // of one element
    // Each element or attribute costs some 500 bytes in the tree: beyond its first 64 KB a
    // document must bring this many bytes per element or attribute, a bound that grows with
    // the document rather than a fixed count.
    static constexpr int xmlBytesPerNode = 32;
    // Every "_text" holds all text below its element, so nesting multiplies text: all of a
    // document's "_text" entries together may hold this many times its size in characters.
    static constexpr int maxXmlTextRatio = 8;

private:
    class Reader;
    friend class Reader;
    class Json;
    friend class Json;

    Value& at(const std::string& key);
    Value valueOf(const std::string& key) const;
    bool visitImpl(VisitFunc func, void* user) const;
    bool visitPathImpl(VisitPathFunc func, void* user, QList<PathStep>& path) const;
    struct XmlBudget;
    static AArray fromXmlNodeAt(const QDomNode& node, bool isTop, bool childrenOnly, int depth,
                                XmlBudget& budget, QString* text);
    void writeBlock(std::ostream& out, int depth) const;
    friend std::ostream& operator<<(std::ostream& out, const AArray& tree);
    friend std::ostream& operator<<(std::ostream& out, const AArray::Value& value);

    std::vector<Value> m_list;
    std::map<std::string, Value> m_map;
    std::map<std::string, Value>::const_iterator m_cursor;
    bool m_cursorSet = false;
};

class AArray::Value
{
public:
    enum Tag : uint32_t
    {
        Null = 0,
        Bool = 1,
        Double = 2,
        String = 3,
        Array = 4,
        Int = 5,
        UInt = 6
    };

    Value() = default;
    Value(bool b);
    Value(double d);
    Value(int i);
    Value(const char* text);
    Value(const std::string& text);
    Value(std::string&& text);
    Value(const QByteArray& text);
    Value(const QString& text);
    Value(const AArray& tree);
    Value(AArray&& tree);
    Value(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    ~Value();

    // The one way to make tag 6; nothing in the program needs it, but the conversions
    // define it.
    static Value fromUInt(uint32_t u);

    uint32_t tag() const { return m_tag; }
    bool isNull() const { return m_tag == Null; }
    bool isBool() const { return m_tag == Bool; }
    bool isDouble() const { return m_tag == Double; }
    bool isString() const { return m_tag == String; }
    bool isArray() const { return m_tag == Array; }
    bool isInt() const { return m_tag == Int; }
    bool isUInt() const { return m_tag == UInt; }
    bool isNumber() const;
    bool isEmpty() const;
    int count() const;

    bool toBool() const;
    int toInt() const;
    uint32_t toUInt() const;
    double toDouble() const;
    std::string toString() const;
    std::string toStdString() const { return toString(); }
    QString toQString() const;

    // The nested tree of an array value (throws for other kinds).
    const AArray& array() const;
    AArray& array();

    Value& operator[](const char* key);
    Value& operator[](const std::string& key);
    Value& operator[](const QByteArray& key);
    Value& operator[](const QString& key);
    Value& operator[](int index);

    bool operator==(const Value& other) const;
    bool operator!=(const Value& other) const { return !(*this == other); }
    bool operator==(bool b) const { return *this == Value(b); }
    bool operator==(int i) const { return *this == Value(i); }
    bool operator==(double d) const { return *this == Value(d); }
    bool operator==(const char* text) const { return *this == Value(text); }
    bool operator==(const std::string& text) const { return *this == Value(text); }
    bool operator==(const QByteArray& text) const { return *this == Value(text); }
    bool operator==(const QString& text) const { return *this == Value(text); }

private:
    friend std::ostream& operator<<(std::ostream& out, const Value& value);
    friend class AArray::Json;

    void release();
    void copyFrom(const Value& other);
    void takeFrom(Value& other) noexcept;
    AArray& makeArray();

    uint32_t m_tag = Null;
    // The text lives in place: a JSON or XML document has as many texts as values, and a
    // separate allocation for each showed in every reader.
    union Payload {
        Payload() {}
        ~Payload() {}
        bool b;
        double d;
        int32_t i;
        uint32_t u;
        std::string s;
        AArray* a;
    } m_v;
};

template <typename K, typename T> AArray& AArray::set(const K& key, const T& x)
{
    (*this)[key] = Value(x);
    return *this;
}

template <typename T> AArray& AArray::append(const T& x)
{
    (*this)[size()] = Value(x);
    return *this;
}

std::ostream& operator<<(std::ostream& out, const AArray& tree);
std::ostream& operator<<(std::ostream& out, const AArray::Value& value);
std::istream& operator>>(std::istream& in, AArray& tree);
QDebug operator<<(QDebug debug, const AArray& tree);
QDebug operator<<(QDebug debug, const std::string& bytes);
