// The value tree's XML mapping: a document read in one pass of Qt's stream reader, within
// bounds; a DOM node converted for callers that hold one.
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

const char kTooDeep[] = "element nesting too deep";

// A quick count of the markup before the parse, in bytes (ASCII and UTF-16 alike, as every
// markup character is one byte there): elements plus the "=" in their tags, and the most
// "=" in one tag. Never less than the parser finds, and the stream reader checks every new
// attribute against the earlier ones of its element, so an element with thousands of
// attributes must be refused before the reader sees it.
void countMarkup(const QByteArray& data, qint64& nodes, qint64& mostAttributes, bool& doctype)
{
    const char* p = data.constData();
    const char* const end = p + data.size();
    const auto skipPast = [&](const char* what) {
        const QByteArray needle(what);
        const int at = data.indexOf(needle, int(p - data.constData()));
        p = at < 0 ? end : data.constData() + at + needle.size();
    };
    nodes = 0;
    mostAttributes = 0;
    doctype = false;
    while (p < end) {
        p = static_cast<const char*>(std::memchr(p, '<', size_t(end - p)));
        if (!p)
            break;
        const auto startsWith = [&](const char* what) {
            const size_t n = std::strlen(what);
            return size_t(end - p) >= n && std::memcmp(p, what, n) == 0;
        };
        if (startsWith("<!--")) {
            skipPast("-->");
            continue;
        }
        if (startsWith("<![CDATA[")) {
            skipPast("]]>");
            continue;
        }
        if (startsWith("<?")) {
            skipPast("?>");
            continue;
        }
        if (startsWith("</")) {
            skipPast(">");
            continue;
        }
        if (startsWith("<!DOCTYPE")) {
            doctype = true;
            return;
        }
        ++nodes;
        qint64 attributes = 0;
        char quote = 0;
        for (++p; p < end; ++p) {
            if (quote) {
                if (*p == quote)
                    quote = 0;
            } else if (*p == '"' || *p == '\'') {
                quote = *p;
            } else if (*p == '=') {
                ++attributes;
            } else if (*p == '>') {
                break;
            }
        }
        nodes += attributes;
        mostAttributes = std::max(mostAttributes, attributes);
    }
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
    return fromXmlData(data, path, childrenOnly, refusal);
}

AArray AArray::fromXmlData(const QByteArray& data, const QString& path, bool childrenOnly,
                           QString* refusal)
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
    if (data.size() > maxXmlFileSize)
        return refuse(QStringLiteral("larger than %1 KB").arg(maxXmlFileSize / 1024));

    const qint64 nodeBound = std::max<qint64>(data.size(), 64 * 1024) / xmlBytesPerNode;
    const QString tooMany = QStringLiteral("more than %1 elements and attributes").arg(nodeBound);
    qint64 counted = 0;
    qint64 mostAttributes = 0;
    bool doctype = false;
    countMarkup(data, counted, mostAttributes, doctype);
    const QString noDoctype = QStringLiteral("a document type declaration is not accepted");
    if (doctype)
        return refuse(noDoctype);
    if (mostAttributes > maxXmlAttributes)
        return refuse(
            QStringLiteral("an element with more than %1 attributes").arg(maxXmlAttributes));
    if (counted > nodeBound)
        return refuse(tooMany);

    // One pass of the stream reader, no DOM: the DOM costs several times the document in
    // memory, recurses once per level, and finds the n-th attribute by walking a hash.
    struct Open
    {
        QString name;
        QXmlStreamAttributes attributes;
        int textStart = 0;
        bool hasChildNodes = false;
        AArray children;
    };
    std::vector<Open> open;
    // All text of the document in order: an element's "_text" is the part since its start.
    QString text;
    QString run;
    qint64 nodes = 0;
    qint64 textLeft = qint64(maxXmlTextRatio) * qMax<qint64>(data.size(), 1);
    AArray result;
    // Adjacent character data forms one text node; one of only white space is dropped, as
    // the DOM drops it. CDATA sections are nodes of their own and always kept.
    const auto endRun = [&] {
        if (run.isEmpty())
            return;
        if (!run.trimmed().isEmpty()) {
            text += run;
            if (!open.empty())
                open.back().hasChildNodes = true;
        }
        run.clear();
    };

    QXmlStreamReader reader(data);
    // Prefixed names stay as written, and "xmlns" declarations are attributes like others.
    reader.setNamespaceProcessing(false);
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::Characters && !reader.isCDATA()) {
            run += reader.text();
            continue;
        }
        endRun();
        switch (token) {
        case QXmlStreamReader::DTD:
            return refuse(noDoctype);
        case QXmlStreamReader::Characters: // a CDATA section, a text node of its own
            text += reader.text();
            if (!open.empty())
                open.back().hasChildNodes = true;
            break;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            if (!open.empty())
                open.back().hasChildNodes = true;
            break;
        case QXmlStreamReader::StartElement: {
            if (int(open.size()) >= maxXmlDepth) {
                xmlError(int(reader.lineNumber()), int(reader.columnNumber()),
                         QLatin1String(kTooDeep));
                if (refusal)
                    *refusal = QLatin1String(kTooDeep);
                return AArray();
            }
            nodes += 1 + reader.attributes().size();
            if (nodes > nodeBound)
                return refuse(tooMany);
            if (!open.empty())
                open.back().hasChildNodes = true;
            Open element;
            element.name = reader.qualifiedName().toString();
            element.attributes = reader.attributes();
            element.textStart = text.size();
            open.push_back(std::move(element));
            break;
        }
        case QXmlStreamReader::EndElement: {
            Open element = std::move(open.back());
            open.pop_back();
            const bool listOnly = open.empty() && childrenOnly;
            AArray tree;
            if (!listOnly) {
                const int size = text.size() - element.textStart;
                textLeft -= size;
                if (textLeft < 0)
                    return refuse(QStringLiteral("its nested texts exceed %1 times its size")
                                      .arg(maxXmlTextRatio));
                tree.at("_name") = Value(element.name);
                tree.at("_text") = Value(text.mid(element.textStart, size));
            }
            for (const QXmlStreamAttribute& attr : element.attributes)
                tree[attr.qualifiedName().toString()] = Value(attr.value().toString());
            if (element.hasChildNodes) {
                if (listOnly)
                    tree = std::move(element.children);
                else if (!element.children.isEmpty())
                    tree.at("_childs") = Value(std::move(element.children));
            }
            if (open.empty())
                result = std::move(tree);
            else
                open.back().children.m_list.emplace_back(std::move(tree));
            break;
        }
        default:
            break;
        }
    }
    if (reader.hasError()) {
        xmlError(int(reader.lineNumber()), int(reader.columnNumber()), reader.errorString());
        return AArray();
    }
    return result;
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
