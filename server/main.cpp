/*
 * Reads the command line, checks that the folder exists and that the port fits in 16 bits, and
 * builds one CUpdateServer on that folder. Login suffixes come from the ini file given by
 * --config, and the --user-suffix and --password-suffix flags override them. Every fault switch is
 * then applied from its flag before start() is called, so the first connection already sees the
 * full setup. Bad arguments exit with 2 and a port that cannot be bound exits with 1; otherwise
 * the event loop runs until the process is stopped.
 */
#include "CUpdateServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QTextStream>

#include <cstdio>

// uvc-update-server: the reference update server as a program, for the demo and the
// benchmarks. Prints "listening on http://127.0.0.1:<port>" once it is ready.
int main(int argc, char* argv[])
{
    // The application object must exist before parser.process() reads the arguments, and its event
    // loop is what serves the connections later.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("uvc-update-server"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Reference update server (127.0.0.1 only)"));
    parser.addHelpOption();
    // Has no default value, so an absent --folder reads as an empty string and is refused below.
    const QCommandLineOption folderOpt({QStringLiteral("f"), QStringLiteral("folder")},
                                       QStringLiteral("Folder to serve."),
                                       QStringLiteral("folder"));
    // The default "0" lets start() pick any free port; the chosen one shows up in the printed URL.
    const QCommandLineOption portOpt({QStringLiteral("p"), QStringLiteral("port")},
                                     QStringLiteral("Port on 127.0.0.1 (0 = any free port)."),
                                     QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption configOpt(
        QStringLiteral("config"),
        QStringLiteral("server.ini to take the login suffixes from (group Login)."),
        QStringLiteral("file"));
    const QCommandLineOption userSuffixOpt(
        QStringLiteral("user-suffix"),
        QStringLiteral("7-character suffix expected after the user name."), QStringLiteral("text"));
    const QCommandLineOption passwordSuffixOpt(
        QStringLiteral("password-suffix"),
        QStringLiteral("7-character suffix expected after the password."), QStringLiteral("text"));
    const QCommandLineOption userOpt(
        QStringLiteral("user"),
        QStringLiteral("Accepted user name (without suffix); any when absent."),
        QStringLiteral("name"));
    // Takes the name of a variable, not the password itself, so the password never appears in the
    // process's argument list.
    const QCommandLineOption passwordEnvOpt(
        QStringLiteral("password-env"),
        QStringLiteral("Environment variable holding the accepted password (kept off the "
                       "command line)."),
        QStringLiteral("variable"));
    // Defaults to "/login"; setLoginPath() normalizes whatever is given.
    const QCommandLineOption loginPathOpt(QStringLiteral("login-path"),
                                          QStringLiteral("Path of the login form."),
                                          QStringLiteral("path"), QStringLiteral("/login"));
    const QCommandLineOption requireCookieOpt(
        QStringLiteral("require-cookie"),
        QStringLiteral("Files need the session cookie of a login."));
    const QCommandLineOption refuseLoginOpt(QStringLiteral("refuse-login"),
                                            QStringLiteral("Refuse every login (403)."));
    const QCommandLineOption post405Opt(QStringLiteral("post-405"),
                                        QStringLiteral("Answer POST on files with 405."));
    const QCommandLineOption redirectOpt(
        QStringLiteral("redirect"), QStringLiteral("Redirect a path: from=location (repeatable)."),
        QStringLiteral("from=to"));
    const QCommandLineOption dispositionOpt(
        QStringLiteral("content-disposition"),
        QStringLiteral("File name sent in Content-Disposition."), QStringLiteral("name"));
    const QCommandLineOption acceptLengthOpt(
        QStringLiteral("accept-length"),
        QStringLiteral("Announce Accept-Length instead of Content-Length."));
    const QCommandLineOption shortOpt(QStringLiteral("short-by"),
                                      QStringLiteral("Send this many bytes fewer than announced."),
                                      QStringLiteral("bytes"));
    const QCommandLineOption delayOpt(QStringLiteral("delay"),
                                      QStringLiteral("Delay before the first byte of an answer."),
                                      QStringLiteral("ms"));
    const QCommandLineOption trickleOpt(QStringLiteral("trickle"),
                                        QStringLiteral("Send bodies slowly: bytes:ms."),
                                        QStringLiteral("bytes:ms"));
    const QCommandLineOption dropOpt(
        QStringLiteral("drop-after"),
        QStringLiteral("Drop the connection where the body reaches this byte of the file, on every "
                       "answer."),
        QStringLiteral("bytes"));
    const QCommandLineOption dropOnceOpt(
        QStringLiteral("drop-once-at"),
        QStringLiteral("Drop the connection once, at this fraction (0..1) of the next file."),
        QStringLiteral("fraction"));
    const QCommandLineOption ignoreRangesOpt(
        QStringLiteral("ignore-ranges"),
        QStringLiteral("Answer range requests with the whole file (200)."));
    const QCommandLineOption neverOpt(QStringLiteral("never-answer"),
                                      QStringLiteral("Read requests but never answer."));
    const QCommandLineOption gzipOpt(QStringLiteral("gzip"),
                                     QStringLiteral("Serve files with Content-Encoding: gzip."));
    const QCommandLineOption chunkedOpt(
        QStringLiteral("chunked"),
        QStringLiteral("Send bodies chunked, without a length (with --drop-after: cut short)."));
    const QCommandLineOption endlessOpt(QStringLiteral("endless"),
                                        QStringLiteral("Answer everything with an endless body."));
    const QCommandLineOption bombOpt(
        QStringLiteral("bomb"), QStringLiteral("Answer everything with an endless gzip of zeros."));
    const QCommandLineOption echoOpt(
        QStringLiteral("echo"), QStringLiteral("Answer everything with its own request body."));
    // Defaults to "/reports"; an explicitly empty value turns reports off, and they then answer
    // 404.
    const QCommandLineOption reportsPathOpt(
        QStringLiteral("reports-path"),
        QStringLiteral("Path that takes update reports by POST (empty: none)."),
        QStringLiteral("path"), QStringLiteral("/reports"));
    const QCommandLineOption reportsFileOpt(
        QStringLiteral("reports-file"),
        QStringLiteral("File the reports are appended to (default reports.jsonl in the folder)."),
        QStringLiteral("file"));
    // Every option must be added before process(), which otherwise rejects the flag as unknown and
    // exits.
    parser.addOptions({reportsPathOpt, reportsFileOpt});
    parser.addOptions({folderOpt,         portOpt,         configOpt,      userSuffixOpt,
                       passwordSuffixOpt, userOpt,         passwordEnvOpt, loginPathOpt,
                       requireCookieOpt,  refuseLoginOpt,  post405Opt,     redirectOpt,
                       dispositionOpt,    acceptLengthOpt, shortOpt,       delayOpt,
                       trickleOpt,        dropOpt,         neverOpt,       gzipOpt,
                       chunkedOpt,        endlessOpt,      bombOpt,        echoOpt,
                       dropOnceOpt,       ignoreRangesOpt});
    // Handles --help and argument errors itself by printing a message and exiting, so the code
    // below only runs with parsed options.
    parser.process(app);

    QTextStream err(stderr);
    const QString folder = parser.value(folderOpt);
    // An empty value covers both a missing --folder and an empty one.
    if (folder.isEmpty() || !QDir(folder).exists()) {
        err << "uvc-update-server: --folder must name an existing folder\n";
        return 2;
    }
    bool ok = false;
    // toUInt() fails on text and on negative numbers. The upper bound is needed because the later
    // cast to quint16 would wrap silently: 70000 would become 4464.
    const uint port = parser.value(portOpt).toUInt(&ok);
    if (!ok || port > 65535) {
        err << "uvc-update-server: bad --port\n";
        return 2;
    }

    CUpdateServer server(folder);
    QString userSuffix, passwordSuffix;
    // A missing key reads as an empty string. The flags that follow override each suffix
    // separately, so one can come from the file and the other from the command line.
    if (parser.isSet(configOpt)) {
        QSettings ini(parser.value(configOpt), QSettings::IniFormat);
        userSuffix = ini.value(QStringLiteral("Login/userSuffix")).toString();
        passwordSuffix = ini.value(QStringLiteral("Login/passwordSuffix")).toString();
    }
    if (parser.isSet(userSuffixOpt))
        userSuffix = parser.value(userSuffixOpt);
    if (parser.isSet(passwordSuffixOpt))
        passwordSuffix = parser.value(passwordSuffixOpt);
    // Always called, even with empty suffixes.
    server.setLoginSuffixes(userSuffix, passwordSuffix);
    // Either flag turns account checking on. A missing --user gives an empty name.
    if (parser.isSet(userOpt) || parser.isSet(passwordEnvOpt)) {
        server.setAccount(
            parser.value(userOpt),
            qEnvironmentVariable(parser.value(passwordEnvOpt).toLocal8Bit().constData()));
    }
    // Always set, because the option carries its "/login" default.
    server.setLoginPath(parser.value(loginPathOpt));
    server.setRequireCookie(parser.isSet(requireCookieOpt));
    server.setRefuseLogin(parser.isSet(refuseLoginOpt));
    server.setPostNotAllowed(parser.isSet(post405Opt));
    // Splits at the first '=', so "a=b=c" redirects "a" to "b=c". An index of -1 (no '=') or 0
    // (empty source path) is refused. Each redirect uses the default status of 302.
    for (const QString& r : parser.values(redirectOpt)) {
        const int eq = r.indexOf(QLatin1Char('='));
        if (eq <= 0) {
            err << "uvc-update-server: --redirect wants from=to\n";
            return 2;
        }
        server.addRedirect(r.left(eq), r.mid(eq + 1));
    }
    // A missing option gives an empty value, which means no Content-Disposition header is sent.
    server.setContentDisposition(parser.value(dispositionOpt).toUtf8());
    server.setAcceptLengthOnly(parser.isSet(acceptLengthOpt));
    // A missing option parses as 0, which is the off value for both this switch and the delay.
    server.setShortBody(parser.value(shortOpt).toLongLong());
    server.setFirstByteDelay(parser.value(delayOpt).toInt());
    if (parser.isSet(trickleOpt)) {
        // "4096:50" gives chunks of 4096 bytes every 50 ms. A missing part reads as an empty
        // string and so parses as 0.
        const QStringList t = parser.value(trickleOpt).split(QLatin1Char(':'));
        server.setTrickle(t.value(0).toInt(), t.value(1).toInt());
    }
    // Applied only when given: an empty value would parse as 0 and drop every connection at byte
    // 0, while the off value is negative.
    if (parser.isSet(dropOpt))
        server.setDropAfter(parser.value(dropOpt).toLongLong());
    // Guarded for the same reason: 0.0 is a real fraction, and off is negative.
    if (parser.isSet(dropOnceOpt))
        server.setDropOnceAt(parser.value(dropOnceOpt).toDouble());
    server.setIgnoreRanges(parser.isSet(ignoreRangesOpt));
    server.setNeverAnswer(parser.isSet(neverOpt));
    server.setGzip(parser.isSet(gzipOpt));
    server.setChunked(parser.isSet(chunkedOpt));
    server.setEndlessBody(parser.isSet(endlessOpt));
    server.setCompressionBomb(parser.isSet(bombOpt));
    server.setEchoBody(parser.isSet(echoOpt));
    // Always applied, so the default "/reports" is in effect unless it is overridden.
    server.setReportsPath(parser.value(reportsPathOpt));
    // Without the flag the server keeps its default file in the served folder.
    if (parser.isSet(reportsFileOpt))
        server.setReportsFile(parser.value(reportsFileOpt));

    // The cast is exact because the port was already checked to be at most 65535.
    if (!server.start(quint16(port))) {
        err << "uvc-update-server: cannot listen on 127.0.0.1:" << port << ": "
            << server.errorString() << '\n';
        return 1;
    }
    // The line is printed only after listening has started, so a parent process that waits for it
    // can connect at once. The flush matters because stdout is usually block-buffered when it is
    // piped.
    std::printf("listening on %s\n", qPrintable(server.baseUrl()));
    std::fflush(stdout);
    // Returns only when the event loop ends.
    return app.exec();
}
