#pragma once

#include "CTrustedKeys.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class QNetworkAccessManager;

// Downloads a published site as the program would (the catalogs, their signatures, every file
// they name and each package's signature) and checks what the program checks: each catalog's
// signature with the trusted keys, its product, channel and time, and each file's size and
// SHA-256. Every problem is one sentence; nothing is kept.
// Bounded: a catalog at most the size the program reads, a file at most the size its catalog
// names, all files together at most maxTotalBytes, a stalled transfer given up, and no
// redirect from https to http.
class CHostedCheck
{
public:
    struct Options
    {
        QString url;         // the address the site is served under (its base address)
        QString trustedKeys; // empty: defaultTrustedKeys()
        QString product;     // the product the catalogs must name; empty: the default
        QString channel;     // likewise the channel
        qint64 maxTotalBytes = qint64(8) << 30;
        int stallMs = 30000; // a transfer with no byte for this long is given up
        QDateTime now;       // invalid: the current time
    };

    // The keys the installed program trusts: configs/trusted-keys beside this tool when it is
    // there (a staged or installed application folder), else the installed program's.
    static QString defaultTrustedKeys();

    explicit CHostedCheck(const Options& options);
    ~CHostedCheck();

    // True when every check passed.
    bool run();
    QStringList problems() const { return m_problems; }
    // One line: what was checked and how it went.
    QString summary() const;

private:
    // Downloads url into file, at most bound bytes; sha256 (when given) gets the hex digest
    // of what was written. False with the reason as part of a sentence.
    bool fetch(const QString& url, const QString& file, qint64 bound, QByteArray* sha256,
               QString* reason, int* status = nullptr);
    // The key list beside the catalogs, as the program takes it: absent is fine; present, it
    // must be accepted by the trusted keys, and its keys then check the catalogs.
    void checkKeyList(const QString& work);
    void checkCatalog(const QString& name, const QString& folder, const QString& work);

    Options m_options;
    QString m_base;
    QNetworkAccessManager* m_network = nullptr;
    CTrustedKeys m_keys;
    QStringList m_problems;
    QStringList m_checkedUrls;
    bool m_tooLarge = false; // the last fetch stopped at its bound
    int m_catalogs = 0;
    int m_files = 0;
    qint64 m_plannedBytes = 0;
};
