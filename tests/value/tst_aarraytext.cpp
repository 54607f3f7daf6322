// The native text form of the value tree: writer, reader, messages, includes and limits.
#include "AArray.h"

#include <QtTest>

#include <fstream>
#include <sstream>

// Both AArray and AArray::Value are used as QTest data columns, so both need registering.
Q_DECLARE_METATYPE(AArray)
Q_DECLARE_METATYPE(AArray::Value)

namespace {

AArray tree(std::initializer_list<AArray::Value> list)
{
    AArray t;
    for (const AArray::Value& v : list)
        t.append(v);
    return t;
}

// Returns the native text form of t as written by operator<<.
std::string written(const AArray& t)
{
    std::ostringstream out;
    out << t;
    return out.str();
}

// Collects everything one read produces so each test can check it after the stream is gone.
struct ReadResult
{
    bool ok;
    AArray tree;
    QString messages;
    // Whether the input stream was left without its fail state.
    bool streamGood;
};

// firstLine is handed to read as the number of the text's first line, which is the line counting
// that messages use.
ReadResult readText(const std::string& text, int firstLine = 1)
{
    std::istringstream in(text);
    std::ostringstream err;
    ReadResult r;
    r.ok = r.tree.read(in, &err, firstLine);
    r.messages = QString::fromStdString(err.str());
    r.streamGood = !in.fail();
    return r;
}

void writeFile(const QString& path, const std::string& text)
{
    // Binary mode writes the bytes with no newline translation; the temporary stream is closed at
    // the end of the statement, before anything reads the file.
    std::ofstream(path.toStdString(), std::ios::binary) << text;
}

QtMessageHandler previousHandler = nullptr;
QStringList debugLines;
// Keeps only the message text of each call, ignoring type and context.
void collectDebug(QtMsgType, const QMessageLogContext&, const QString& text)
{
    debugLines.append(text);
}

} // namespace

class tst_AArrayText : public QObject
{
    Q_OBJECT

private slots:
    // The token setters act on all AArray text, not on one tree, so after every test the defaults
    // the other tests expect are restored, undoing customTokens.
    void cleanup();
    void writeValue_data();
    void writeValue();
    void writeEmptyTree();
    void writeNestedTree();
    void roundTrip();
    void readAccepts_data();
    void readAccepts();
    void readNumbers_data();
    void readNumbers();
    void readRejects_data();
    void readRejects();
    void everyTruncationFails();
    void strayBytes_data();
    void strayBytes();
    void hugeString();
    void nestingIsBounded();
    void keyQuoteReadsBack();
    void streamOperator_data();
    void streamOperator();
    void customTokens();
    void include();
    void includeLoopsFail_data();
    void includeLoopsFail();
    void debugOutput();
};

void tst_AArrayText::cleanup()
{
    AArray::setNullText("null");
    AArray::setBoolTexts("true", "false");
    AArray::setArrayText("Array");
    AArray::setArrowText("=>");
    AArray::setIncludeText("include");
    AArray::setQuote('\'');
    AArray::setSeparator(',');
    AArray::setBrackets('{', '}');
}

void tst_AArrayText::writeValue_data()
{
    QTest::addColumn<AArray::Value>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("null") << AArray::Value() << "null";
    QTest::newRow("true") << AArray::Value(true) << "true";
    QTest::newRow("false") << AArray::Value(false) << "false";
    QTest::newRow("double 2.5") << AArray::Value(2.5) << "2.5";
    // Doubles are written with six significant digits, so 1234567.5 becomes 1.23457e+06.
    QTest::newRow("double six digits") << AArray::Value(1234567.5) << "1.23457e+06";
    // A double with no fraction is written without a point.
    QTest::newRow("double 2.0 without point") << AArray::Value(2.0) << "2";
    QTest::newRow("negative int") << AArray::Value(-2147483647 - 1) << "-2147483648";
    QTest::newRow("unsigned in decimal") << AArray::Value::fromUInt(4294967295u) << "4294967295";
    // The quote is escaped with a backslash, but a backslash already in the text is written
    // unchanged.
    QTest::newRow("quote escaped, backslash kept") << AArray::Value("it's a\\b") << "'it\\'s a\\b'";
    // A tree written as a single value gives only the array word, not its entries.
    QTest::newRow("array alone is the word") << AArray::Value(tree({1})) << "Array";
}

