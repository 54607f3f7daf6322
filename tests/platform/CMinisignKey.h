#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A minisign key pair made at run time with the real minisign tool (no password).
class CMinisignKey
{
public:
    CMinisignKey();
    // Runs the real minisign tool; its output goes to the test log when it fails.
    static bool run(const QStringList& arguments);

    bool isValid() const { return m_valid; }
    QString publicKeyFile() const { return m_dir.filePath(QStringLiteral("key.pub")); }
    // Writes file + ".minisig" (minisign's default, prehashed form).
    bool signFile(const QString& file) const;

private:
    QTemporaryDir m_dir;
    bool m_valid = false;
};
