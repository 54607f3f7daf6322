#pragma once

#include <QUrl>
#include <QWidget>

#include <functional>

class CButton;
class CLabel;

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

    // The support address in a translated contact text (the first "name@host"), or empty.
    static QString mailOf(const QString& text);
    // Replaces what opens a link (tests; QDesktopServices by default): true when a browser
    // or mail program took it. An empty opener restores the default.
    static void setOpener(std::function<bool(const QUrl&)> opener);

signals:
    // A link was followed (after the attempt to open it).
    void visitWebsiteClicked(QString website);

private slots:
    void onVisitWebsiteClicked();
    void onMailLinkActivated(const QString& link);
    void onCopyAddressClicked();

private:
    // Opens the address; when nothing opens it, says so and offers to copy it.
    void openAddress(const QString& address, bool mail);

    Ui::CInfoView* m_ui;
    QWidget* m_notOpened = nullptr;
    CLabel* m_notOpenedText = nullptr;
    CButton* m_copyAddress = nullptr;
    QString m_failedAddress;
    bool m_failedMail = false;
};
