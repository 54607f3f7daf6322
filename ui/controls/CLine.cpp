/*
 * Constructs the frame with no base style classes.
 */
#include "CLine.h"

CLine::CLine(QWidget* parent) : QFrame(parent), CControl(this, QString(), parent) {}
