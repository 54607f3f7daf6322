/*
 * Builds a modal dialog of release notes: a heading naming the installed and offered versions, a
 * read-only plain text view, and a Close button. Each version is inserted in bold and its notes in
 * plain format, so nothing in the notes is parsed as markup. showNotes owns the dialog for one
 * call: by default it runs exec, but a function given to setOpener gets the shown dialog instead
 * and must close it. textOf gives the same characters the view holds, without the formatting.
 */
#include "CNotesDialog.h"

#include "CController.h"
#include "CLabel.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace {

// One shared static, empty by default; while empty, showNotes uses exec.
std::function<void(CNotesDialog*)>& opener()
{
    static std::function<void(CNotesDialog*)> answer;
    return answer;
}

} // namespace

CNotesDialog::CNotesDialog(const QString& subject, const QString& installed,
                           const QString& offered, const QVector<ReleaseNotes>& notes,
                           QWidget* parent)
    : QDialog(parent)
{
    CController* ctl = CController::instance();
    setObjectName(QStringLiteral("dlgNotes"));
    setWindowTitle(ctl->translate(QStringLiteral("Notes_Title")).arg(subject));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* layout = new QVBoxLayout(this);
    m_heading = new CLabel(this);
    m_heading->setObjectName(QStringLiteral("lblNotesHeading"));
    m_heading->setTextFormat(Qt::PlainText);
    m_heading->setWordWrap(true);
    m_heading->setText(ctl->translate(QStringLiteral("Notes_Heading")).arg(installed, offered));
    layout->addWidget(m_heading);

    // A plain text view: whatever the catalog says is shown as the characters it is.
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("txtNotes"));
    m_text->setReadOnly(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Versions stand out in bold; the text is inserted as text, never parsed.
    QTextCursor cursor(m_text->document());
    QTextCharFormat plain;
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    for (int i = 0; i < notes.size(); ++i) {
        // A blank line comes only between entries: two notes give "1.2\nA\n\n1.1\nB", and no notes
        // leave the view empty.
        if (i > 0)
            cursor.insertText(QStringLiteral("\n\n"), plain);
        cursor.insertText(notes.at(i).version, bold);
        cursor.insertText(QStringLiteral("\n"), plain);
        cursor.insertText(notes.at(i).text, plain);
    }
    // The inserts leave the cursor at the end; moving it back opens the view at the first version.
    m_text->moveCursor(QTextCursor::Start);
    // Room for a line of about 70 characters and a screenful of notes, no more; a tab
    // indents as far as four spaces, not the 80 pixels Qt would take.
    const QFontMetrics metrics(m_text->font());
    m_text->setTabStopDistance(metrics.horizontalAdvance(QLatin1Char(' ')) * 4);
    // The minimum is about 60 average characters by 12 lines, and the first size is 76 by 24.
    m_text->setMinimumSize(metrics.averageCharWidth() * 60, metrics.lineSpacing() * 12);
    resize(metrics.averageCharWidth() * 76, metrics.lineSpacing() * 24);
    layout->addWidget(m_text, 1);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* close =
        buttons->addButton(ctl->translate(QStringLiteral("Notes_Close")), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("btnNotesClose"));
    // Close has RejectRole and is the default, so Enter and Escape both reject.
    close->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QString CNotesDialog::textOf(const QVector<ReleaseNotes>& notes)
{
    QStringList parts;
    for (const ReleaseNotes& note : notes)
        parts << note.version + '\n' + note.text;
    // Joined the same way the view was filled, so this matches the view's text.
    return parts.join(QStringLiteral("\n\n"));
}

void CNotesDialog::setOpener(std::function<void(CNotesDialog*)> answer)
{
    opener() = std::move(answer);
}

void CNotesDialog::showNotes(QWidget* parent, const QString& subject, const QString& installed,
                        const QString& offered, const QVector<ReleaseNotes>& notes)
{
    // The unique_ptr deletes the dialog when showNotes returns on either path, so an opener must
    // not keep the pointer.
    const auto dialog = std::make_unique<CNotesDialog>(subject, installed, offered, notes, parent);
    if (opener()) {
        // Shown without blocking, so the opener can inspect it and close it.
        dialog->show();
        opener()(dialog.get());
        return;
    }
    dialog->exec();
}
