// JSON and XML documents as value trees.
#include "AArray.h"
#include "JsonReference.h"

#include <QtTest>

#include <cstdio>
#include <functional>
#include <unistd.h>

// Registers AArray with Qt's meta-type system so it can be a QTest data column and be fetched with
// QFETCH.
Q_DECLARE_METATYPE(AArray)

namespace {

// Appends each value in list order, so the first value lands at position 0, the next at 1, and so
// on; an empty list gives an empty AArray.
AArray tree(std::initializer_list<AArray::Value> list)
{
    AArray t;
    for (const AArray::Value& v : list)
        t.append(v);
    return t;
}

// Builds the shape the XML rows expect for one element: the tag under "_name" and its text under
// "_text", chained through set.
AArray element(const char* name, const char* text)
{
    return AArray().set("_name", name).set("_text", text);
}

// Runs f with the standard error stream sent to a temporary file and returns what it wrote.
QString captureStderr(const std::function<void()>& f)
{
    QTemporaryFile file;
    // If no capture file can be opened, a marker text is returned instead of an empty string, so
    // callers that require empty error output fail rather than pass unnoticed.
    if (!file.open())
        return QStringLiteral("<no capture file>");
    // Flushes before redirecting, so output already buffered in stderr is not written into the
    // capture file.
    fflush(stderr);
    // Keeps a duplicate of the real error descriptor so it can be put back after f runs.
    const int saved = dup(STDERR_FILENO);
    dup2(file.handle(), STDERR_FILENO);
    f();
    // Flushes again before restoring, so everything f wrote through the stdio buffer reaches the
    // file, not the restored stream.
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    // The redirected descriptor shares its file offset with the QFile handle, so that offset now
    // sits at the end of what was written; rewinding is needed before readAll sees anything.
    file.seek(0);
    return QString::fromLocal8Bit(file.readAll());
}

} // namespace

// Each private slot is one test; a slot ending in _data supplies the rows for the slot of the same
// name without that suffix.
class tst_AArrayDocs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fromJson_data();
    void fromJson();
    void jsonNumberIsDouble();
    void fromJsonMatchesQt_data();
    void fromJsonMatchesQt();
    void toJson_data();
    void toJson();
    void jsonFile();
    void byteOrderMarkIsData();
    void fromXml_data();
    void fromXml();
    void xmlErrors_data();
    void xmlErrors();

private:
    // One temporary directory for the whole run; jsonFile, fromXml and xmlErrors write their input
    // files into it.
    QTemporaryDir m_dir;
};

// Runs before any test, so a directory that could not be created stops the run before the
// file-based tests start writing into it.
void tst_AArrayDocs::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void tst_AArrayDocs::fromJson_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<AArray>("expected");

    // JSON numbers arrive as doubles, so the expected positional entries are built from 1.0 and
    // 2.0.
    QTest::newRow("array of numbers") << "[1, 2]" << tree({1.0, 2.0});
    QTest::newRow("empty object") << "{}" << AArray();
    // Malformed text, a scalar root and excess nesting all give an empty AArray, the same result
    // as a valid empty object.
    QTest::newRow("malformed") << "{\"a\": " << AArray();
    QTest::newRow("scalar document") << "5" << AArray();
    // The JSON text holds U+00E4 as one QString character, while the expected tree holds it as the
    // two UTF-8 bytes C3 A4, so texts are kept as UTF-8 bytes.
    QTest::newRow("all kinds")
        << QStringLiteral(
               "{\"n\": null, \"b\": true, \"s\": \"K\u00e4\", \"a\": [{}], \"o\": {\"x\": -1.5}}")
        << AArray()
               .set("n", AArray::Value())
               .set("b", true)
               .set("s", "K\xc3\xa4")
               .set("a", tree({AArray()}))
               .set("o", AArray().set("x", AArray::Value(-1.5)));
    // 2000 nested arrays, more than the "too deep" rows of fromJsonMatchesQt_data, still come back
    // as an empty tree.
    QTest::newRow("too deep for Qt") << QString(2000, '[') + QString(2000, ']') << AArray();
}

