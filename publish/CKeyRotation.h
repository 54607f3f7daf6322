#pragma once

#include <QString>
#include <QStringList>

// uvc-publish --rotate: writes the publisher's key list (keys.xml) and its signatures
// (keys.xml.sigs) into a publication folder. The new list takes the version after the one
// in that folder (1 without one), keeps its keys, retired ids and threshold, adds the keys
// that sign it (the ones trusted now and the new one) and retires the ids asked for. The
// program takes it when enough of the keys it trusts now signed it; from then on the new key
// signs catalogs and packages.
class CKeyRotation
{
public:
    struct Options
    {
        QString output;        // the publication folder
        QStringList keys;      // private keys trusted now, each signs the list
        QString newKey;        // the new private key, signs the list too
        QStringList retire;    // key ids no longer to be trusted
        int threshold = 0;     // signatures the next list needs; 0: as before (1 at first)
    };

    explicit CKeyRotation(const Options& options);
    // True when the folder holds the new list; otherwise it is as it was and error says why.
    bool run(QString* error);
    QStringList written() const { return m_written; }
    // One line on what the list says: version, the keys it names, the retired ids.
    QString summary() const { return m_summary; }

    // A publication written anew keeps the key list of the one it replaces: copies keys.xml
    // and keys.xml.sigs from the earlier folder (when it has them) into the new one.
    static bool carry(const QString& from, const QString& to, QStringList* written,
                      QString* error);

private:
    Options m_options;
    QStringList m_written;
    QString m_summary;
};
