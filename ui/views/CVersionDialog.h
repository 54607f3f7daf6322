#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class CLabel;
class QListWidget;
class QMessageBox;
class QPushButton;

// The choice of another firmware version for one camera: the versions the signed catalog
// lists, newest first, the installed one marked. An older one is warned about beside the
// list and asked about again on Install; the installed one is written again.
class CVersionDialog : public QDialog
{
    Q_OBJECT
public:
    CVersionDialog(const QString& device, const QStringList& versions, const QString& installed,
                   QWidget* parent = nullptr);
    ~CVersionDialog() override;

    // The version of the selected row; empty when none is.
    QString chosenVersion() const;
    // Selects the row of that version (tests, and the newest at the start).
    bool choose(const QString& version);
    // What the dialog says about the selected version: the warning for an older one, a
    // note for the installed one or a newer one.
    QString noteText() const;
    // What the list shows for that version (the installed mark, a held-back line).
    QString rowText(const QString& version) const;
    bool isWarning() const { return m_warning; }

    // Install: for an older version only after the question says yes.
    void accept() override;

    // Replaces the question asked before an older version is installed (tests); it gets
    // the warning and the version and says whether to go on. Empty restores the dialog.
    static void setOlderQuestion(std::function<bool(const QString&, const QString&)> answer);
    // The question itself: Install older version and Cancel (the default button).
    static std::unique_ptr<QMessageBox> makeOlderQuestion(QWidget* parent, const QString& warning,
                                                          const QString& version);

private:
    void showNote();

    QString m_installed;
    QListWidget* m_list = nullptr;
    CLabel* m_note = nullptr;
    QPushButton* m_install = nullptr;
    bool m_warning = false;
};
