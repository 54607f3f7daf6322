/*
 * The settings page widget: it builds the language, autostart, channel, reports, application
 * update, export, update folder and history rows, and keeps them in step with CSettings and
 * CController. The constructor adds its own widgets to the designer's grids and ends with
 * retranslate, which sets every text and rebuilds the history table from m_history. The controller
 * pushes versions, state, progress and history in through the setters; the page answers with the
 * signals languageChanged, updateAppClicked and updateFolderChosen. Boxes and combos are set from
 * the settings under a QSignalBlocker, so showing a value never writes it back. File-local static
 * providers let tests replace the save dialog, the folder dialog and the update question.
 */
#include "CSettingView.h"

#include "CComboBox.h"
#include "CController.h"
#include "CLocalModel.h"
#include "CNotesDialog.h"
#include "CReportDialog.h"
#include "CSettings.h"
#include "CTaskStates.h"
#include "CUpdateHistory.h"
#include "CVersion.h"
#include "ui_CSettingView.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDate>
#include <QSignalBlocker>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyle>

#include <algorithm>

namespace {

// A function-local static, created on first use: one provider is shared by every CSettingView and
// is set through setSaveFileNameProvider. While it is empty, askSaveFileName opens the real
// dialog.
std::function<QString(const QString&)>& saveFileNameProvider()
{
    static std::function<QString(const QString&)> provider;
    return provider;
}

// The same kind of shared slot for the folder dialog, set through setFolderProvider and read by
// onOpenFolderClick.
std::function<QString()>& folderProvider()
{
    static std::function<QString()> provider;
    return provider;
}

// The same kind of shared slot for the question before the application update, set through
// setUpdateQuestion. When it is non-empty, onUpdateAppClicked calls it in place of the message
// box.
std::function<bool(const QString&)>& updateQuestion()
{
    static std::function<bool(const QString&)> answer;
    return answer;
}

// Returns the chosen path, or an empty string when cancelled, from either source. The proposed
// path is both the provider's argument and the dialog's starting folder and name.
QString askSaveFileName(QWidget* parent, const QString& proposed)
{
    if (saveFileNameProvider())
        return saveFileNameProvider()(proposed);
    CController* ctl = CController::instance();
    return QFileDialog::getSaveFileName(parent, ctl->translate(QStringLiteral("Export_Title")),
                                        proposed, ctl->translate(QStringLiteral("Export_Filter")));
}

// The documents folder when there is one, else home; the day in the name tells exports apart.
QString proposedLogPath()
{
    // writableLocation can return an empty string, or a path that is not an existing folder; both
    // cases fall back to home.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    // The date is in ISO form, so the name reads uvc-updater-YYYY-MM-DD.log inside the chosen
    // folder.
    return QDir(folder).filePath(
        QStringLiteral("uvc-updater-%1.log").arg(QDate::currentDate().toString(Qt::ISODate)));
}

// As a dialog's default suffix does: a name without any suffix gets ".log"; one the user
// gave stays.
QString withLogSuffix(const QString& path)
{
    const QFileInfo info(path);
    // Worked cases: "report" becomes "report.log"; "report.txt" stays as it is; "report." has an
    // empty suffix but ends with a dot, so it also stays unchanged.
    return info.suffix().isEmpty() && !info.fileName().endsWith(QLatin1Char('.'))
               ? path + QStringLiteral(".log")
               : path;
}

// The columns kept whole first, when the table is narrower than its contents: the time and
// the result, what people look for.
bool isWholeColumn(int column)
{
    // Indexes 0 and 3 are "start" and "result" in kHistoryColumns. Reordering that table means
    // changing these numbers too.
    return column == 0 || column == 3;
}

// The history table's columns: the record key shown and its heading's language key. The
// result comes early: the table is wider than the page, and it is what people look for.
const struct
{
    // key is looked up in each history record by setHistory; heading is the translation key that
    // retranslate turns into the column heading.
    const char* key;
    const char* heading;
} kHistoryColumns[] = {{"start", "History_Time"},
                       {"name", "History_Device"},
                       {"serial", "SerialNum"},
                       {"result", "History_Result"},
                       {"version-before", "History_Before"},
                       {"version-offered", "History_Offered"},
                       {"version-read", "History_Read"},
                       {"message", "History_Message"}};

} // namespace

