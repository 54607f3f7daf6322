#pragma once

#include "AArray.h"

#include <QWidget>

#include <functional>
#include <memory>

class CButton;
class CComboBox;
class CLabel;
class QMessageBox;

class CLabel;
class QCheckBox;
class QLabel;

namespace Ui {
class CSettingView;
}

// The settings page: the interface language, the log export and the application's own
// update with its versions, progress and outcome, and the recent update history.
class CSettingView : public QWidget
{
    Q_OBJECT
public:
    explicit CSettingView(QWidget* parent = nullptr);
    ~CSettingView() override;

    void setLanguageList(const AArray& names);
    void exchangeSettings(bool toView);
    // Takes "curVer" and "newVer"; a record without both changes nothing.
    void setAppVersion(const AArray& versions);
    void setAppState(int state);
    void setAppProgress(double percent);
    bool hasNewApp() const;
    // The recent updates, newest first (records of CUpdateHistory).
    void setHistory(const AArray& records);
    void retranslate();

    // Replaces the save-file dialog of the log export (tests): it is given the proposed
    // path and returns the chosen one, empty for cancelled; an empty provider restores it.
    static void setSaveFileNameProvider(std::function<QString(const QString&)> provider);
    // Replaces the question asked before the application update (tests, and the process
    // tests' environment); it gets the question and says whether to update. Empty restores it.
    static void setUpdateQuestion(std::function<bool(const QString&)> answer);
    // The question itself: Update (the default button) and Cancel.
    static std::unique_ptr<QMessageBox> makeUpdateQuestion(QWidget* parent,
                                                           const QString& version);
    // What an earlier application update left to say, under the application's versions;
    // empty hides it.
    void showAppNotice(const QString& text, bool failed);
    QString appNotice() const;
    // Says "Updated by your package manager" in place of the Update button (true), or
    // offers the update as usual. The controller's answer at construction.
    void showPackageManaged(bool managed);
    // Replaces the folder dialog of "Open update folder…" (tests): returns the chosen
    // folder, empty for cancelled; an empty provider restores the dialog.
    static void setFolderProvider(std::function<QString()> provider);
    // Why the autostart setting could not be changed; empty when it could.
    QString autostartNote() const;
    // "What's new": shown while a newer application with release notes is offered.
    CButton* notesButton() const { return m_notesButton; }
    // Anonymous update reports: the box (Reports/send) and "Show an example report".
    QCheckBox* reportsBox() const { return m_reports; }
    CButton* reportExampleButton() const { return m_reportExample; }

signals:
    void languageChanged(QString lan);
    void updateAppClicked();
    // "Open update folder…" with the folder chosen.
    void updateFolderChosen(QString folder);

private slots:
    void onCbxLanguageIndexChanged(QString lan);
    void onUpdateAppClicked();
    void onExportClick();
    void onOpenFolderClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The history's columns shared out over the table's width: no sideways scrolling, the
    // long texts elided (their tooltips keep them whole).
    void fitHistoryColumns();
    void showExportNote(const QString& text, bool failed);
    void onAutostartToggled(bool on);
    // The box shows whether the entry is there.
    void showAutostart();
    void onNotesClicked();

    Ui::CSettingView* m_ui;
    AArray m_history;
    // The offered version as the check gave it, for the question before the update.
    QString m_offered;
    QString m_installed;
    CButton* m_notesButton = nullptr;
    CLabel* m_appNotice = nullptr;
    CLabel* m_exportNote = nullptr;
    QLabel* m_historyEmpty = nullptr;
    // In place of the Update button when the package manager updates the application.
    CLabel* m_packageManaged = nullptr;
    bool m_managed = false;
    QCheckBox* m_autostart = nullptr;
    CButton* m_openFolder = nullptr;
    CLabel* m_autostartNote = nullptr;

public:
    // The channel's sentence under the choice (empty when it is checked as chosen).
    QString channelNoteText() const;

private:
    void addChannelChoice();
    void retranslateChannel();
    void showChannel();
    void showChannelNote();
    void onChannelChosen();
    CLabel* m_channelLabel = nullptr;
    CComboBox* m_channel = nullptr;
    CLabel* m_channelNote = nullptr;
    // The rows under autostart: its note, the channel and the reports.
    void buildReportsRow();
    void showReports();
    QCheckBox* m_reports = nullptr;
    CButton* m_reportExample = nullptr;
};
