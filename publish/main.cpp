#include "CPublisher.h"
#include "CReportSummary.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QTextStream>

#include <cstdio>

// uvc-publish: makes the signed catalogs and the folder of files that a static web server
// serves to the program.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("uvc-publish"));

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
    parser.addOptions({reportsUrlOpt, reportsOpt, jsonOpt});
    parser.addOptions({inputOpt, descriptionOpt, outputOpt, baseOpt, keyOpt, generatedOpt,
                       allowFutureOpt, productOpt, channelOpt, forOpt});
    parser.process(app);

    QTextStream err(stderr);
    if (parser.isSet(reportsOpt)) {
        CReportSummary summary;
        QString error;
        if (!summary.read(parser.value(reportsOpt), &error)) {
            err << "uvc-publish: " << error << '\n';
            return 1;
        }
        QTextStream out(stdout);
        if (parser.isSet(jsonOpt))
            out << QJsonDocument(summary.json()).toJson(QJsonDocument::Compact) << '\n';
        else
            out << summary.text();
        return 0;
    }
    for (const QCommandLineOption* required : {&inputOpt, &outputOpt, &baseOpt, &keyOpt}) {
        if (!parser.isSet(*required)) {
            err << "uvc-publish: --" << required->names().constLast()
                << " is missing (see --help)\n";
            return 2;
        }
    }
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
    options.forDevices = parser.value(forOpt);
    options.reportsUrl = parser.value(reportsUrlOpt);
    if (parser.isSet(generatedOpt)) {
        options.generated = QDateTime::fromString(parser.value(generatedOpt), Qt::ISODate);
        if (!options.generated.isValid() || options.generated.timeSpec() == Qt::LocalTime) {
            err << "uvc-publish: --generated wants a time in UTC such as 2026-12-16T14:00:00Z\n";
            return 2;
        }
    }

    CPublisher publisher(options);
    QString error;
    if (!publisher.run(&error)) {
        err << "uvc-publish: " << error << "; nothing written\n";
        return 1;
    }
    QTextStream out(stdout);
    for (const QString& file : publisher.written())
        out << options.output << '/' << file << '\n';
    return 0;
}
