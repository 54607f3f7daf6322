// The value tree itself: conversions, subscripts, equality, keys, merge and walks.
#include "AArray.h"

#include <QtTest>

#include <cmath>
#include <limits>

// Registering both types lets QTest::addColumn and QFETCH carry them as row data in the
// data-driven tests below.
Q_DECLARE_METATYPE(AArray)
Q_DECLARE_METATYPE(AArray::Value)

namespace {

// Data rows store the conversion as an int, and conversions() casts it back, so the enumerator
// order is the only link between a row and the call it makes.
enum Conversion
{
    ToBool,
    ToInt,
    ToUInt,
    ToDouble,
    ToString
};

// Runs one conversion and gives its result as text, or "throw:" and the exception text.
QString convert(const AArray::Value& v, Conversion c)
{
    // Failed conversions throw a const char*, so catching it turns an error into row text such as
    // "throw:Can not convert AArray::Value to bool." that a row can expect. Any other exception
    // type leaves the test.
    try {
        switch (c) {
        case ToBool:
            return v.toBool() ? "true" : "false";
        case ToInt:
            return QString::number(v.toInt());
        case ToUInt:
            return QString::number(v.toUInt());
        case ToDouble:
            // Seventeen significant digits print distinct doubles as distinct texts while still
            // giving short forms where they exist, e.g. 3.25 prints as "3.25" and 3000000000 as
            // "3000000000".
            return QString::number(v.toDouble(), 'g', 17);
        case ToString:
            return v.toQString();
        }
    } catch (const char* message) {
        return QStringLiteral("throw:") + QString::fromLatin1(message);
    }
    // Reached only for an int that names no enumerator; the empty result then reads like a null's
    // toString row.
    return QString();
}

// Builds a tree with positional elements only, appended in list order and without keys, e.g.
// tree({1, "x"}) holds 1 at index 0 and "x" at index 1.
AArray tree(std::initializer_list<AArray::Value> list)
{
    AArray t;
    for (const AArray::Value& v : list)
        t.append(v);
    return t;
}

// Counts each visited step into the int behind user; returning true never stops the walk.
bool countAll(const AArray::PathStep&, const AArray::Value&, void* user)
{
    ++*static_cast<int*>(user);
    return true;
}

// Records every visited step as text and stops at a value "stop".
bool record(const AArray::PathStep& step, const AArray::Value& value, void* user)
{
    // The user pointer must address a QStringList owned by the caller.
    auto* seen = static_cast<QStringList*>(user);
    seen->append(step.isKey ? QString::fromStdString(step.key) : QString::number(step.index));
    // Returning false ends the walk; visitStopsOnlyItsLevel shows it ends only the level being
    // walked.
    return !(value.isString() && value.toStdString() == "stop");
}

// Gets the whole path from the root for each value and records it joined by '/', e.g. key k, key
// x, index 0 gives "k/x/0".
bool recordPath(const QList<AArray::PathStep>& path, const AArray::Value&, void* user)
{
    QStringList parts;
    for (const AArray::PathStep& step : path)
        parts.append(step.isKey ? QString::fromStdString(step.key) : QString::number(step.index));
    static_cast<QStringList*>(user)->append(parts.join('/'));
    return true;
}

} // namespace

// Each private slot is a test run by QTest, and each _data slot supplies the rows for the slot of
// the same name without the suffix.
class tst_AArray : public QObject
{
    Q_OBJECT

private slots:
    void conversions_data();
    void conversions();
    void valueConstructors();
    void positionalSubscript_data();
    void positionalSubscript();
    void valueAtIndex();
    void subscriptTurnsValueIntoArray();
    void equality_data();
    void equality();
    void keysInByteOrder();
    void keyCursor();
    void setValueRemove();
    void factories();
    void removeAt();
    void merge_data();
    void merge();
    void selfAndNestedAssignment();
    void visitStopsOnlyItsLevel();
    void visitPath();
};

