#pragma once

#include "AArray.h"
#include "CTrustCheck.h"

#include <QDateTime>
#include <QString>

// Decides whether a fetched catalog may replace the one in use. With a trusted key (and
// verification not switched off) a catalog must carry a signature from that key, name the
// product and channel this program is installed as, and say when it was generated: no older
// than the last catalog of its name accepted here (an old signed catalog replayed by a server
// cannot hold the devices back) and not far ahead of this computer's clock (one such catalog
// would hold back every later one). Without a key every catalog is taken, as before catalogs
// were signed.
// The file is read once: the bytes checked are the bytes parsed and handed back.
class CCatalogCheck
{
public:
    // How far a catalog's generation time may lie ahead of this computer's clock.
    static constexpr qint64 FutureToleranceSecs = CTrustCheck::catalogFutureToleranceSecs;

    // stateFile keeps, per catalog name, the generation time of the last one accepted.
    // product and channel: what the installed program is; empty, the defaults.
    CCatalogCheck(const QString& trustedKeys, const QString& stateFile, bool verify,
                  const QString& product = QString(), const QString& channel = QString());

    // A key file, or a folder holding a file other than its README. Whatever it holds is
    // left to the signature check: a key that cannot be read fails closed.
    static bool hasTrustedKey(const QString& trustedKeys);
    // ISO 8601 with a zone ("2026-12-16T14:00:00Z"); anything else is no time.
    static QDateTime parseGenerated(const QString& text);

    // Why accept refused a catalog, by what the user is told: a signature that is missing or
    // does not verify reads as tampered; an older time as a replay.
    enum class Refusal
    {
        None,
        Signature,
        Malformed,
        NotForUs,
        NoTime,
        Future,
        Older
    };

    bool isRequired() const { return m_required; }
    // Signatures are checked against these keys (the installed ones changed by an accepted
    // key list) instead of the installed folder alone.
    void useKeys(const CTrustedKeys& keys);
    // Reads the file once; on true, catalog holds what was read and checked, and generated
    // the catalog's time (invalid when not required). now: this computer's clock (invalid:
    // the current time).
    // kind (when given) says why it was refused.
    bool accept(const QString& file, const QString& name, AArray* catalog, QDateTime* generated,
                QString* reason, const QDateTime& now = QDateTime(),
                Refusal* kind = nullptr) const;
    void remember(const QString& name, const QDateTime& generated) const;
    // The time kept for that name; a kept time beyond now plus the tolerance (an earlier
    // wrong clock here or at the publisher) is no time: it would refuse every later catalog.
    QDateTime lastAccepted(const QString& name, const QDateTime& now = QDateTime()) const;
    // Forgets a kept time beyond now plus the tolerance and says so; empty when there is none.
    QString dropFutureTime(const QString& name, const QDateTime& now = QDateTime()) const;
    // A notice when the last accepted catalog of that name is older than maxAgeDays (0: never).
    QString staleNotice(const QString& name, int maxAgeDays, const QDateTime& now) const;

private:
    QDateTime storedTime(const QString& name) const;

    QString m_keys;
    QString m_state;
    QString m_product;
    QString m_channel;
    bool m_required = false;
    CTrustedKeys m_effective;
    bool m_hasEffective = false;
};
