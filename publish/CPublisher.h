#pragma once

#include "AArray.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

// Turns a folder of firmware files and application packages, described by a small JSON file,
// into a folder any static web server can serve:
//   fw.xml, fw.xml.sig        firmware catalog and its signature
//   app.xml, app.xml.sig      application catalog and its signature
//   firmware/F                every firmware file, F its name with its checksum
//   app/P, app/P.sig          every application package or program, signed, likewise named
//   login.html                what the program's login request fetches from a static host
//   .uvc-publish              marks the folder as a publication that a later run may replace
// Every catalog entry carries the file's <sha256> (lower-case hex) and <size> (bytes) (and a
// firmware archive's <image> with its <image-sha256> when one is named), and each catalog
// its <generated> time, <product> and <channel>. Nothing is written unless all of it
// succeeds. Files carry their SHA-256 in their names, so a file once published never
// changes; a new publication keeps the files the previous catalogs name (unless pruned), and
// writes its catalogs last.
class CPublisher
{
public:
    struct Options
    {
        QString input;       // folder with the files
        QString description; // JSON description; empty: publish.json in the input folder
        QString output;      // folder to write (replaced as a whole)
        QString baseUrl;     // address the output folder is served under
        QString key;         // Ed25519 private key (PEM)
        QDateTime generated; // invalid: now
        // A generation time more than the program's tolerance ahead of now is refused
        // unless this is set: the program would refuse the catalogs until then.
        bool allowFuture = false;
        QDateTime now;    // invalid: the current time
        QString product;  // the product the catalogs are for; empty: the default
        QString channel;  // the channel they are for; empty: the default
        QString sevenZip; // 7-Zip, to hash an image named inside an archive; empty: found
        // The output of `uvc-updater --list --json` on an offline computer: only firmware for
        // the device names it lists is written (each device's newest version); empty: all.
        QString forDevices;
        // Leave out the files of the previous publication that only its catalogs name.
        bool prune = false;
        // Where the program posts its update reports (<reports> in fw.xml); empty: none.
        QString reportsUrl;
    };

    // One <file> entry of a catalog as the program reads it.
    struct Listed
    {
        QString match; // <device> or <os>
        QString version;
        QString path;
        QString url;
        QString sha256;
        QString size;
    };
    static QVector<Listed> listed(const AArray& catalog);

    // The name a file is published under: "cam b.img" with a SHA-256 starting 16f963d2...
    // becomes "cam b-16f963d247b0c10c.img" (the first 16 hex digits before the suffix).
    static QString checksumName(const QString& file, const QByteArray& sha256);

    // Bounds of the device list --for reads.
    static constexpr qint64 MaxDeviceListBytes = 1 << 20;
    static constexpr int MaxDeviceListCount = 1000;

    // The file every publication holds; a non-empty output folder without it is not replaced.
    static QString markerName() { return QStringLiteral(".uvc-publish"); }

    // The description file's form, for --help.
    static QString descriptionHelp();

    explicit CPublisher(const Options& options);
    // True when the output folder holds the new publication; otherwise it is as it was and
    // error says why.
    bool run(QString* error);
    // What the last successful run wrote, relative to the output folder.
    // In the order written: files first, the catalogs and their signatures last.
    QStringList written() const { return m_written; }
    // What the run could not keep of the previous publication, one sentence each.
    QStringList notices() const { return m_notices; }

private:
    Options m_options;
    QStringList m_written;
    QStringList m_notices;
};