void tst_AArray::conversions_data()
{
    QTest::addColumn<AArray::Value>("value");
    QTest::addColumn<int>("conversion");
    QTest::addColumn<QString>("expected");

    // The texts must match the thrown messages exactly, including the trailing space in errDouble
    // and errString. An array's toInt throws the unsigned-int text (errUInt).
    const QString errBool = "throw:Can not convert AArray::Value to bool.";
    const QString errUInt = "throw:Can not convert AArray::Value to unsigned int.";
    const QString errDouble = "throw:Can not convert AArray::Value to int or double. ";
    const QString errString = "throw:Can not convert AArray::Value to string. ";
    const AArray::Value null;
    const AArray::Value array{AArray()};
    const AArray::Value nan(std::numeric_limits<double>::quiet_NaN());

    QTest::newRow("null toBool") << null << int(ToBool) << "false";
    QTest::newRow("null toInt") << null << int(ToInt) << "0";
    QTest::newRow("null toUInt") << null << int(ToUInt) << "0";
    QTest::newRow("null toDouble throws") << null << int(ToDouble) << errDouble;
    QTest::newRow("null toString") << null << int(ToString) << "";
    QTest::newRow("true toInt") << AArray::Value(true) << int(ToInt) << "1";
    QTest::newRow("true toDouble") << AArray::Value(true) << int(ToDouble) << "1";
    QTest::newRow("true toString") << AArray::Value(true) << int(ToString) << "true";
    QTest::newRow("false toString") << AArray::Value(false) << int(ToString) << "false";
    QTest::newRow("double toString six decimals")
        << AArray::Value(2.5) << int(ToString) << "2.500000";
    QTest::newRow("double toInt truncates") << AArray::Value(-2.7) << int(ToInt) << "-2";
    // -1.0 keeps the low 32 bits of its two's complement form, 2^32-1 = 4294967295. Likewise
    // 4294967301 = 2^32+5 keeps 5.
    QTest::newRow("double toUInt low 32 bits")
        << AArray::Value(-1.0) << int(ToUInt) << "4294967295";
    QTest::newRow("double 2^32+5 toUInt") << AArray::Value(4294967301.0) << int(ToUInt) << "5";
    // The expected text comes from the same %f formatting, so the row needs no hand-written
    // 301-digit number.
    QTest::newRow("huge double toString")
        << AArray::Value(1e300) << int(ToString) << QString::asprintf("%f", 1e300);
    QTest::newRow("zero double toBool") << AArray::Value(0.0) << int(ToBool) << "false";
    // NaN is not zero, so it reads as true.
    QTest::newRow("NaN toBool") << nan << int(ToBool) << "true";
    // These rows show that "TRUE" and "fAlSe" read by their letters in any case, that "2" reads as
    // true, and that "yes" and "" read as false.
    QTest::newRow("string TRUE toBool") << AArray::Value("TRUE") << int(ToBool) << "true";
    QTest::newRow("string fAlSe toBool") << AArray::Value("fAlSe") << int(ToBool) << "false";
    QTest::newRow("string 2 toBool") << AArray::Value("2") << int(ToBool) << "true";
    QTest::newRow("string yes toBool") << AArray::Value("yes") << int(ToBool) << "false";
    QTest::newRow("empty string toBool") << AArray::Value("") << int(ToBool) << "false";
    QTest::newRow("string toInt") << AArray::Value("-42") << int(ToInt) << "-42";
    QTest::newRow("non-number string toInt") << AArray::Value("abc") << int(ToInt) << "0";
    QTest::newRow("string toUInt") << AArray::Value("4000000000") << int(ToUInt) << "4000000000";
    QTest::newRow("string toDouble") << AArray::Value("3.25") << int(ToDouble) << "3.25";
    QTest::newRow("UTF-8 string toString") << AArray::Value(QStringLiteral("Kamera \u00e9"))
                                           << int(ToString) << QStringLiteral("Kamera \u00e9");
    QTest::newRow("array toBool throws") << array << int(ToBool) << errBool;
    QTest::newRow("array toInt throws") << array << int(ToInt) << errUInt;
    QTest::newRow("array toUInt throws") << array << int(ToUInt) << errUInt;
    QTest::newRow("array toDouble throws") << array << int(ToDouble) << errDouble;
    QTest::newRow("array toString throws") << array << int(ToString) << errString;
    QTest::newRow("int toUInt same bits") << AArray::Value(-1) << int(ToUInt) << "4294967295";
    QTest::newRow("int toString") << AArray::Value(-17) << int(ToString) << "-17";
    QTest::newRow("int toDouble") << AArray::Value(7) << int(ToDouble) << "7";
    QTest::newRow("zero int toBool") << AArray::Value(0) << int(ToBool) << "false";
    // 3000000000 is above the int range, so toInt yields the same 32 bits as a signed value:
    // 3000000000 - 4294967296 = -1294967296.
    const AArray::Value big = AArray::Value::fromUInt(3000000000u);
    QTest::newRow("uint toInt same bits") << big << int(ToInt) << "-1294967296";
    QTest::newRow("uint toUInt") << big << int(ToUInt) << "3000000000";
    QTest::newRow("uint toDouble") << big << int(ToDouble) << "3000000000";
    QTest::newRow("uint toString decimal") << big << int(ToString) << "3000000000";
    QTest::newRow("uint toBool") << big << int(ToBool) << "true";
}

