/*
 * Entry point of uvc-publish: it declares every option, then runs exactly one of four modes in a
 * fixed order, where the first that applies wins: the hosted check, key rotation, the reports
 * summary, and otherwise publishing. Exit code 0 means the mode succeeded, 1 that its work failed,
 * and 2 a usage error found here. Each mode reads only its own options and leaves the others
 * unused, except that the three rotation-only options are refused by the later modes. Results go
 * to stdout and messages to stderr, so the printed file list can be used on its own.
 */
#include "CHostedCheck.h"
#include "CKeyRotation.h"
#include "CPublisher.h"
#include "CReportSummary.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QJsonDocument>
#include <QTextStream>

#include <cstdio>

namespace {

// uvc-publish --rotate: the key list alone.
int rotateKeys(const QCommandLineParser& parser, const QCommandLineOption& outputOpt,
               const QCommandLineOption& keyOpt, const QCommandLineOption& newKeyOpt,
               const QCommandLineOption& retireOpt, const QCommandLineOption& thresholdOpt)
{
    QTextStream err(stderr);
    // Checked in this order, so only the first missing option is named; names().constLast() is the
    // long form, output for -o/--output.
    for (const QCommandLineOption* required : {&outputOpt, &keyOpt, &newKeyOpt}) {
        if (!parser.isSet(*required)) {
            err << "uvc-publish: --rotate needs --" << required->names().constLast()
                << " (see --help)\n";
            return 2;
        }
    }
    CKeyRotation::Options options;
    options.output = parser.value(outputOpt);
    // values() collects every repeated --key and --retire, in the order given.
    options.keys = parser.values(keyOpt);
    options.newKey = parser.value(newKeyOpt);
    options.retire = parser.values(retireOpt);
    // Left unset, options.threshold keeps whatever value CKeyRotation::Options starts it with.
    if (parser.isSet(thresholdOpt)) {
        bool ok = false;
        // toInt fails on an empty string, 2x or 1.5, and 0 or a negative number is refused next,
        // so only 1 and above pass.
        options.threshold = parser.value(thresholdOpt).toInt(&ok);
        if (!ok || options.threshold < 1) {
            err << "uvc-publish: --threshold wants a whole number of 1 or more\n";
            return 2;
        }
    }
    CKeyRotation rotation(options);
    QString error;
    // Any failure of the rotation exits with 1 and the reason, with no files listed.
    if (!rotation.run(&error)) {
        err << "uvc-publish: " << error << "; nothing written\n";
        return 1;
    }
    QTextStream out(stdout);
    // The written names are relative, so each is printed under the output folder as given on the
    // command line, followed by the rotation's summary.
    for (const QString& file : rotation.written())
        out << options.output << '/' << file << '\n';
    out << rotation.summary() << '\n';
    return 0;
}

} // namespace