void tst_AArrayDocs::fromJson()
{
    QFETCH(QString, json);
    QFETCH(AArray, expected);
    QCOMPARE(AArray::fromJson(json), expected);
}

void tst_AArrayDocs::jsonNumberIsDouble()
{
    // The JSON integer 5 comes back as a double: toInt still gives 5, but the text form shows six
    // decimal places.
    const AArray::Value v = AArray::fromJson("{\"n\": 5}").value("n");
    QVERIFY(v.isDouble());
    QCOMPARE(v.toInt(), 5);
    QCOMPARE(v.toStdString(), std::string("5.000000"));
}

// Each row holds only the input bytes; the expected tree is computed at run time by JsonReference
// from the same text.
void tst_AArrayDocs::fromJsonMatchesQt_data()
{
    QTest::addColumn<QByteArray>("json");

    const auto row = [](const char* name, const QByteArray& json) { QTest::newRow(name) << json; };
    // Raw string literals pass the backslashes through to the parser, including the escapes "\x"
    // and "\'" that JSON does not define.
    row("escapes", R"(["\"\\\/\b\f\n\r\t", "a\u00e9\u20ac\u0000z", "\x", "\'"])");
    row("surrogate pair", R"(["\ud83d\ude00", "\uD83D\uDE00x"])");
    row("lone surrogates", R"(["\ud800", "\udc00x", "\ud83d\ud83d\ude00", "a\ud800\u0041"])");
    row("raw UTF-8 and controls", "[\"K\xc3\xa4se \xf0\x9f\x98\x80\", \"\x01\x1f\"]");
    row("raw and escaped mixed", "[\"\xc3\xa4\\n\xf0\x9f\x98\x80\\u00e4\"]");
    row("duplicate keys, last wins", R"({"a": 1, "b": 2, "a": {"x": [3]}, "b": null})");
    row("duplicate, escaped twin", R"({"a": 1, "\u0061": 2, "b": 3, "\u0062": 4, "b": 5})");
    row("lone surrogate key meets '?'", R"({"\ud800": 1, "?": 2, "\udfff": 3})");
    row("'?' before lone surrogate key", R"({"?": 1, "\ud800": 2})");
    row("supplementary against U+FFxx keys",
        "{\"\\uffff\": 1, \"\\ud83d\\ude00\": 2, \"\xf0\x9f\x98\x80\": 3, \"\xef\xbf\xbf\": 4}");
    row("escaped supplementary twin", "{\"\xf0\x9f\x98\x80\": 1, \"\\ud83d\\ude00\": 2}");
    // A char array is used so the embedded NULs are kept; sizeof minus one drops only the
    // terminating NUL that the literal adds.
    static const char nulKeys[] =
        "{\"\0a\": 1, \"\0b\": 2, \"\0\": 3, \"\\u0000c\": 4, \"x\0\": 5}";
    row("keys equal up to a NUL", QByteArray(nulKeys, sizeof nulKeys - 1));
    row("non-ASCII keys", "{\"\xc3\xa9t\xc3\xa9\": 1, \"\xe2\x82\xac\": 2, \"e\": 3, \"\": 4}");
    row("unsorted keys", R"({"z": 1, "y": 2, "x": 3, "usb-vid": 4, "a": 5, "yy": 6})");
    // 9007199254740993 is 2^53 + 1 and cannot be held exactly in a double, and the last two values
    // are the 64-bit signed limits.
    row("integers", "[0, -0, 5, -5, 123456789012345678, 9007199254740993, "
                    "9223372036854775807, -9223372036854775808]");
    row("past 64 bits", "[9223372036854775808, -9223372036854775809, "
                        "123456789012345678901234567890, 18446744073709551616]");
    row("negative zeros", "[-0.0, -0e0, -0.0e-5, 0e-5, -0E+3]");
    row("fractions and exponents", "[1.5, -2.25e-3, 1E2, 1e+2, 0.1, 0.1e1, 1.7976931348623157e308, "
                                   "4.9e-324, 2.2250738585072014e-308, 123.456e-10]");
    row("lax number forms", "[1., .5, -.5, 1.e5]");
    row("out of range", "[1e400]");
    // The final element is a number of 400 digits, far past what a double holds exactly.
    row("halfway and long digits", "[9007199254740993.0, 0.1000000000000000055511151231257827, "
                                   "2.00000000000000011102230246251565404236316680908203125, " +
                                       QByteArray(400, '7') + "]");
    row("empty containers", R"([[], {}, [[]], {"a": {}}, {"b": []}])");
    row("bare empties", "[]");
    row("literals", "[true, false, null]");
    row("U+FEFF as a whole key and text", "{\"\xef\xbb\xbf\": \"\xef\xbb\xbf\"}");
    row("U+FEFF leading, repeated, inside, escaped",
        "[\"\xef\xbb\xbf"
        "ab\", \"\xef\xbb\xbf\xef\xbb\xbf\", \"a\xef\xbb\xbf\", \"\\ufeff\"]");
    row("U+FEFF after a backslash", "[\"\\\xef\xbb\xbf\"]");
    row("U+FEFF key next to a lone surrogate key",
        "{\"*\\ud800\": 1, \"?\": [2, -0.0], \"\xef\xbb\xbf\xef\xbf\xff\xff\xff\xff"
        "61\": .5}");
    row("lone surrogate, U+FFFD and U+FEFF keys in one object",
        "{\"\\ud820\": 1, \"\xef\xbf\xbd\": 2, \"\xef\xbb\xbf\": 3}");
    // The leading bytes EF BB BF are the UTF-8 encoding of U+FEFF, placed before the document
    // itself.
    row("white space and byte order mark", "\xef\xbb\xbf \t\r\n{ \"a\" :\n[ 1 ,\t2 ] } \n");
    row("other white space", "[1]\x0c");
    row("scalar document", "\"text\"");
    row("trailing comma", "[1,]");
    row("garbage after", "{} x");
    row("nested", R"({"a": [{"b": [[{"c": "d"}]]}, 1], "e": {"f": {"g": []}}})");
    // 1000 levels sits below the 1024-level row named as Qt's limit, while 1100, 1025 and 1025
    // levels of objects lie past it.
    row("deep but accepted", QByteArray(1000, '[') + QByteArray(1000, ']'));
    row("deep objects", QByteArray("{\"a\":").repeated(600) + "1" + QByteArray(600, '}'));
    row("too deep", QByteArray(1100, '[') + QByteArray(1100, ']'));
    row("1024 levels, the most Qt takes", QByteArray(1024, '[') + QByteArray(1024, ']'));
    row("1025 levels", QByteArray(1025, '[') + QByteArray(1025, ']'));
    row("1025 levels of objects",
        QByteArray("{\"a\":").repeated(1024) + "{}" + QByteArray(1024, '}'));
    // Found by fuzz_aarray_json: past 16 members Qt's sort is not stable, and which of the
    // repeated keys stays is Qt's choice, not always the last.
    row("one key 17 times",
        R"({"":1,"":"","":5,"":{},"":{},"":"","":1,"":{},"":1,"":{},"":5,"":{},"":{},"":"",)"
        R"("":1,"":{},"":5})");
    // Twenty members is past the 16 named above, with "a" four times and "b" twice, so which copy
    // survives is left to the reference.
    row("repeated keys among 20 members",
        R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"j":10,"a":11,"b":12,)"
        R"("k":13,"l":14,"m":15,"n":16,"a":17,"o":18,"p":19,"a":20})");
    // Sixteen members, the count named above, with "a" three times among them.
    row("16 members, a key repeated", R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,)"
                                      R"("i":9,"j":10,"k":11,"l":12,"m":13,"n":14,"a":15,"a":16})");
    // A backslash followed by the bytes of a non-ASCII character, which JSON does not allow as an
    // escape.
    row("escaped non-ASCII byte", "[\"\\\xc3\xa9\"]");
    row("numbers Qt cuts short", "[01]");
    row("minus alone", "[-]");
    row("point alone", "[.]");
    row("exponent without digits", "[1e+]");
    row("number then a minus", "[1-2]");
    row("underflow", "[1e-400]");
    row("subnormal and zero forms", "[1e-310, 0e-400, 0.0, -0e5]");
    // A second complete document after the first root.
    row("whole document after the root", "[1] [2]");
}

