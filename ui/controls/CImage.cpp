/*
 * Shows a picture in an inner label, either as a style-sheet border image or as a playing movie,
 * inside a row layout without margins. setImage deletes the layout, label and movie and rebuilds
 * all three from the new path and mode, so the label and movie pointers change on each rebuild.
 */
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
    delete m_layout;
    delete m_label;
    delete m_movie;
    m_layout = nullptr;
    m_label = nullptr;
    m_movie = nullptr;
    m_path = path;
    m_mode = mode;
    build();
}

void CImage::setImageSize(int w, int h)
{
    m_label->setFixedSize(w, h);
    // Also scales the movie, which plays only in mode 2.
    m_movie->setScaledSize(QSize(w, h));
}

void CImage::setAlignment(Qt::Alignment alignment)
{
    m_label->setAlignment(alignment);
}

void CImage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
}

void CImage::build()
{
    m_label = new QLabel(this);
    m_label->setText(QString());
    m_movie = new QMovie(this);

    if (m_path.isEmpty())
        m_path = QStringLiteral(":/images/images/default.bmp");

    switch (m_mode) {
    case 0:
        m_label->setStyleSheet(
            QStringLiteral("border-image: url(%1);border-width:4px;border-radius: 10px")
                .arg(m_path));
        break;
    case 1:
        m_label->setStyleSheet(
            QStringLiteral("border-image: url(%1);background:transparent;").arg(m_path));
        break;
    case 2:
        m_movie->setFileName(m_path);
        m_label->setMovie(m_movie);
        m_movie->start();
        break;
    default:
        m_label->setStyleSheet(
            QStringLiteral("border-image: url(%1);border-width:4px;border-radius: 30px")
                .arg(m_path));
        break;
    }

    // In every mode, the movie one included, the label starts at 65 by 65 until setImageSize
    // changes it.
    m_label->setFixedSize(65, 65);
    m_label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_label->setAlignment(Qt::AlignCenter);

    // setLayout needs a widget without a layout, so any layout still set goes first.
    delete layout();
    m_layout = new QHBoxLayout;
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->addWidget(m_label);
    setLayout(m_layout);
}
