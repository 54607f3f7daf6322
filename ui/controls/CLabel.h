#pragma once

#include "CControl.h"

#include <QLabel>

class CLabel : public QLabel, public CControl
{
    Q_OBJECT
public:
    explicit CLabel(QWidget* parent = nullptr);

protected:
    // A label whose links take the keyboard is one Tab stop: coming in by Tab selects its
    // first link (by Backtab its last), instead of a stop on the label and one on the link.
    void focusInEvent(QFocusEvent* event) override;
};