void tst_AArray::conversions()
{
    QFETCH(AArray::Value, value);
    QFETCH(int, conversion);
    QFETCH(QString, expected);
    QCOMPARE(convert(value, Conversion(conversion)), expected);
}

void tst_AArray::valueConstructors()
{
    QVERIFY(AArray::Value().isNull());
    // A bool counts as a number, while a string holding digits does not.
    QVERIFY(AArray::Value(true).isBool() && AArray::Value(true).isNumber());
    QVERIFY(AArray::Value(1.5).isDouble() && AArray::Value(1.5).isNumber());
    QVERIFY(AArray::Value(3).isInt() && AArray::Value(3).isNumber());
    QVERIFY(AArray::Value::fromUInt(3).isUInt() && AArray::Value::fromUInt(3).isNumber());
    QVERIFY(!AArray::Value("1").isNumber());
    QCOMPARE(AArray::Value(QStringLiteral("\u00e4")).toStdString(), std::string("\xc3\xa4"));
    // The explicit size of 3 keeps the embedded NUL, and toStdString must keep it too.
    QCOMPARE(AArray::Value(QByteArray("a\0b", 3)).toStdString(), std::string("a\0b", 3));
    QVERIFY(AArray::Value().isEmpty());
    QVERIFY(AArray::Value(AArray()).isEmpty());
    QVERIFY(!AArray::Value(0).isEmpty());
    // count adds keys and positional elements: one key plus one element gives 2. A string has no
    // children, so its count is 0.
    QCOMPARE(AArray::Value(AArray().set("a", 1).append(2)).count(), 2);
    QCOMPARE(AArray::Value("abc").count(), 0);
}

void tst_AArray::positionalSubscript_data()
{
    QTest::addColumn<int>("initialSize");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("sizeAfter");
    // A value of -1 means the subscript created the element. Otherwise the element must be the old
    // one built as 100 + that index.
    QTest::addColumn<int>("returnedOldElement"); // -1: a new null element

    // A non-negative index past the end grows the list with nulls. A negative one counts from the
    // end after growing the list to its magnitude, so -5 on two elements grows to five and names
    // index 0, the old first element.
    QTest::newRow("5 on empty grows to 6") << 0 << 5 << 6 << -1;
    QTest::newRow("-1 on three is the last") << 3 << -1 << 3 << 2;
    QTest::newRow("-1 on empty appends one") << 0 << -1 << 1 << -1;
    QTest::newRow("-5 on two grows to 5, gives first") << 2 << -5 << 5 << 0;
    QTest::newRow("index of size appends") << 2 << 2 << 3 << -1;
}

void tst_AArray::positionalSubscript()
{
    QFETCH(int, initialSize);
    QFETCH(int, index);
    QFETCH(int, sizeAfter);
    QFETCH(int, returnedOldElement);

    AArray t;
    for (int i = 0; i < initialSize; ++i)
        t.append(100 + i);
    // v is a reference into t, so it is checked before t changes again.
    AArray::Value& v = t[index];
    QCOMPARE(t.size(), sizeAfter);
    if (returnedOldElement < 0)
        QVERIFY(v.isNull());
    else
        QCOMPARE(v.toInt(), 100 + returnedOldElement);
    // Every slot added by the growth must be null.
    for (int i = initialSize; i < sizeAfter; ++i)
        QVERIFY(t.value(i).isNull());
}

