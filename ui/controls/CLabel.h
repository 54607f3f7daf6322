#pragma once

#include "CControl.h"

#include <QLabel>

class CLabel : public QLabel, public CControl
{
    Q_OBJECT
public:
    explicit CLabel(QWidget* parent = nullptr);

    // An eliding label draws its text cut with "…" when it is narrower than the text, can
    // be made as narrow as the ellipsis, and shows the whole text as its tooltip then;
    // text() stays the whole text.
    void setElide(bool elide);
    bool isElided() const;
    // An eliding label that asks for no more width than the ellipsis: with an expanding
    // size policy it takes what the layout has left, and its neighbours keep their room.
    void setAskNoWidth(bool askNoWidth);
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // A label whose links take the keyboard is one Tab stop: coming in by Tab selects its
    // first link (by Backtab its last), instead of a stop on the label and one on the link.
    void focusInEvent(QFocusEvent* event) override;

private:
    QRect textRect() const;

    bool m_elide = false;
    bool m_askNoWidth = false;
};
