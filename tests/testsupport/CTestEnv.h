#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A throw-away application folder and per-user data folder for one test process.
// The application folder gets the shipped configs/ and res/ and a tools/7z link; the data
// folder lives under a temporary XDG_DATA_HOME, so no test touches the user's own files.
class CTestEnv
{
public:
    CTestEnv();
    ~CTestEnv();

    bool isValid() const { return m_root.isValid(); }
    QString root() const { return m_root.path(); }
    QString appFolder() const;
    QString dataFolder() const;
    // Writes a file (creating its folders) and returns its path.
    static QString writeFile(const QString& path, const QByteArray& content);
    // A file's bytes, or `missing` when it cannot be opened.
    static QByteArray readFile(const QString& path, const QByteArray& missing = QByteArray());
    static QString sevenZip();

private:
    QTemporaryDir m_root;
};