// Converts the bytes with an explicit size and compares the tree from AArray::fromJson against
// JsonReference::fromJson on the same text. On a mismatch, both trees are printed as JSON.
void tst_AArrayDocs::fromJsonMatchesQt()
{
    QFETCH(QByteArray, json);
    const QString text = QString::fromUtf8(json.constData(), json.size()); // NULs included
    const AArray expected = JsonReference::fromJson(text);
    const AArray tree = AArray::fromJson(text);
    QVERIFY2(JsonReference::same(tree, expected),
             qPrintable(QStringLiteral("got\n%1\nwanted\n%2")
                            .arg(AArray::toJson(tree), AArray::toJson(expected))));
}

// Each row pairs a tree with the compact JSON that Qt writes after reading the output back.
void tst_AArrayDocs::toJson_data()
{
    QTest::addColumn<AArray>("tree");
    QTest::addColumn<QByteArray>("compact");

    QTest::newRow("empty tree is an object") << AArray() << QByteArray("{}");
    QTest::newRow("positional only is an array") << tree({1, "a"}) << QByteArray("[1,\"a\"]");
    // A tree with both a positional entry and a key becomes an object: the positional 1 is dropped
    // and only "k" is written.
    QTest::newRow("mixed keeps only keys")
        << AArray().append(1).set("k", true) << QByteArray("{\"k\":true}");
    // fromUInt 4000000000 is above the signed 32-bit range and must still come out as a plain
    // integer.
    QTest::newRow("kinds") << tree({AArray::Value(), 2.5, AArray::Value::fromUInt(4000000000u), -3,
                                    AArray().append(AArray())})
                           << QByteArray("[null,2.5,4000000000,-3,[{}]]");
    QTest::newRow("UTF-8 keys and texts") << AArray().set("\xc3\xa9", "\xe2\x82\xac")
                                          << QByteArray("{\"\xc3\xa9\":\"\xe2\x82\xac\"}");
}

