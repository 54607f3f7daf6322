#include "CTitleBar.h"

#include "CButton.h"
#include "CLabel.h"
#include "CUsrImg.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

CTitleBar::CTitleBar(QWidget* parent, const QString& title) : CWidget(parent), m_window(parent)
{
    m_minButton = new CButton(this);
    m_maxButton = new CButton(this);
    m_closeButton = new CButton(this);
    m_icon = new CUsrImg;
    m_caption = new CLabel(this);
    m_rowLayout = new QHBoxLayout;
    m_rowLayout->addWidget(m_icon);
    m_rowLayout->addWidget(m_caption);
    m_rowLayout->addWidget(m_minButton);
    m_rowLayout->addWidget(m_maxButton);
    m_rowLayout->addWidget(m_closeButton);
    m_outerLayout = new QVBoxLayout;
    m_outerLayout->addLayout(m_rowLayout);
    setLayout(m_outerLayout);
    setTitle(title);
}

void CTitleBar::setTitle(const QString& title)
{
    m_title = title;
}

void CTitleBar::setButtonTexts(const QString& minimise, const QString& maximise,
                               const QString& close)
{
    Q_UNUSED(minimise)
    Q_UNUSED(maximise)
    Q_UNUSED(close)
}

void CTitleBar::setExtraWidget(QWidget* widget)
{
    Q_UNUSED(widget)
}

void CTitleBar::showMinimum() {}

void CTitleBar::showMaxNormal() {}

void CTitleBar::onCloseWnd() {}

void CTitleBar::mousePressEvent(QMouseEvent* event)
{
    CWidget::mousePressEvent(event);
}

void CTitleBar::mouseReleaseEvent(QMouseEvent* event)
{
    CWidget::mouseReleaseEvent(event);
}

void CTitleBar::mouseMoveEvent(QMouseEvent* event)
{
    CWidget::mouseMoveEvent(event);
}
