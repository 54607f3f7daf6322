#pragma once

#include "CControl.h"

#include <QComboBox>

class CComboBox : public QComboBox, public CControl
{
    Q_OBJECT
    Q_PROPERTY(
        QString classes READ classes WRITE setClasses DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(
        bool visible READ isVisible WRITE setVisible DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(int tag READ tag WRITE setTag DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(QString items READ items WRITE setItems DESIGNABLE true SCRIPTABLE true STORED true)
public:
    explicit CComboBox(QWidget* parent = nullptr);

    // The item texts joined with ";".
    QString items() const;
    // Replaces all items by the parts of the text between ";", empty parts included.
    void setItems(const QString& items);
};
