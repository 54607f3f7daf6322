// Outside texts on their way out: controls and bidirectional marks never reach a terminal
// raw, neither in the text modes (as '?') nor in JSON (as \uXXXX, parsed back unchanged).
#include "CPrintable.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

class tst_Printable : public QObject
{
    Q_OBJECT

private slots:
    void text_data();
    void text();
    void json_data();
    void json();
};

namespace {

// The same rows for both output forms.
void addRows()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("shown");   // in the text modes
    QTest::addColumn<QByteArray>("json"); // the escaped string in a JSON text
    QTest::newRow("plain") << QString("Cam A") << "Cam A" << QByteArray("Cam A");
    QTest::newRow("escape and bell")
        << QString("Cam\x1b[2J\x07") << "Cam?[2J?" << QByteArray("Cam\\u001b[2J\\u0007");
    QTest::newRow("DEL") << QString("a\x7f") << "a?" << QByteArray("a\\u007f");
    QTest::newRow("C1 next line") << QString::fromUtf16(u"a\u0085b") << "a?b"
                                  << QByteArray("a\\u0085b");
    QTest::newRow("C1 control sequence introducer")
        << QString::fromUtf16(u"a\u009b2Jb") << "a?2Jb" << QByteArray("a\\u009b2Jb");
    QTest::newRow("right-to-left override") << QString::fromUtf16(u"cam\u202Egpj.exe")
                                            << "cam?gpj.exe" << QByteArray("cam\\u202egpj.exe");
    QTest::newRow("marks, embeddings, isolates, Arabic letter mark")
        << QString::fromUtf16(u"\u200E\u200F\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069"
                              u"\u061C")
        << "???????????"
        << QByteArray("\\u200e\\u200f\\u202a\\u202b\\u202c\\u202d\\u2066\\u2067\\u2068\\u2069"
                      "\\u061c");
    QTest::newRow("letters around them stay")
        << QString::fromUtf16(u"Kamera \u00fc \u5bc6 \u0627")
        << QString::fromUtf16(u"Kamera \u00fc \u5bc6 \u0627")
        << QString::fromUtf16(u"Kamera \u00fc \u5bc6 \u0627").toUtf8();
}

} // namespace

void tst_Printable::text_data()
{
    addRows();
}

void tst_Printable::text()
{
    QFETCH(QString, input);
    QFETCH(QString, shown);
    QCOMPARE(CPrintable::text(input, 200), shown);
}

void tst_Printable::json_data()
{
    addRows();
}

void tst_Printable::json()
{
    QFETCH(QString, input);
    QFETCH(QByteArray, json);
    const QByteArray out = CPrintable::json(
        QJsonDocument(QJsonObject{{"name", input}}).toJson(QJsonDocument::Compact));
    QCOMPARE(out, QByteArray("{\"name\":\"") + json + "\"}");
    QCOMPARE(QJsonDocument::fromJson(out).object().value("name").toString(), input);
}

QTEST_GUILESS_MAIN(tst_Printable)
#include "tst_printable.moc"
