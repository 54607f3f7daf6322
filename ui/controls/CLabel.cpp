#include "CLabel.h"

CLabel::CLabel(QWidget* parent) : QLabel(parent), CControl(this, QString(), parent) {}