void tst_AArray::valueAtIndex()
{
    AArray empty;
    // value() only reads: out-of-range positions of either sign give null and leave the count at
    // 0, unlike operator[].
    QVERIFY(empty.value(-1).isNull());
    QVERIFY(empty.value(0).isNull());
    QCOMPARE(empty.count(), 0);
    const AArray t = tree({1, 2, 3});
    // Negative positions count from the end: -1 gives 3 and -3 gives 1, while -4 runs past the
    // start and gives null.
    QCOMPARE(t.value(-1).toInt(), 3);
    QCOMPARE(t.value(-3).toInt(), 1);
    QVERIFY(t.value(-4).isNull());
    QVERIFY(t.value(3).isNull());
    // Positional elements are not keys, so "0" is not found and keyCount stays 0.
    QVERIFY(!t.hasKey("0"));
    QVERIFY(t.value("k").isNull());
    QCOMPARE(t.keyCount(), 0);
}

void tst_AArray::subscriptTurnsValueIntoArray()
{
    // Subscripting a non-array value replaces it with an empty tree and drops the string. The key
    // subscript then adds "k" with a null value.
    AArray::Value v("x");
    v["k"];
    QVERIFY(v.isArray());
    QCOMPARE(v.array().keyCount(), 1);
    QCOMPARE(v.array().size(), 0);
    QVERIFY(v.array().value("k").isNull());

    AArray::Value n(5);
    // Index 2 on the former int creates indexes 0 to 2, so the size becomes 3.
    n[2] = "z";
    QCOMPARE(n.array().size(), 3);
    QCOMPARE(n.array().value(2).toStdString(), std::string("z"));
    try {
        // array() does not convert; on an int it throws a const char*, which the empty catch
        // accepts.
        AArray::Value(1).array();
        QFAIL("array() of an int must throw");
    } catch (const char*) {
    }
}

void tst_AArray::equality_data()
{
    QTest::addColumn<AArray::Value>("a");
    QTest::addColumn<AArray::Value>("b");
    QTest::addColumn<bool>("equal");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Equality checks the kind first, so 1, true and 1.0 all differ, as do uint 5 and int 5. NaN
    // is unequal even to itself.
    QTest::newRow("int 1 vs true") << AArray::Value(1) << AArray::Value(true) << false;
    QTest::newRow("int 1 vs 1.0") << AArray::Value(1) << AArray::Value(1.0) << false;
    QTest::newRow("NaN vs NaN") << AArray::Value(nan) << AArray::Value(nan) << false;
    QTest::newRow("two nulls") << AArray::Value() << AArray::Value() << true;
    QTest::newRow("uint same number")
        << AArray::Value::fromUInt(5) << AArray::Value::fromUInt(5) << true;
    QTest::newRow("uint vs int") << AArray::Value::fromUInt(5) << AArray::Value(5) << false;
    QTest::newRow("string with NUL differs")
        << AArray::Value(QByteArray("a\0b", 3)) << AArray::Value(QByteArray("a\0c", 3)) << false;
    QTest::newRow("string prefix") << AArray::Value("ab") << AArray::Value("abc") << false;
    QTest::newRow("equal nested trees") << AArray::Value(AArray().set("k", tree({1, "x"})))
                                        << AArray::Value(AArray().set("k", tree({1, "x"}))) << true;
    QTest::newRow("trees differ deep inside")
        << AArray::Value(AArray().set("k", tree({1, "x"})))
        << AArray::Value(AArray().set("k", tree({1, "y"}))) << false;
    QTest::newRow("same value, other key")
        << AArray::Value(AArray().set("a", 1)) << AArray::Value(AArray().set("b", 1)) << false;
    // A positional element at 0 is not the same as a key "0".
    QTest::newRow("positional vs keyed")
        << AArray::Value(tree({1})) << AArray::Value(AArray().set("0", 1)) << false;
}

void tst_AArray::equality()
{
    QFETCH(AArray::Value, a);
    QFETCH(AArray::Value, b);
    QFETCH(bool, equal);
    // Each row is checked in both orders, and != must agree with ==.
    QCOMPARE(a == b, equal);
    QCOMPARE(b == a, equal);
    QCOMPARE(a != b, !equal);
}

