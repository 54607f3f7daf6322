/*
 * Parses a sha256sum-style manifest into a map from relative path to lower-case hex hash, and
 * checks a package folder against that map. parse must run before matches, files or hash; a failed
 * parse leaves the map empty. matches compares only names and file kinds. The hashes are compared
 * by callers against the bytes they copy, and sha256 hashes a whole file by path.
 */
#include "CManifest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// Relative, below the package folder, in clean form: no ".", "..", empty or absolute parts.
bool isPackagePath(const QString& path)
{
    // A leading slash or any backslash is refused outright; after the split, for example "a//b"
    // yields an empty part and "lib/./x" a "." part, while "bin/app" passes.
    if (path.isEmpty() || path.startsWith('/') || path.contains('\\'))
        return false;
    const QStringList parts = path.split('/');
    for (const QString& part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

} // namespace

bool CManifest::parse(const QByteArray& text, QString* reason)
{
    m_hashes.clear();
    // Exactly two spaces separate the hash from the path. Upper-case hex is refused, and the path
    // may itself contain spaces.
    static const QRegularExpression line(QStringLiteral("^([0-9a-f]{64})  (.+)$"));
    const QList<QByteArray> lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        // A trailing newline leaves an empty last element, which is skipped; an empty line
        // anywhere else fails the match and the whole parse.
        if (lines[i].isEmpty() && i == lines.size() - 1)
            break;
        const QRegularExpressionMatch match = line.match(QString::fromUtf8(lines[i]));
        const QString path = match.hasMatch() ? match.captured(2) : QString();
        // The manifest and its signature may not list themselves, and a repeated path is refused.
        // The line number in the reason counts from 1.
        if (!match.hasMatch() || !isPackagePath(path) || path == fileName() ||
            path == fileName() + QStringLiteral(".sig") || m_hashes.contains(path)) {
            *reason = QStringLiteral("manifest line %1 is not a hash and a plain relative path "
                                     "listed once")
                          .arg(i + 1);
            m_hashes.clear();
            return false;
        }
        m_hashes.insert(path, match.captured(1).toLatin1());
    }
    // Also reached for empty text, whose single empty element is skipped.
    if (m_hashes.isEmpty()) {
        *reason = QStringLiteral("the manifest lists no file");
        return false;
    }
    return true;
}

bool CManifest::matches(const QString& folder, QString* reason) const
{
    const QDir root(folder);
    QStringList found;
    // Hidden and System make dot files, sockets and devices show up so that they can be refused
    // below.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = root.relativeFilePath(path);
        // Real folders are passed over because their contents are visited anyway; a link to a
        // folder does not skip here and is refused as not a plain file.
        if (info.isDir() && !info.isSymLink())
            continue;
        if (relative == fileName() || relative == fileName() + QStringLiteral(".sig"))
            continue;
        // A link would let the package write outside the folders it names.
        if (info.isSymLink() || !info.isFile()) {
            *reason = QStringLiteral("'%1' in the package is not a plain file").arg(relative);
            return false;
        }
        if (!m_hashes.contains(relative)) {
            *reason = QStringLiteral("'%1' in the package is not in the manifest").arg(relative);
            return false;
        }
        found << relative;
    }
    // Every listed path must have been found, so files missing from the folder fail as well as
    // extra ones.
    for (auto it = m_hashes.cbegin(); it != m_hashes.cend(); ++it) {
        if (!found.contains(it.key())) {
            *reason =
                QStringLiteral("'%1' of the manifest is missing from the package").arg(it.key());
            return false;
        }
    }
    return true;
}

QByteArray CManifest::sha256(const QString& path)
{
    QFile file(path);
    // Empty both when the file cannot be opened and when reading it fails.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return QByteArray();
    return hash.result().toHex();
}
