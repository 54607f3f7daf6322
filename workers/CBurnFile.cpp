/*
 * Builds the file the SDK burns inside a fresh private folder. The download is copied there while
 * it is checked, a .7z copy is unpacked beside itself, and an image named inside it is walked step
 * by step with lstat before its own hash check. sdkPath stays empty until prepare succeeds, and
 * the destructor removes the folder with everything unpacked into it.
 */
#include "CBurnFile.h"

#include "CArchiveTool.h"
#include "CTrustCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

CBurnFile::CBurnFile(const QString& sevenZip) : m_sevenZip(sevenZip) {}

CBurnFile::~CBurnFile()
{
    if (!m_folder.isEmpty())
        QDir(m_folder).removeRecursively();
}

bool CBurnFile::prepare(const QString& file, const CFileCheck& check, const QString& image,
                        const CFileCheck& imageCheck, QString* reason)
{
    // Cleared first so that a failed prepare never leaves the path of an earlier call.
    m_sdkPath.clear();
    QString why;
    m_folder = CTrustCheck::makePrivateFolder(QStringLiteral("uvc-burn-"), &why);
    if (m_folder.isEmpty()) {
        *reason = QStringLiteral("'%1' is not burnt: %2").arg(file, why);
        return false;
    }
    const QFileInfo info(file);
    const QString copy = QDir(m_folder).filePath(info.fileName());
    // The copy is made and checked in one call; on a mismatch prepare stops, so nothing unchecked
    // is ever unpacked.
    if (!check.copyIfMatching(file, copy, MaxBytes, &why)) {
        *reason = why + QStringLiteral("; not burnt");
        return false;
    }
    // Only the suffix decides, in any case, so "FW.7Z" counts as an archive.
    const bool archive = info.suffix().compare(QLatin1String("7z"), Qt::CaseInsensitive) == 0;
    if (!archive && !image.isEmpty()) {
        *reason = QStringLiteral("'%1' is no .7z archive to take the image '%2' from; not burnt")
                      .arg(file, image);
        return false;
    }
    if (archive) {
        // Unpacked from the checked copy, where the SDK looks for the image beside it.
        CArchiveTool tool(m_sevenZip);
        // The checked copy is unpacked into its own folder, and a refusal, when there is one, is
        // added to the reason in brackets.
        if (!tool.extract(copy, QString(), m_folder, QString())) {
            *reason = QStringLiteral("'%1' cannot be unpacked%2; not burnt")
                          .arg(file, tool.refusal().isEmpty()
                                         ? QString()
                                         : QStringLiteral(" (%1)").arg(tool.refusal()));
            return false;
        }
    }
    if (!image.isEmpty())
        return checkImage(image, imageCheck, reason);
    m_sdkPath = copy;
    return true;
}

// Splits the image name on '/' only, so "a/b.bin" is checked as folder a, then file b.bin. An
// empty step, "." or ".." ends the check, which also refuses a leading, trailing or doubled slash.
bool CBurnFile::checkImage(const QString& image, const CFileCheck& imageCheck, QString* reason)
{
    // Each step a real folder, the last a plain file; none a link, which an archive may hold
    // and which could lead out of the folder.
    QString path = m_folder;
    const QStringList parts = image.split('/');
    for (int i = 0; i < parts.size(); ++i) {
        const QString& part = parts.at(i);
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) {
            *reason = QStringLiteral("the image '%1' is no path inside the archive; not burnt")
                          .arg(image);
            return false;
        }
        path += '/' + part;
        struct stat st;
        const bool last = i + 1 == parts.size();
        // lstat reports the step itself and not what a link points to, so a link is neither a
        // folder nor a regular file and is refused.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
            *reason = QStringLiteral("the archive holds no image '%1'; not burnt").arg(image);
            return false;
        }
        if (last ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode)) {
            *reason = QStringLiteral("the image '%1' in the archive is no plain file (a link or "
                                     "a special file); not burnt")
                          .arg(image);
            return false;
        }
    }
    QString why;
    // The hash is taken of the exact path whose every step was just checked.
    if (!imageCheck.matches(path, &why)) {
        *reason = QStringLiteral("the image '%1' in the archive does not match the catalog's "
                                 "SHA-256; not burnt")
                      .arg(image);
        return false;
    }
    m_sdkPath = path;
    return true;
}
