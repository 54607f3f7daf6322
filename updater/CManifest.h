#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// The list of every file of a package, one line per file as sha256sum writes it:
// "<64 hex digits>  <path relative to the package folder>". The manifest and its signature
// are the only files of the package it does not list.
class CManifest
{
public:
    static QString fileName() { return QStringLiteral("manifest.sha256"); }

    // Reads and checks the form of the manifest; false with the reason on a bad line.
    bool parse(const QByteArray& text, QString* reason);
    // The package folder holds exactly the listed files, each a plain file. Their bytes are
    // checked against the hashes while they are copied, never by name beforehand.
    bool matches(const QString& folder, QString* reason) const;
    // The relative paths, in order.
    QStringList files() const { return m_hashes.keys(); }
    QByteArray hash(const QString& file) const { return m_hashes.value(file); }

    // Lower-case hex SHA-256 of a file's bytes, or empty when it cannot be read.
    static QByteArray sha256(const QString& path);

private:
    QMap<QString, QByteArray> m_hashes;
};