// The output must parse with no error, match the compact form, and equal Qt's own indented form
// character for character, so toJson writes exactly QJsonDocument's indented layout.
void tst_AArrayDocs::toJson()
{
    QFETCH(AArray, tree);
    QFETCH(QByteArray, compact);
    const QString text = AArray::toJson(tree);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(doc.toJson(QJsonDocument::Compact), compact);
    QCOMPARE(text, QString::fromUtf8(doc.toJson(QJsonDocument::Indented)));
}

void tst_AArrayDocs::jsonFile()
{
    const QString path = m_dir.filePath("config.json");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Raw UTF-8 bytes are written, so the expected value holds C3 A4 for the a-umlaut.
    file.write("{\"pic\": \"\xc3\xa4.png\"}");
    file.close();
    QCOMPARE(AArray::fromJsonFile(path), AArray().set("pic", "\xc3\xa4.png"));
    // A file that does not exist gives an empty tree.
    QCOMPARE(AArray::fromJsonFile(m_dir.filePath("missing.json")), AArray());
    // A NUL byte does not cut the file short: what follows it still makes the text malformed.
    const QString withNul = m_dir.filePath("nul.json");
    QFile nulFile(withNul);
    QVERIFY(nulFile.open(QIODevice::WriteOnly));
    // The length 17 covers the embedded NUL, "garbage" and the literal's own final NUL, so the
    // file holds bytes after its first NUL.
    nulFile.write(QByteArray("{\"a\": 1}\0garbage", 17));
    nulFile.close();
    QCOMPARE(AArray::fromJsonFile(withNul), AArray());
    // Found by fuzzing: a repeated key whose first value is an object; the later one wins.
    QCOMPARE(AArray::fromJsonFile(UVC_TEST_DATA "/fuzz-json-repeated-key-leak.json"),
             AArray().set("a", AArray::Value(2.0)));
}

