#pragma once

#include <QByteArray>
#include <QString>

typedef struct evp_pkey_st EVP_PKEY;

// An Ed25519 key pair made at run time, so that no private key ever lives in the tree.
class CTestKey
{
public:
    CTestKey();
    ~CTestKey();
    CTestKey(const CTestKey&) = delete;
    CTestKey& operator=(const CTestKey&) = delete;

    bool isValid() const { return m_key != nullptr; }
    QByteArray publicPem() const;
    // The id the README promises for a PEM key: the first 8 bytes of the SHA-256 of its raw
    // 32 bytes, in hex; worked out here from the PEM, not by the program's own code.
    QString keyId() const;
    QByteArray sign(const QByteArray& data) const;
    // Writes file + ".sig" with the signature of the file's present bytes.
    bool signFile(const QString& file) const;
    bool writePublicKey(const QString& path) const;
    // The private key as PEM (PKCS#8, no password), for tools that sign with a key file.
    bool writePrivateKey(const QString& path) const;

private:
    EVP_PKEY* m_key = nullptr;
};