CSettingView::CSettingView(QWidget* parent) : QWidget(parent), m_ui(new Ui::CSettingView)
{
    // Must come first: every following line reaches designer widgets through m_ui.
    m_ui->setupUi(this);
    m_ui->lblSettings->setClasses(QStringLiteral("lbl-h1"));
    m_ui->lblLanguage->setClasses(QStringLiteral("lbl-h2"));
    m_ui->lblApplication->setClasses(QStringLiteral("lbl-h2"));
    m_ui->cbxLanguage->setClasses(QStringLiteral("combo"));
    m_ui->lblAppCurVersion->setClasses(QStringLiteral("lbl-item"));
    m_ui->lblAppNewVersion->setClasses(QStringLiteral("lbl-item"));
    m_ui->lblAppCurVerNo->setClasses(QStringLiteral("lbl-value"));
    m_ui->lblAppNewVerNo->setClasses(QStringLiteral("lbl-value"));
    m_ui->btnUpdate->setClasses(QStringLiteral("btn-common"));
    m_ui->btnExport->setClasses(QStringLiteral("btn-common"));
    m_ui->btnStatusOK->setClasses(QStringLiteral("btn-icon btn-status-success"));
    m_ui->btnStatusFail->setClasses(QStringLiteral("btn-icon btn-status-fail"));
    // Both marks start hidden; setAppState shows the one that matches the outcome.
    for (CButton* mark : {m_ui->btnStatusOK, m_ui->btnStatusFail}) {
        mark->setFixedSize(20, 20);
        // A mark tells an outcome; it is read by screen readers, not pressed.
        mark->setFocusPolicy(Qt::NoFocus);
        mark->hide();
    }
    m_ui->pbr->setClasses(QStringLiteral("pro"));
    // Matches the 0..100 percent that setAppProgress passes to showPercent.
    m_ui->pbr->setRange(0, 100);
    m_ui->pbr->hide();
    m_ui->lblHistory->setClasses(QStringLiteral("lbl-h2"));
    // One column per kHistoryColumns entry, so the array alone decides the count (eight).
    m_ui->tblHistory->setColumnCount(int(std::size(kHistoryColumns)));
    m_ui->tblHistory->verticalHeader()->hide();
    m_ui->tblHistory->horizontalHeader()->setStretchLastSection(false);
    // Fixed sections with no stretch: only fitHistoryColumns sets the widths, and the user cannot
    // drag them.
    m_ui->tblHistory->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_ui->tblHistory->horizontalHeader()->setTextElideMode(Qt::ElideRight);
    // No sideways scrolling: the columns are fitted to the viewport's width instead.
    m_ui->tblHistory->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_ui->tblHistory->setTextElideMode(Qt::ElideRight);
    m_ui->tblHistory->setWordWrap(false);
    // Watching the viewport rather than the table: its Resize events reach eventFilter, which
    // refits the columns.
    m_ui->tblHistory->viewport()->installEventFilter(this);
    // A child of the viewport, so it lies over the empty rows. fitHistoryColumns sizes it to the
    // whole viewport, and setHistory shows it only while there are no records.
    m_historyEmpty = new QLabel(m_ui->tblHistory->viewport());
    m_historyEmpty->setObjectName(QStringLiteral("lblHistoryEmpty"));
    m_historyEmpty->setAlignment(Qt::AlignCenter);
    m_historyEmpty->setWordWrap(true);
    m_exportNote = new CLabel(this);
    m_exportNote->setObjectName(QStringLiteral("lblExportNote"));
    m_exportNote->setClasses(QStringLiteral("lbl-item"));
    m_exportNote->setWordWrap(true);
    m_exportNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_exportNote->hide();
    // Row 4 of the main grid, spanning seven columns, below the export button.
    m_ui->gridLayout->addWidget(m_exportNote, 4, 0, 1, 7);

    connect(m_ui->btnUpdate, &QAbstractButton::clicked, this, &CSettingView::onUpdateAppClicked);
    connect(m_ui->btnExport, &QAbstractButton::clicked, this, &CSettingView::onExportClick);
    // Under the application's heading: how the last application update ended.
    m_appNotice = new CLabel(this);
    m_appNotice->setObjectName(QStringLiteral("lblAppNotice"));
    m_appNotice->setWordWrap(true);
    m_appNotice->setTextFormat(Qt::PlainText);
    // Its width is the row's, never the columns': the buttons stay where they are.
    m_appNotice->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Row 9 of the language grid, spanning four columns.
    m_ui->gridLayout_4->addWidget(m_appNotice, 9, 0, 1, 4);
    m_appNotice->hide();

    // A package install leaves the application's updates to the package manager: the page
    // says so where it would offer the update.
    m_packageManaged = new CLabel(this);
    m_packageManaged->setObjectName(QStringLiteral("lblPackageManaged"));
    m_packageManaged->setClasses(QStringLiteral("lbl-item"));
    m_packageManaged->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_packageManaged->setWordWrap(true);
    // A line of its own under the heading: in the button's place it would push Export off
    // the page in longer languages.
    m_packageManaged->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_ui->gridLayout_4->addWidget(m_packageManaged, 10, 0, 1, 4);
    m_packageManaged->hide();
    // Called before any version arrives, so m_managed is already set when setAppVersion decides
    // whether the Update button is enabled.
    if (CController::instance()->packageManaged())
        showPackageManaged(true);

    // Under the offered version, while that offer has release notes.
    m_notesButton = new CButton(this);
    m_notesButton->setObjectName(QStringLiteral("btnAppNotes"));
    m_notesButton->setClasses(QStringLiteral("btn-link"));
    m_notesButton->setCursor(Qt::PointingHandCursor);
    m_notesButton->hide();
    // Row 2, column 2 of the versions grid, beside the offered version.
    m_ui->gridLayout_5->addWidget(m_notesButton, 2, 2, Qt::AlignLeft | Qt::AlignVCenter);
    connect(m_notesButton, &QAbstractButton::clicked, this, &CSettingView::onNotesClicked);

    m_autostart = new QCheckBox(this);
    m_autostart->setObjectName(QStringLiteral("chkAutostart"));
    // Row 2 of the language grid; its note is placed at row 3 by addChannelChoice.
    m_ui->gridLayout_4->addWidget(m_autostart, 2, 0, 1, 4);
    m_autostartNote = new CLabel(this);
    m_autostartNote->setObjectName(QStringLiteral("lblAutostartNote"));
    m_autostartNote->setClasses(QStringLiteral("lbl-item"));
    m_autostartNote->setWordWrap(true);
    m_autostartNote->setTextFormat(Qt::PlainText);
    m_autostartNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_autostartNote->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_autostartNote->hide();
    // Sets the initial state before toggled is connected, so this first value does not call
    // setAutostart.
    showAutostart();
    connect(m_autostart, &QCheckBox::toggled, this, &CSettingView::onAutostartToggled);
    // Must follow the creation of m_autostartNote, which it places in the grid. It also creates
    // m_channel, which the tab order below needs.
    addChannelChoice();
    // Creates m_reports and m_reportExample, which the tab order below links in.
    buildReportsRow();
    // Updates from a folder (a USB stick) on a computer without the server: under Export,
    // below the progress and the export's note.
    m_openFolder = new CButton(this);
    m_openFolder->setObjectName(QStringLiteral("btnOpenFolder"));
    m_openFolder->setClasses(QStringLiteral("btn-common"));
    // Row 5 of the main grid, columns 3 to 5, aligned right.
    m_ui->gridLayout->addWidget(m_openFolder, 5, 3, 1, 3, Qt::AlignRight);
    connect(m_openFolder, &QAbstractButton::clicked, this, &CSettingView::onOpenFolderClick);
    // Tab goes down the page: language, autostart, then the application's buttons.
    setTabOrder(m_ui->cbxLanguage, m_autostart);
    setTabOrder(m_autostart, m_channel);
    setTabOrder(m_channel, m_reports);
    setTabOrder(m_reports, m_reportExample);
    setTabOrder(m_reportExample, m_ui->btnUpdate);
    setTabOrder(m_ui->btnExport, m_openFolder);
    // Runs last because it touches every widget made above, including the notes button, the folder
    // button and the channel and report widgets. It also fills the table from the still empty
    // m_history, which shows the empty-history label.
    retranslate();
}

