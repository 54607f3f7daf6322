/*
 * Constructs the label with no base style classes.
 */
#include "CUsrImg.h"

CUsrImg::CUsrImg(QWidget* parent) : QLabel(parent), CControl(this, QString(), parent) {}