void tst_AArrayText::writeValue()
{
    QFETCH(AArray::Value, value);
    QFETCH(QString, expected);
    std::ostringstream out;
    out.precision(2); // the caller's stream settings must not change the text
    out << value;
    QCOMPARE(QString::fromStdString(out.str()), expected);
}

void tst_AArrayText::writeEmptyTree()
{
    // Even an empty tree is written with the word, a line break and its brackets indented one
    // space.
    QCOMPARE(written(AArray()), std::string("Array\n {\n }"));
}

void tst_AArrayText::writeNestedTree()
{
    AArray t;
    t.append("a").set("k", tree({1}));
    // Positional entries come before keys, every entry including the last ends in a comma, and
    // each level indents two spaces more than its parent.
    QCOMPARE(written(t), std::string("Array\n {\n  0 => 'a',\n  'k' => Array\n   {\n    0 => 1,\n"
                                     "   },\n }"));
}

void tst_AArrayText::roundTrip()
{
    AArray t;
    t.append("x").append(AArray::Value()).append(true).append(-5);
    // The string with CR LF checks that line breaks inside a quoted value are kept when read back.
    t.set("d", AArray::Value(0.25)).set("quote", "it's").set("multi", "line\r\nbreak");
    t.set("nested", AArray().set("deep", tree({AArray(), "s"})));
    t.set("\xc3\xa9t\xc3\xa9", "UTF-8 key");
    const ReadResult r = readText(written(t));
    QVERIFY(r.ok);
    QVERIFY(r.messages.isEmpty());
    QCOMPARE(r.tree, t);
}

void tst_AArrayText::readAccepts_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<AArray>("expected");

    // Key 3 on an empty tree fills positions 0 to 2 with nulls.
    QTest::newRow("key 3 leaves three nulls")
        << QByteArray("Array { 3 => 'x' }")
        << tree({AArray::Value(), AArray::Value(), AArray::Value(), "x"});
    // The "." key appends at the next position.
    QTest::newRow("append keys") << QByteArray("Array{. => 1, . => 2}") << tree({1, 2});
    QTest::newRow("no separators, trailing separator")
        << QByteArray("Array {0 => 1 1 => 2,}") << tree({1, 2});
    QTest::newRow("later entry replaces")
        << QByteArray("Array { 'k' => 1, 'k' => 'two' }") << AArray().set("k", "two");
    QTest::newRow("bare text key")
        << QByteArray("Array { name\t=> true }") << AArray().set("name", true);
    QTest::newRow("escaped quote") << QByteArray("Array { 0 => 'it\\'s' }") << tree({"it's"});
    QTest::newRow("lone backslash kept") << QByteArray("Array { 0 => 'a\\b' }") << tree({"a\\b"});
    QTest::newRow("empty string") << QByteArray("Array { 0 => '' }") << tree({""});
    // Hash and double-slash comments run to the end of the line, and slash-star comments may span
    // lines.
    QTest::newRow("comments of all kinds")
        << QByteArray("# head\nArray // x\n{ /* a\n * b */ 0 => null # c\n , 1 => false }")
        << tree({AArray::Value(), false});
    // A slash not followed by another slash or a star is read as a one-character key.
    QTest::newRow("lone slash is a key") << QByteArray("Array { / => 1 }") << AArray().set("/", 1);
    QTest::newRow("nested and empty trees")
        << QByteArray("Array { 'a' => Array { 'b' => Array { } } }")
        << AArray().set("a", AArray().set("b", AArray()));
    // Bytes 0xFF and 0xFE are accepted as a bare key and stored unchanged.
    QTest::newRow("high bytes in a key")
        << QByteArray("Array { \xff\xfe => 1 }") << AArray().set("\xff\xfe", 1);
}

void tst_AArrayText::readAccepts()
{
    QFETCH(QByteArray, text);
    QFETCH(AArray, expected);
    const ReadResult r = readText(text.toStdString());
    QVERIFY2(r.ok, qPrintable(r.messages));
    // A successful read must also write no message at all.
    QCOMPARE(r.messages, QString());
    QCOMPARE(r.tree, expected);
}