CSettingView::~CSettingView()
{
    // Only the Ui object is owned by raw pointer; the widgets are children that QWidget deletes.
    delete m_ui;
}

void CSettingView::setLanguageList(const AArray& names)
{
    // A nested array entry still adds one item, with empty text, so each entry of the list gets
    // one row in the combo.
    for (const AArray::Value& name : names.list())
        m_ui->cbxLanguage->addItem(name.isArray() ? QString() : name.toQString());
    // Connected after the items are added, so filling an empty combo on the first call does not
    // emit languageChanged. UniqueConnection keeps a repeated call from connecting a second time.
    connect(m_ui->cbxLanguage, &QComboBox::currentTextChanged, this,
            &CSettingView::onCbxLanguageIndexChanged, Qt::UniqueConnection);
}

void CSettingView::exchangeSettings(bool toView)
{
    CSettings& settings = CSettings::instance();
    // true reads the settings into the widgets. false writes back only the language, because
    // autostart, channel and reports are stored as soon as they change.
    if (toView) {
        showAutostart();
        showChannel();
        showReports();
        const QString language = settings.value(SettingKey::Language);
        for (int i = 0; i < m_ui->cbxLanguage->count(); ++i) {
            // Matched case-insensitively; when no item matches, the current selection stays.
            if (m_ui->cbxLanguage->itemText(i).compare(language, Qt::CaseInsensitive) == 0) {
                m_ui->cbxLanguage->setCurrentIndex(i);
                break;
            }
        }
    } else {
        settings.setValue(SettingKey::Language, m_ui->cbxLanguage->currentText());
    }
}

