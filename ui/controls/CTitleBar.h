#pragma once

#include "CWidget.h"

class CButton;
class CLabel;
class CUsrImg;
class QHBoxLayout;
class QVBoxLayout;

// The window's own title bar: icon, caption, minimise, maximise/restore and close.
// Dragging its top 35 pixel rows moves the window.
class CTitleBar : public CWidget
{
    Q_OBJECT
public:
    CTitleBar(QWidget* parent, const QString& title);

    void setTitle(const QString& title);
    QString title() const { return m_title; }

    CButton* closeButton() const { return m_closeButton; }
    CButton* minButton() const { return m_minButton; }
    CButton* maxButton() const { return m_maxButton; }
    CUsrImg* icon() const { return m_icon; }

    // Tool tips and accessible names of the icon-only buttons (English by default).
    void setButtonTexts(const QString& minimise, const QString& maximise, const QString& close);

    // A widget below the title row; null takes the earlier one out (without deleting it).
    void setExtraWidget(QWidget* widget);

    // 0 normal, 1 minimised through the minimise button, 2 maximised through the
    // maximise button.
    int state() const { return m_state; }

signals:
    void positionChange();

public slots:
    void showMinimum();
    void showMaxNormal();
    // Hides the window instead of closing it: the application lives on in the tray.
    void onCloseWnd();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QWidget* m_window;
    QVBoxLayout* m_outerLayout = nullptr;
    QHBoxLayout* m_rowLayout = nullptr;
    CButton* m_closeButton = nullptr;
    CButton* m_minButton = nullptr;
    CButton* m_maxButton = nullptr;
    CUsrImg* m_icon = nullptr;
    CLabel* m_caption = nullptr;
    QString m_title;
    int m_state = 0;
    int m_pressX = 0;
    int m_pressY = 0;
    bool m_dragging = false;
    int m_titleHeight = 34;
    QWidget* m_extraWidget = nullptr;
};
