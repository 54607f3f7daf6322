#pragma once

#include "CControl.h"

#include <QPushButton>

// Takes keyboard focus and presses on Enter and Return as well as on Space.
class CButton : public QPushButton, public CControl
{
    Q_OBJECT
public:
    explicit CButton(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