void CSettingView::setAppVersion(const AArray& versions)
{
    // Both keys are required; a record without either one leaves every label, field and button as
    // it was.
    if (!versions.hasKey("curVer") || !versions.hasKey("newVer"))
        return;
    const AArray::Value current = versions.value("curVer");
    const AArray::Value offered = versions.value("newVer");
    // A nested array reads as an empty version.
    const QString installed = current.isArray() ? QString() : current.toQString();
    const QString newer = offered.isArray() ? QString() : offered.toQString();
    // Kept for the question in onUpdateAppClicked and for the notes lookup in onNotesClicked.
    m_offered = newer;
    m_installed = installed;
    m_ui->lblAppCurVerNo->setText(installed);
    // A failed check knows no new version: never the installed one, which reads as
    // "up to date"; a version from an earlier check is marked as the last known.
    CController* ctl = CController::instance();
    // Only the key's presence counts, not its value.
    const bool lastKnown = versions.hasKey("newVerLastKnown");
    // Three cases: no version but last known shows the "unknown" text; a version that is last
    // known shows, for example, "1.2.0 (Last_Known text)"; otherwise the offered version is shown
    // as given, which may be empty.
    if (newer.isEmpty() && lastKnown)
        m_ui->lblAppNewVerNo->setText(ctl->translate(QStringLiteral("Version_Unknown")));
    else if (lastKnown)
        m_ui->lblAppNewVerNo->setText(
            QStringLiteral("%1 (%2)").arg(newer, ctl->translate(QStringLiteral("Last_Known"))));
    else
        m_ui->lblAppNewVerNo->setText(newer);
    m_ui->btnUpdate->setEnabled(false);
    // Part by part: 1.0.12 is older than 1.1.0, though "1012" > "110" as one number.
    m_ui->btnUpdate->setEnabled(!m_managed && !newer.isEmpty() &&
                                CVersion::compare(installed, newer) < 0);
    const CLocalModel* model = ctl->localModel();
    // The link shows only when notes exist for the step from installed to offered in the current
    // language.
    m_notesButton->setVisible(
        !newer.isEmpty() && !model->appNotes(installed, newer, model->languageCode()).isEmpty());
}

void CSettingView::onNotesClicked()
{
    const CLocalModel* model = CController::instance()->localModel();
    const QVector<ReleaseNotes> notes =
        model->appNotes(m_installed, m_offered, model->languageCode());
    // The lookup is repeated at click time and may now find nothing; in that case the link is
    // hidden instead of opening an empty dialog.
    if (notes.isEmpty()) {
        m_notesButton->hide();
        return;
    }
    CNotesDialog::showNotes(window(), QCoreApplication::applicationName(), m_installed, m_offered,
                            notes);
}

void CSettingView::setAppState(int state)
{
    CController* ctl = CController::instance();
    // The remaining-time label restarts on every state change, whichever state it is.
    m_ui->lblRemaining->restart();
    switch (AppState(state)) {
    case APP_DOWNLOADING:
        m_ui->btnUpdate->setText(ctl->translate(QStringLiteral("Updating")));
        // Disabled while downloading, so hasNewApp is false and the user cannot start a second
        // update.
        m_ui->btnUpdate->setEnabled(false);
        m_ui->btnStatusOK->hide();
        m_ui->btnStatusFail->hide();
        break;
    case APP_FAILED:
        m_ui->btnUpdate->setText(ctl->translate(QStringLiteral("Update")));
        // After a failure the user can retry, unless the package manager owns updates.
        m_ui->btnUpdate->setEnabled(!m_managed);
        m_ui->btnStatusFail->show();
        break;
    case APP_SUCCEEDED:
        m_ui->btnUpdate->setText(ctl->translate(QStringLiteral("Update")));
        // The button keeps the disabled state it got during the download.
        m_ui->btnStatusOK->show();
        break;
    // Any other state only restarts the remaining-time label.
    default:
        break;
    }
}

void CSettingView::setAppProgress(double percent)
{
    // The bar and the remaining-time label get the same percent.
    m_ui->pbr->showPercent(percent);
    m_ui->lblRemaining->showPercent(percent);
}

bool CSettingView::hasNewApp() const
{
    // Reads the Update button's enabled state, so it is false during a download, when
    // package-managed, or when no newer version is offered.
    return m_ui->btnUpdate->isEnabled();
}

