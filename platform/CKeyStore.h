#pragma once

#include "CTrustedKeys.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

// The keys trusted now: the installed keys (the root), changed by the key lists accepted
// here, which are kept in the data folder (one private file, written whole and atomically)
// so that each start can check them again from the root. A list is accepted only when it is
// signed by at least as many distinct keys trusted now as the threshold in force now, has
// a higher version than the last one accepted (the same bytes again are no change) and leaves
// a threshold no higher than its keys. The keys it names are trusted besides the root; the
// ids it retires (those of earlier lists stay retired) are not trusted any more, root keys
// included.
class CKeyStore
{
public:
    // More accepted lists than this are refused: reinstall with the current keys.
    static constexpr int MaxKept = 64;

    static QString keptName() { return QStringLiteral("keys.kept"); }

    CKeyStore(const CTrustedKeys& root, const QString& keptFile);

    // Reads the kept file once and checks every list in it again from the root. A list that
    // no longer holds (damaged, or not from this root) is dropped with those after it; note
    // says so, and with repair the file is written again without them.
    void load(QString* note, bool repair = true);

    enum class Outcome
    {
        Accepted,
        Unchanged,
        Refused
    };
    enum class Refusal
    {
        None,
        Malformed,
        Signatures,
        Older,
        Full,
        NotKept
    };
    // Checks a published list against the keys in force now and keeps it when accepted.
    Outcome offer(const QByteArray& list, const QByteArray& signatures, QString* why,
                  Refusal* kind = nullptr);

    const CTrustedKeys& keys() const { return m_keys; }
    qint64 version() const { return m_version; }
    int threshold() const { return m_threshold; }

    // The installed keys changed by what is kept: for a reader that only checks (the updater).
    static CTrustedKeys effective(const QString& rootKeys, const QString& keptFile,
                                  QString* note = nullptr);

private:
    struct Entry
    {
        QByteArray list;
        QByteArray signatures;
    };
    // Applies one list to the state in force; false with why and kind when it is refused.
    bool apply(const Entry& entry, QString* why, Refusal* kind);
    bool save(QString* why) const;
    void reset();

    CTrustedKeys m_root;
    QString m_file;
    CTrustedKeys m_keys;
    QStringList m_retired;
    int m_threshold = 1;
    qint64 m_version = 0;
    QVector<Entry> m_chain;
};
