/*
 * Builds the information page: translated headings, two "Go" buttons whose address comes from
 * between "%" signs in their translated texts, and a contact text whose first e-mail address
 * becomes a mailto link. Both kinds of link end in openAddress, which passes a URL to a
 * replaceable opener (QDesktopServices by default). When the opener fails, a row that starts
 * hidden appears under the links, showing the address and a copy button. retranslate rebuilds
 * every text, including that row's, from m_failedAddress and m_failedMail, so openAddress sets
 * those two fields before calling it.
 */
#include "CInfoView.h"

#include "CController.h"
#include "ui_CInfoView.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QRegularExpression>

namespace {

// A function-local static, so setOpener and openUrl share one opener for every page; it is empty
// until setOpener gets a function.
std::function<bool(const QUrl&)>& opener()
{
    static std::function<bool(const QUrl&)> current;
    return current;
}

bool openUrl(const QUrl& url)
{
    // An empty std::function tests false, so with no opener set the desktop service opens the URL.
    return opener() ? opener()(url) : QDesktopServices::openUrl(url);
}

} // namespace

CInfoView::CInfoView(QWidget* parent) : QWidget(parent), m_ui(new Ui::CInfoView)
{
    m_ui->setupUi(this);
    m_ui->lblInfo->setClasses(QStringLiteral("lbl-h1"));
    for (CLabel* label : {m_ui->lblManual, m_ui->lblFAQ, m_ui->lblProblem})
        label->setClasses(QStringLiteral("lbl-h2"));
    for (CLabel* label : {m_ui->lblVisitManual, m_ui->lblVisitFAQ, m_ui->lblEmail})
        label->setClasses(QStringLiteral("lbl-item"));
    m_ui->btnVisitFAQ->setClasses(QStringLiteral("btn-common"));
    m_ui->btnVisitManual->setClasses(QStringLiteral("btn-common"));
    connect(m_ui->btnVisitManual, &QAbstractButton::clicked, this,
            &CInfoView::onVisitWebsiteClicked);
    connect(m_ui->btnVisitFAQ, &QAbstractButton::clicked, this, &CInfoView::onVisitWebsiteClicked);

    // The support address is a mailto: link; its text comes with the language.
    m_ui->lblEmail->setTextFormat(Qt::RichText);
    m_ui->lblEmail->setTextInteractionFlags(Qt::LinksAccessibleByMouse |
                                            Qt::LinksAccessibleByKeyboard);
    // Qt does not open the link itself; onMailLinkActivated does, so a failure can be shown.
    m_ui->lblEmail->setOpenExternalLinks(false);
    connect(m_ui->lblEmail, &QLabel::linkActivated, this, &CInfoView::onMailLinkActivated);

    // What a click did when no browser or mail program opened: said under the links, with
    // the address to copy.
    m_notOpened = new QWidget(this);
    m_notOpened->setObjectName(QStringLiteral("wgtNotOpened"));
    auto* row = new QHBoxLayout(m_notOpened);
    row->setContentsMargins(0, 6, 0, 0);
    m_notOpenedText = new CLabel(m_notOpened);
    m_notOpenedText->setObjectName(QStringLiteral("lblNotOpened"));
    m_notOpenedText->setClasses(QStringLiteral("lbl-item"));
    m_notOpenedText->setWordWrap(true);
    m_notOpenedText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_copyAddress = new CButton(m_notOpened);
    m_copyAddress->setObjectName(QStringLiteral("btnCopyAddress"));
    m_copyAddress->setClasses(QStringLiteral("btn-common"));
    row->addWidget(m_notOpenedText, 1);
    row->addWidget(m_copyAddress, 0, Qt::AlignTop);
    m_ui->verticalLayout->addWidget(m_notOpened);
    m_notOpened->hide();
    connect(m_copyAddress, &QAbstractButton::clicked, this, &CInfoView::onCopyAddressClicked);
    // Called last: it sets m_copyAddress's text, so the button must exist first; m_failedAddress
    // is still empty here, so the notice text is left alone.
    retranslate();
}

CInfoView::~CInfoView()
{
    delete m_ui;
}

