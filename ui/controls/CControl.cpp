#include "CControl.h"

#include <QFile>
#include <QHash>
#include <QMetaObject>
#include <QRegularExpression>
#include <QStringList>
#include <QStyle>
#include <QVariant>
#include <QWidget>

namespace {

QStringList splitClasses(const QString& text)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return text.toLower().split(blanks, Qt::SkipEmptyParts);
}

QStringList normalForm(const QString& baseClasses, const QString& text)
{
    QStringList list = splitClasses(baseClasses) + splitClasses(text);
    list.removeDuplicates(); // keeps the first occurrence, so base classes stay in front
    return list;
}

// The built-in sheet of a control class, read once: every card asks for it a dozen times.
QString classSheet(const char* className)
{
    static QHash<QByteArray, QString> sheets;
    const QByteArray name(className);
    auto found = sheets.constFind(name);
    if (found != sheets.constEnd())
        return found.value();
    QString sheet;
    QFile file(QStringLiteral(":/css/%1.css").arg(QLatin1String(className)));
    if (file.open(QIODevice::ReadOnly))
        sheet = QString::fromUtf8(file.readAll());
    sheets.insert(name, sheet);
    return sheet;
}

} // namespace

CControl::CControl(QWidget* widget, const QString& baseClasses, QWidget* parent)
    : m_widget(widget), m_parent(parent), m_baseClasses(baseClasses)
{
    // The base classes hold from the start, so style rules on "panel" or "image" match
    // controls whose owner never sets classes. The style sheet is evaluated at polish time.
    const QStringList list = normalForm(m_baseClasses, QString());
    m_classes = list.join(QLatin1Char(' '));
    if (m_widget) {
        for (const QString& name : list)
            m_widget->setProperty(name.toUtf8().constData(), true);
    }
}

CControl::~CControl() = default;

void CControl::setClasses(const QString& text)
{
    const QStringList list = normalForm(m_baseClasses, text);
    m_classes = list.join(QLatin1Char(' '));
    if (!m_widget)
        return;

    const QList<QByteArray> names = m_widget->dynamicPropertyNames();
    for (const QByteArray& name : names) {
        // Qt keeps private state in properties named "_q_..."
        if (!name.isEmpty() && !name.contains("_q_"))
            m_widget->setProperty(name.constData(), false);
    }
    if (!list.contains(QLatin1String("origin-style"))) {
        for (const QString& name : list)
            m_widget->setProperty(name.toUtf8().constData(), true);
    }

    // Setting the style sheet again makes Qt evaluate the property selectors anew.
    QString sheet = m_widget->styleSheet();
    if (sheet.isEmpty())
        sheet = classSheet(m_widget->metaObject()->className());
    m_widget->setStyleSheet(sheet);
    // An empty sheet set over an empty one leaves the application sheet's rules as they
    // were evaluated; a polished widget has to be polished again to see its new classes.
    if (sheet.isEmpty() && m_widget->testAttribute(Qt::WA_WState_Polished)) {
        m_widget->style()->unpolish(m_widget);
        m_widget->style()->polish(m_widget);
    }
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
