#pragma once

#include "CControl.h"

#include <QWidget>

// A plain widget that shows style-sheet backgrounds and borders.
class CWidget : public QWidget, public CControl
{
    Q_OBJECT
public:
    explicit CWidget(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
