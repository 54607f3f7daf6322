#include "CDeviceView.h"

#include "CController.h"
#include "CLocalModel.h"
#include "CNotesDialog.h"
#include "CTaskStates.h"
#include "CUsrImg.h"
#include "CVersionDialog.h"
#include "CVersion.h"
#include "ui_CDeviceView.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>

#include <functional>

namespace {

// A nested tree in a field reads as empty or 0 rather than throwing.
QString textOf(const AArray& device, const char* key)
{
    const AArray::Value value = device.value(key);
    return value.isArray() ? QString() : value.toQString();
}

int intOf(const AArray& device, const char* key)
{
    const AArray::Value value = device.value(key);
    return value.isArray() ? 0 : value.toInt();
}

void setStatusTexts(CButton* button, const QString& text)
{
    button->setToolTip(text);
    button->setAccessibleName(text);
}

std::function<bool(const QString&)>& lowBatteryQuestion()
{
    static std::function<bool(const QString&)> answer;
    return answer;
}

std::function<bool(CVersionDialog*)>& versionDialogDriver()
{
    static std::function<bool(CVersionDialog*)> driver;
    return driver;
}

} // namespace

CDeviceView::CDeviceView(const AArray& device, QWidget* parent)
    : QWidget(parent), m_ui(new Ui::CDeviceView), m_device(device)
{
    m_ui->setupUi(this);

    CController* ctl = CController::instance();
    m_picture = new CUsrImg(m_ui->wgtDevPic);
    const QString name =
        device.hasKey("usb-name") ? textOf(device, "usb-name") : QStringLiteral("default");
    m_picture->setClasses(ctl->localModel()->deviceImage(name));
    m_ui->wgtDevPic->layout()->addWidget(m_picture);

    m_ui->btnUpdate->setClasses(QStringLiteral("btn-common"));
    m_ui->btnStatusOK->setClasses(QStringLiteral("btn-icon btn-status-success"));
    m_ui->btnStatusFail->setClasses(QStringLiteral("btn-icon btn-status-fail"));
    for (CButton* mark : {m_ui->btnStatusOK, m_ui->btnStatusFail}) {
        mark->setFixedSize(20, 20);
        // A mark tells an outcome; it is read by screen readers, not pressed.
        mark->setFocusPolicy(Qt::NoFocus);
        mark->hide();
    }
    for (CLabel* label :
         {m_ui->lblNewVersion, m_ui->lblCurVersion, m_ui->lblDeviceName, m_ui->lblSerialNum})
        label->setClasses(QStringLiteral("lbl-item"));
    for (CLabel* label :
         {m_ui->lblCurVerNo, m_ui->lblNewVerNo, m_ui->lblDeviceUVCName, m_ui->lblDeviceSerialNum})
        label->setClasses(QStringLiteral("lbl-value"));
    // Long names and versions are cut with "…" (the whole text in the tooltip) rather
    // than widening the card past the list; in a narrow list the captions give way too.
    // A device's text is never read as markup.
    for (CLabel* label :
         {m_ui->lblCurVerNo, m_ui->lblNewVerNo, m_ui->lblDeviceUVCName, m_ui->lblDeviceSerialNum}) {
        label->setTextFormat(Qt::PlainText);
        label->setElide(true);
        label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    for (CLabel* label :
         {m_ui->lblNewVersion, m_ui->lblCurVersion, m_ui->lblDeviceName, m_ui->lblSerialNum}) {
        label->setElide(true);
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    m_ui->wgtLbls->installEventFilter(this);
    m_ui->lblState->setClasses(QStringLiteral("lbl-state"));
    m_ui->pbr->setClasses(QStringLiteral("pro"));
    m_ui->pbr->setRange(0, 100);
    m_ui->pbr->hide();
    // The bar, the time left and the marks keep their room while hidden: a card keeps its
    // size when an update starts or ends, so nothing moves under the pointer.
    for (QWidget* widget : std::initializer_list<QWidget*>{
             m_ui->pbr, m_ui->lblRemaining, m_ui->btnStatusOK, m_ui->btnStatusFail}) {
        QSizePolicy policy = widget->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        widget->setSizePolicy(policy);
    }
    // An empty label is a pixel lower than one with a line of text.
    m_ui->lblRemaining->ensurePolished();
    const QMargins margins = m_ui->lblRemaining->contentsMargins();
    m_ui->lblRemaining->setMinimumHeight(m_ui->lblRemaining->fontMetrics().height() +
                                         margins.top() + margins.bottom());
    // Where the bar was while the camera restarts: there is no progress to show then.
    m_restartLabel = new CLabel(m_ui->wgtProgress);
    m_restartLabel->setObjectName(QStringLiteral("lblRestart"));
    m_restartLabel->setClasses(QStringLiteral("lbl-remaining"));
    m_restartLabel->setTextFormat(Qt::PlainText);
    m_restartLabel->setElide(true);
    m_restartLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_restartLabel->hide();
    static_cast<QBoxLayout*>(m_ui->wgtProgress->layout())->insertWidget(1, m_restartLabel, 1);
    // Another version than the newest (the same again, or an older one): a link-like button
    // at the end of the progress row, made here so the form stays as it is.
    m_otherVersion = new CButton(m_ui->wgtProgress);
    m_otherVersion->setObjectName(QStringLiteral("btnOtherVersion"));
    m_otherVersion->setClasses(QStringLiteral("btn-link"));
    m_otherVersion->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_otherVersion->hide();
    m_ui->wgtProgress->layout()->addWidget(m_otherVersion);
    connect(m_otherVersion, &QAbstractButton::clicked, this, &CDeviceView::onOtherVersionClicked);
    m_ui->lblFailReason->setClasses(QStringLiteral("lbl-fail-reason"));
    m_ui->lblFailAdvice->setClasses(QStringLiteral("lbl-fail-advice"));
    m_ui->lblFailReason->hide();
    m_ui->lblFailAdvice->hide();

    // Under the offered version, while that offer has release notes.
    m_notesButton = new CButton(m_ui->wgtLbls);
    m_notesButton->setObjectName(QStringLiteral("btnNotes"));
    m_notesButton->setClasses(QStringLiteral("btn-link"));
    m_notesButton->setCursor(Qt::PointingHandCursor);
    m_notesButton->hide();
    static_cast<QGridLayout*>(m_ui->wgtLbls->layout())
        ->addWidget(m_notesButton, 4, 1, Qt::AlignLeft | Qt::AlignVCenter);
    connect(m_notesButton, &QAbstractButton::clicked, this, &CDeviceView::onNotesClicked);

    setDeviceRecord(AArray(device));

    connect(m_ui->btnUpdate, &QAbstractButton::clicked, this, &CDeviceView::onUpdateClicked);
    retranslate();
}

CDeviceView::~CDeviceView()
{
    delete m_ui;
}

void CDeviceView::setDeviceRecord(const AArray& device)
{
    if (device.isEmpty())
        return;
    m_device = AArray::merge(m_device, device);
    const struct
    {
        const char* key;
        CLabel* label;
    } fields[] = {{"usb-name", m_ui->lblDeviceUVCName},
                  {"usb-serialNum", m_ui->lblDeviceSerialNum},
                  {"usb-version", m_ui->lblCurVerNo},
                  {"new-version", m_ui->lblNewVerNo}};
    for (const auto& field : fields) {
        if (m_device.hasKey(field.key))
            field.label->setText(textOf(m_device, field.key));
    }
    if (m_device.hasKey("usb-vid") && m_device.hasKey("usb-pid")) {
        m_vid = intOf(m_device, "usb-vid");
        m_pid = intOf(m_device, "usb-pid");
    }
    showOfferCaption();
    checkVersions();
}

void CDeviceView::showOfferCaption()
{
    // The server could not be asked: the offer shown is the last one known.
    CController* ctl = CController::instance();
    QString caption = ctl->translate(QStringLiteral("New_Version"));
    if (m_device.hasKey("offer-last-known") && m_device.value("offer-last-known").isBool() &&
        m_device.value("offer-last-known").toBool())
        caption += QStringLiteral(" (%1)").arg(ctl->translate(QStringLiteral("Last_Known")));
    m_ui->lblNewVersion->setText(caption);
    fitCaptions();
}

void CDeviceView::checkVersions()
{
    m_ui->btnUpdate->setEnabled(
        CVersion::offersFirmware(m_ui->lblCurVerNo->text(), m_ui->lblNewVerNo->text()));
    showOtherVersion();
    showStateText();
    showNotesButton();
    emit offerChanged();
}

QVector<ReleaseNotes> CDeviceView::offerNotes() const
{
    const QString current = m_ui->lblCurVerNo->text();
    const QString offered = m_ui->lblNewVerNo->text();
    if (!CVersion::offersFirmware(current, offered))
        return {};
    const CLocalModel* model = CController::instance()->localModel();
    return model->firmwareNotes(textOf(m_device, "usb-name"), current, offered,
                                model->languageCode());
}

void CDeviceView::showNotesButton()
{
    if (m_notesButton)
        m_notesButton->setVisible(!offerNotes().isEmpty());
}

void CDeviceView::onNotesClicked()
{
    // Asked again: the catalog or the language may have changed since the card was drawn.
    const QVector<ReleaseNotes> notes = offerNotes();
    if (notes.isEmpty()) {
        m_notesButton->hide();
        return;
    }
    CNotesDialog::showNotes(window(), textOf(m_device, "usb-name"), m_ui->lblCurVerNo->text(),
                            m_ui->lblNewVerNo->text(), notes);
}

QString CDeviceView::stateText() const
{
    return m_ui->lblState->text();
}

void CDeviceView::showStateText()
{
    const char* key = nullptr;
    switch (m_state.value_or(DeviceState(0))) {
    case DeviceState::Pending:
        key = "State_Pending";
        break;
    case DeviceState::Downloading:
        key = "State_Downloading";
        break;
    case DeviceState::Updating:
        key = "State_Updating";
        break;
    case DeviceState::Succeeded:
        key = "State_Succeeded";
        break;
    case DeviceState::Failed:
        key = "State_Failed";
        break;
    default:
        break;
    }
    // Before any update the card says when there is nothing newer; the Update button
    // speaks for an offer.
    if (!key && !m_ui->btnUpdate->isEnabled())
        key = "State_Up_To_Date";
    m_ui->lblState->setText(key ? CController::instance()->translate(QString::fromLatin1(key))
                                : QString());
}

void CDeviceView::setState(int state)
{
    CController* ctl = CController::instance();
    endRestartWait();
    // Each stage (download, burn) has its own pace; any other state ends the estimate.
    m_ui->lblRemaining->restart();
    switch (DeviceState(state)) {
    case DEVICE_PENDING:
    case DEVICE_DOWNLOADING:
    case DEVICE_UPDATING:
    case DEVICE_SUCCEEDED:
    case DEVICE_FAILED:
        m_state = DeviceState(state);
        break;
    default:
        // A state this window does not know leaves the card as it was.
        return;
    }
    m_ui->pbr->setDownloading(m_state == DEVICE_DOWNLOADING);
    showStateText();
    switch (DeviceState(state)) {
    case DEVICE_PENDING:
        hideFailure();
        m_ui->btnUpdate->setText(ctl->translate(QStringLiteral("Pending")));
        m_ui->btnUpdate->setEnabled(false);
        m_ui->btnStatusOK->hide();
        m_ui->btnStatusFail->hide();
        break;
    case DEVICE_UPDATING:
        hideFailure();
        m_ui->btnUpdate->setText(ctl->translate(QStringLiteral("Updating")));
        m_ui->btnUpdate->setEnabled(false);
        // The burn fills the bar from the start, not from where the download left it.
        if (!m_ui->pbr->isHidden())
            m_ui->pbr->showPercent(0.0);
        break;
    case DEVICE_FAILED:
        m_ui->btnUpdate->setText(ctl->translate(QStringLiteral("Update")));
        m_ui->btnUpdate->setEnabled(true);
        m_ui->btnStatusFail->show();
        break;
    case DEVICE_SUCCEEDED:
        m_ui->btnUpdate->setText(ctl->translate(QStringLiteral("Update")));
        m_ui->btnStatusOK->show();
        break;
    case DEVICE_DOWNLOADING:
        hideFailure();
        m_ui->btnUpdate->setText(ctl->translate(QStringLiteral("Downloading")));
        m_ui->btnUpdate->setEnabled(false);
        break;
    default:
        break;
    }
    showOtherVersion();
    emit offerChanged();
}

void CDeviceView::showOtherVersion()
{
    const QString name = m_ui->lblDeviceUVCName->text();
    const bool listed =
        !name.isEmpty() &&
        !CController::instance()->localModel()->firmwareVersions(name).isEmpty();
    m_otherVersion->setVisible(listed);
    const bool busy = m_state == DEVICE_PENDING || m_state == DEVICE_DOWNLOADING ||
                      m_state == DEVICE_UPDATING;
    m_otherVersion->setEnabled(listed && !busy);
}

void CDeviceView::showFailure(const QString& reason, UpdateFailure kind)
{
    m_failureKind = kind;
    m_ui->lblFailReason->setText(reason);
    m_ui->lblFailReason->setVisible(!reason.isEmpty());
    showAdvice();
    m_ui->lblFailAdvice->show();
}

void CDeviceView::hideFailure()
{
    m_failureKind = UpdateFailure::None;
    m_ui->lblFailReason->clear();
    m_ui->lblFailAdvice->clear();
    m_ui->lblFailReason->hide();
    m_ui->lblFailAdvice->hide();
}

void CDeviceView::showAdvice()
{
    const char* key = nullptr;
    switch (m_failureKind) {
    case UpdateFailure::None:
        return;
    case UpdateFailure::Download:
        key = "Advice_Check_Network";
        break;
    case UpdateFailure::DeviceGone:
        key = "Advice_Replug_Camera";
        break;
    case UpdateFailure::Burn:
        key = "Advice_Export_Log";
        break;
    case UpdateFailure::InUse:
        key = "Advice_Cameras_In_Use";
        break;
    case UpdateFailure::Battery:
        key = "Advice_Low_Battery";
        break;
    }
    m_ui->lblFailAdvice->setText(CController::instance()->translate(QString::fromLatin1(key)));
}

void CDeviceView::showRestartWait(int expectedMs)
{
    m_restarting = true;
    // The bar gives its room to the words; it comes back at the next progress or state.
    QSizePolicy policy = m_ui->pbr->sizePolicy();
    policy.setRetainSizeWhenHidden(false);
    m_ui->pbr->setSizePolicy(policy);
    m_ui->pbr->hide();
    const QString words = CController::instance()->translate(QStringLiteral("Restart_Waiting"));
    m_restartLabel->setText(words);
    m_restartLabel->setToolTip(words);
    m_restartLabel->show();
    m_ui->lblRemaining->showCountdown(expectedMs);
}

void CDeviceView::endRestartWait()
{
    if (!m_restarting)
        return;
    m_restarting = false;
    m_restartLabel->hide();
    m_restartLabel->clear();
    QSizePolicy policy = m_ui->pbr->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    m_ui->pbr->setSizePolicy(policy);
    m_ui->pbr->show();
    m_ui->lblRemaining->restart();
}

void CDeviceView::showProgress(double value)
{
    endRestartWait();
    m_ui->pbr->showPercent(value);
    m_ui->lblRemaining->showPercent(value);
}

void CDeviceView::setCurrentVersion(const QString& version)
{
    m_ui->lblCurVerNo->setText(version);
    checkVersions();
}

bool CDeviceView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_ui->wgtLbls &&
        (event->type() == QEvent::Resize || (event->type() == QEvent::Show && m_captionsToFit)))
        fitCaptions();
    return QWidget::eventFilter(watched, event);
}