void CSettingView::setHistory(const AArray& records)
{
    // Kept so that retranslate can rebuild the cells in a new language.
    m_history = records;
    CController* ctl = CController::instance();
    QTableWidget* table = m_ui->tblHistory;
    // Rows beyond the new count are removed; a shorter list therefore leaves no stale rows.
    table->setRowCount(records.size());
    for (int row = 0; row < records.size(); ++row) {
        const AArray::Value entry = records.value(row);
        // An entry that is not an array becomes an empty record, so its row shows empty cells.
        const AArray record = entry.isArray() ? entry.array() : AArray();
        for (int column = 0; column < table->columnCount(); ++column) {
            const AArray::Value value = record.value(kHistoryColumns[column].key);
            QString text = value.isArray() ? QString() : value.toQString();
            if (column == 0) {
                // Column 0 is "start"; CUpdateHistory::localTime turns the stored time into the
                // shown one.
                text = CUpdateHistory::localTime(text);
            } else if (qstrcmp(kHistoryColumns[column].key, "result") == 0) {
                // The heading says it is the update's result: one word leaves the
                // other columns room.
                text = ctl->translate(text == QLatin1String("succeeded")
                                          ? QStringLiteral("State_Succeeded")
                                          : QStringLiteral("State_Failed"));
                // A version the user chose over the newest: said where it stays whole.
                const QString change = record.value("change").toQString();
                // Any other "change" value, or none, leaves the single word. For "downgrade", the
                // key Version_Change_downgrade fills the second placeholder.
                if (change == QLatin1String("reinstall") || change == QLatin1String("downgrade"))
                    text = ctl->translate(QStringLiteral("Version_Result_Change"))
                               .arg(text, ctl->translate(QStringLiteral("Version_Change_") + change));
            }
            // setItem takes ownership and deletes the item previously in that cell.
            auto* item = new QTableWidgetItem(text);
            // The tooltip keeps the full text where the cell is elided.
            item->setToolTip(text);
            table->setItem(row, column, item);
        }
    }
    m_historyEmpty->setVisible(records.isEmpty());
    // Refits after every content change, because the wanted widths depend on the new texts.
    fitHistoryColumns();
}

void CSettingView::fitHistoryColumns()
{
    QTableWidget* table = m_ui->tblHistory;
    QHeaderView* header = table->horizontalHeader();
    const int columns = table->columnCount();
    // The viewport's width, which leaves out the frame and the vertical scrollbar.
    const int available = table->viewport()->width();
    // What each column would like: its contents' width, heading included.
    table->resizeColumnsToContents();
    QVector<int> widths(columns);
    for (int column = 0; column < columns; ++column)
        widths[column] = table->columnWidth(column);

    // The time and the result stay whole while they take at most 60 % of the width.
    const int wholeMost = available * 3 / 5;
    int whole = 0;
    for (int column = 0; column < columns; ++column)
        whole += isWholeColumn(column) ? widths[column] : 0;
    if (whole > wholeMost) {
        const double scale = double(wholeMost) / whole;
        whole = 0;
        for (int column = 0; column < columns; ++column) {
            if (isWholeColumn(column)) {
                // Truncated to int, so the scaled sum can fall a pixel or so under wholeMost.
                widths[column] = int(widths[column] * scale);
                whole += widths[column];
            }
        }
    }
    // The others share the rest fairly: a column that wants less than its share gets what
    // it wants, and the others split what it leaves.
    QVector<int> others;
    for (int column = 0; column < columns; ++column) {
        if (!isWholeColumn(column))
            others.append(column);
    }
    // Sorted by wanted width, smallest first, so the small columns are capped first and what they
    // leave goes to the wider ones.
    std::sort(others.begin(), others.end(),
              [&widths](int a, int b) { return widths[a] < widths[b]; });
    // Never below zero, even when the two whole columns alone fill the viewport.
    int left = qMax(0, available - whole);
    for (int i = 0; i < others.size(); ++i) {
        // Worked case: left 400 and wants 50, 100, 200, 300, 300, 300. The shares are 66 (takes
        // 50), 350/5=70, 280/4=70, 210/3=70, 140/2=70 and 70/1=70, leaving 0.
        const int share = left / int(others.size() - i);
        widths[others[i]] = qMin(widths[others[i]], share);
        left -= widths[others[i]];
    }
    // What nobody wanted goes to the message.
    widths[columns - 1] += left;
    for (int column = 0; column < columns; ++column)
        header->resizeSection(column, qMax(0, widths[column]));
    // Keeps the empty-history label covering the viewport after a resize.
    m_historyEmpty->setGeometry(table->viewport()->rect());
}

bool CSettingView::eventFilter(QObject* watched, QEvent* event)
{
    // The event is always passed on; it is never consumed here.
    if (watched == m_ui->tblHistory->viewport() && event->type() == QEvent::Resize)
        fitHistoryColumns();
    return QWidget::eventFilter(watched, event);
}

