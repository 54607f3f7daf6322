#pragma once

#include "ReleaseNotes.h"

#include <QDialog>
#include <QVector>

#include <functional>

class CLabel;
class QPlainTextEdit;

// The release notes of the versions between the installed and the offered one, newest
// first, each under its version. Notes come from a catalog: they are shown as plain text,
// never as markup, so a "<b>" or a link in them is just those characters.
class CNotesDialog : public QDialog
{
    Q_OBJECT
public:
    // subject: what the notes are about (a camera's name, the application).
    CNotesDialog(const QString& subject, const QString& installed, const QString& offered,
                 const QVector<ReleaseNotes>& notes, QWidget* parent = nullptr);

    // The text shown: each version on a line of its own, its notes under it, an empty line
    // between versions.
    static QString textOf(const QVector<ReleaseNotes>& notes);
    QPlainTextEdit* textView() const { return m_text; }
    CLabel* heading() const { return m_heading; }

    // Opens the dialog for these notes over parent; a test may answer instead (it gets
    // the dialog, shown, and closes it).
    static void showNotes(QWidget* parent, const QString& subject, const QString& installed,
                     const QString& offered, const QVector<ReleaseNotes>& notes);
    static void setOpener(std::function<void(CNotesDialog*)> opener);

private:
    CLabel* m_heading = nullptr;
    QPlainTextEdit* m_text = nullptr;
};
