// Terminal columns of texts from devices: Chinese and Japanese take two columns a
// character, marks none; tables cut with "…" and pad by columns.
#include "CDisplayWidth.h"

#include <QtTest>

// Table-driven checks of CDisplayWidth: each _data slot fills rows, and the slot of the same name
// runs them one at a time.
class tst_DisplayWidth : public QObject
{
    Q_OBJECT

private slots:
    void width_data();
    void width();
    void elided_data();
    void elided();
    void padded_data();
    void padded();
};

void tst_DisplayWidth::width_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("columns");

    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("ASCII") << QString("UVC Camera") << 10;
    QTest::newRow("Latin with umlaut") << QString::fromUtf16(u"Kamera \u00fc") << 8;
    // Five characters at two columns each give 10.
    QTest::newRow("Chinese name") << QString::fromUtf16(u"\u9ad8\u6e05\u6444\u50cf\u5934") << 10;
    // "UVC " is 4 columns, the three wide characters are 6 and " B" is 2, so 4 + 6 + 2 = 12.
    QTest::newRow("mixed Chinese and ASCII")
        << QString::fromUtf16(u"UVC \u6444\u50cf\u5934 B") << 12;
    QTest::newRow("Japanese kana") << QString::fromUtf16(u"\u30ab\u30e1\u30e9") << 6;
    QTest::newRow("Hangul syllables") << QString::fromUtf16(u"\uce74\uba54\ub77c") << 6;
    QTest::newRow("fullwidth letters") << QString::fromUtf16(u"\uff23\uff41\uff4d") << 6;
    // Unlike the kana two rows up, these halfwidth forms take one column each, so three characters
    // give 3.
    QTest::newRow("halfwidth katakana") << QString::fromUtf16(u"\uff76\uff92\uff97") << 3;
    QTest::newRow("ideographic full stop") << QString::fromUtf16(u"\u3002") << 2;
    // Two UTF-16 units but one column: the combining mark adds nothing to the letter before it.
    QTest::newRow("combining accent takes no column") << QString::fromUtf16(u"e\u0301") << 1;
    // The zero width space adds no column, leaving a and b at one each.
    QTest::newRow("zero width space") << QString::fromUtf16(u"a\u200bb") << 2;
    // One character stored as a surrogate pair of two UTF-16 units, expected to count as a single
    // two-column character.
    QTest::newRow("emoji outside the basic plane") << QString::fromUtf16(u"\U0001F4F7") << 2;
    QTest::newRow("CJK extension B outside the basic plane")
        << QString::fromUtf16(u"\U00020000") << 2;
    QTest::newRow("Greek and Cyrillic are narrow") << QString::fromUtf16(u"\u03b1\u0436") << 2;
}

void tst_DisplayWidth::width()
{
    QFETCH(QString, text);
    QFETCH(int, columns);
    QCOMPARE(CDisplayWidth::of(text), columns);
}

// Each row gives a text, a column limit and the expected output, where the ellipsis takes one
// column.
void tst_DisplayWidth::elided_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("shown");

    QTest::newRow("fits: unchanged") << QString("Camera") << 6 << "Camera";
    // "Camera B" is 8 columns; six letters plus the ellipsis fill the limit of 7.
    QTest::newRow("one too long: ellipsis in the last column")
        << QString("Camera B") << 7 << QString::fromUtf16(u"Camera\u2026");
    // Two wide characters (4) plus the ellipsis make 5; a third character would make 7, which is
    // over the limit of 6.
    QTest::newRow("Chinese cut on a character")
        << QString::fromUtf16(u"\u9ad8\u6e05\u6444\u50cf\u5934") << 6
        << QString::fromUtf16(u"\u9ad8\u6e05\u2026");
    // Three wide characters (6) plus the ellipsis make 7; a fourth would need 9, so it is dropped
    // whole rather than split.
    QTest::newRow("a wide character that does not fit whole is left out")
        << QString::fromUtf16(u"\u9ad8\u6e05\u6444\u50cf\u5934") << 7
        << QString::fromUtf16(u"\u9ad8\u6e05\u6444\u2026");
    // "UVC " (4) plus one wide character (2) plus the ellipsis (1) make 7; the next wide character
    // would push it to 9.
    QTest::newRow("mixed text") << QString::fromUtf16(u"UVC \u6444\u50cf\u5934 B") << 8
                                << QString::fromUtf16(u"UVC \u6444\u2026");
    // a, e with its mark, and i take 3 columns, and the ellipsis makes 4; the zero-width mark is
    // kept with its e.
    QTest::newRow("a mark stays with its letter")
        << QString::fromUtf16(u"ae\u0301ioux") << 4 << QString::fromUtf16(u"ae\u0301i\u2026");
    // A limit of 0 leaves not even the ellipsis.
    QTest::newRow("no room: nothing") << QString("Camera") << 0 << QString();
    QTest::newRow("room for the ellipsis only")
        << QString("Camera") << 1 << QString::fromUtf16(u"\u2026");
}

void tst_DisplayWidth::elided()
{
    QFETCH(QString, text);
    QFETCH(int, columns);
    QFETCH(QString, shown);
    const QString cut = CDisplayWidth::elided(text, columns);
    QCOMPARE(cut, shown);
    // Besides the exact text, the output must never be wider than the limit.
    QVERIFY(CDisplayWidth::of(cut) <= columns);
}

// Padding appends spaces until the column count is reached, counting columns rather than
// characters.
void tst_DisplayWidth::padded_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("shown");

    QTest::newRow("ASCII") << QString("ab") << 4 << "ab  ";
    // Two wide characters fill 4 columns, so reaching 6 takes two spaces.
    QTest::newRow("Chinese counts two a character")
        << QString::fromUtf16(u"\u6444\u50cf") << 6 << QString::fromUtf16(u"\u6444\u50cf  ");
    // "A" takes 1 column and the wide character 2, so reaching 5 takes two spaces.
    QTest::newRow("mixed") << QString::fromUtf16(u"A\u6444") << 5
                           << QString::fromUtf16(u"A\u6444  ");
    // At 6 columns against a limit of 4, the text is returned unchanged: padding never cuts.
    QTest::newRow("wider than the column: unchanged")
        << QString::fromUtf16(u"\u6444\u50cf\u5934") << 4
        << QString::fromUtf16(u"\u6444\u50cf\u5934");
}

void tst_DisplayWidth::padded()
{
    QFETCH(QString, text);
    QFETCH(int, columns);
    QFETCH(QString, shown);
    QCOMPARE(CDisplayWidth::padded(text, columns), shown);
}

QTEST_GUILESS_MAIN(tst_DisplayWidth)
#include "tst_displaywidth.moc"
