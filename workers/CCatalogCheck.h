#pragma once

#include <QDateTime>
#include <QString>

// Decides whether a fetched catalog may replace the one in use. With a trusted key (and
// verification not switched off) a catalog must carry a signature from that key and the
// time it was generated, no older than the last catalog of its name accepted here: an old
// signed catalog replayed by a server cannot hold the devices back. Without a key every
// catalog is taken, as before catalogs were signed.
class CCatalogCheck
{
public:
    // stateFile keeps, per catalog name, the generation time of the last one accepted.
    CCatalogCheck(const QString& trustedKeys, const QString& stateFile, bool verify);

    // A key file, or a folder holding a file other than its README. Whatever it holds is
    // left to the signature check: a key that cannot be read fails closed.
    static bool hasTrustedKey(const QString& trustedKeys);
    // ISO 8601 with a zone ("2026-12-16T14:00:00Z"); anything else is no time.
    static QDateTime parseGenerated(const QString& text);

    bool isRequired() const { return m_required; }
    // On true, generated holds the catalog's time (invalid when not required and absent).
    bool accept(const QString& file, const QString& name, QDateTime* generated,
                QString* reason) const;
    void remember(const QString& name, const QDateTime& generated) const;
    QDateTime lastAccepted(const QString& name) const;
    // A notice when the last accepted catalog of that name is older than maxAgeDays (0: never).
    QString staleNotice(const QString& name, int maxAgeDays, const QDateTime& now) const;

private:
    QString m_keys;
    QString m_state;
    bool m_required = false;
};
