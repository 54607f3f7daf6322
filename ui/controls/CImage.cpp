#include "CImage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMovie>

CImage::CImage(QWidget* parent, const QString& path, int mode)
    : QWidget(parent), CControl(this, QStringLiteral("image label"), parent), m_path(path),
      m_mode(mode)
{
    build();
}

void CImage::setImage(const QString& path, int mode)
{
    m_path = path;
    m_mode = mode;
    build();
}

void CImage::setImageSize(int w, int h)
{
    Q_UNUSED(w)
    Q_UNUSED(h)
}

void CImage::setAlignment(Qt::Alignment alignment)
{
    Q_UNUSED(alignment)
}

void CImage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
}

void CImage::build() {}
