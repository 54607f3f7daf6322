#pragma once

#include "CControl.h"

#include <QFrame>

class CTitleBar;
class QTimer;
class QVBoxLayout;

// The frameless main window: its own title bar moves it, the left, right and bottom
// borders resize it, and it sizes and centres itself around one content widget.
class CWindow : public QFrame, public CControl
{
    Q_OBJECT
public:
    explicit CWindow(QWidget* parent = nullptr);

    // Fixes the window's size to the widget plus title bar and frame, at most the screen's
    // available area, and centres it there; a null widget changes nothing.
    void setContentWidget(QWidget* widget);

    CTitleBar* titleBar() const { return m_titleBar; }
    void setTitle(const QString& title);
    QString title() const;

public slots:
    // Evaluates the border bands under the pointer and sets the cursor.
    void onBorderMouseMove();

signals:
    void windowClosed(QObject* window);
    void windowHidden();
    void sizeChange();
    void minimizeChange();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QVBoxLayout* m_mainLayout = nullptr;
    QVBoxLayout* m_contentLayout = nullptr;
    CTitleBar* m_titleBar = nullptr;
    int m_pressX = 0;
    int m_pressY = 0;
    bool m_pressing = false;
    bool m_atLeft = false;
    bool m_atRight = false;
    bool m_atBottom = false;
    QTimer* m_borderTimer = nullptr;
};