void CSettingView::showExportNote(const QString& text, bool failed)
{
    m_exportNote->setText(text);
    // The dynamic property that the style sheet's [failed="true"] rule selects on.
    m_exportNote->setProperty("failed", failed);
    // The sheet's [failed="true"] rule is matched again only on a new polish.
    m_exportNote->style()->unpolish(m_exportNote);
    m_exportNote->style()->polish(m_exportNote);
    // The tooltip keeps the whole sentence when the note wraps or is cut off.
    m_exportNote->setToolTip(text);
    m_exportNote->show();
}

void CSettingView::retranslate()
{
    CController* ctl = CController::instance();
    m_ui->lblHistory->setText(ctl->translate(QStringLiteral("History")));
    QStringList headings;
    for (const auto& column : kHistoryColumns)
        headings << ctl->translate(QString::fromLatin1(column.heading));
    m_ui->tblHistory->setHorizontalHeaderLabels(headings);
    m_ui->tblHistory->setAccessibleName(m_ui->lblHistory->text());
    m_historyEmpty->setText(ctl->translate(QStringLiteral("History_Empty")));
    // Rebuilds the rows so the result column is in the new language. It needs m_historyEmpty,
    // which the constructor creates first.
    setHistory(m_history);
    m_ui->lblSettings->setText(ctl->translate(QStringLiteral("Setting")));
    m_ui->lblRemaining->setCaption(ctl->translate(QStringLiteral("Time_Remaining")));
    m_ui->lblLanguage->setText(ctl->translate(QStringLiteral("Language")));
    m_ui->lblApplication->setText(ctl->translate(QStringLiteral("Application")));
    m_ui->lblAppCurVersion->setText(ctl->translate(QStringLiteral("Currtent_Version")));
    m_ui->lblAppNewVersion->setText(ctl->translate(QStringLiteral("New_Version")));
    m_ui->btnUpdate->setText(ctl->translate(QStringLiteral("Update")));
    m_ui->btnExport->setText(ctl->translate(QStringLiteral("Export")));
    m_notesButton->setText(ctl->translate(QStringLiteral("Notes_Whats_New")));
    m_openFolder->setText(ctl->translate(QStringLiteral("Offline_Open_Folder")));
    m_packageManaged->setText(ctl->translate(QStringLiteral("App_Package_Managed")));
    m_autostart->setText(ctl->translate(QStringLiteral("Autostart")));
    retranslateChannel();
    m_reports->setText(ctl->translate(QStringLiteral("Report_Setting")));
    m_reportExample->setText(ctl->translate(QStringLiteral("Report_Show_Example")));
    const QString language = ctl->translate(QStringLiteral("Language"));
    m_ui->cbxLanguage->setToolTip(language);
    m_ui->cbxLanguage->setAccessibleName(language);
    // Pairs each mark with its key, so the tooltip and the accessible name come from one
    // translation.
    const struct
    {
        CButton* mark;
        const char* key;
    } marks[] = {{m_ui->btnStatusOK, "Update_Succeeded"}, {m_ui->btnStatusFail, "Update_Failed"}};
    for (const auto& mark : marks) {
        const QString text = ctl->translate(QString::fromLatin1(mark.key));
        mark.mark->setToolTip(text);
        mark.mark->setAccessibleName(text);
    }
}

void CSettingView::showPackageManaged(bool managed)
{
    // Read by setAppVersion and setAppState when they decide whether Update is enabled.
    m_managed = managed;
    m_packageManaged->setVisible(managed);
    // The button is hidden and also disabled, so hasNewApp reports false.
    m_ui->btnUpdate->setVisible(!managed);
    if (managed)
        m_ui->btnUpdate->setEnabled(false);
}

void CSettingView::showAutostart()
{
    // Blocked so that showing the controller's state does not fire onAutostartToggled and write
    // the value back.
    const QSignalBlocker quiet(m_autostart);
    m_autostart->setChecked(CController::instance()->autostart());
}

void CSettingView::onAutostartToggled(bool on)
{
    QString sentence;
    // setAutostart reports success and, on failure, fills the sentence that explains why.
    if (CController::instance()->setAutostart(on, &sentence)) {
        m_autostartNote->clear();
        m_autostartNote->hide();
    } else {
        m_autostartNote->setText(sentence);
        m_autostartNote->show();
    }
    // Re-reads the real state: after a failure the box returns to what is actually set, with no
    // new toggled signal.
    showAutostart();
}

QString CSettingView::autostartNote() const
{
    // A hidden note reads as empty.
    return m_autostartNote->isHidden() ? QString() : m_autostartNote->text();
}

void CSettingView::setSaveFileNameProvider(std::function<QString(const QString&)> provider)
{
    // Static: it affects every instance until an empty provider is set again.
    saveFileNameProvider() = std::move(provider);
}

void CSettingView::onCbxLanguageIndexChanged(QString lan)
{
    emit languageChanged(lan);
}