void CDeviceView::fitCaptions()
{
    // Until the texts are shown their room is not known: measuring them then is wasted (and
    // was most of a new card's cost). The show or the first resize fits them.
    if (!m_ui->wgtLbls->isVisible()) {
        m_captionsToFit = true;
        return;
    }
    m_captionsToFit = false;
    // The names matter more than their captions: when both do not fit, the captions give
    // way first, down to half the room, and the names take the rest.
    const std::initializer_list<CLabel*> captions = {m_ui->lblDeviceName, m_ui->lblSerialNum,
                                                     m_ui->lblCurVersion, m_ui->lblNewVersion};
    const std::initializer_list<CLabel*> values = {m_ui->lblDeviceUVCName,
                                                   m_ui->lblDeviceSerialNum, m_ui->lblCurVerNo,
                                                   m_ui->lblNewVerNo};
    const auto* grid = static_cast<const QGridLayout*>(m_ui->wgtLbls->layout());
    const QMargins margins = grid->contentsMargins();
    const int room = m_ui->wgtLbls->width() - margins.left() - margins.right() -
                     2 * qMax(0, grid->horizontalSpacing()) - m_ui->btnStatusOK->minimumWidth();
    int captionWidth = 0;
    for (CLabel* label : captions)
        captionWidth = qMax(captionWidth, label->QLabel::sizeHint().width());
    int valueWidth = 0;
    for (CLabel* label : values)
        valueWidth = qMax(valueWidth, label->QLabel::sizeHint().width());
    int limit = QWIDGETSIZE_MAX;
    if (captionWidth + valueWidth > room)
        limit = qMin(captionWidth, qMax(room - valueWidth, room / 2));
    // A limited caption column keeps exactly its share: a layout short of room takes from
    // every column alike, and the names are the ones to give.
    const int least = limit == QWIDGETSIZE_MAX ? 0 : limit;
    for (CLabel* label : captions) {
        if (label->maximumWidth() != limit || label->minimumWidth() != least) {
            label->setMinimumWidth(least);
            label->setMaximumWidth(limit);
        }
    }
}

