// The value tree's native text form: the stream writer and the reader with its limits.
#include "AArray.h"

#include "AArrayUtf8.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <istream>
#include <locale>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

using AArrayUtf8::decode;

namespace {

// The spellings that the writer emits and the reader expects, shared by both through tokens(). The
// reader picks a value's kind by the first character of each word, so changing a word changes what
// the reader accepts as well as what the writer writes.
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

// Function-local static: every setter, every writer and every reader in the process use this one
// instance. A text written before a setter call reads back only if the same spellings are still
// set.
Tokens& tokens()
{
    static Tokens t;
    return t;
}

// Gaps left by positional keys are filled with nulls; without a bound a key like 2000000000
// would ask for tens of gigabytes.
constexpr long long kMaxGapNulls = 1 << 16;

// Ends an unquoted key. It also counts vertical tab and form feed, which skip() does not pass
// over. A key must be followed by a blank before its arrow: "abc => 1" gives key "abc", but
// "abc=>1" takes all of "abc=>1" as the key, and the arrow is then missing.
bool isBlank(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Uses the stream's default precision of six significant digits, so 0.1234567 is written as
// 0.123457.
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

// The same character delimits keys and texts, and quoted() escapes it inside them with a
// backslash.
void AArray::setQuote(char quote)
{
    tokens().quote = quote;
}

// A NUL separator turns the separator off on both sides: the writer emits none, and the reader
// does not look for one.
void AArray::setSeparator(char separator)
{
    tokens().separator = separator;
}

void AArray::setBrackets(char open, char close)
{
    tokens().open = open;
    tokens().close = close;
}

namespace {

// Keys and texts alike: the reader takes a backslash before the quote as part of the text.
std::string quoted(const std::string& text, char quote)
{
    // Only the quote character is escaped, and other backslashes are copied unchanged. With the
    // quote ' the text it's becomes 'it\'s'.
    std::string out;
    out.reserve(text.size() + 2);
    out += quote;
    for (const char c : text) {
        if (c == quote)
            out += '\\';
        out += c;
    }
    out += quote;
    return out;
}

} // namespace

// An array value is written only as the array word. writeBlock follows it with the nested block,
// so streaming a lone Value never writes the contents of a nested tree. Integers go through
// std::to_string, which does not depend on the stream's locale.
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
    case AArray::Value::String:
        return out << quoted(value.m_v.s, t.quote);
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

// List entries come first, with their positions as keys, then map entries in the map's order, so a
// read restores list and map alike. A list holding only true at depth 0 writes " {\n  0 => true,\n
// }". A nested block is indented two more spaces, and the separator follows its closing bracket.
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
        out << indent << "  " << quoted(entry.first, t.quote) << ' ' << t.arrow << ' '
            << entry.second;
        entryEnd(entry.second);
    }
    out << indent << ' ' << t.close;
}

// No line break follows the closing bracket.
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
        // Summed over the whole read, included files too, so the bound applies to the document's
        // total and not to each tree.
        long long gapNulls = 0;
        std::vector<std::string> includeChain; // canonical paths of the files being read
    };

    // line is the number given to the first line in messages. Included files start again at 1.
    Reader(std::istream& in, Shared& shared, int line) : m_in(in), m_shared(shared), m_line(line) {}

    bool readTree(AArray& tree, int depth);
    bool readValue(Value& value, int depth);

private:
    // Writes the text followed by the current line number, or nothing when no error stream was
    // given.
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
    // Quoted texts are read by getline rather than through consume, so their line breaks are
    // counted here.
    void countLines(const std::string& chunk)
    {
        m_line += int(std::count(chunk.begin(), chunk.end(), '\n'));
    }
    bool readInclude(Value& value, int depth);

    std::istream& m_in;
    Shared& m_shared;
    int m_line;
};

// c must be the character currently peeked. A CR LF pair counts as one line, and a lone CR or a
// lone LF each count as one line too.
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
            // The '/' was already consumed as a possible comment start. Putting it back leaves it
            // for the caller.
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
        // Each character passed goes through consume, so line breaks inside comments are counted.
        consume(c);
    }
}

// Returns false at the first mismatch and leaves the matched prefix consumed. An empty word always
// matches.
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

// A text ending in a backslash means its quote was escaped. The backslash becomes the quote and
// reading goes on to the next quote, so 'it\'s' reads as it's. A backslash anywhere else stays in
// the text.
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
        // Here a failure means the input ended right after the escaped quote. The failbit is
        // dropped, and ended records the end.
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
    // Depth 0 is the outermost tree. Includes add one level as well.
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
        // A stream that is no longer good is treated as the end of input, so the tree counts as
        // cut short.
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
        // A run of digits is a position. An int overflow makes the extraction fail, and in "12abc"
        // the "abc" is left to fail at the arrow.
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
        // In a tree of size 2, the key 10 adds 8 to the shared count, which is bounded by
        // kMaxGapNulls over the whole read.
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

        // The slot is reset to null first, so a repeated key keeps only the later value. It also
        // makes a null value or a failed include come out as null.
        Value& slot = keyed ? tree.at(key) : tree[int(index)];
        slot = Value();
        if (!readValue(slot, depth))
            return false;

        skip();
        // The separator is optional, and entries separated only by blanks are accepted too.
        if (t.separator)
            expectChar(t.separator);
        skip();
    }
}

// The value's kind is decided by its first character alone, in this order: quote, true or false
// word, array word or open bracket, null word, include word, and then a number. A word starting
// with a digit or '-' would take every number that begins the same way.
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
        // value is left as the caller passed it, which readTree has already reset to null.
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
    // Whole values within the int range are stored as Int, so 1e3 becomes Int 1000 and 3.0 becomes
    // Int 3, while 2147483648 stays a Double.
    if (std::trunc(d) == d && d >= -2147483648.0 && d <= 2147483647.0)
        value = Value(int(d));
    else
        value = Value(d);
    return true;
}

// Reads include ( 'name' ) and puts the single value held by that file into value. A missing or
// unreadable file is reported but returns true and leaves the value null, while excessive depth or
// recursion returns false. Errors inside the included value are reported together with the file's
// name, and the outer read continues.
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
    // A relative name is resolved against the process's current directory.
    const std::filesystem::path path(name);
    // Only regular files: a FIFO or a terminal would block the reader for good.
    if (!std::filesystem::is_regular_file(path, ec)) {
        fail("Cannot read include on line ");
        fromFile();
        return true;
    }
    // Resolving links and ".." makes two spellings of one file meet in the chain. If resolution
    // fails, the name as written is used.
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
    // Pushed before the read and popped after, so the chain holds only the files open along the
    // current path. The same file may still be included twice side by side.
    chain.push_back(canonical);
    Reader inner(file, m_shared, 1);
    inner.skip();
    if (!inner.readValue(value, depth + 1))
        fromFile();
    chain.pop_back();
    return true;
}

// Each call starts with a fresh Shared, so the gap count and the include chain begin empty.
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

// The guard restores the debug stream's quoting after noquote(), so later output is quoted as
// before.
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
