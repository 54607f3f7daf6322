#pragma once

#include <QByteArray>
#include <QString>

// Texts from devices and servers on their way to a terminal, a table, a log line or a
// script's JSON.
class CPrintable
{
public:
    // At most `limit` characters, with every control or format character shown as '?' (an
    // escape sequence could rewrite a terminal, a line break would split a record).
    static QString text(const QString& text, int limit);
    // A text of several lines (release notes): as text(), but line breaks and tabs stay.
    static QString lines(const QString& text);

    // A JSON text (UTF-8) with every C0 or C1 control, DEL and bidirectional control
    // written as \uXXXX: a terminal that shows the JSON is not steered by a device's name,
    // and the parsed values are unchanged.
    static QByteArray json(const QByteArray& utf8);

    // C0 and C1 controls, DEL, and the bidirectional marks, embeddings, overrides and
    // isolates.
    static bool isHidden(char16_t c);
};