void CDeviceView::setCompact(bool compact)
{
    if (compact == isCompact())
        return;
    m_ui->wgtDevPic->setVisible(!compact);
    // A compact card puts its state and button on a row of their own under the texts, so the
    // names have the card's whole width.
    auto* grid = static_cast<QGridLayout*>(m_ui->wgtDevVersion->layout());
    grid->removeWidget(m_ui->lblState);
    grid->removeWidget(m_ui->btnUpdate);
    if (compact) {
        grid->addWidget(m_ui->lblState, 3, 0, Qt::AlignLeft | Qt::AlignVCenter);
        grid->addWidget(m_ui->btnUpdate, 3, 0, 1, 3, Qt::AlignRight);
    } else {
        grid->addWidget(m_ui->lblState, 0, 2);
        grid->addWidget(m_ui->btnUpdate, 1, 2);
    }
}

bool CDeviceView::isCompact() const
{
    return m_ui->wgtDevPic->isHidden();
}

bool CDeviceView::canUpdate() const
{
    return m_ui->btnUpdate->isEnabled();
}

CButton* CDeviceView::updateButton() const
{
    return m_ui->btnUpdate;
}

void CDeviceView::retranslate()
{
    CController* ctl = CController::instance();
    // The button and the state take the room of their longest word in this language, so
    // they keep their place through an update and line up from card to card.
    // One size hint, of the text that is widest in the widget's font: the hint grows with the
    // text, and each hint lays the text out anew.
    const auto widest = [](QWidget* widget, const QStringList& texts,
                           const std::function<void(const QString&)>& setText) {
        const QFontMetrics metrics = widget->fontMetrics();
        const QString* longest = nullptr;
        int advance = -1;
        for (const QString& text : texts) {
            const int width = metrics.horizontalAdvance(text);
            if (width > advance) {
                advance = width;
                longest = &text;
            }
        }
        if (!longest)
            return;
        setText(*longest);
        widget->setMinimumWidth(widget->sizeHint().width());
    };
    m_ui->btnUpdate->ensurePolished();
    m_ui->lblState->ensurePolished();
    QStringList buttonTexts;
    for (const char* key : {"Pending", "Updating", "Downloading", "Update"})
        buttonTexts << ctl->translate(QString::fromLatin1(key));
    widest(m_ui->btnUpdate, buttonTexts,
           [this](const QString& text) { m_ui->btnUpdate->setText(text); });
    QStringList stateTexts;
    for (const char* key : {"State_Pending", "State_Downloading", "State_Updating",
                            "State_Succeeded", "State_Failed", "State_Up_To_Date"})
        stateTexts << ctl->translate(QString::fromLatin1(key));
    widest(m_ui->lblState, stateTexts,
           [this](const QString& text) { m_ui->lblState->setText(text); });
    showStateText();
    m_ui->btnUpdate->setText(ctl->translate(QStringLiteral("Update")));
    m_ui->lblDeviceName->setText(ctl->translate(QStringLiteral("Device_Name")));
    m_ui->lblSerialNum->setText(ctl->translate(QStringLiteral("SerialNum")));
    m_ui->lblCurVersion->setText(ctl->translate(QStringLiteral("Currtent_Version")));
    m_notesButton->setText(ctl->translate(QStringLiteral("Notes_Whats_New")));
    showOfferCaption();
    m_ui->lblRemaining->setCaption(ctl->translate(QStringLiteral("Time_Remaining")));
    if (m_restarting) {
        const QString words = ctl->translate(QStringLiteral("Restart_Waiting"));
        m_restartLabel->setText(words);
        m_restartLabel->setToolTip(words);
    }
    setStatusTexts(m_ui->btnStatusOK, ctl->translate(QStringLiteral("Update_Succeeded")));
    setStatusTexts(m_ui->btnStatusFail, ctl->translate(QStringLiteral("Update_Failed")));
    m_otherVersion->setText(ctl->translate(QStringLiteral("Version_Other_Button")));
    showAdvice();
}

