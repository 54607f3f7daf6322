#pragma once

#include "CTrustedKeys.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// The publisher's signed list of keys, published beside the catalogs as keys.xml:
//   <keys><version>2</version><threshold>1</threshold>
//         <key id="…">PEM or minisign public key</key>… <retired>ID</retired>…</keys>
// and its signatures in keys.xml.sigs, one "ID BASE64" line per signing key (the raw 64-byte
// Ed25519 signature of keys.xml's bytes; for a minisign key also the second line of a legacy
// "minisign -S -l" signature). Everything is bounded: a list larger than these is refused.
class CKeyList
{
public:
    static constexpr qint64 MaxListBytes = 64 * 1024;
    static constexpr qint64 MaxSignaturesBytes = 16 * 1024;
    static constexpr int MaxKeys = 32;
    static constexpr int MaxRetired = 64;
    static constexpr int MaxSignatures = 32;
    static constexpr qint64 MaxVersion = 999999999;

    static QString fileName() { return QStringLiteral("keys.xml"); }
    static QString signaturesName() { return QStringLiteral("keys.xml.sigs"); }

    // False with why when the bytes are no key list within the bounds.
    static bool parse(const QByteArray& bytes, CKeyList* out, QString* why);
    // The ids of the distinct keys of trusted that signed bytes in signatures; a line of an
    // unknown key or a signature that does not verify counts for nothing. False with why when
    // the signatures themselves are malformed or over the bounds.
    static bool signers(const QByteArray& bytes, const QByteArray& signatures,
                        const CTrustedKeys& trusted, QStringList* ids, QString* why);
    static QByteArray signatureLine(const QString& id, const QByteArray& signature);
    // The list's text, as the publisher writes it.
    static QByteArray write(qint64 version, int threshold, const QVector<CTrustedKeys::Key>& keys,
                            const QStringList& retired);

    qint64 version() const { return m_version; }
    int threshold() const { return m_threshold; }
    const QVector<CTrustedKeys::Key>& keys() const { return m_keys; }
    const QStringList& retired() const { return m_retired; }

private:
    qint64 m_version = 0;
    int m_threshold = 1;
    QVector<CTrustedKeys::Key> m_keys;
    QStringList m_retired;
};
