#pragma once

#include "CControl.h"

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QMovie;

// A picture or an animated GIF in an inner label, drawn in one of four modes:
// 0 rounded (10 px), 1 transparent, 2 movie, any other rounded (30 px).
class CImage : public QWidget, public CControl
{
    Q_OBJECT
public:
    // An empty path stands for ":/images/images/default.bmp".
    explicit CImage(QWidget* parent = nullptr, const QString& path = QString(), int mode = 0);

    void setImage(const QString& path, int mode);
    void setImageSize(int w, int h);
    void setAlignment(Qt::Alignment alignment);

    QString path() const { return m_path; }
    int mode() const { return m_mode; }
    QLabel* label() const { return m_label; }
    QMovie* movie() const { return m_movie; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void build();

    QString m_path;
    int m_mode;
    QHBoxLayout* m_layout = nullptr;
    QLabel* m_label = nullptr;
    QMovie* m_movie = nullptr;
};
