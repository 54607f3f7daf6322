#pragma once

#include "CTrustedKeys.h"

#include <QByteArray>
#include <QString>

typedef struct evp_pkey_st EVP_PKEY;

// Signs files with an Ed25519 private key the way the program's trust check reads them:
// F + ".sig" holds the raw 64-byte signature of F's bytes.
class CFileSigner
{
public:
    CFileSigner() = default;
    ~CFileSigner();
    CFileSigner(const CFileSigner&) = delete;
    CFileSigner& operator=(const CFileSigner&) = delete;

    // A PEM private key without a password; false with the reason when it cannot be used.
    bool loadKey(const QString& path, QString* error);
    bool sign(const QString& file, QString* error) const;
    // The raw 64-byte signature of bytes; empty with the reason when it cannot be made.
    QByteArray signBytes(const QByteArray& bytes, QString* error) const;
    // The public half, as a key list names it.
    CTrustedKeys::Key publicKey() const;

private:
    EVP_PKEY* m_key = nullptr;
};
