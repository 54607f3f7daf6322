#pragma once

#include <QString>
#include <QtGlobal>

// A folder that uvc-publish wrote, read in place of the update server (a USB stick, a share):
// fw.xml with its signature, optionally app.xml, firmware/F and app/P. Only plain names
// below the folder are read, and no link is followed on the way: a link planted in the
// folder cannot make the program read a file elsewhere. Each file is read once, into a new
// private file of the data folder, where the catalog's checks apply as for a download.
class CUpdateFolder
{
public:
    explicit CUpdateFolder(const QString& root);

    QString root() const { return m_root; }
    // A folder with a regular fw.xml directly in it; otherwise false with why it is none.
    bool isPublication(QString* why) const;
    // Whether the folder holds that plain file (no link).
    bool has(const QString& relative) const;
    // Copies relative ("fw.xml", "firmware/F", "app/P.sig": at most one folder, plain names)
    // into target, replacing what is there, never following a link at either end; no more
    // than bound bytes. False with why; *missing when the folder lacks the file.
    bool copyOut(const QString& relative, const QString& target, qint64 bound, QString* why,
                 bool* missing = nullptr) const;
    // The folder's form of a relative name: a folder name of the publication and a plain
    // file name, or only a plain file name.
    static bool isPlainRelative(const QString& relative);

private:
    // An open descriptor of the file relative to the root (O_NOFOLLOW all the way), or -1
    // with errno set.
    int openRelative(const QString& relative) const;

    QString m_root;
};
