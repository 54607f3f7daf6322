/*
 * Declares a scroll area with CControl's style classes and tag.
 */
#pragma once

#include "CControl.h"

#include <QScrollArea>

class CPanel : public QScrollArea, public CControl
{
    Q_OBJECT
public:
    explicit CPanel(QWidget* parent = nullptr);
};
