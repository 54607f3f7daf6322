#pragma once

#include "AArray.h"
#include "CTaskStates.h"
#include "ReleaseNotes.h"

#include <QVector>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class CButton;
class CLabel;
class CUsrImg;
class CVersionDialog;
class QMessageBox;

namespace Ui {
class CDeviceView;
}

// One device card: picture, name, serial number, current and newest firmware version,
// the update button, the outcome marks and the progress of an update.
class CDeviceView : public QWidget
{
    Q_OBJECT
public:
    explicit CDeviceView(const AArray& device, QWidget* parent = nullptr);
    ~CDeviceView() override;

    // Merges the given record into the stored one; an empty record changes nothing.
    void setDeviceRecord(const AArray& device);
    void checkVersions();
    void setState(int state);
    // Shows why the update failed, in the core's words, and what to try for its kind; the
    // next update of the card hides both.
    void showFailure(const QString& reason, UpdateFailure kind);
    void showProgress(double value);
    // The burn is written and the camera restarts: the bar gives way to words saying so, and
    // expectedMs (when known, else -1) counts down beside them. Progress or a state ends it.
    void showRestartWait(int expectedMs);
    bool isWaitingForRestart() const { return m_restarting; }
    void setCurrentVersion(const QString& version);
    bool canUpdate() const;
    // A compact card leaves its picture out, for a list too narrow for picture and texts.
    void setCompact(bool compact);
    bool isCompact() const;
    // The word beside the button: the update's state, or that nothing newer is offered.
    QString stateText() const;
    void retranslate();

    // Replaces the question asked before an update on a low battery (tests); it gets the
    // sentence and says whether to update anyway. Empty restores the dialog.
    static void setLowBatteryQuestion(std::function<bool(const QString&)> answer);
    // The question itself: Update anyway and Cancel (the default button).
    static std::unique_ptr<QMessageBox> makeLowBatteryQuestion(QWidget* parent,
                                                               const QString& sentence);

    // Replaces the version dialog's exec() (tests): it gets the dialog as built and says
    // whether it was accepted. Empty restores exec().
    static void setVersionDialogDriver(std::function<bool(CVersionDialog*)> driver);

    AArray deviceRecord() const { return m_device; }
    CButton* updateButton() const;
    CButton* otherVersionButton() const { return m_otherVersion; }
    // "What's new": shown while a newer firmware with release notes is offered.
    CButton* notesButton() const { return m_notesButton; }

signals:
    // The card's device as a JSON record.
    void updateClicked(QString jsDevice);
    // The Update button may have been offered or withdrawn.
    void offerChanged();

private slots:
    void onUpdateClicked();
    // "Install another version…": the dialog, then the update of the chosen version.
    void onOtherVersionClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitCaptions();
    void showOfferCaption();
    void hideFailure();
    void showAdvice();
    void showStateText();
    void endRestartWait();
    // The update of this card's camera (wanted: a chosen version, empty: the newest), after
    // the question on a low battery.
    void requestUpdate(const QString& wanted);
    // The other-version button shows when the catalog lists a version for this camera and
    // is usable while no update of it runs.
    void showOtherVersion();
    // The release notes between the card's firmware and the offered one.
    QVector<ReleaseNotes> offerNotes() const;
    void showNotesButton();
    void onNotesClicked();

    Ui::CDeviceView* m_ui;
    UpdateFailure m_failureKind = UpdateFailure::None;
    // The last update state the card was given; none before its first update.
    std::optional<DeviceState> m_state;
    AArray m_device;
    CUsrImg* m_picture = nullptr;
    CLabel* m_restartLabel = nullptr;
    CButton* m_otherVersion = nullptr;
    CButton* m_notesButton = nullptr;
    bool m_restarting = false;
    // The captions are fitted when the texts are first shown.
    bool m_captionsToFit = true;
    int m_vid = 0;
    int m_pid = 0;
};