// U+FEFF inside keys and texts is ordinary content, not a byte order mark to strip, on its own and
// across a JSON round trip.
void tst_AArrayDocs::byteOrderMarkIsData()
{
    const std::string mark("\xef\xbb\xbf");
    const AArray tree = AArray().set(mark, mark + mark + "x");
    // The value holds two U+FEFF characters followed by x, so neither mark was dropped when
    // converting to QString.
    QCOMPARE(tree.value(mark).toQString(), QString(2, QChar(0xfeff)) + QLatin1Char('x'));
    // Writing the tree as JSON and reading it back gives the same tree, so leading marks survive
    // both directions.
    QCOMPARE(AArray::fromJson(AArray::toJson(tree)), tree);

    // Found by fuzzing: a key that began with U+FEFF lost it on the way through QString.
    const QString path = UVC_TEST_DATA "/fuzz-json-leading-bom-in-string.json";
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const AArray found = AArray::fromJsonFile(path);
    // The fuzz file is read twice, once by fromJsonFile and once as raw bytes given to the
    // reference, and the two trees must agree.
    QVERIFY(JsonReference::same(found, JsonReference::fromJson(QString::fromUtf8(file.readAll()))));
    QCOMPARE(found.keyCount(), 3);
    int marked = 0;
    // compare(0, 3, mark) looks only at the first three bytes of each key, so exactly one of the
    // three keys may begin with the mark.
    for (const auto& entry : found.map())
        marked += entry.first.compare(0, 3, mark) == 0 ? 1 : 0;
    QCOMPARE(marked, 1);
}

void tst_AArrayDocs::fromXml_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("childrenOnly");
    QTest::addColumn<AArray>("expected");

    // Besides the elements, the catalog holds a processing instruction, a comment, loose text and
    // a prefixed element with its own namespace declaration.
    const QByteArray catalog = "<?xml version=\"1.0\"?>\n<list os=\"x\">\n"
                               " <file><device>Cam</device><version>1.2</version></file>\n"
                               " <!-- note -->text<file id=\"7\">only text</file>\n"
                               " <x:y xmlns:x=\"urn:a\"/>\n</list>\n";
    // An element's "_text" joins the text of its descendants, so the first file element carries
    // "Cam1.2" from its two children.
    AArray first = element("file", "Cam1.2");
    first.set("_childs", tree({element("device", "Cam"), element("version", "1.2")}));
    // Attributes become keys beside "_name" and "_text", such as id here.
    const AArray second = element("file", "only text").set("id", "7");
    // The prefix stays in the name, and the xmlns:x declaration is kept as a plain attribute key.
    const AArray third = element("x:y", "").set("xmlns:x", "urn:a");
    // With childrenOnly set, the result is the positional list of the root's child elements; the
    // comment is not among them.
    QTest::newRow("children only") << catalog << true << tree({first, second, third});

    // The DOM drops text nodes that are only white space.
    AArray root = element("list", "Cam1.2textonly text");
    // The root's own attributes and a "_childs" list are added to the whole-root form.
    root.set("os", "x").set("_childs", tree({first, second, third}));
    QTest::newRow("whole root") << catalog << false << root;
    // An attribute named _name replaces the tag name, so "n" is stored rather than "a".
    QTest::newRow("attribute named _name wins") << QByteArray("<a _name=\"n\">t</a>") << false
                                                << AArray().set("_name", "n").set("_text", "t");
    // With no child elements to return, children-only mode gives the root's attributes instead.
    QTest::newRow("childless root, children only: its attributes")
        << QByteArray("<a k=\"v\"/>") << true << AArray().set("k", "v");
    // The root here has text but no child elements, and children-only mode gives an empty tree,
    // not its attribute.
    QTest::newRow("root with only text, children only")
        << QByteArray("<a k=\"v\">t</a>") << true << AArray();
    // Entity and character references are resolved in place, and the spaces around them are kept.
    QTest::newRow("spaces between entities and character references stay")
        << QByteArray("<a>x &amp; &lt; &#65; y</a>") << false << element("a", "x & < A y");
    QTest::newRow("CDATA of white space stays, white space between elements goes")
        << QByteArray("<a>\n <b/>\n <![CDATA[ ]]></a>") << false
        << element("a", " ").set("_childs", tree({element("b", "")}));
    // Bytes FF FE start UTF-16 little-endian text; the length 18 is given because the data holds
    // NULs, and the decoded a-umlaut is stored as UTF-8.
    QTest::newRow("UTF-16 with byte order mark")
        << QByteArray("\xff\xfe<\0a\0>\0\xe4\0<\0/\0a\0>\0", 18) << false
        << element("a", "\xc3\xa4");
}

