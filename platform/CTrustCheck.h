#pragma once

#include "CTrustedKeys.h"

#include <QString>
#include <QtGlobal>

// Decides whether a downloaded file may be used: a file F is trusted when
// - F + ".sig" holds a raw 64-byte Ed25519 signature of F's bytes made by one of the trusted
//   PEM public keys, or
// - F + ".minisig" is a signature file of the minisign tool (legacy "Ed" over F's bytes or
//   prehashed "ED" over their BLAKE2b-512) whose key id names one of the trusted minisign
//   public keys, and whose global signature over the trusted comment verifies too.
// The trusted keys are either one file (PEM keys, several allowed, or one minisign public key)
// or a folder whose "*.pem" files hold PEM keys and whose "*.pub" files minisign keys.
class CTrustCheck
{
public:
    // Ed25519 signs the whole message at once; larger files are refused rather than mapped.
    static constexpr qint64 maxFileSize = qint64(1) << 30;
    // A minisign signature or public key is four short lines; anything larger is refused.
    static constexpr qint64 maxMinisignSize = 4096;

    // What a signed catalog must say beyond its signature, shared by the program and the
    // publisher: its generation time may lie at most this far ahead of the reader's clock,
    // and it names the product and channel it is for (these when the installed configs/app.xml
    // names none, and what the publisher writes unless told otherwise).
    static constexpr qint64 catalogFutureToleranceSecs = 24 * 60 * 60;
    static QString defaultProduct() { return QStringLiteral("uvc-updater"); }
    static QString defaultChannel() { return QStringLiteral("stable"); }

    static QString signaturePath(const QString& file);
    static QString minisignPath(const QString& file);
    // Copies the file and its signatures into a new folder that only this user can enter
    // (0700, in the user's runtime folder) and returns the copy's path, or an empty text
    // with the reason. Verify and start the copy: the original may be swapped at any time by
    // whoever can write its folder, the copy cannot.
    static QString privateCopy(const QString& file, QString* reason = nullptr);
    // Removes a copy made by privateCopy together with its folder.
    static void discardCopy(const QString& copy);
    // A new folder (mode 0700, name prefix + six random characters) in the user's runtime
    // folder, which must be the user's own and writable by no one else; empty with the reason
    // when there is none. Files in it cannot be swapped by another user.
    static QString makePrivateFolder(const QString& prefix, QString* reason = nullptr);
    // Owned by this user and writable by no one else.
    static bool isPrivateFolder(const QString& path);
    // True only when the signature verifies; on false, reason (if given) says why.
    // Maps the file and verifies what is mapped. A file that is used afterwards must not be
    // opened again by name: read it with readVerified and use the returned bytes.
    static bool verify(const QString& file, const QString& trustedKeys, QString* reason = nullptr);
    // Verifies bytes already read; the signatures are those beside file.
    static bool verifyData(const QByteArray& data, const QString& file,
                           const QString& trustedKeys, QString* reason = nullptr);
    // Reads file once (at most bound bytes), verifies those bytes and returns them; on
    // failure an empty array, ok false and the reason.
    static QByteArray readVerified(const QString& file, const QString& trustedKeys, qint64 bound,
                                   bool* ok, QString* reason = nullptr);
    // The same against a key set already worked out (the installed keys changed by an
    // accepted key list); the path forms read the installed folder or file alone.
    static bool verify(const QString& file, const CTrustedKeys& trustedKeys,
                       QString* reason = nullptr);
    static bool verifyData(const QByteArray& data, const QString& file,
                           const CTrustedKeys& trustedKeys, QString* reason = nullptr);
    static QByteArray readVerified(const QString& file, const CTrustedKeys& trustedKeys,
                                   qint64 bound, bool* ok, QString* reason = nullptr);
    // A raw 64-byte Ed25519 signature of data by that one key.
    static bool verifySignature(const QByteArray& data, const QByteArray& signature,
                                const CTrustedKeys::Key& key);
};
