/*
 * Makes a passwordless minisign key pair in a temporary folder when constructed, then signs files
 * with the secret key kept there. Both steps go through run, which finds minisign on PATH and
 * fails on a missing tool, a 60-second timeout, a crash or a nonzero exit.
 */
#include "CMinisignKey.h"

#include <QDebug>
#include <QProcess>
#include <QStandardPaths>

bool CMinisignKey::run(const QStringList& arguments)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("minisign"));
    if (tool.isEmpty()) {
        qWarning("minisign is missing (scripts/deps.sh installs it)");
        return false;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(tool, arguments);
    // Closing stdin at once gives any prompt end of input, so the tool cannot sit waiting for
    // typed text.
    process.closeWriteChannel();
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning() << "minisign" << arguments << "failed:" << process.readAll();
        return false;
    }
    return true;
}

CMinisignKey::CMinisignKey()
{
    // When the temporary folder is unusable the tool never runs and m_valid stays false, so
    // signFile fails too.
    m_valid = m_dir.isValid() && run({QStringLiteral("-G"), QStringLiteral("-W"),
                                      QStringLiteral("-p"), publicKeyFile(), QStringLiteral("-s"),
                                      m_dir.filePath(QStringLiteral("key.key"))});
}

bool CMinisignKey::signFile(const QString& file) const
{
    return m_valid && run({QStringLiteral("-S"), QStringLiteral("-s"),
                           m_dir.filePath(QStringLiteral("key.key")), QStringLiteral("-m"), file});
}
