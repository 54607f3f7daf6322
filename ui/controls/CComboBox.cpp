#include "CComboBox.h"

CComboBox::CComboBox(QWidget* parent) : QComboBox(parent), CControl(this, QString(), parent) {}

QString CComboBox::items() const
{
    return QString();
}

void CComboBox::setItems(const QString& items)
{
    Q_UNUSED(items)
}