void CSettingView::setUpdateQuestion(std::function<bool(const QString&)> answer)
{
    updateQuestion() = std::move(answer);
}

void CSettingView::onUpdateAppClicked()
{
    // The program closes for the update: the user says so first; Cancel changes nothing.
    CController* ctl = CController::instance();
    const QString question =
        ctl->translate(QStringLiteral("App_Update_Question")).arg(m_offered);
    bool update = false;
    if (updateQuestion()) {
        // The provider returns true to go ahead with the update.
        update = updateQuestion()(question);
    } else {
        const std::unique_ptr<QMessageBox> box = makeUpdateQuestion(window(), m_offered);
        box->exec();
        // Only the default button counts as yes. Cancel, or closing the box without clicking,
        // gives a different or null button.
        update = box->clickedButton() == box->defaultButton();
    }
    if (update)
        emit updateAppClicked();
}

std::unique_ptr<QMessageBox> CSettingView::makeUpdateQuestion(QWidget* parent,
                                                              const QString& version)
{
    CController* ctl = CController::instance();
    // NoButton, so only the two buttons added below appear.
    auto box = std::make_unique<QMessageBox>(
        QMessageBox::Question, ctl->translate(QStringLiteral("Update")),
        ctl->translate(QStringLiteral("App_Update_Question")).arg(version), QMessageBox::NoButton,
        parent);
    QPushButton* yes =
        box->addButton(ctl->translate(QStringLiteral("Update")), QMessageBox::AcceptRole);
    box->addButton(ctl->translate(QStringLiteral("Cancel")), QMessageBox::RejectRole);
    // Update is the default: Enter confirms, and onUpdateAppClicked compares the clicked button
    // against it.
    box->setDefaultButton(yes);
    return box;
}

void CSettingView::showAppNotice(const QString& text, bool failed)
{
    // The style class is chosen on every call, so a failure notice after a normal one changes how
    // it looks.
    m_appNotice->setClasses(failed ? QStringLiteral("lbl-fail-reason")
                                   : QStringLiteral("lbl-app-notice"));
    m_appNotice->setText(text);
    // Empty text hides the notice, so appNotice then returns empty.
    m_appNotice->setVisible(!text.isEmpty());
}

QString CSettingView::appNotice() const
{
    return m_appNotice->isHidden() ? QString() : m_appNotice->text();
}

void CSettingView::setFolderProvider(std::function<QString()> provider)
{
    folderProvider() = std::move(provider);
}

void CSettingView::onOpenFolderClick()
{
    QString folder;
    if (folderProvider())
        folder = folderProvider()();
    else
        folder = QFileDialog::getExistingDirectory(
            window(), CController::instance()->translate(QStringLiteral("Offline_Choose_Folder")),
            QDir::homePath(), QFileDialog::ShowDirsOnly);
    // A cancelled choice gives an empty string, and then nothing is emitted.
    if (!folder.isEmpty())
        emit updateFolderChosen(folder);
}

void CSettingView::onExportClick()
{
    const QString chosen = askSaveFileName(window(), proposedLogPath());
    if (chosen.isEmpty())
        return;
    // Applied after the choice, so a path returned by a provider also gets the suffix.
    const QString path = withLogSuffix(chosen);
    CController* ctl = CController::instance();
    QString error;
    // On failure, exportLog fills error.
    if (ctl->exportLog(path, &error))
        showExportNote(
            ctl->translate(QStringLiteral("Export_Saved")).arg(QDir::toNativeSeparators(path)),
            false);
    else
        // The file layer's sentence names the temporary file; the system's reason is its end.
        showExportNote(
            ctl->translate(QStringLiteral("Export_Failed"))
                .arg(QDir::toNativeSeparators(path), error.section(QStringLiteral(": "), -1)),
            true);
}

// ---------------------------------------------------------------------------------------
// Release channel

void CSettingView::addChannelChoice()
{
    // Rows of the language's own grid, under the autostart box and its note: the channel's
    // box lines up with the language's in every language. Its note says why the channel
    // may not be what is checked (no address of its own in this installation).
    QGridLayout* rows = m_ui->gridLayout_4;
    // Row 3, between the autostart box at row 2 and the channel at row 4.
    rows->addWidget(m_autostartNote, 3, 0, 1, 4);
    m_channelLabel = new CLabel(this);
    m_channelLabel->setObjectName(QStringLiteral("lblChannel"));
    m_channelLabel->setClasses(QStringLiteral("lbl-h2"));
    m_channelLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    rows->addWidget(m_channelLabel, 4, 0);
    m_channel = new CComboBox(this);
    m_channel->setObjectName(QStringLiteral("cbxChannel"));
    m_channel->setClasses(QStringLiteral("combo"));
    // The item data "stable" and "beta" is what the setting stores; the shown texts are set by
    // retranslateChannel.
    m_channel->addItem(QString(), QStringLiteral("stable"));
    m_channel->addItem(QString(), QStringLiteral("beta"));
    rows->addWidget(m_channel, 4, 2);
    m_channelNote = new CLabel(this);
    m_channelNote->setObjectName(QStringLiteral("lblChannelNote"));
    m_channelNote->setClasses(QStringLiteral("lbl-item"));
    m_channelNote->setWordWrap(true);
    m_channelNote->setTextFormat(Qt::PlainText);
    m_channelNote->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    rows->addWidget(m_channelNote, 5, 0, 1, 4);
    // Selects the stored channel before the signal is connected, so this first selection does not
    // call onChannelChosen.
    showChannel();
    // The lambda drops the index; onChannelChosen reads currentData instead.
    connect(m_channel, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int) { onChannelChosen(); });
}