// Writes each row's bytes to the same file, truncated first so no earlier row's longer content
// remains, then reads it back.
void tst_AArrayDocs::fromXml()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, childrenOnly);
    QFETCH(AArray, expected);
    const QString path = m_dir.filePath("doc.xml");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(xml);
    file.close();
    AArray result;
    // Any text the parser writes to stderr is captured, and a successful read must write none.
    const QString err = captureStderr([&] { result = AArray::fromXmlFile(path, childrenOnly); });
    QCOMPARE(err, QString());
    QVERIFY2(result == expected,
             qPrintable(AArray::toJson(result) + " vs " + AArray::toJson(expected)));
}

void tst_AArrayDocs::xmlErrors_data()
{
    // An empty messageStart marks a document that must be accepted.
    QTest::addColumn<QByteArray>("xml"); // "-" for a missing file
    QTest::addColumn<QString>("messageStart");
    QTest::addColumn<QString>("refusal"); // why the document is refused; empty if it is not

    const QString noRefusal;
    QTest::newRow("missing file") << QByteArray("-") << "Error: Cannot read file " << noRefusal;
    QTest::newRow("empty file") << QByteArray() << "Error: Parse error at line " << noRefusal;
    QTest::newRow("unclosed tag") << QByteArray("<a>\n<b>\n</a>")
                                  << "Error: Parse error at line 3, column " << noRefusal;
    const QString deep = QStringLiteral("element nesting too deep");
    QString deepMessage = QStringLiteral("Error: Parse error at line 1, column %1: "
                                         "element nesting too deep\n")
                              .arg((AArray::maxXmlDepth + 1) * 3);
    QTest::newRow("nesting too deep for the DOM")
        << QByteArray("<a>").repeated(2000) + QByteArray("</a>").repeated(2000) << deepMessage
        << deep;
    const QString deepStart = QStringLiteral("Error: Parse error at line ");
    // Every "</a>" sits inside an attribute value, a comment or CDATA, so none of them closes
    // anything: the 1030 repetitions nest 1030 levels deep, and a long unclosed comment follows.
    QTest::newRow("deep, closers hidden in comments and values")
        << QByteArray("<a k=\"/>\"><!-- </a> --><![CDATA[</a>]]>").repeated(1030) + "<!--" +
               QByteArray(30000, ' ') + "-->"
        << deepStart << deep;
    // Leading end tags with no matching start make a plain parse error with no refusal reason,
    // even though deep nesting follows.
    QTest::newRow("deep after stray end tags")
        << QByteArray("</a>").repeated(1000) + QByteArray("<a>").repeated(2000) << deepStart
        << noRefusal;
    // Putting a NUL after each ASCII byte spells the same tags in UTF-16 little-endian, to go
    // after the FF FE mark.
    QByteArray utf16;
    for (const char c : QByteArray("<a>").repeated(2000))
        utf16 += QByteArray(1, c) + '\0';
    QTest::newRow("deep UTF-16") << QByteArray("\xff\xfe") + utf16 << deepStart << deep;
    // Exactly maxXmlDepth levels pass, and in children-only mode the result holds the one child of
    // the root.
    QTest::newRow("just within the nesting bound")
        << QByteArray("<a>").repeated(AArray::maxXmlDepth) +
               QByteArray("</a>").repeated(AArray::maxXmlDepth)
        << "" << noRefusal;

    // Entities could multiply a small file without end: no document type is accepted.
    const QString refused = QStringLiteral("Error: Refused ");
    const QString doctype = QStringLiteral("a document type declaration is not accepted");
    // The document type declaration is refused before the deep nesting after it comes into play.
    QTest::newRow("DOCTYPE before deep nesting")
        << QByteArray("<!DOCTYPE a>") + QByteArray("<a>").repeated(2000) << refused << doctype;
    // 4000 uses of a 100000-byte entity would expand to 400000000 bytes of text.
    QTest::newRow("internal entity used 4000 times")
        << "<!DOCTYPE a [<!ENTITY e \"" + QByteArray(100000, 'x') + "\">]><a><b>" +
               QByteArray("&e;").repeated(4000) + "</b></a>"
        << refused << doctype;
    QTest::newRow("external DTD") << QByteArray("<!DOCTYPE a SYSTEM \"a.dtd\"><a><b/></a>")
                                  << refused << doctype;
    // The declaration is caught in UTF-16 as well; the 30 bytes include the NUL high bytes.
    QTest::newRow("UTF-16 DOCTYPE")
        << QByteArray("\xff\xfe<\0!\0D\0O\0C\0T\0Y\0P\0E\0 \0a\0>\0<\0a\0/\0>\0", 30) << refused
        << doctype;

    // At most 8 MB (8388608 bytes) per document.
    const QByteArray open = "<a><b>";
    const QByteArray close = "</b></a>";
    // 8388608 - 6 - 8 = 8388594 bytes of text make the whole document exactly 8388608 bytes.
    const int textAtSizeBound = 8388608 - open.size() - close.size();
    QTest::newRow("8 MB: accepted")
        << open + QByteArray(textAtSizeBound, 'x') + close << "" << noRefusal;
    QTest::newRow("8 MB and one byte") << open + QByteArray(textAtSizeBound + 1, 'x') + close
                                       << refused << QStringLiteral("larger than 8192 KB");

    // Beyond 64 KB (65536 bytes), one element or attribute per 32 bytes, however many that
    // makes; a stray end tag fails first.
    const QByteArray c40 = "<c>" + QByteArray(33, 'x') + "</c>";
    // 19999 elements of 40 bytes plus a and b make 20001 elements in 799974 bytes, well under the
    // 24999 the 32-byte rule allows there.
    QTest::newRow("20001 elements of 40 bytes: accepted")
        << open + c40.repeated(19999) + close << "" << noRefusal;
    // 99998 + 2 = 100000 elements in 3999934 bytes, where 3999934 / 32 = 124997 are allowed.
    QTest::newRow("100000 elements of 40 bytes: accepted")
        << open + c40.repeated(99998) + close << "" << noRefusal;
    // 100002 elements and 3200078 bytes: 3200078 / 32 = 100002
    const QByteArray c32 = "<c>" + QByteArray(25, 'x') + "</c>";
    QTest::newRow("one element per 32 bytes: accepted")
        << "<a>" + QByteArray(64, 'x') + "<b>" + c32.repeated(100000) + close << ""
        << noRefusal;
    // 100002 elements in 3200045 bytes: 3200045 / 32 = 100001
    QTest::newRow("one element per 32 bytes, a byte short")
        << "<a>" + QByteArray(31, 'x') + "<b>" + c32.repeated(100000) + close << refused
        << QStringLiteral("more than 100001 elements and attributes");
    // 100002 elements and attributes in 3199993 bytes: 3199993 / 32 = 99999
    QTest::newRow("two attributes, one per 32 bytes")
        << "<a>" + QByteArray(31, 'x') + "<b k='v' l='w'>" + c32.repeated(99998) + close
        << refused << QStringLiteral("more than 99999 elements and attributes");
    // 65536 / 32 = 2048
    QTest::newRow("2048 elements in a small document: accepted")
        << open + QByteArray("<c/>").repeated(2046) + close << "" << noRefusal;
    // 2047 + 2 = 2049 elements in 8202 bytes, a size below 64 KB, where the bound stays at 2048.
    QTest::newRow("2049 elements in a small document")
        << open + QByteArray("<c/>").repeated(2047) + close << refused
        << QStringLiteral("more than 2048 elements and attributes");
    // 80006 / 32 = 2500
    QTest::newRow("20000 empty elements in 80 KB")
        << open + QByteArray("<c/>").repeated(19998) + close << refused
        << QStringLiteral("more than 2500 elements and attributes");
    // At most 256 attributes on one element; a "=" in a value or a comment is no attribute.
    QByteArray attributes256 = "<a><b";
    // Each value holds "=", which must not be counted as a further attribute; the comment's "="
    // signs likewise count for nothing.
    for (int i = 0; i < 256; ++i)
        attributes256 += " k" + QByteArray::number(i) + "='x=y'";
    QTest::newRow("256 attributes on one element: accepted")
        << attributes256 + "><!-- = = = --></b></a>"
        << "" << noRefusal;
    // One more attribute, z, makes 257 on element b.
    QTest::newRow("257 attributes on one element")
        << attributes256 + " z=''/></a>" << refused
        << QStringLiteral("an element with more than 256 attributes");

    // Every "_text" repeats the text below it: 10 levels (the root's text is not kept, so 9
    // copies) of T characters in 70 + T bytes stay within 8 times the size up to T = 560.
    const auto nested = [](int text) -> QByteArray {
        // Ten "<a>" and ten "</a>" take 70 bytes around the text: at T = 560 the file is 630 bytes
        // and nine copies make 5040 = 8 × 630, while T = 561 gives 5049 against 5048.
        return QByteArray("<a>").repeated(10) + QByteArray(text, 'x') +
               QByteArray("</a>").repeated(10);
    };
    QTest::newRow("nested text at 8 times the size: accepted") << nested(560) << "" << noRefusal;
    QTest::newRow("nested text just over 8 times the size")
        << nested(561) << refused << QStringLiteral("its nested texts exceed 8 times its size");
    // Almost a thousand nested copies of a million characters is far beyond 8 times the size.
    QTest::newRow("1 MB of text under 1000 nested elements")
        << QByteArray("<a>").repeated(1000) + QByteArray(1000000, 'x') +
               QByteArray("</a>").repeated(1000)
        << refused << QStringLiteral("its nested texts exceed 8 times its size");
}