void tst_AArrayText::readNumbers_data()
{
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<AArray::Value>("expected");

    QTest::newRow("max int") << QByteArray("2147483647") << AArray::Value(2147483647);
    // 2147483648 is one past the signed 32-bit maximum, so it is stored as a double instead.
    QTest::newRow("max int + 1 is double")
        << QByteArray("2147483648") << AArray::Value(2147483648.0);
    QTest::newRow("min int") << QByteArray("-2147483648") << AArray::Value(-2147483647 - 1);
    QTest::newRow("min int - 1 is double")
        << QByteArray("-2147483649") << AArray::Value(-2147483649.0);
    QTest::newRow("fraction is double") << QByteArray("1.5") << AArray::Value(1.5);
    // A number with a zero fraction is stored as an int.
    QTest::newRow("2.0 is int") << QByteArray("2.0") << AArray::Value(2);
    // The six-digit text written for 1234567.5 reads back as the int 1234570, not the original
    // double.
    QTest::newRow("exponent without fraction is int")
        << QByteArray("1.23457e+06") << AArray::Value(1234570);
    QTest::newRow("huge is double") << QByteArray("1e300") << AArray::Value(1e300);
}

void tst_AArrayText::readNumbers()
{
    QFETCH(QByteArray, number);
    QFETCH(AArray::Value, expected);
    const ReadResult r = readText("Array { 0 => " + number.toStdString() + " }");
    QVERIFY2(r.ok, qPrintable(r.messages));
    QVERIFY(r.tree.value(0) == expected);
}

void tst_AArrayText::readRejects_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");

    // A missing array word or opening bracket fails without any message.
    QTest::newRow("no array word") << QByteArray("Arr { }") << "";
    QTest::newRow("no opening bracket") << QByteArray("Array ( }") << "";
    QTest::newRow("missing closing bracket")
        << QByteArray("Array {\n 0 => 1,\n") << "Expected } on line 3\n";
    QTest::newRow("key too large for int")
        << QByteArray("Array { 99999999999 => 1 }") << "Invalid key on line 1\n";
    // 2000000000 fits an int but is rejected for the number of empty positions it would create
    // before it.
    QTest::newRow("index beyond the gap bound")
        << QByteArray("Array { 2000000000 => 1 }") << "Key index too large on line 1\n";
    QTest::newRow("unterminated string key")
        << QByteArray("Array { '") << "Invalid string key on line 1\n";
    // A key of only a vertical tab counts as an invalid key.
    QTest::newRow("blank-only key")
        << QByteArray("Array { \v => 1 }") << "Invalid string key on line 1\n";
    QTest::newRow("missing arrow, lines in comments")
        << QByteArray("Array {\r\n/* \n */ # x\n\r 'k' = 1 }") << "Expected => on line 5\n";
    // An LF counts on its own unless it comes right after the CR.
    QTest::newRow("CR, quoted key, LF")
        << QByteArray("Array {\r'k'\n= 1 }") << "Expected => on line 3\n";
    QTest::newRow("CR, separator, LF")
        << QByteArray("Array { 0 => 1\r,\n'k' = 1 }") << "Expected => on line 3\n";
    QTest::newRow("CR, bare key, LF")
        << QByteArray("Array {\rk\n= 1 }") << "Expected => on line 3\n";
    // The CR LF closing the comment counts as one line break.
    QTest::newRow("CR LF at end of a line comment")
        << QByteArray("Array { # c\r\n'k' = 1 }") << "Expected => on line 2\n";
    QTest::newRow("lines inside a string count")
        << QByteArray("Array { 0 => 'a\nb\n', 1 => x }") << "Parse error on line 3\n";
    QTest::newRow("unterminated string value")
        << QByteArray("Array { 0 => '") << "Error parsing string on line 1\n";
    QTest::newRow("string ends in backslash at end")
        << QByteArray("Array { 0 => 'ab\\") << "Error parsing string on line 1\n";
    QTest::newRow("bad true word")
        << QByteArray("Array { 0 => trux }") << "Parse error on line 1\n";
    QTest::newRow("bad null word") << QByteArray("Array { 0 => nul }") << "Parse error on line 1\n";
    QTest::newRow("not a number") << QByteArray("Array { 0 => x }") << "Parse error on line 1\n";
    QTest::newRow("bare include without name") << QByteArray("Array { 0 => include }") << "";
    QTest::newRow("error in nested tree")
        << QByteArray("Array {\n 'a' => Array {\n 0 => ? } }") << "Parse error on line 3\n";
}

