#pragma once

#include "CFileCheck.h"

#include <QString>

// What the device SDK is given to burn. The download lies in the data folder, where a
// planted link or another writer could swap it between its check and the burn, and the SDK
// opens what it is given by name (for a .7z also the image unpacked beside it). So the SDK
// gets a copy in a new folder only this user can enter, written in one pass while its size
// and SHA-256 are checked; a .7z is unpacked there, and an image the catalog names inside it
// is checked too. The folder goes with this object.
class CBurnFile
{
public:
    // sevenZip: the 7-Zip tool that unpacks archives.
    explicit CBurnFile(const QString& sevenZip);
    ~CBurnFile();
    CBurnFile(const CBurnFile&) = delete;
    CBurnFile& operator=(const CBurnFile&) = delete;

    // file: the downloaded firmware; check: what the catalog says of it. image: the file
    // inside the .7z the SDK burns (empty: the archive itself), imageCheck what it must be.
    // False with the reason when a copy cannot be made or does not match.
    bool prepare(const QString& file, const CFileCheck& check, const QString& image,
                 const CFileCheck& imageCheck, QString* reason);
    // The path the SDK gets: the checked copy, or the checked image inside it.
    QString sdkPath() const { return m_sdkPath; }
    QString folder() const { return m_folder; }

    // Largest firmware file or archive copied for a burn.
    static constexpr qint64 MaxBytes = qint64(512) * 1024 * 1024;

private:
    bool checkImage(const QString& image, const CFileCheck& imageCheck, QString* reason);

    QString m_sevenZip;
    QString m_folder;
    QString m_sdkPath;
};
