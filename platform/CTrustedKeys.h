#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

// A set of Ed25519 public keys that signatures are checked against: the installed
// configs/trusted-keys, or that folder changed by an accepted key list. Each key has an id:
// a minisign key the id minisign prints (16 hex digits), a PEM key the first 8 bytes of the
// SHA-256 of its raw 32 bytes in hex. A PEM key verifies raw ".sig" signatures, a minisign
// key ".minisig" files, as before key lists existed.
class CTrustedKeys
{
public:
    enum class Form
    {
        Pem,
        Minisign
    };
    struct Key
    {
        Form form = Form::Pem;
        QByteArray publicKey;  // the raw 32 bytes
        QByteArray minisignId; // minisign's 8-byte key id; empty for a PEM key
        QByteArray text;       // the key as it was written (PEM or the two minisign lines)
        QString id() const;
    };

    // A key file or a folder of "*.pem" and "*.pub" files, read as the trust check always has.
    static CTrustedKeys fromPath(const QString& path);
    // Exactly one key: a PEM Ed25519 public key or a minisign public key (two lines).
    static bool parseKey(const QByteArray& text, Key* key);
    // A PEM key's id from its raw 32 bytes.
    static QString pemKeyId(const QByteArray& publicKey);
    // Sixteen hex digits, either case.
    static bool isKeyId(const QString& text);

    // Where the keys came from, for messages.
    QString source() const { return m_source; }
    void setSource(const QString& source) { m_source = source; }

    // False when a key with that id is there already.
    bool add(const Key& key);
    // Removes the key of that id; false when there was none.
    bool retire(const QString& id);
    bool contains(const QString& id) const;
    const Key* find(const QString& id) const;
    const QVector<Key>& keys() const { return m_keys; }
    QStringList ids() const;
    bool isEmpty() const { return m_keys.isEmpty(); }
    int size() const { return m_keys.size(); }

private:
    QVector<Key> m_keys;
    QString m_source;
};