void CInfoView::retranslate()
{
    CController* ctl = CController::instance();
    const QString percent = QStringLiteral("%");
    m_ui->lblInfo->setText(ctl->translate(QStringLiteral("Information_Center")));
    m_ui->lblManual->setText(ctl->translate(QStringLiteral("Manual")));
    m_ui->lblVisitManual->setText(
        ctl->translate(QStringLiteral("Visit_Manual_website")).remove(percent));
    m_ui->lblFAQ->setText(ctl->translate(QStringLiteral("FAQ")));
    m_ui->lblVisitFAQ->setText(ctl->translate(QStringLiteral("Visit_FAQ_website")).remove(percent));
    m_ui->lblProblem->setText(ctl->translate(QStringLiteral("Problem_Suggestion")));
    const QString contact = ctl->translate(QStringLiteral("Email_to"));
    const QString mail = mailOf(contact);
    // The whole text is escaped first, then the escaped address is replaced, so markup in a
    // translation stays plain characters and the search matches the escaped form.
    QString rich = contact.toHtmlEscaped();
    if (!mail.isEmpty())
        rich.replace(mail.toHtmlEscaped(),
                     // The link's colour of the page's headings: readable on the dark ground.
                     QStringLiteral("<a href=\"mailto:%1\" style=\"color: #E2BBFB;\">%2</a>")
                         .arg(QString::fromLatin1(QUrl::toPercentEncoding(mail, "@")),
                              mail.toHtmlEscaped()));
    m_ui->lblEmail->setText(rich);
    // A screen reader gets the plain contact text, not the HTML.
    m_ui->lblEmail->setAccessibleName(contact);
    m_copyAddress->setText(ctl->translate(QStringLiteral("Copy_Address")));
    // Only after a failed open: the notice is rebuilt in the current language, with the address as
    // %1.
    if (!m_failedAddress.isEmpty())
        m_notOpenedText->setText(
            ctl->translate(
                   QString::fromLatin1(m_failedMail ? "Mail_Not_Opened" : "Link_Not_Opened"))
                .arg(m_failedAddress));
    const QString go = ctl->translate(QStringLiteral("Go"));
    m_ui->btnVisitManual->setText(go);
    m_ui->btnVisitFAQ->setText(go);
    // Two buttons read "Go"; a screen reader also says where each one goes.
    m_ui->btnVisitManual->setAccessibleName(
        QStringLiteral("%1: %2").arg(go, ctl->translate(QStringLiteral("Manual"))));
    m_ui->btnVisitFAQ->setAccessibleName(
        QStringLiteral("%1: %2").arg(go, ctl->translate(QStringLiteral("FAQ"))));
}

QString CInfoView::linkOf(const QString& text, const QString& defaultAddress)
{
    // The lazy ".*?" stops at the second "%": "a %x% b %y%" gives "x". A text with a single "%"
    // has no match and yields the default.
    static const QRegularExpression pattern(QStringLiteral("%(.*?)%"),
                                            QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = pattern.match(text);
    return match.hasMatch() ? match.captured(1) : defaultAddress;
}

QString CInfoView::defaultAddress()
{
    const QString key = QStringLiteral("Website");
    const QString address = CController::instance()->translate(key);
    // A missing entry comes back as the key itself, which is no address.
    return address.compare(key, Qt::CaseInsensitive) == 0 ? QString() : address;
}

void CInfoView::onVisitWebsiteClicked()
{
    QString source;
    // sender() tells the two buttons apart; for any other caller the source stays empty and linkOf
    // returns the default address.
    if (sender() == m_ui->btnVisitFAQ)
        source = CController::instance()->translate(QStringLiteral("Visit_FAQ_website"));
    else if (sender() == m_ui->btnVisitManual)
        source = CController::instance()->translate(QStringLiteral("Visit_Manual_website"));
    const QString address = linkOf(source, defaultAddress());
    openAddress(address, false);
    // Emitted whether or not the open worked, even with an empty address.
    emit visitWebsiteClicked(address);
}

void CInfoView::onMailLinkActivated(const QString& link)
{
    // The href is "mailto:" plus the encoded address; path() gives the address back decoded.
    openAddress(QUrl(link).path(), true);
}

void CInfoView::openAddress(const QString& address, bool mail)
{
    // An empty address opens nothing, and any notice already shown stays as it was.
    if (address.isEmpty())
        return;
    const QUrl url =
        mail ? QUrl(QStringLiteral("mailto:") + address) : QUrl(address, QUrl::TolerantMode);
    if (openUrl(url)) {
        // Cleared on success, so a later retranslate does not bring the old notice back.
        m_failedAddress.clear();
        m_notOpened->hide();
        return;
    }
    m_failedAddress = address;
    m_failedMail = mail;
    // retranslate writes the notice from the two fields just set.
    retranslate();
    m_copyAddress->setEnabled(true);
    m_notOpened->show();
}

void CInfoView::onCopyAddressClicked()
{
    if (m_failedAddress.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(m_failedAddress);
    // A later retranslate brings back the "not opened" wording, since it only knows
    // m_failedAddress.
    m_notOpenedText->setText(
        CController::instance()->translate(QStringLiteral("Address_Copied")).arg(m_failedAddress));
}

QString CInfoView::mailOf(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral("[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)+"));
    return pattern.match(text).captured(0);
}

// Moving in an empty function restores the desktop service.
void CInfoView::setOpener(std::function<bool(const QUrl&)> opener)
{
    ::opener() = std::move(opener);
}