void tst_AArrayDocs::xmlErrors()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, messageStart);
    QFETCH(QString, refusal);
    // The "-" row never writes a file, so the path points at a name that does not exist.
    QString path = m_dir.filePath("missing.xml");
    if (xml != "-") {
        path = m_dir.filePath("bad.xml");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(xml);
        file.close();
    }
    AArray result;
    QString why = QStringLiteral("not set");
    // why starts as "not set" and is then compared with the row's refusal, empty ones included, so
    // fromXmlFile must write it on every path.
    const QString err = captureStderr([&] { result = AArray::fromXmlFile(path, true, &why); });
    QCOMPARE(why, refusal);
    if (messageStart.isEmpty()) {
        QCOMPARE(err, QString());
        // In children-only mode each accepted row yields the one child element of its root.
        QCOMPARE(result.size(), 1);
        return;
    }
    QVERIFY2(err.startsWith(messageStart), qPrintable(err));
    QVERIFY(err.endsWith('\n'));
    // A failure writes exactly one line to stderr, ending in a newline.
    QCOMPARE(err.count('\n'), 1);
    // Messages for an unreadable file and for a refusal must name the file.
    if (xml == "-" || messageStart == QLatin1String("Error: Refused "))
        QVERIFY(err.contains(path));
    if (!refusal.isEmpty())
        QVERIFY2(err.contains(refusal), qPrintable(err));
    // Every failure, whether refused or a parse error, leaves an empty tree.
    QVERIFY(result.isEmpty());
}

// Builds main without creating a QApplication.
QTEST_APPLESS_MAIN(tst_AArrayDocs)
#include "tst_aarraydocs.moc"
