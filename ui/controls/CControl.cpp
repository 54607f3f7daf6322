#include "CControl.h"

CControl::CControl(QWidget* widget, const QString& baseClasses, QWidget* parent)
    : m_widget(widget), m_parent(parent), m_baseClasses(baseClasses)
{
}

CControl::~CControl() = default;

void CControl::setClasses(const QString& text)
{
    m_classes = text;
}

QString CControl::classes() const
{
    return m_classes;
}

int CControl::tag() const
{
    return m_tag;
}

void CControl::setTag(int tag)
{
    m_tag = tag;
}
