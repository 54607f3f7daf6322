#pragma once

#include "AArray.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// What a catalog promises about a file: its SHA-256 and its size in bytes, either or both,
// or nothing (then every file matches, as before catalogs carried them).
class CFileCheck
{
public:
    CFileCheck() = default;

    // From the catalog's texts; an empty text promises nothing. False (with the reason) when
    // a text is malformed: not 64 hex digits, not a number of bytes.
    static bool parse(const QString& sha256, const QString& size, CFileCheck* check,
                      QString* reason);
    // The form that travels in a run's parameters ("sha256", "size"); parse reads it back.
    void addTo(AArray& record) const;

    bool isEmpty() const { return m_sha256.isEmpty() && m_size < 0; }
    // The size first (cheap), then the digest, read in chunks: never the whole file at once.
    bool matches(const QString& file, QString* reason) const;
    // matches, and a file that does not match is removed. The reason names the file.
    bool keepIfMatching(const QString& file, QString* reason) const;
    // Copies file into copy (a new file, mode 0600) in one pass from one handle, checking the
    // bytes as they are written: the copy is exactly what was checked. A copy that does not
    // match, or is larger than bound, is removed. The reason names the file.
    bool copyIfMatching(const QString& file, const QString& copy, qint64 bound,
                        QString* reason) const;

private:
    QByteArray m_sha256; // lower-case hex
    qint64 m_size = -1;
};
