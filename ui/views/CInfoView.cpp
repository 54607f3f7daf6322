#include "CInfoView.h"

#include "CController.h"
#include "ui_CInfoView.h"

#include <QRegularExpression>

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
    m_ui->lblEmail->setText(ctl->translate(QStringLiteral("Email_to")));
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
    if (sender() == m_ui->btnVisitFAQ)
        source = CController::instance()->translate(QStringLiteral("Visit_FAQ_website"));
    else if (sender() == m_ui->btnVisitManual)
        source = CController::instance()->translate(QStringLiteral("Visit_Manual_website"));
    const QString address = linkOf(source, defaultAddress());
    emit visitWebsiteClicked(address);
}
