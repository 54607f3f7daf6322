#pragma once

#include <QString>

class QWidget;

// Style classes of a control: every class becomes a boolean dynamic property of the
// widget, which the style sheets select on.
class CControl
{
public:
    CControl(QWidget* widget, const QString& baseClasses, QWidget* parent);
    virtual ~CControl();

    // Replaces the class list (never adds to it); the base classes always stay first.
    void setClasses(const QString& text);
    QString classes() const;

    int tag() const;
    void setTag(int tag);

private:
    QWidget* m_widget;
    QWidget* m_parent;
    QString m_baseClasses;
    QString m_classes;
    int m_tag = 0;
};