void tst_AArray::keysInByteOrder()
{
    AArray t;
    // The keys are inserted in an order unlike the sorted order they must come back in.
    for (const char* key : {"z", "\xc3\xa9", "ab", "a", "B", ""})
        t[key] = 1;
    // The stale entry shows that keys() replaces the list's content rather than adding to it.
    QList<QByteArray> keys{"stale"};
    t.keys(keys);
    // Keys sort by raw bytes: the empty key first, 'B' (0x42) before 'a' (0x61), "a" before its
    // extension "ab", and the two-byte key last because its lead byte is above every ASCII byte.
    const QList<QByteArray> expected{"", "B", "a", "ab", "z", "\xc3\xa9"};
    QCOMPARE(keys, expected);
    // A QString key goes through UTF-8, so it finds the entry stored under the byte key.
    QVERIFY(t[QStringLiteral("\u00e9")] == 1);
    QVERIFY(t.hasKey(QByteArray("ab")));
    // A null key pointer reports absence instead of being read.
    QVERIFY(!t.hasKey(static_cast<const char*>(nullptr)));
}

void tst_AArray::keyCursor()
{
    AArray positional = tree({1, 2});
    // A tree without keys gives a null first key.
    QCOMPARE(positional.firstKey(), static_cast<const char*>(nullptr));

    // fromPairs reads key and value pairs until a null pair. The cursor walks in byte order (a,
    // then b), not in insertion order, and stays null once it has run out.
    AArray t = AArray::fromPairs("b", "2", "a", "1", nullptr, nullptr);
    QStringList seen;
    for (const char* k = t.firstKey(); k; k = t.nextKey())
        seen << QString::fromUtf8(k);
    QCOMPARE(seen, QStringList({"a", "b"}));
    QCOMPARE(t.nextKey(), static_cast<const char*>(nullptr));
    AArray copy(t);
    QCOMPARE(copy.nextKey(), static_cast<const char*>(nullptr)); // a copy has no cursor
}

void tst_AArray::setValueRemove()
{
    AArray inner = tree({1});
    AArray t;
    // set returns the tree, so the calls chain.
    t.set("i", 5).set("b", true).set("s", "text").set("t", inner);
    // Changing inner after set leaves the stored value at {1}.
    inner.append(2); // the tree holds its own copy
    QCOMPARE(t.count(), 4);
    QVERIFY(t.value("t") == AArray::Value(tree({1})));
    QVERIFY(t["i"] == 5);
    QVERIFY(t["b"] == true);
    QVERIFY(t["s"] == "text");
    // remove returns how many entries went: 1, then 0 for a key already gone, 0 for a null
    // pointer, and the QString overload also finds its key.
    QCOMPARE(t.remove("s"), 1);
    QCOMPARE(t.remove("s"), 0);
    QCOMPARE(t.remove(static_cast<const char*>(nullptr)), 0);
    QCOMPARE(t.remove(QStringLiteral("i")), 1);
    QCOMPARE(t.keyCount(), 2);
    t.clear();
    QVERIFY(t.isEmpty());
}

void tst_AArray::factories()
{
    QCOMPARE(AArray::fromTexts("a", "b", nullptr), tree({"a", "b"}));
    // fromInts stops at the first 0, so 9 is never read, and a leading 0 gives an empty tree.
    // fromTexts likewise ends at nullptr.
    QCOMPARE(AArray::fromInts(3, -1, 7, 0, 9), tree({3, -1, 7}));
    QCOMPARE(AArray::fromInts(0).size(), 0);
    // The null value after "k3" ends the list, so only k1 and k2 are stored; k4 is never reached,
    // which keyCount 2 confirms.
    const AArray pairs = AArray::fromPairs("k1", "v1", "k2", "v2", "k3", nullptr, "k4", "v4");
    QCOMPARE(pairs.keyCount(), 2);
    QVERIFY(pairs.value("k2") == "v2");
}

void tst_AArray::removeAt()
{
    AArray t = tree({1, 2, 3});
    // removeAt rejects positions past the end and negative ones, returning false and leaving the
    // tree unchanged; unlike value(), it does not count from the end.
    QVERIFY(!t.removeAt(3));
    QVERIFY(!t.removeAt(-1));
    // Removing index 0 shifts the later elements down.
    QVERIFY(t.removeAt(0));
    QCOMPARE(t, tree({2, 3}));
}

