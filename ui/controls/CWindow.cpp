#include "CWindow.h"

#include "CTitleBar.h"

#include <QCloseEvent>
#include <QVBoxLayout>

CWindow::CWindow(QWidget* parent) : QFrame(parent), CControl(this, QString(), parent)
{
    m_titleBar = new CTitleBar(this, QString());
    m_mainLayout = new QVBoxLayout;
    m_contentLayout = new QVBoxLayout;
    m_mainLayout->addWidget(m_titleBar);
    m_mainLayout->addLayout(m_contentLayout);
    setLayout(m_mainLayout);
}

void CWindow::setContentWidget(QWidget* widget)
{
    if (!widget)
        return;
    m_contentLayout->addWidget(widget);
}

void CWindow::setTitle(const QString& title)
{
    m_titleBar->setTitle(title);
}

QString CWindow::title() const
{
    return m_titleBar->title();
}

void CWindow::onBorderMouseMove() {}

void CWindow::mousePressEvent(QMouseEvent* event)
{
    QFrame::mousePressEvent(event);
}

void CWindow::mouseReleaseEvent(QMouseEvent* event)
{
    QFrame::mouseReleaseEvent(event);
}

void CWindow::mouseMoveEvent(QMouseEvent* event)
{
    QFrame::mouseMoveEvent(event);
}

void CWindow::closeEvent(QCloseEvent* event)
{
    event->accept();
    emit windowClosed(this);
}

void CWindow::changeEvent(QEvent* event)
{
    QFrame::changeEvent(event);
}
