/*
 * Builds a modal choice of firmware version for one device. The constructor fills a
 * single-selection list whose rows show decorated text but carry the plain version in
 * Qt::UserRole, sizes the list to its rows and selects the first version given. Each change of the
 * current row runs showNote, which compares the selection with the installed version through
 * CUpdateHistory::changeOf and then sets the note text, its style class, m_warning and whether
 * Install is enabled. accept relies on m_warning: for a downgrade it asks a second question,
 * either the replacement set by setOlderQuestion or a box from makeOlderQuestion, before the
 * dialog closes.
 */
#include "CVersionDialog.h"

#include "CController.h"
#include "CLabel.h"
#include "CLocalModel.h"
#include "CUpdateHistory.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// A function-local static shared by every dialog, so a replacement stays in force until it is
// replaced again; while it is empty, accept shows the real message box.
std::function<bool(const QString&, const QString&)>& olderQuestion()
{
    static std::function<bool(const QString&, const QString&)> answer;
    return answer;
}

QString translate(const char* key)
{
    // The key is Latin-1 and is looked up through the controller singleton.
    return CController::instance()->translate(QString::fromLatin1(key));
}

} // namespace

CVersionDialog::CVersionDialog(const QString& device, const QStringList& versions,
                               const QString& installed, QWidget* parent)
    : QDialog(parent), m_installed(installed)
{
    setObjectName(QStringLiteral("dlgVersion"));
    setWindowTitle(translate("Version_Dialog_Title"));
    auto* layout = new QVBoxLayout(this);

    auto* intro = new CLabel(this);
    intro->setObjectName(QStringLiteral("lblVersionIntro"));
    intro->setClasses(QStringLiteral("lbl-item"));
    // Device names and versions come from the camera and the catalog: never markup.
    intro->setTextFormat(Qt::PlainText);
    intro->setWordWrap(true);
    intro->setText(translate("Version_Dialog_Text").arg(device));
    layout->addWidget(intro);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("lstVersions"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    for (const QString& version : versions) {
        // A row counts as the installed one when changeOf reports "reinstall" for it against
        // installed; only such rows get the installed mark and a bold font.
        const bool current = CUpdateHistory::changeOf(installed, version) ==
                             QLatin1String("reinstall");
        QString shown = current ? translate("Version_Installed_Mark").arg(version) : version;
        // A staged rollout has not reached this installation yet: it can still be chosen.
        if (CController::instance()->localModel()->firmwareHeldBack(device, version))
            shown = translate("Rollout_Version_Held_Back").arg(shown);
        auto* item = new QListWidgetItem(shown, m_list);
        // The shown text may carry marks, so choose, rowText and chosenVersion compare and return
        // this raw version instead.
        item->setData(Qt::UserRole, version);
        if (current) {
            QFont font = item->font();
            font.setBold(true);
            item->setFont(font);
        }
    }
    // As tall as its rows (a catalog lists a few versions), a scroll bar past eight.
    m_list->ensurePolished();
    // With no rows, one font line keeps the empty list visible. Otherwise the height is the sum of
    // up to eight row hints, for example three rows of 20 px give 60, plus twice the frame width
    // and 4 px.
    int rowsHeight = m_list->count() > 0 ? 0 : m_list->fontMetrics().height();
    for (int row = 0; row < qMin(m_list->count(), 8); ++row)
        rowsHeight += m_list->sizeHintForRow(row);
    m_list->setFixedHeight(rowsHeight + 2 * m_list->frameWidth() + 4);
    // A row with a held-back line is long: the list as wide as it, never scrolled sideways
    // (a scroll bar there would hide the rows under it).
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The widest row plus both frames and 8 px, plus the vertical scroll bar's width only when
    // more than eight rows make the bar appear.
    m_list->setMinimumWidth(m_list->sizeHintForColumn(0) + 2 * m_list->frameWidth() + 8 +
                            (m_list->count() > 8 ? m_list->verticalScrollBar()->sizeHint().width()
                                                 : 0));
    layout->addWidget(m_list);

    m_note = new CLabel(this);
    m_note->setObjectName(QStringLiteral("lblVersionNote"));
    m_note->setTextFormat(Qt::PlainText);
    m_note->setWordWrap(true);
    layout->addWidget(m_note);

    auto* buttons = new QDialogButtonBox(this);
    m_install = buttons->addButton(translate("Version_Install"), QDialogButtonBox::AcceptRole);
    m_install->setObjectName(QStringLiteral("btnVersionInstall"));
    QPushButton* cancel = buttons->addButton(translate("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("btnVersionCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CVersionDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CVersionDialog::reject);
    layout->addWidget(buttons);

    connect(m_list, &QListWidget::currentRowChanged, this, [this] { showNote(); });
    // The first listed version starts selected; an unknown or empty list leaves no row current.
    if (!versions.isEmpty())
        choose(versions.first());
    // Called directly because an empty list emits no row change: Install is then disabled and the
    // note stays empty.
    showNote();
    // Room for the longest warning on a few lines, not on one wide one; the dialog as tall
    // as what it says about the chosen version.
    m_note->setMinimumWidth(fontMetrics().averageCharWidth() * 56);
    // The intro wraps at the same width as the note, so both labels line up.
    intro->setMinimumWidth(m_note->minimumWidth());
    // The dialog follows the layout's size hint and grows or shrinks as the note text changes.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

CVersionDialog::~CVersionDialog() = default;

QString CVersionDialog::chosenVersion() const
{
    const QListWidgetItem* item = m_list->currentItem();
    // Empty when no row is current, which showNote and accept treat as nothing chosen.
    return item ? item->data(Qt::UserRole).toString() : QString();
}

bool CVersionDialog::choose(const QString& version)
{
    // Linear search on the raw version; when no row matches, false is returned and the selection
    // is left as it was.
    for (int row = 0; row < m_list->count(); ++row) {
        if (m_list->item(row)->data(Qt::UserRole).toString() == version) {
            m_list->setCurrentRow(row);
            return true;
        }
    }
    return false;
}

QString CVersionDialog::rowText(const QString& version) const
{
    for (int row = 0; row < m_list->count(); ++row) {
        if (m_list->item(row)->data(Qt::UserRole).toString() == version)
            return m_list->item(row)->text();
    }
    return QString();
}

QString CVersionDialog::noteText() const
{
    return m_note->text();
}

void CVersionDialog::showNote()
{
    // No selection gives an empty change and therefore an empty note.
    const QString version = chosenVersion();
    m_install->setEnabled(!version.isEmpty());
    const QString change =
        version.isEmpty() ? QString() : CUpdateHistory::changeOf(m_installed, version);
    // Only "downgrade" sets the warning that accept checks; any other non-empty change besides
    // "reinstall" gets the newer note.
    m_warning = change == QLatin1String("downgrade");
    QString text;
    if (m_warning)
        text = translate("Version_Older_Warning").arg(version, m_installed);
    else if (change == QLatin1String("reinstall"))
        text = translate("Version_Reinstall_Note").arg(version);
    else if (!change.isEmpty())
        text = translate("Version_Newer_Note").arg(version, m_installed);
    // The style class switches with the warning, so a stylesheet can set the warning apart.
    m_note->setClasses(m_warning ? QStringLiteral("lbl-version-warning")
                                 : QStringLiteral("lbl-item"));
    m_note->setText(text);
}

void CVersionDialog::accept()
{
    const QString version = chosenVersion();
    // With no selection Install does nothing and the dialog stays open.
    if (version.isEmpty())
        return;
    if (m_warning) {
        bool anyway = false;
        if (olderQuestion()) {
            // The replacement gets the same note text and version the real box would show.
            anyway = olderQuestion()(noteText(), version);
        } else {
            const std::unique_ptr<QMessageBox> box = makeOlderQuestion(this, noteText(), version);
            box->exec();
            // Only a button with AcceptRole counts as yes. Escape triggers Cancel, and a box
            // closed without any click leaves clickedButton null, so both count as no.
            anyway = box->clickedButton() &&
                     box->buttonRole(box->clickedButton()) == QMessageBox::AcceptRole;
        }
        if (!anyway)
            return;
    }
    QDialog::accept();
}

void CVersionDialog::setOlderQuestion(std::function<bool(const QString&, const QString&)> answer)
{
    olderQuestion() = std::move(answer);
}

std::unique_ptr<QMessageBox> CVersionDialog::makeOlderQuestion(QWidget* parent,
                                                               const QString& warning,
                                                               const QString& version)
{
    auto box = std::make_unique<QMessageBox>(
        QMessageBox::Warning, translate("Version_Older_Title"),
        translate("Version_Older_Question").arg(warning, version), QMessageBox::NoButton, parent);
    // Plain text, because the warning embeds version strings.
    box->setTextFormat(Qt::PlainText);
    box->addButton(translate("Version_Install_Older"), QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(translate("Cancel"), QMessageBox::RejectRole);
    // Cancel is both the default and the escape button, so pressing Enter or Escape never installs
    // the older version.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    return box;
}