void CDeviceView::setLowBatteryQuestion(std::function<bool(const QString&)> answer)
{
    lowBatteryQuestion() = std::move(answer);
}

std::unique_ptr<QMessageBox> CDeviceView::makeLowBatteryQuestion(QWidget* parent,
                                                                 const QString& sentence)
{
    CController* ctl = CController::instance();
    auto box = std::make_unique<QMessageBox>(
        QMessageBox::Warning, ctl->translate(QStringLiteral("Low_Battery_Title")),
        ctl->translate(QStringLiteral("Low_Battery_Question")).arg(sentence),
        QMessageBox::NoButton, parent);
    box->addButton(ctl->translate(QStringLiteral("Update_Anyway")), QMessageBox::AcceptRole);
    QPushButton* cancel =
        box->addButton(ctl->translate(QStringLiteral("Cancel")), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    return box;
}

void CDeviceView::setVersionDialogDriver(std::function<bool(CVersionDialog*)> driver)
{
    versionDialogDriver() = std::move(driver);
}

void CDeviceView::onOtherVersionClicked()
{
    const QString name = m_ui->lblDeviceUVCName->text();
    // What the signed catalog lists now; the installed version as the camera reported it.
    const QStringList versions =
        CController::instance()->localModel()->firmwareVersions(name);
    if (versions.isEmpty())
        return;
    CVersionDialog dialog(name, versions, m_ui->lblCurVerNo->text(), window());
    const bool accepted =
        versionDialogDriver() ? versionDialogDriver()(&dialog) : dialog.exec() == QDialog::Accepted;
    const QString chosen = dialog.chosenVersion();
    if (accepted && !chosen.isEmpty())
        requestUpdate(chosen);
}

void CDeviceView::onUpdateClicked()
{
    requestUpdate(QString());
}

void CDeviceView::requestUpdate(const QString& wanted)
{
    CController* ctl = CController::instance();
    const QString serial = m_ui->lblDeviceSerialNum->text();
    // A burn cut short by an empty battery can leave the camera dead: on a low battery the
    // user says so first, and only for this camera's next burn; Cancel changes nothing.
    const QString lowBattery = ctl->lowBatterySentence();
    if (!lowBattery.isEmpty()) {
        bool anyway = false;
        if (lowBatteryQuestion()) {
            anyway = lowBatteryQuestion()(lowBattery);
        } else {
            const std::unique_ptr<QMessageBox> box = makeLowBatteryQuestion(window(), lowBattery);
            box->exec();
            anyway = box->clickedButton() &&
                     box->buttonRole(box->clickedButton()) == QMessageBox::AcceptRole;
        }
        if (!anyway)
            return;
        ctl->allowLowBatteryOnce(serial);
    }
    AArray record;
    record["usb-name"] = m_ui->lblDeviceUVCName->text();
    record["usb-serialNum"] = m_ui->lblDeviceSerialNum->text();
    record["usb-vid"] = m_vid;
    record["usb-pid"] = m_pid;
    if (!wanted.isEmpty())
        record["wantedVersion"] = wanted;
    emit updateClicked(AArray::toJson(record));
}