// uvc-publish: makes the signed catalogs and the folder of files that a static web server
// serves to the program.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("uvc-publish"));

    // The help text is the fixed description followed by CPublisher's description of the
    // publish.json format.
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral(
            "Publishes firmware and application packages for uvc-updater.\n\n"
            "From INPUT (firmware images and archives, application packages or programs, and\n"
            "publish.json describing them) it writes the folder OUTPUT, ready for any static web\n"
            "server or CDN to serve under BASE-URL:\n"
            "  fw.xml, fw.xml.sig     firmware catalog (device, version, path, url, sha256, size)\n"
            "  app.xml, app.xml.sig   application catalog (os, version, path, url, sha256, size)\n"
            "  firmware/FILE          the firmware files\n"
            "  app/FILE, app/FILE.sig the packages, each signed\n"
            "  login.html             answers the program's login on a host without one\n"
            "Each file is written under its name with the first 16 hex digits of its SHA-256\n"
            "before the suffix (cam-b.img: cam-b-16f963d247b0c10c.img), so a published file never\n"
            "changes. The files the previous catalogs in OUTPUT name are kept (unless --prune),\n"
            "so a client holding them still downloads; files from before are dropped. The\n"
            "catalogs and their signatures are written last, and the list printed is in the\n"
            "order to upload: files first, catalogs and their signatures last.\n"
            "Each catalog carries <generated>, the time of publishing in UTC (ISO 8601), and the\n"
            "<product> and <channel> it is for. The\n"
            "signatures (FILE.sig, the raw 64-byte Ed25519 signature) are made with KEY, an\n"
            "Ed25519 private key in PEM form without a password (openssl genpkey -algorithm\n"
            "ed25519 -out KEY); the program trusts them when the public part is in its\n"
            "configs/trusted-keys (openssl pkey -in KEY -pubout -out release.pem).\n"
            "OUTPUT is written as a whole into a new folder beside it and then moved into place,\n"
            "replacing an earlier publication (a folder holding the .uvc-publish file every\n"
            "publication has); a non-empty folder without it is left alone. On any error\n"
            "nothing is written.\n\n") +
        CPublisher::descriptionHelp());
    parser.addHelpOption();
    const QCommandLineOption inputOpt({QStringLiteral("i"), QStringLiteral("input")},
                                      QStringLiteral("Folder with the files and publish.json."),
                                      QStringLiteral("INPUT"));
    const QCommandLineOption descriptionOpt(
        QStringLiteral("description"),
        QStringLiteral("Description file to use instead of INPUT/publish.json."),
        QStringLiteral("FILE"));
    const QCommandLineOption outputOpt({QStringLiteral("o"), QStringLiteral("output")},
                                       QStringLiteral("Folder to write (replaced as a whole)."),
                                       QStringLiteral("OUTPUT"));
    const QCommandLineOption baseOpt(
        QStringLiteral("base-url"),
        QStringLiteral("http or https address OUTPUT is served under, e.g. "
                       "https://updates.example.com/uvc"),
        QStringLiteral("BASE-URL"));
    const QCommandLineOption keyOpt({QStringLiteral("k"), QStringLiteral("key")},
                                    QStringLiteral("Ed25519 private key (PEM) to sign with."),
                                    QStringLiteral("KEY"));
    const QCommandLineOption generatedOpt(
        QStringLiteral("generated"),
        QStringLiteral("Generation time to write instead of now, e.g. 2026-12-16T14:00:00Z."),
        QStringLiteral("TIME"));
    const QCommandLineOption allowFutureOpt(
        QStringLiteral("allow-future"),
        QStringLiteral("Write a --generated time more than 24 hours ahead of now; the program "
                       "refuses such catalogs until then."));
    const QCommandLineOption productOpt(
        QStringLiteral("product"),
        QStringLiteral("Product the catalogs are for (default uvc-updater); the program takes "
                       "only catalogs for the product its configs/app.xml names."),
        QStringLiteral("NAME"));
    const QCommandLineOption channelOpt(
        QStringLiteral("channel"),
        QStringLiteral("Channel the catalogs are for (default stable); likewise checked."),
        QStringLiteral("NAME"));
    const QCommandLineOption forOpt(
        QStringLiteral("for"),
        QStringLiteral("Write only the firmware for the cameras in DEVICES, the output of "
                       "uvc-updater --list --json on the computer to update (an offline one: "
                       "uvc-updater --from OUTPUT reads the folder): per device name its "
                       "newest version. Packages are written as always. At most 1 MiB and "
                       "1000 cameras; none with firmware in the description is an error."),
        QStringLiteral("DEVICES"));
    const QCommandLineOption reportsUrlOpt(
        QStringLiteral("reports-url"),
        QStringLiteral("http or https address the program posts its update reports to (written "
                       "as <reports> in fw.xml; only users who agreed send them)."),
        QStringLiteral("URL"));
    const QCommandLineOption reportsOpt(
        QStringLiteral("reports"),
        QStringLiteral("Summarise a reports file of uvc-update-server instead of publishing: per "
                       "device model and firmware version the updates reported, succeeded, "
                       "failed, the share that succeeded and the commonest failures (at most "
                       "64 MiB)."),
        QStringLiteral("FILE"));
    const QCommandLineOption jsonOpt(QStringLiteral("json"),
                                     QStringLiteral("With --reports: the summary as JSON."));
    // Options are listed in --help in the order of these addOptions calls.
    parser.addOptions({reportsUrlOpt, reportsOpt, jsonOpt});
    parser.addOptions({inputOpt, descriptionOpt, outputOpt, baseOpt, keyOpt, generatedOpt,
                       allowFutureOpt, productOpt, channelOpt, forOpt});
    // Hosting: consistent uploads and a check of what a host serves.
    const QCommandLineOption pruneOpt(
        QStringLiteral("prune"),
        QStringLiteral("Keep nothing of the previous publication in OUTPUT: clients still "
                       "holding its catalogs then fail to download until they fetch the new "
                       "ones. Use it once the catalogs' cache time has passed."));
    const QCommandLineOption checkHostedOpt(
        QStringLiteral("check-hosted"),
        QStringLiteral("Download the site served under URL as the program would (the key list, "
                       "fw.xml, app.xml, their signatures and every file they name) and check every "
                       "signature, SHA-256 and size, and the --product and --channel; prints "
                       "one line per problem and a summary; exit 0 only when all is good. "
                       "Run it after every upload."),
        QStringLiteral("URL"));
    const QCommandLineOption trustedKeysOpt(
        QStringLiteral("trusted-keys"),
        QStringLiteral("With --check-hosted: the public keys to verify with, a PEM file or a "
                       "folder (default: configs/trusted-keys of the installed program)."),
        QStringLiteral("DIR"));
    parser.addOptions({pruneOpt, checkHostedOpt, trustedKeysOpt});
    // Key rotation.
    const QCommandLineOption rotateOpt(
        QStringLiteral("rotate"),
        QStringLiteral("Write only the key list OUTPUT/keys.xml and its signatures "
                       "keys.xml.sigs: the version after the one in OUTPUT (1 without one), "
                       "its keys and retired ids kept, signed by every --key (keys the program "
                       "trusts now; give --key again for each) and by --new-key. Publish with "
                       "--key NEW afterwards; later publications keep the list."));
    const QCommandLineOption newKeyOpt(
        QStringLiteral("new-key"),
        QStringLiteral("With --rotate: the new Ed25519 private key (PEM) the list adds."),
        QStringLiteral("NEW"));
    const QCommandLineOption retireOpt(
        QStringLiteral("retire"),
        QStringLiteral("With --rotate: a key id (16 hex digits, as keys.xml names it) the "
                       "program no longer trusts, an installed key too; may be repeated."),
        QStringLiteral("ID"));
    const QCommandLineOption thresholdOpt(
        QStringLiteral("threshold"),
        QStringLiteral("With --rotate: how many trusted keys must sign the next list (default: "
                       "as in OUTPUT's list, else 1)."),
        QStringLiteral("N"));
    parser.addOptions({rotateOpt, newKeyOpt, retireOpt, thresholdOpt});
    // process() itself prints the help or an error for an unknown option and ends the program, so
    // the code below sees only options that parsed.
    parser.process(app);

    QTextStream err(stderr);
    // The hosted check comes first, so it ignores every other option, the rotation-only ones
    // included.
    if (parser.isSet(checkHostedOpt)) {
        // The problems are the output; the libraries' own lines are not.
        QLoggingCategory::setFilterRules(QStringLiteral("uvc.*.debug=false\nuvc.*.info=false"));
        CHostedCheck::Options check;
        check.url = parser.value(checkHostedOpt);
        check.trustedKeys = parser.value(trustedKeysOpt);
        // Product and channel are passed as given, empty when they were not set.
        check.product = parser.value(productOpt);
        check.channel = parser.value(channelOpt);
        CHostedCheck hosted(check);
        const bool good = hosted.run();
        QTextStream out(stdout);
        for (const QString& problem : hosted.problems())
            out << problem << '\n';
        out << hosted.summary() << '\n';
        // Exit 1 as soon as run() reports any problem; the problems and the summary are printed
        // either way.
        return good ? 0 : 1;
    }
    // Rotation comes second and checks its own required options inside rotateKeys.
    if (parser.isSet(rotateOpt))
        return rotateKeys(parser, outputOpt, keyOpt, newKeyOpt, retireOpt, thresholdOpt);
    // Outside rotation these three would have no effect, so they are refused with exit 2 instead
    // of being ignored.
    for (const QCommandLineOption* rotateOnly : {&newKeyOpt, &retireOpt, &thresholdOpt}) {
        if (parser.isSet(*rotateOnly)) {
            err << "uvc-publish: --" << rotateOnly->names().constLast()
                << " goes with --rotate (see --help)\n";
            return 2;
        }
    }
    // Summarising needs none of the publish options, and positional arguments are not checked in
    // this mode.
    if (parser.isSet(reportsOpt)) {
        CReportSummary summary;
        QString error;
        // An unreadable or oversized reports file exits with 1 and prints nothing to stdout.
        if (!summary.read(parser.value(reportsOpt), &error)) {
            err << "uvc-publish: " << error << '\n';
            return 1;
        }
        QTextStream out(stdout);
        // Compact JSON is a single line, so a newline is added; text() already ends each of its
        // lines.
        if (parser.isSet(jsonOpt))
            out << QJsonDocument(summary.json()).toJson(QJsonDocument::Compact) << '\n';
        else
            out << summary.text();
        return 0;
    }
    // Only publishing needs these four; the first missing one is named and the exit is 2.
    for (const QCommandLineOption* required : {&inputOpt, &outputOpt, &baseOpt, &keyOpt}) {
        if (!parser.isSet(*required)) {
            err << "uvc-publish: --" << required->names().constLast()
                << " is missing (see --help)\n";
            return 2;
        }
    }
    // Only the first extra argument is named; publishing takes none.
    if (!parser.positionalArguments().isEmpty()) {
        err << "uvc-publish: unexpected argument " << parser.positionalArguments().constFirst()
            << " (see --help)\n";
        return 2;
    }

    CPublisher::Options options;
    options.input = parser.value(inputOpt);
    options.description = parser.value(descriptionOpt);
    options.output = parser.value(outputOpt);
    options.baseUrl = parser.value(baseOpt);
    options.key = parser.value(keyOpt);
    options.allowFuture = parser.isSet(allowFutureOpt);
    options.product = parser.value(productOpt);
    options.channel = parser.value(channelOpt);
    // An empty value, when --for is not set, is what CPublisher receives for writing every
    // device's firmware.
    options.forDevices = parser.value(forOpt);
    options.prune = parser.isSet(pruneOpt);
    options.reportsUrl = parser.value(reportsUrlOpt);
    // Without --generated, options.generated stays as CPublisher::Options starts it, which the
    // help text describes as the time of publishing.
    if (parser.isSet(generatedOpt)) {
        options.generated = QDateTime::fromString(parser.value(generatedOpt), Qt::ISODate);
        // A time without a zone parses as local time and is refused, so 2026-12-16T14:00:00 fails
        // while the same time ending in Z passes; an impossible date such as month 13 gives an
        // invalid time and is refused too.
        if (!options.generated.isValid() || options.generated.timeSpec() == Qt::LocalTime) {
            err << "uvc-publish: --generated wants a time in UTC such as 2026-12-16T14:00:00Z\n";
            return 2;
        }
    }

    CPublisher publisher(options);
    QString error;
    // A failed publication exits with 1 before any notice or file name is printed.
    if (!publisher.run(&error)) {
        err << "uvc-publish: " << error << "; nothing written\n";
        return 1;
    }
    // Notices go to stderr only after success, so stdout holds nothing but the written paths.
    for (const QString& notice : publisher.notices())
        err << "uvc-publish: " << notice << '\n';
    QTextStream out(stdout);
    // Printed in the order publisher.written() returns, which the help text gives as the upload
    // order: files first, catalogs and their signatures last.
    for (const QString& file : publisher.written())
        out << options.output << '/' << file << '\n';
    return 0;
}