// The message text must match exactly, including an empty text where nothing is reported.
void tst_AArrayText::readRejects()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    const ReadResult r = readText(text.toStdString());
    QVERIFY(!r.ok);
    QCOMPARE(r.messages, message);
}

// Every proper prefix of a valid text, the empty one included, must be rejected, so a read only
// succeeds once the closing bracket is reached.
void tst_AArrayText::everyTruncationFails()
{
    AArray t;
    t.append("a'b").append(1.5).append(AArray::Value()).set("k", AArray().set("x", tree({true})));
    const std::string full = "# c\n" + written(t);
    for (size_t n = 0; n < full.size(); ++n)
        QVERIFY2(!readText(full.substr(0, n)).ok, full.substr(0, n).c_str());
    QVERIFY(readText(full).ok);
}

void tst_AArrayText::strayBytes_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");
    // The length is given because the text holds a NUL.
    QTest::newRow("NUL as value") << QByteArray("Array { 0 => \0 }", 17)
                                  << "Parse error on line 1\n";
    QTest::newRow("0xFF as value")
        << QByteArray("Array { 0 => \xff }") << "Parse error on line 1\n";
    // A NUL before the word makes the read fail as silently as a missing array word.
    QTest::newRow("NUL before the tree") << QByteArray("\0Array { }", 10) << "";
}

void tst_AArrayText::strayBytes()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    const ReadResult r = readText(text.toStdString());
    QVERIFY(!r.ok);
    QCOMPARE(r.messages, message);
}

void tst_AArrayText::hugeString()
{
    // 100u << 20 is 104857600 characters, which must come back whole.
    const size_t size = 100u << 20;
    std::string text = "Array { 0 => '";
    text.append(size, 'x');
    text += "' }";
    const ReadResult r = readText(text);
    QVERIFY(r.ok);
    QCOMPARE(r.tree.value(0).toStdString().size(), size);
}

void tst_AArrayText::nestingIsBounded()
{
    std::string ok = "Array {";
    std::string tooDeep = ok;
    // ok nests maxReadDepth trees inside the top one, then closes all maxReadDepth + 1 of them.
    for (int i = 0; i < AArray::maxReadDepth; ++i)
        ok += " 0 => Array {";
    ok += std::string(size_t(AArray::maxReadDepth) + 1, '}');
    for (int i = 0; i < 100000; ++i)
        tooDeep += " 0 => Array {";
    QVERIFY(readText(ok).ok);
    const ReadResult r = readText(tooDeep);
    QVERIFY(!r.ok);
    QCOMPARE(r.messages, QString("Nesting too deep on line 1\n"));
}

void tst_AArrayText::keyQuoteReadsBack()
{
    AArray t;
    t.set("a'b", 1);
    // A quote inside a key is escaped like one in a value.
    QVERIFY2(written(t).find("'a\\'b'") != std::string::npos, written(t).c_str());
    const ReadResult r = readText(written(t));
    QVERIFY(r.ok);
    QCOMPARE(r.tree, t);
}

void tst_AArrayText::streamOperator_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");

    // Reading stops after the closing bracket, so trailing text does not spoil a good tree.
    QTest::newRow("tree with trailing text") << QByteArray("Array { 0 => 1 } trailing") << true;
    QTest::newRow("cut short") << QByteArray("Array { 0 => ") << false;
    QTest::newRow("wrong arrow") << QByteArray("Array { 'k' = 1 }") << false;
    QTest::newRow("no array word") << QByteArray("Arr { }") << false;
    QTest::newRow("bad true word") << QByteArray("Array { 'k' => tru }") << false;
    QTest::newRow("bad value after a good one") << QByteArray("Array { 0 => 1, 1 => x }") << false;
}

// The caller of >> sees only the stream: a rejected text must leave it failed, never a
// partial tree that looks like success.
void tst_AArrayText::streamOperator()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    std::istringstream in(text.toStdString());
    AArray t;
    // Only the stream state is checked here; the tree's contents are compared just for the one
    // accepted text.
    QCOMPARE(!(in >> t).fail(), ok);
    if (ok)
        QCOMPARE(t, tree({1}));
}

