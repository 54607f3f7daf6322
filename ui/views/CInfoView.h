#pragma once

#include <QWidget>

namespace Ui {
class CInfoView;
}

// The information page: links to the manual and the FAQ, and the support contact.
class CInfoView : public QWidget
{
    Q_OBJECT
public:
    explicit CInfoView(QWidget* parent = nullptr);
    ~CInfoView() override;

    void retranslate();

    // The web address between the first two "%" of a translated link text; the default
    // address when there is no such pair.
    static QString linkOf(const QString& text, const QString& defaultAddress);
    // The installation's default web address: the current language's "Website" entry,
    // empty when the language file has none.
    static QString defaultAddress();

signals:
    void visitWebsiteClicked(QString website);

private slots:
    void onVisitWebsiteClicked();

private:
    Ui::CInfoView* m_ui;
};
