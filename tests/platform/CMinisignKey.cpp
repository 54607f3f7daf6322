#include "CMinisignKey.h"

#include <QDebug>
#include <QProcess>
#include <QStandardPaths>

namespace {

// The tool's output goes to the test log when it fails.
bool runMinisign(const QStringList& arguments)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("minisign"));
    if (tool.isEmpty()) {
        qWarning("minisign is missing (scripts/deps.sh installs it)");
        return false;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(tool, arguments);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning() << "minisign" << arguments << "failed:" << process.readAll();
        return false;
    }
    return true;
}

} // namespace

CMinisignKey::CMinisignKey()
{
    m_valid =
        m_dir.isValid() && runMinisign({QStringLiteral("-G"), QStringLiteral("-W"),
                                        QStringLiteral("-p"), publicKeyFile(), QStringLiteral("-s"),
                                        m_dir.filePath(QStringLiteral("key.key"))});
}

bool CMinisignKey::signFile(const QString& file) const
{
    return m_valid &&
           runMinisign({QStringLiteral("-S"), QStringLiteral("-s"),
                        m_dir.filePath(QStringLiteral("key.key")), QStringLiteral("-m"), file});
}