void tst_AArrayText::customTokens()
{
    AArray::setNullText("void");
    AArray::setBoolTexts("yes", "no");
    AArray::setArrayText("List");
    AArray::setArrowText(":");
    AArray::setQuote('"');
    // Separator 0 writes no separator at all, so no commas appear in the text below.
    AArray::setSeparator(0);
    AArray::setBrackets('[', ']');
    AArray t;
    t.append(AArray::Value()).append(true).append(false).set("s", "say \"hi\"").set("l", tree({1}));
    const std::string text = written(t);
    // The written text puts "l" before "s" although "s" was set first, and the double quote inside
    // the value is escaped.
    QCOMPARE(text, std::string("List\n [\n  0 : void\n  1 : yes\n  2 : no\n  \"l\" : List\n   [\n"
                               "    0 : 1\n   ]\n  \"s\" : \"say \\\"hi\\\"\"\n ]"));
    const ReadResult r = readText(text);
    QVERIFY2(r.ok, qPrintable(r.messages));
    QCOMPARE(r.tree, t);
}

void tst_AArrayText::include()
{
    QTemporaryDir dir;
    const QString value = dir.filePath("value.txt");
    const QString broken = dir.filePath("broken.txt");
    writeFile(value, "// shared part\nArray { 'x' => 1 }");
    writeFile(broken, "Array {\n 0 => ? }");
    const std::string text = "Array {\n 'a' => include ( '" + value.toStdString() +
                             "' ),\n 'b' => include('" + broken.toStdString() +
                             "')\n 'c' => include('" + dir.filePath("missing").toStdString() +
                             "') 'd' => 4 }";
    const ReadResult r = readText(text);
    QVERIFY(r.ok); // an include that cannot be read still counts as read
    QCOMPARE(r.tree.value("a"), AArray::Value(AArray().set("x", 1)));
    QCOMPARE(r.tree.value("d").toInt(), 4);
    // An included file's error gives that file's own line, 2, followed by a "from file" line, and
    // an unreadable include is reported on the including line; reading goes on, so 'd' is still 4.
    QCOMPARE(r.messages,
             "Parse error on line 2\n from file: " + broken +
                 "\nCannot read include on line 4\n from file: " + dir.filePath("missing") + "\n");
}

void tst_AArrayText::includeLoopsFail_data()
{
    QTest::addColumn<bool>("throughOther");
    QTest::newRow("file includes itself") << false;
    QTest::newRow("two files include each other") << true;
}

void tst_AArrayText::includeLoopsFail()
{
    QFETCH(bool, throughOther);
    QTemporaryDir dir;
    const QString a = dir.filePath("a.txt");
    const QString b = dir.filePath("b.txt");
    // In the two-file case a includes b, and b includes a again through a "./a.txt" spelling of
    // the same path.
    writeFile(a, "Array { 0 => include('" + (throughOther ? b : a).toStdString() + "') }");
    writeFile(b, "Array { 0 => include('" + dir.filePath("./a.txt").toStdString() + "') }");
    const ReadResult r = readText("Array { 'top' => include('" + a.toStdString() + "') }");
    QVERIFY(r.ok);
    // The loop fails the innermost value; the file around it still counts as included.
    const QString inner = throughOther ? dir.filePath("./a.txt") : a;
    // The expected message names the path whose inclusion is refused and then the file holding
    // that include.
    QCOMPARE(r.messages, "Recursive include on line 1\n from file: " + inner +
                             "\n from file: " + (throughOther ? b : a) + "\n");
}

void tst_AArrayText::debugOutput()
{
    debugLines.clear();
    // The previous handler is kept so it can be put back before the comparisons run.
    previousHandler = qInstallMessageHandler(collectDebug);
    AArray t;
    t.set("name", "Kamera \xc3\xa9");
    qDebug() << t;
    qDebug() << std::string("\xc3\xa9t\xc3\xa9");
    qInstallMessageHandler(previousHandler);
    QCOMPARE(debugLines.size(), 2);
    // A tree sent to qDebug gives exactly its written text.
    QCOMPARE(debugLines.at(0), QString::fromUtf8(written(t).c_str()));
    // A std::string sent to qDebug must show é as a decoded character.
    QVERIFY(debugLines.at(1).contains(QStringLiteral("\u00e9t\u00e9")));
}

// Builds main without creating a QApplication.
QTEST_APPLESS_MAIN(tst_AArrayText)
#include "tst_aarraytext.moc"
