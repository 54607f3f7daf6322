#pragma once

#include <QDialog>

#include <functional>

class CLabel;
class QPlainTextEdit;
class QPushButton;

// Anonymous update reports, shown before any is sent: what they are for, the exact text of
// one, and either the question (Send reports / Don't send, the latter the default) or, as
// the settings page's example, only Close. The report is shown as plain text.
class CReportDialog : public QDialog
{
    Q_OBJECT
public:
    enum class Mode
    {
        Question,
        Example
    };

    CReportDialog(Mode mode, const QString& report, QWidget* parent = nullptr);

    CLabel* explanation() const { return m_explanation; }
    QPlainTextEdit* reportView() const { return m_report; }
    // Question: Send reports and Don't send; Example: Close only (send is null).
    QPushButton* sendButton() const { return m_send; }
    QPushButton* closeButton() const { return m_close; }

    // Asks once: when the settings do not say it was asked and the catalog names a report
    // address, marks it asked (saved at once, so it is never asked again), asks, and keeps
    // the answer in Reports/send. True when the question was shown.
    static bool askOnce(QWidget* parent);
    // The settings page's "Show an example report".
    static void showExample(QWidget* parent);

    // Replaces exec() (tests): gets the dialog, shown, and returns its result (Accepted:
    // send). Empty restores exec().
    static void setAnswer(std::function<int(CReportDialog*)> answer);

private:
    static int run(CReportDialog* dialog);

    CLabel* m_explanation = nullptr;
    QPlainTextEdit* m_report = nullptr;
    QPushButton* m_send = nullptr;
    QPushButton* m_close = nullptr;
};
