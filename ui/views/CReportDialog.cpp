/*
 * Shows the report the program would send, either as a question with Send and Don't send buttons
 * or as an example with only Close. run passes the dialog to an answer function when a test has
 * set one; otherwise it runs exec. askOnce asks once per settings store: it marks the question as
 * asked and saves before showing the dialog, then saves the answer and emits
 * settingsExchanged(true) on the controller. Close is the default and has the focus in both modes.
 */
#include "CReportDialog.h"

#include "CController.h"
#include "CLabel.h"
#include "CLocalModel.h"
#include "CSettings.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace {

std::function<int(CReportDialog*)>& answerer()
{
    // One shared static; while it is empty, run uses exec.
    static std::function<int(CReportDialog*)> answer;
    return answer;
}

} // namespace

CReportDialog::CReportDialog(Mode mode, const QString& report, QWidget* parent) : QDialog(parent)
{
    CController* ctl = CController::instance();
    setObjectName(QStringLiteral("dlgReports"));
    setWindowTitle(ctl->translate(QStringLiteral("Report_Title")));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* layout = new QVBoxLayout(this);
    m_explanation = new CLabel(this);
    m_explanation->setObjectName(QStringLiteral("lblReportExplanation"));
    m_explanation->setTextFormat(Qt::PlainText);
    m_explanation->setWordWrap(true);
    // The mode chooses the explanation: a question, or a description of the example.
    m_explanation->setText(ctl->translate(mode == Mode::Question
                                              ? QStringLiteral("Report_Question")
                                              : QStringLiteral("Report_Example_Text")));
    layout->addWidget(m_explanation);

    // The exact bytes that would go, as characters: nothing in them is markup.
    m_report = new QPlainTextEdit(this);
    m_report->setObjectName(QStringLiteral("txtReport"));
    m_report->setReadOnly(true);
    // setPlainText keeps every character as it is; nothing is read as markup.
    m_report->setPlainText(report);
    m_report->setAccessibleName(ctl->translate(QStringLiteral("Report_Example")));
    const QFontMetrics metrics(m_report->font());
    m_report->setMinimumSize(metrics.averageCharWidth() * 50, metrics.lineSpacing() * 10);
    resize(metrics.averageCharWidth() * 72, metrics.lineSpacing() * 28);
    layout->addWidget(m_report, 1);

    auto* buttons = new QDialogButtonBox(this);
    if (mode == Mode::Question) {
        m_send = buttons->addButton(ctl->translate(QStringLiteral("Report_Send")),
                                    QDialogButtonBox::AcceptRole);
        m_send->setObjectName(QStringLiteral("btnReportSend"));
        // Send never becomes the default, even with the focus, so Enter does not send.
        m_send->setAutoDefault(false);
        m_close = buttons->addButton(ctl->translate(QStringLiteral("Report_Dont_Send")),
                                     QDialogButtonBox::RejectRole);
    } else {
        m_close = buttons->addButton(ctl->translate(QStringLiteral("Notes_Close")),
                                     QDialogButtonBox::RejectRole);
    }
    // No is the default: Enter, Escape and closing the window all keep reports off.
    m_close->setObjectName(QStringLiteral("btnReportClose"));
    m_close->setDefault(true);
    // The focus starts on Close, so a key pressed at once cannot send.
    m_close->setFocus();
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void CReportDialog::setAnswer(std::function<int(CReportDialog*)> answer)
{
    answerer() = std::move(answer);
}

int CReportDialog::run(CReportDialog* dialog)
{
    if (answerer()) {
        dialog->show();
        // The answer's return value counts as the dialog result; only QDialog::Accepted means
        // send.
        return answerer()(dialog);
    }
    return dialog->exec();
}

bool CReportDialog::askOnce(QWidget* parent)
{
    CController* ctl = CController::instance();
    CSettings& settings = CSettings::instance();
    // No question for a publisher that takes no reports.
    if (settings.value(SettingKey::ReportsAsked) == QLatin1String("true") ||
        ctl->localModel()->reportsUrl().isEmpty())
        return false;
    // Marked first: a program ended while the question is open does not ask again.
    settings.setValue(SettingKey::ReportsAsked, QStringLiteral("true"));
    settings.save();
    const auto dialog =
        std::make_unique<CReportDialog>(Mode::Question, ctl->exampleReport(), parent);
    // Rejecting, closing the window or any other result stores "false".
    const bool send = run(dialog.get()) == QDialog::Accepted;
    settings.setValue(SettingKey::SendReports, send ? QStringLiteral("true") : QStringLiteral("false"));
    settings.save();
    // Emitted only after the new value has been saved.
    emit ctl->settingsExchanged(true);
    // True whenever the question was shown, whatever the answer.
    return true;
}

void CReportDialog::showExample(QWidget* parent)
{
    const auto dialog = std::make_unique<CReportDialog>(
        Mode::Example, CController::instance()->exampleReport(), parent);
    // The result is ignored: an example has no Send button.
    run(dialog.get());
}
