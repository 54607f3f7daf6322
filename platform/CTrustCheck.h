#pragma once

#include <QString>
#include <QtGlobal>

// Decides whether a downloaded program may be started: a file F is trusted when F + ".sig"
// holds a raw 64-byte Ed25519 signature of F's bytes made by one of the trusted public keys.
// The trusted keys are PEM public keys: either one file (which may hold several keys) or a
// folder whose "*.pem" files hold them.
class CTrustCheck
{
public:
    // Ed25519 signs the whole message at once; larger files are refused rather than mapped.
    static constexpr qint64 maxFileSize = qint64(1) << 30;

    static QString signaturePath(const QString& file);
    // Copies the file and its signature into a new folder that only this user can enter
    // (0700, in the user's runtime folder) and returns the copy's path, or an empty text
    // with the reason. Verify and start the copy: the original may be swapped at any time by
    // whoever can write its folder, the copy cannot.
    static QString privateCopy(const QString& file, QString* reason = nullptr);
    // Removes a copy made by privateCopy together with its folder.
    static void discardCopy(const QString& copy);
    // True only when the signature verifies; on false, reason (if given) says why.
    static bool verify(const QString& file, const QString& trustedKeys, QString* reason = nullptr);
};
