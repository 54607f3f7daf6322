/*
 * Exposes the item list as one ';'-joined string so it can be a stored property.
 */
#include "CComboBox.h"

#include <QStringList>

CComboBox::CComboBox(QWidget* parent) : QComboBox(parent), CControl(this, QString(), parent) {}

QString CComboBox::items() const
{
    QStringList texts;
    for (int i = 0; i < count(); ++i)
        texts << itemText(i);
    // An item text that contains ';' comes back as several items.
    return texts.join(QLatin1Char(';'));
}

void CComboBox::setItems(const QString& items)
{
    clear();
    addItems(items.split(QLatin1Char(';'))); // empty parts stay: "" is one empty item
}