void CSettingView::retranslateChannel()
{
    CController* ctl = CController::instance();
    m_channelLabel->setText(ctl->translate(QStringLiteral("Channel_Label")));
    // Indexes 0 and 1 follow the order of the addItem calls in addChannelChoice.
    m_channel->setItemText(0, ctl->translate(QStringLiteral("Channel_Stable")));
    m_channel->setItemText(1, ctl->translate(QStringLiteral("Channel_Beta")));
    m_ui->lblLanguage->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_channel->setToolTip(m_channelLabel->text());
    m_channel->setAccessibleName(m_channelLabel->text());
    // The fallback sentence is read again so that it appears in the new language.
    showChannelNote();
}

void CSettingView::showChannel()
{
    const QSignalBlocker quiet(m_channel);
    // Normalised first, so " Beta " finds "beta". An unknown or empty value selects stable at
    // index 0 without writing the setting.
    const QString chosen = CSettings::instance().value(SettingKey::Channel).trimmed().toLower();
    const int index = m_channel->findData(chosen);
    m_channel->setCurrentIndex(index >= 0 ? index : 0);
    showChannelNote();
}

void CSettingView::showChannelNote()
{
    // An empty sentence hides the note, and channelNoteText then returns empty.
    const QString sentence = CController::instance()->channelFallbackSentence();
    m_channelNote->setText(sentence);
    m_channelNote->setVisible(!sentence.isEmpty());
}

void CSettingView::onChannelChosen()
{
    CController* ctl = CController::instance();
    // Stores the item's data, not its text, so the stored value is the same in every language.
    CSettings::instance().setValue(SettingKey::Channel, m_channel->currentData().toString());
    // Saved at once rather than waiting for exchangeSettings.
    ctl->saveSettings();
    showChannelNote();
    // The offers of the channel chosen, not those of the one before; during an update the
    // next check asks it.
    if (ctl->currentTask() == TASK_NONE)
        ctl->onCheckServerClick();
}

QString CSettingView::channelNoteText() const
{
    return m_channelNote->isHidden() ? QString() : m_channelNote->text();
}

// Under the channel choice: the reports box and the example beside it.
void CSettingView::buildReportsRow()
{
    // One container widget, so the box and the link share one grid cell side by side.
    auto* block = new QWidget(this);
    block->setObjectName(QStringLiteral("wgtReports"));
    auto* row = new QHBoxLayout(block);
    row->setContentsMargins(0, 0, 0, 0);
    m_reports = new QCheckBox(block);
    m_reports->setObjectName(QStringLiteral("chkReports"));
    m_reportExample = new CButton(block);
    m_reportExample->setObjectName(QStringLiteral("btnReportExample"));
    m_reportExample->setClasses(QStringLiteral("btn-link"));
    m_reportExample->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_reports);
    row->addWidget(m_reportExample);
    // The stretch keeps both widgets at the left when the row is wider.
    row->addStretch(1);
    // Row 6 of the language grid, under the channel's note at row 5.
    m_ui->gridLayout_4->addWidget(block, 6, 0, 1, 4);
    showReports();
    // Captures nothing: it writes straight to the settings singleton.
    connect(m_reports, &QCheckBox::toggled, this, [](bool on) {
        // Kept at once: a command run meanwhile reads the file.
        CSettings& settings = CSettings::instance();
        settings.setValue(SettingKey::SendReports,
                          on ? QStringLiteral("true") : QStringLiteral("false"));
        settings.save();
    });
    connect(m_reportExample, &QAbstractButton::clicked, this,
            [this] { CReportDialog::showExample(window()); });
}

void CSettingView::showReports()
{
    const QSignalBlocker quiet(m_reports);
    // Only the exact text "true" checks the box; any other value, including an empty one, leaves
    // it unchecked.
    m_reports->setChecked(CSettings::instance().value(SettingKey::SendReports) ==
                          QLatin1String("true"));
}
