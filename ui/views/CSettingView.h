#pragma once

#include "AArray.h"

#include <QWidget>

#include <functional>

class CLabel;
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

signals:
    void languageChanged(QString lan);
    void updateAppClicked();

private slots:
    void onCbxLanguageIndexChanged(QString lan);
    void onUpdateAppClicked();
    void onExportClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The history's columns shared out over the table's width: no sideways scrolling, the
    // long texts elided (their tooltips keep them whole).
    void fitHistoryColumns();
    void showExportNote(const QString& text, bool failed);

    Ui::CSettingView* m_ui;
    AArray m_history;
    CLabel* m_exportNote = nullptr;
    QLabel* m_historyEmpty = nullptr;
};