void tst_AArray::merge_data()
{
    QTest::addColumn<AArray>("base");
    QTest::addColumn<AArray>("overlay");
    QTest::addColumn<AArray>("expected");

    // With both sides keyed and positional, merge lets an overlay scalar win ("a" becomes 2), adds
    // new keys ("b"), merges nested trees key by key ("sub" gets x and y) and appends the
    // overlay's list after the base's.
    AArray base;
    base.set("a", 1).set("sub", AArray().set("x", 1)).append("b0");
    AArray overlay;
    overlay.set("a", 2).set("sub", AArray().set("y", 2)).set("b", 3).append("o0").append("o1");
    AArray expected;
    expected.set("a", 2).set("b", 3).set("sub", AArray().set("x", 1).set("y", 2));
    expected.append("b0").append("o0").append("o1");
    QTest::newRow("nested trees merge, lists append") << base << overlay << expected;

    // When only one side of a key holds a tree, the overlay value replaces the base value whole.
    QTest::newRow("scalar overlay replaces a tree")
        << AArray().set("k", tree({1})) << AArray().set("k", "flat") << AArray().set("k", "flat");
    QTest::newRow("tree overlay replaces a scalar")
        << AArray().set("k", 1) << AArray().set("k", tree({1})) << AArray().set("k", tree({1}));
    // Positional lists inside nested trees concatenate as well: {1} then {2} gives {1, 2}.
    QTest::newRow("nested lists append")
        << AArray().set("k", tree({1})) << AArray().set("k", tree({2}))
        << AArray().set("k", tree({1, 2}));
}

void tst_AArray::merge()
{
    QFETCH(AArray, base);
    QFETCH(AArray, overlay);
    QFETCH(AArray, expected);
    QCOMPARE(AArray::merge(base, overlay), expected);
}

void tst_AArray::selfAndNestedAssignment()
{
    AArray t;
    t.set("a", 1).set("sub", AArray().set("x", tree({1, 2})));
    const AArray before = t;
    // Self-assignment through a reference must leave the tree unchanged.
    AArray& same = t;
    t = same;
    QCOMPARE(t, before);

    // Assigning a tree from inside itself must copy before the old content goes.
    t = t["sub"].array();
    QCOMPARE(t, AArray().set("x", tree({1, 2})));
    // The same must hold for a Value assigned from its own grandchild.
    AArray::Value v(before);
    v = v["sub"]["x"];
    QVERIFY(v == AArray::Value(tree({1, 2})));

    AArray copy(before);
    // Writing through subscripts of the copy reaches a nested element, and before must keep its
    // old value.
    copy["sub"]["x"][0] = 9;
    QVERIFY(before.value("sub").array().value("x").array().value(0) == 1); // deep copy
}

void tst_AArray::visitStopsOnlyItsLevel()
{
    AArray t;
    // The walk visits positional elements before keys and descends into each nested tree when it
    // meets it.
    t.append(tree({"a", "stop", "never"})).append("after");
    t.set("k", 1);
    QStringList seen;
    QVERIFY(t.visit(record, &seen));
    // Trace: top 0 (the nested tree), then its 0 ("a") and 1 ("stop", which ends that level, so
    // "never" is skipped), then top 1 ("after") and k. The walk returns true because the top level
    // never stopped.
    QCOMPARE(seen, QStringList({"0", "0", "1", "1", "k"}));

    AArray top = tree({"x", "stop", "never"});
    seen.clear();
    // A stop at the top level ends the whole walk, and visit returns false.
    QVERIFY(!top.visit(record, &seen));
    QCOMPARE(seen, QStringList({"0", "1"}));

    int count = 0;
    QVERIFY(t.visit(countAll, &count));
    // Without a stop, all six values are visited: three at the top and three inside the nested
    // tree.
    QCOMPARE(count, 6);
}

void tst_AArray::visitPath()
{
    AArray t;
    t.append(1).set("k", AArray().set("x", tree({2})));
    QStringList paths;
    QVERIFY(t.visitPath(recordPath, &paths));
    // A container's own path comes before its children's, and position 0 comes before key k.
    QCOMPARE(paths, QStringList({"0", "k", "k/x", "k/x/0"}));
}

// The tests need no application object, so the appless main runs them directly.
QTEST_APPLESS_MAIN(tst_AArray)
#include "tst_aarray.moc"
