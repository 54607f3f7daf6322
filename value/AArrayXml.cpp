// The value tree's XML mapping: a document read through Qt's DOM, within bounds.
#include "AArray.h"

#include "AArrayUtf8.h"

#include <QDomDocument>
#include <QFile>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

using AArrayUtf8::utf8;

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
