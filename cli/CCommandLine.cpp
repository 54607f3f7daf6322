/*
 * Runs the program as a command-line tool. isCommandLine first decides from the raw arguments
 * whether a start is a window start or a command; run then parses the options, checks them, and
 * carries out exactly one of list, check, update or history through the CController singleton.
 * Each command starts a controller task and blocks in a nested event loop (runTask, waitUntilDone)
 * until taskDone arrives, while the slots connected in run gather the device list, versions,
 * per-device states, progress and outcomes into members. Output goes through put: human lines with
 * a self-rewriting progress line on a terminal, or, with --json, one compact JSON event per line,
 * ending in the result object that finish writes with the exit code.
 */
#include "CCommandLine.h"

#include "CController.h"
#include "CDisplayWidth.h"
#include "CLocalModel.h"
#include "CLogOutput.h"
#include "CPrintable.h"
#include "CTaskStates.h"
#include "CUpdateHistory.h"
#include "CVersion.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>

#include <cstdio>
#include <unistd.h>

namespace {

// Texts from a device or a server reach a terminal: no more than a line's worth.
QString printable(const QString& text)
{
    // Every device or server text printed on a line passes through here, bounded to 80.
    return CPrintable::text(text, 80);
}

// An entry that is itself an array yields an empty string instead of being converted.
QString textOf(const AArray& record, const char* key)
{
    const AArray::Value value = record.value(key);
    return value.isArray() ? QString() : value.toQString();
}

// The same rule for numbers: an array-valued entry counts as 0.
int intOf(const AArray& record, const char* key)
{
    const AArray::Value value = record.value(key);
    return value.isArray() ? 0 : value.toInt();
}

// A device is matched by serial, ignoring case, plus VID and PID; this is how controller signals
// find their entries in m_updates.
bool sameDevice(const AArray& a, const AArray& b)
{
    return textOf(a, "usb-serialNum").compare(textOf(b, "usb-serialNum"), Qt::CaseInsensitive) ==
               0 &&
           intOf(a, "usb-vid") == intOf(b, "usb-vid") && intOf(a, "usb-pid") == intOf(b, "usb-pid");
}

// Keeps only the entries that are records themselves, in index order; scalar entries are dropped.
QList<AArray> deviceList(const AArray& devices)
{
    QList<AArray> list;
    for (int i = 0; i < devices.size(); ++i) {
        const AArray::Value entry = devices.value(i);
        if (entry.isArray())
            list.append(entry.array());
    }
    return list;
}

// The device shape shared by every command's JSON; list, check and update add their own fields to
// it.
QJsonObject deviceJson(const AArray& device)
{
    QJsonObject object;
    object[QStringLiteral("serial")] = textOf(device, "usb-serialNum");
    object[QStringLiteral("name")] = textOf(device, "usb-name");
    object[QStringLiteral("version")] = textOf(device, "usb-version");
    object[QStringLiteral("vid")] = intOf(device, "usb-vid");
    object[QStringLiteral("pid")] = intOf(device, "usb-pid");
    return object;
}

// Names for the JSON "state" and "result" fields; any other state gives "unknown".
const char* stateName(DeviceState state)
{
    switch (state) {
    case DEVICE_PENDING:
        return "pending";
    case DEVICE_DOWNLOADING:
        return "downloading";
    case DEVICE_UPDATING:
        return "updating";
    case DEVICE_SUCCEEDED:
        return "succeeded";
    case DEVICE_FAILED:
        return "failed";
    default:
        return "unknown";
    }
}

// The language key the cards show for a state.
const char* stateKey(DeviceState state)
{
    switch (state) {
    case DEVICE_PENDING:
        return "Pending";
    case DEVICE_DOWNLOADING:
        return "Downloading";
    case DEVICE_UPDATING:
        return "Updating";
    case DEVICE_SUCCEEDED:
        return "Update_Succeeded";
    case DEVICE_FAILED:
        return "Update_Failed";
    default:
        return "";
    }
}

// Stable names for scripts, whatever the language of the sentence beside them.
const char* failureName(UpdateFailure kind)
{
    // The return after the switch covers None and any value outside the listed kinds.
    switch (kind) {
    case UpdateFailure::Download:
        return "download";
    case UpdateFailure::DeviceGone:
        return "device-gone";
    case UpdateFailure::Burn:
        return "burn";
    case UpdateFailure::InUse:
        return "in-use";
    case UpdateFailure::Battery:
        return "battery";
    case UpdateFailure::None:
        break;
    }
    return "none";
}

const char* problemName(CheckFailure kind)
{
    switch (kind) {
    case CheckFailure::Unreachable:
        return "unreachable";
    case CheckFailure::NameNotResolved:
        return "name-not-resolved";
    case CheckFailure::TlsRefused:
        return "tls-refused";
    case CheckFailure::LoginRefused:
        return "login-refused";
    case CheckFailure::CatalogRefused:
        return "catalog-refused";
    case CheckFailure::ServerError:
        return "server-error";
    case CheckFailure::FolderUnusable:
        return "folder-unusable";
    case CheckFailure::FolderTampered:
        return "folder-tampered";
    case CheckFailure::FolderOlder:
        return "folder-older";
    case CheckFailure::FolderRefused:
        return "folder-refused";
    case CheckFailure::None:
        break;
    }
    return "none";
}

const char* sdkProblemName(SdkProblem kind)
{
    switch (kind) {
    case SdkProblem::Missing:
        return "sdk-missing";
    case SdkProblem::LoadFailed:
        return "sdk-not-loaded";
    case SdkProblem::None:
        break;
    }
    return "none";
}

// updatesFinished waits until every queued device is in one of these two states.
bool isFinal(DeviceState state)
{
    return state == DEVICE_SUCCEEDED || state == DEVICE_FAILED;
}

// A cell of a table on a terminal takes at most this many columns; the full text is in
// --json.
constexpr int kCellColumns = 32;

// Rows of cells as columns padded to their widest cell, by terminal columns (a Chinese
// character takes two); cells wider than kCellColumns end in "…", the last cell of a row
// too when `cutLast`.
QStringList columns(QList<QStringList> rows, bool cutLast)
{
    // widths[i] ends as the widest cell of column i over all rows, header included; rows may
    // differ in length.
    QList<int> widths;
    for (QStringList& row : rows) {
        for (int i = 0; i < row.size(); ++i) {
            // Every cell but the last is elided to kCellColumns, and the last one too only when
            // cutLast: history passes false, so its outcome column stays whole.
            if (i + 1 < row.size() || cutLast)
                row[i] = CDisplayWidth::elided(row.at(i), kCellColumns);
            if (widths.size() <= i)
                widths.append(0);
            widths[i] = qMax(widths[i], CDisplayWidth::of(row.at(i)));
        }
    }
    QStringList lines;
    for (const QStringList& row : rows) {
        QString line;
        // Each cell but the last is padded to its column's width plus two; the last is appended as
        // it is, so no line carries trailing padding. With widths 6 and 4, the row "ab", "x", "z"
        // becomes "ab" padded to 8, "x" padded to 6, then "z".
        for (int i = 0; i < row.size(); ++i)
            line +=
                i + 1 < row.size() ? CDisplayWidth::padded(row.at(i), widths.at(i) + 2) : row.at(i);
        lines.append(line);
    }
    return lines;
}

// What a window start may carry besides --systemTray: Qt's own options, which
// QApplication takes out of the arguments (a session manager restarts a program with
// -session, a user may choose -platform or -style). Each with one or two dashes.
const char* const kQtValueOptions[] = {"platform",        "platformpluginpath",
                                       "platformtheme",   "plugin",
                                       "display",         "style",
                                       "stylesheet",      "session",
                                       "qwindowgeometry", "geometry",
                                       "qwindowtitle",    "title",
                                       "qwindowicon",     "name"};
// Options that take no value; isCommandLine refuses one written with "=value".
const char* const kQtFlagOptions[] = {"reverse", "nograb", "dograb", "sync", "widgetcount"};

// The option's name without its dashes ("-style=x" gives "style"), or empty for no option.
QByteArray optionName(const QByteArray& arg)
{
    // Plain words, a lone "-" and "--" are not options.
    if (!arg.startsWith('-') || arg == "-" || arg == "--")
        return QByteArray();
    // Example: "--style=fusion" gives "style", and "-platform" gives "platform".
    QByteArray name = arg.mid(arg.startsWith("--") ? 2 : 1);
    const int eq = name.indexOf('=');
    return eq >= 0 ? name.left(eq) : name;
}

// With --update, "--version V" names the firmware version to install; alone, --version
// shows the program's. The parser knows the first as --update-version.
QStringList withWantedVersion(const QStringList& arguments)
{
    // --version is rewritten only when --update, or --update=..., appears somewhere; otherwise it
    // keeps meaning the program's version.
    bool update = false;
    for (const QString& arg : arguments)
        update = update || arg == QLatin1String("--update") ||
                 arg.startsWith(QLatin1String("--update="));
    if (!update)
        return arguments;
    QStringList out;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments.at(i);
        // i > 0 leaves the program name at index 0 alone.
        if (i > 0 && arg == QLatin1String("--version")) {
            // The next argument is taken as the version unless it starts with a dash: "--update X
            // --version --json" gives "--update-version=" with an empty value, which
            // versionUsageError answers as a missing value.
            const bool value = i + 1 < arguments.size() && !arguments.at(i + 1).startsWith('-');
            out << QStringLiteral("--update-version=") + (value ? arguments.at(++i) : QString());
        } else if (i > 0 && arg.startsWith(QLatin1String("--version="))) {
            // mid(10) drops the ten characters of "--version=".
            out << QStringLiteral("--update-version=") + arg.mid(10);
        } else {
            out << arg;
        }
    }
    return out;
}

} // namespace

// Returns false only when every argument is one a window start takes: --systemTray in any case,
// --verbose, --from with its folder, or a Qt option. Example: "-style fusion" passes over both
// words, while "--list" returns true.
bool CCommandLine::isCommandLine(int argc, char* argv[])
{
    // Only a start the window understands in full opens it; everything else (a command, an
    // option nobody knows, a stray argument) goes to the parser, which needs no display
    // and answers a mistake with a usage error.
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg.compare("--systemTray", Qt::CaseInsensitive) == 0 || arg == "--verbose")
            continue;
        // The window with an update folder; its value is the folder.
        if (arg.startsWith("--from=") || (arg == "--from" && ++i < argc))
            continue;
        // A bare "--from" as the last argument reaches this point, is in neither Qt list, and so
        // makes this a command-line run, where the parser reports the missing folder.
        const QByteArray name = optionName(arg);
        bool known = false;
        for (const char* option : kQtFlagOptions)
            known = known || (name == option && !arg.contains('='));
        for (const char* option : kQtValueOptions) {
            if (name != option)
                continue;
            known = true;
            // A value option written without "=" takes the next argument as its value.
            if (!arg.contains('='))
                ++i; // its value
        }
        if (!known)
            return true;
    }
    return false;
}

CCommandLine::CCommandLine(QObject* parent) : QObject(parent)
{
    // Whether stdout is a terminal decides between a rewriting progress line and plain lines;
    // setOutput can replace this.
    m_terminal = ::isatty(STDOUT_FILENO) == 1;
    // m_clock is the time base for progress estimates and restart deadlines.
    m_clock.start();
}

QString CCommandLine::text(const char* key) const
{
    return CController::instance()->translate(QString::fromLatin1(key));
}

int CCommandLine::runProgram()
{
    // The crash handler goes in first. finishReports runs while the object still exists; the scope
    // then destroys the object, and its connections to the controller with it, before
    // CController::release.
    CController::installCrashHandler();
    int result = 0;
    {
        CCommandLine commandLine;
        result = commandLine.run(QCoreApplication::arguments());
        CController::instance()->finishReports();
    }
    CController::release();
    return result;
}

int CCommandLine::run(const QStringList& arguments)
{
    // The message log and the debug traces stay in the program (and in crash.log); what a
    // user sees is the errors among the messages, below. --verbose or QT_LOGGING_RULES
    // turns lines on.
    CLogOutput::apply(CLogOutput::isVerbose(arguments));

    // The slots are connected before startHeadless and before any task starts, so whatever these
    // emit already reaches them.
    CController* ctl = CController::instance();
    connect(ctl, &CController::problemAdded, this, &CCommandLine::onProblem);
    connect(ctl, &CController::updateEnded, this, &CCommandLine::onUpdateEnded);
    connect(ctl, &CController::serverProblem, this,
            [this](CheckFailure kind, const QString& sentence) { onServerProblem(kind, sentence); });
    connect(ctl, &CController::taskStateChanged, this, &CCommandLine::onTaskState);
    connect(ctl, &CController::taskDone, this, &CCommandLine::onTaskDone);
    connect(ctl, &CController::deviceStateChanged, this, &CCommandLine::onDeviceState);
    connect(ctl, &CController::deviceProgressChanged, this, &CCommandLine::onDeviceProgress);
    connect(ctl, &CController::deviceVersionRead, this, &CCommandLine::onDeviceVersion);
    connect(ctl, &CController::deviceRestartWaiting, this, &CCommandLine::onDeviceRestart);
    ctl->startHeadless();
    // These notes are written before any option is parsed.
    for (const QString& note : ctl->updateNotes())
        writeError(note);

    QCommandLineParser parser;
    parser.setApplicationDescription(text("Cli_Description"));
    const QCommandLineOption listOption(QStringLiteral("list"), text("Cli_Opt_List"));
    const QCommandLineOption checkOption(QStringLiteral("check"), text("Cli_Opt_Check"));
    // --update takes a value: a serial or "all".
    const QCommandLineOption updateOption(QStringLiteral("update"), text("Cli_Opt_Update"),
                                          QStringLiteral("serial|all"));
    const QCommandLineOption historyOption(QStringLiteral("history"), text("Cli_Opt_History"));
    const QCommandLineOption jsonOption(QStringLiteral("json"), text("Cli_Opt_Json"));
    // Help and version are plain options handled in run below, so the help can be followed by the
    // exit-code list.
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        text("Cli_Opt_Help"));
    const QCommandLineOption versionOption({QStringLiteral("v"), QStringLiteral("version")},
                                           text("Version_Cli_Opt_Version"));
    const QCommandLineOption trayOption(QStringLiteral("systemTray"), text("Cli_Opt_Tray"));
    const QCommandLineOption verboseOption(QStringLiteral("verbose"), text("Cli_Opt_Verbose"));
    const QCommandLineOption forceOption(QStringLiteral("force"), text("Cli_Opt_Force"));
    parser.addOptions({listOption, checkOption, updateOption, historyOption, jsonOption, helpOption,
                       versionOption, trayOption, verboseOption, forceOption});
    // Another firmware version than the newest: --update SERIAL --version V [--allow-older].
    QCommandLineOption wantedOption(QStringLiteral("update-version"), QString(),
                                    QStringLiteral("version"));
    // Hidden from help: it is reached only through withWantedVersion, which rewrites --version
    // after --update into it.
    wantedOption.setFlags(QCommandLineOption::HiddenFromHelp);
    const QCommandLineOption allowOlderOption(QStringLiteral("allow-older"),
                                              text("Version_Cli_Opt_Allow_Older"));
    parser.addOptions({wantedOption, allowOlderOption});
    const QCommandLineOption notesOption(QStringLiteral("notes"), text("Notes_Cli_Opt"));
    parser.addOption(notesOption);
    // Updates from a folder instead of the server.
    const QCommandLineOption fromOption(QStringLiteral("from"), text("Offline_Cli_Opt_From"),
                                        QStringLiteral("dir"));
    parser.addOption(fromOption);

    // The parse sees the rewritten list, so with --update, "--version V" arrives as
    // --update-version=V and not as the program-version flag.
    const bool parsed = parser.parse(withWantedVersion(arguments));
    // A failed parse leaves m_json off, so a broken command line is answered in plain text even
    // when --json was written.
    m_json = parsed && parser.isSet(jsonOption);
    // Help is answered before any other check, even a wrong command count.
    if (parsed && parser.isSet(helpOption)) {
        QString help = parser.helpText() + "\n" + text("Cli_Exit_Codes") + "\n";
        for (const char* key :
             {"Cli_Exit_0", "Cli_Exit_1", "Cli_Exit_2", "Cli_Exit_3", "Cli_Exit_4", "Cli_Exit_5"})
            help += "  " + text(key) + "\n";
        help += text("Cli_Exit_Refused") + "\n";
        help += text("Version_Cli_Exit_Note") + "\n";
        // Help goes to stdout and ends with ExitOk without finish, so --json adds no result event
        // to it.
        put(help.toUtf8(), false);
        return ExitOk;
    }
    // --version alone prints the name and version; in JSON the result carries "version".
    if (parsed && parser.isSet(versionOption)) {
        const QString version = ctl->localModel()->localAppVersion();
        writeOut(QCoreApplication::applicationName() + ' ' + version);
        return finish(QStringLiteral("version"), ExitOk, QJsonObject{{"version", version}});
    }

    // The checks run in this order and the first failure wins: the parse, a stray positional
    // argument, --systemTray, a command count other than one, an empty --update value, the
    // --version rules, --notes without --check, then --from.
    QString usageError = parsed ? QString() : printable(parser.errorText());
    int commands = 0;
    // Only list, check, update and history count: "--list --check" gives 2 and so Cli_One_Command.
    for (const QCommandLineOption* option :
         {&listOption, &checkOption, &updateOption, &historyOption})
        commands += parsed && parser.isSet(*option) ? 1 : 0;
    if (usageError.isEmpty() && !parser.positionalArguments().isEmpty())
        usageError =
            text("Cli_Unexpected_Argument").arg(printable(parser.positionalArguments().first()));
    if (usageError.isEmpty() && parser.isSet(trayOption))
        usageError = text("Cli_Tray_Not_Here");
    if (usageError.isEmpty() && commands != 1)
        usageError = text("Cli_One_Command");
    if (usageError.isEmpty() && parser.isSet(updateOption) && parser.value(updateOption).isEmpty())
        usageError = text("Cli_Update_Value");
    // versionUsageError also stores the wanted version and --allow-older in members, so it runs on
    // every good parse, even without --update.
    if (usageError.isEmpty())
        usageError = versionUsageError(parser.isSet(updateOption) ? parser.value(updateOption)
                                                                  : QString(),
                                       parser.isSet(wantedOption), parser.value(wantedOption),
                                       parser.isSet(allowOlderOption));
    if (usageError.isEmpty() && parser.isSet(notesOption) && !parser.isSet(checkOption))
        usageError = text("Notes_Cli_Check_Only");
    m_showNotes = parsed && parser.isSet(notesOption);
    // --from is applied to the controller, a lasting effect, only once every other check has
    // passed.
    if (usageError.isEmpty() && parser.isSet(fromOption))
        usageError = useFolder(parser.value(fromOption), parser.isSet(historyOption));
    if (!usageError.isEmpty()) {
        writeError(usageError + ' ' + text("Cli_Try_Help"));
        if (!m_json) {
            // In text mode the first line of the help, the usage line, follows the error on
            // stderr.
            const QString usage = parser.helpText().section(QLatin1Char('\n'), 0, 0);
            put((usage + '\n').toUtf8(), true);
        }
        QJsonObject result;
        result[QStringLiteral("error")] = usageError;
        // Every usage error ends with ExitUsage and, in JSON, with "command" set to "usage".
        return finish(QStringLiteral("usage"), ExitUsage, result);
    }

    if (parser.isSet(listOption))
        return list();
    if (parser.isSet(checkOption))
        return check(false);
    if (parser.isSet(updateOption)) {
        // --force matters only to an update, where it goes to the controller as the low-battery
        // allowance.
        ctl->setLowBatteryAllowed(parser.isSet(forceOption));
        return update(parser.value(updateOption));
    }
    // Only history is left here, since exactly one command was set.
    return history();
}

// ---------------------------------------------------------------------------------------
// Commands

bool CCommandLine::holdDevices(const QString& command)
{
    // holder stays 0 unless the controller names who holds the devices; only then is it said and
    // put in the JSON.
    qint64 holder = 0;
    CController* ctl = CController::instance();
    if (ctl->holdDevices(&holder))
        return true;
    const QString problem = printable(ctl->deviceLockProblem());
    QString why;
    // Three answers: a named holder, a lock held by someone unnamed, or a lock that could not be
    // taken at all; the last two name the lock path and the problem text.
    if (holder > 0)
        why = text("Cli_Busy").arg(holder);
    else if (ctl->deviceLockBusy())
        why = text("Cli_Busy_Unnamed").arg(CController::deviceLockPath(), problem);
    else
        why = text("Cli_Lock_Failed").arg(CController::deviceLockPath(), problem);
    writeError(why);
    QJsonObject result;
    result[QStringLiteral("error")] = why;
    if (holder > 0)
        result[QStringLiteral("holder")] = holder;
    // The JSON result is written here, so a caller only returns ExitBusy, with no second finish.
    finish(command, ExitBusy, result);
    return false;
}

// With no SDK problem this writes nothing and returns ExitOk; the callers go on only then.
int CCommandLine::sdkFailure(const QString& command)
{
    CController* ctl = CController::instance();
    if (ctl->sdkProblemKind() == SdkProblem::None)
        return ExitOk;
    const QString why = ctl->sdkProblemText();
    // The SDK text gets a bound of 600 in place of the 80 that printable uses.
    writeError(CPrintable::text(why, 600));
    QJsonObject result;
    // An empty "devices" array keeps the shape of a scan that found no camera.
    result[QStringLiteral("devices")] = QJsonArray();
    result[QStringLiteral("error")] = why;
    result[QStringLiteral("problem")] = QString::fromLatin1(sdkProblemName(ctl->sdkProblemKind()));
    return finish(command, ExitFailed, result);
}

int CCommandLine::list()
{
    const QString command = QStringLiteral("list");
    // list, check and update take the device lock first; history reads stored records and takes
    // none.
    if (!holdDevices(command))
        return ExitBusy;
    const bool scanned = runTask(TASK_REFRESH_DEVICES, AArray());
    // An SDK problem is looked at after the scan and reported in place of the scan's own result.
    if (const int code = sdkFailure(command))
        return code;
    if (!scanned) {
        writeError(text("Cli_Scan_Failed"));
        return finish(command, ExitFailed);
    }
    // m_devices was filled by onTaskState during the scan.
    printDevices(m_devices, false);
    QJsonArray devices;
    for (const AArray& device : deviceList(m_devices))
        devices.append(deviceJson(device));
    QJsonObject result;
    result[QStringLiteral("devices")] = devices;
    return finish(command, ExitOk, result);
}

int CCommandLine::check(bool forUpdate)
{
    const QString command = forUpdate ? QStringLiteral("update") : QStringLiteral("check");
    // Called from update, the lock is already held and the devices already scanned.
    if (!forUpdate && !holdDevices(command))
        return ExitBusy;
    AArray param;
    param["prepare-tmp"] = true;
    const bool checked = runTask(TASK_CHECK_ALL, param);
    // Lines the worker said that no server problem explains.
    for (const QString& line : qAsConst(m_heldProblems))
        writeError(CPrintable::text(line, 400));
    // Cleared so that lines from later in the run print again.
    m_heldProblems.clear();
    // The server's sentence is printed whether or not the check succeeded.
    if (!m_serverSentence.isEmpty())
        writeError(CPrintable::text(m_serverSentence, 400));
    // No camera can be seen at all: that is the answer, whatever the server said.
    if (const int code = sdkFailure(command))
        return code;
    if (!checked) {
        // The generic failure text is written only when no server sentence has already explained
        // the failure.
        if (m_serverSentence.isEmpty())
            writeError(text("Cli_Check_Failed"));
        QJsonObject result;
        if (!m_serverSentence.isEmpty()) {
            result[QStringLiteral("error")] = m_serverSentence;
            result[QStringLiteral("problem")] = QString::fromLatin1(problemName(m_serverProblem));
        }
        return finish(command, ExitFailed, result);
    }
    // For update, only m_devices and the offers matter; nothing is printed or finished here.
    if (forUpdate)
        return ExitOk;

    printDevices(m_devices, true);
    QJsonArray devices;
    int offers = 0;
    for (const AArray& device : deviceList(m_devices)) {
        // offers counts the cameras that CVersion::offersFirmware says have something to install;
        // "offered" in the JSON is the catalog's version even when nothing is offered.
        const bool offered =
            CVersion::offersFirmware(textOf(device, "usb-version"), textOf(device, "new-version"));
        offers += offered ? 1 : 0;
        QJsonObject object = deviceJson(device);
        object[QStringLiteral("offered")] = textOf(device, "new-version");
        object[QStringLiteral("update")] = offered;
        object[QStringLiteral("versions")] = listedVersions(device);
        object[QStringLiteral("notes")] = notesJson(deviceNotes(device));
        // True when heldBackVersion names a version: the newest firmware is held back from this
        // camera.
        object[QStringLiteral("held-back")] = !heldBackVersion(device).isEmpty();
        devices.append(object);
    }
    const QString installed = textOf(m_versions, "curVer");
    const QString offeredApp = textOf(m_versions, "newVer");
    // A package install is updated by the package manager: no update of ours to count.
    const bool managed = CController::instance()->packageManaged();
    // A program update counts only when an offer exists, it compares above the installed version,
    // and the install is not package managed.
    const bool newerApp =
        !managed && !offeredApp.isEmpty() && CVersion::compare(offeredApp, installed) > 0;
    writeOut(text("Cli_App_Versions").arg(printable(installed), printable(offeredApp)));
    const QVector<ReleaseNotes> appNotes = CController::instance()->localModel()->appNotes(
        installed, offeredApp, CController::instance()->localModel()->languageCode());
    if (m_showNotes)
        printNotes(appNotes);
    if (managed)
        writeOut(text("App_Package_Managed"));
    if (newerApp)
        writeOut(text("Cli_App_Newer"));
    writeOut(text("Cli_Summary_Check").arg(offers).arg(devices.size()));
    QJsonObject folderNote;
    // Fills folderNote with "from", and perhaps an error, and prints the folder's line after the
    // summary.
    sayFolderHasNothing(&folderNote);

    QJsonObject application;
    application[QStringLiteral("installed")] = installed;
    application[QStringLiteral("offered")] = offeredApp;
    application[QStringLiteral("update")] = newerApp;
    application[QStringLiteral("notes")] = notesJson(appNotes);
    if (managed)
        application[QStringLiteral("updated-by")] = text("App_Package_Managed");
    QJsonObject result;
    result[QStringLiteral("devices")] = devices;
    result[QStringLiteral("application")] = application;
    // A refused catalog with the last good one in use: the offers are the last known.
    if (!m_serverSentence.isEmpty()) {
        result[QStringLiteral("error")] = m_serverSentence;
        result[QStringLiteral("problem")] = QString::fromLatin1(problemName(m_serverProblem));
    }
    // These keys are copied last, so a folder's "error" and "problem" replace a server error set
    // just above.
    for (auto it = folderNote.constBegin(); it != folderNote.constEnd(); ++it)
        result[it.key()] = it.value();
    // ExitNothingToDo when neither a camera nor the program has anything newer.
    return finish(command, offers > 0 || newerApp ? ExitOk : ExitNothingToDo, result);
}

int CCommandLine::update(const QString& target)
{
    const QString command = QStringLiteral("update");
    if (!holdDevices(command))
        return ExitBusy;
    CController* ctl = CController::instance();
    // A companion that shares the cameras is told to exit before each burn, as the window does.
    ctl->connectCompanion(QStringLiteral("UVC_CAM_PQ"));
    // Any other value is taken as a serial.
    const bool all = target == QLatin1String("all");
    // Without a camera there is nothing to ask the server about.
    const bool scanned = runTask(TASK_REFRESH_DEVICES, AArray());
    if (const int code = sdkFailure(command))
        return code;
    if (!scanned) {
        writeError(text("Cli_Scan_Failed"));
        return finish(command, ExitFailed);
    }
    // With no camera, "all" has nothing to do, but a named serial names nothing and is a usage
    // error.
    if (deviceList(m_devices).isEmpty()) {
        const QString why = text("No_Camera");
        writeError(why);
        QJsonObject result;
        result[QStringLiteral("devices")] = QJsonArray();
        result[QStringLiteral("error")] = why;
        return finish(command, all ? ExitNothingToDo : ExitUsage, result);
    }
    // check(true) asks the server under the lock already held and returns ExitOk or a code whose
    // result it has already finished.
    const int checked = check(true);
    if (checked != ExitOk)
        return checked;

    bool named = false;
    for (const AArray& device : deviceList(m_devices)) {
        // Serials match ignoring case; with "all" every camera passes.
        if (!all && textOf(device, "usb-serialNum").compare(target, Qt::CaseInsensitive) != 0)
            continue;
        named = true;
        Update update;
        update.device = device;
        // With --version, the chosen version becomes the offer even when it is not newer
        // (chooseVersion refuses a downgrade without --allow-older); without it, only cameras with
        // an offer are kept.
        if (!m_wantedVersion.isEmpty()) {
            // A refusal has already written its JSON result, so its code is returned at once and
            // nothing is queued.
            if (const int refused = chooseVersion(&update.device))
                return refused;
        } else if (!CVersion::offersFirmware(textOf(device, "usb-version"),
                                             textOf(device, "new-version"))) {
            continue;
        }
        m_updates.append(update);
    }
    // A camera that was found but has nothing offered falls through to the nothing-to-do code
    // below, not to this usage error.
    if (!all && !named) {
        const QString why = text("Cli_No_Such_Camera").arg(printable(target));
        writeError(why);
        QJsonObject result;
        result[QStringLiteral("error")] = why;
        return finish(command, ExitUsage, result);
    }
    if (m_updates.isEmpty()) {
        QJsonObject result{{"devices", QJsonArray()}};
        sayFolderHasNothing(&result);
        writeOut(text("Cli_Nothing_To_Do"));
        return finish(command, ExitNothingToDo, result);
    }

    for (const Update& update : qAsConst(m_updates))
        ctl->enqueueUpdate(update.device);
    // m_waitTask is set before startTask, so onTaskDone knows the update task even if it ends
    // inside startTask.
    m_waitTask = TASK_UPDATE_DEVICES;
    ctl->startTask(TASK_UPDATE_DEVICES, AArray());
    // The wait is needed only while some device has no outcome yet or the controller still runs a
    // task; onTaskDone ends it only once updatesFinished holds.
    if (!updatesFinished() || ctl->currentTask() != TASK_NONE)
        waitUntilDone();
    // On a terminal the last device's progress line is still open.
    closeProgressLine();

    int failed = 0;
    // A camera held back by a guard (nothing burnt) has its own code when it is all that
    // failed: busy for a camera held open, held back for a low battery.
    int inUse = 0;
    int lowBattery = 0;
    QJsonArray devices;
    for (const Update& update : qAsConst(m_updates)) {
        // Anything short of DEVICE_SUCCEEDED counts as failed, a device never taken past pending
        // included.
        failed += update.state == DEVICE_SUCCEEDED ? 0 : 1;
        if (update.state != DEVICE_SUCCEEDED) {
            inUse += update.failure == UpdateFailure::InUse ? 1 : 0;
            lowBattery += update.failure == UpdateFailure::Battery ? 1 : 0;
        }
        QJsonObject object = deviceJson(update.device);
        object[QStringLiteral("offered")] = textOf(update.device, "new-version");
        // changeOf compares the installed version with the one the device was given; chooseVersion
        // and history test its results "downgrade" and "reinstall".
        object[QStringLiteral("change")] = CUpdateHistory::changeOf(
            textOf(update.device, "usb-version"), textOf(update.device, "new-version"));
        // versionRead is what onDeviceVersion stored as the camera's report after the update.
        object[QStringLiteral("version-read")] = update.versionRead;
        object[QStringLiteral("result")] = QString::fromLatin1(stateName(update.state));
        // Always there, so that a reader need not test for it: empty when it succeeded.
        object[QStringLiteral("reason")] =
            update.state == DEVICE_SUCCEEDED ? QString() : update.reason;
        object[QStringLiteral("failure")] = QString::fromLatin1(
            failureName(update.state == DEVICE_SUCCEEDED ? UpdateFailure::None : update.failure));
        devices.append(object);
    }
    // Why each camera failed, the sentence its card shows.
    for (const Update& update : qAsConst(m_updates)) {
        if (update.state != DEVICE_SUCCEEDED && !update.reason.isEmpty())
            writeOut(QStringLiteral("%1  %2").arg(printable(textOf(update.device, "usb-serialNum")),
                                                  CPrintable::text(update.reason, 400)));
    }
    writeOut(text("Cli_Summary_Update").arg(m_updates.size() - failed).arg(failed));
    QJsonObject result;
    result[QStringLiteral("devices")] = devices;
    // Example: two failed, one in use and one on low battery: inUse + lowBattery equals failed, so
    // the code is ExitLowBattery, which goes before busy. With two failed and only one held back
    // by a guard, it stays ExitFailed.
    int code = failed > 0 ? ExitFailed : ExitOk;
    if (failed > 0 && inUse + lowBattery == failed)
        code = lowBattery > 0 ? ExitLowBattery : ExitBusy;
    return finish(command, code, result);
}

// Stores the trimmed wanted version and the --allow-older flag for update and chooseVersion, then
// checks how they combine; an empty result means no error.
QString CCommandLine::versionUsageError(const QString& target, bool wanted,
                                        const QString& version, bool allowOlder)
{
    m_wantedVersion = version.trimmed();
    m_allowOlder = allowOlder;
    // Example: "--check --allow-older" has no --update target and gets Version_Cli_With_Update.
    if ((wanted || allowOlder) && target.isEmpty())
        return text("Version_Cli_With_Update");
    if (wanted && m_wantedVersion.isEmpty())
        return text("Version_Cli_Value");
    if (wanted && target == QLatin1String("all"))
        return text("Version_Cli_One_Camera");
    return QString();
}

// The versions the local model lists for the camera's name, in its order; a camera without a name
// gets an empty list.
QJsonArray CCommandLine::listedVersions(const AArray& device) const
{
    QJsonArray versions;
    const QString name = textOf(device, "usb-name");
    if (name.isEmpty())
        return versions;
    for (const QString& version :
         CController::instance()->localModel()->firmwareVersions(name))
        versions.append(version);
    return versions;
}

// Picks the listed version matching m_wantedVersion and writes it into the device, returning
// ExitOk; otherwise it returns ExitUsage with the result already finished.
int CCommandLine::chooseVersion(AArray* device)
{
    const QString command = QStringLiteral("update");
    const QString name = textOf(*device, "usb-name");
    const QString installed = textOf(*device, "usb-version");
    const QJsonArray listed = listedVersions(*device);
    // The catalog's own spelling; a version typed in other case is the same version.
    QString chosen;
    QStringList shown;
    for (const QJsonValue& version : listed) {
        shown << printable(version.toString());
        // The first match ignoring case wins, while every listed version still goes into the
        // message.
        if (chosen.isEmpty() && version.toString().compare(m_wantedVersion, Qt::CaseInsensitive) == 0)
            chosen = version.toString();
    }
    QJsonObject result;
    result[QStringLiteral("devices")] = QJsonArray();
    result[QStringLiteral("versions")] = listed;
    if (chosen.isEmpty()) {
        const QString why =
            text("Version_Cli_Not_Listed")
                .arg(printable(m_wantedVersion), printable(name),
                     shown.isEmpty() ? text("Version_None_Listed") : shown.join(QStringLiteral(", ")));
        writeError(why);
        result[QStringLiteral("error")] = why;
        result[QStringLiteral("problem")] = QStringLiteral("version-not-listed");
        return finish(command, ExitUsage, result);
    }
    const QString change = CUpdateHistory::changeOf(installed, chosen);
    // Only a downgrade needs --allow-older; a reinstall of the installed version is let through.
    if (change == QLatin1String("downgrade") && !m_allowOlder) {
        const QString why = text("Version_Cli_Older")
                                .arg(printable(chosen), printable(installed), printable(name));
        writeError(why);
        result[QStringLiteral("error")] = why;
        result[QStringLiteral("problem")] = QStringLiteral("older-version");
        return finish(command, ExitUsage, result);
    }
    (*device)["wantedVersion"] = chosen;
    (*device)["new-version"] = chosen;
    // Both keys now carry the choice, so the queued device and the result's "offered" field show
    // it as the offer.
    return ExitOk;
}

int CCommandLine::history()
{
    // At most HistoryLimit records, as the controller's history gives them.
    const AArray records = historyRecords(HistoryLimit);
    QJsonArray rows;
    QList<QStringList> table;
    table.append({text("Cli_Col_Time"), text("Device_Name"), text("SerialNum"),
                  text("Cli_Col_Versions"), text("Cli_Col_Result")});
    for (const AArray& record : deviceList(records)) {
        // Each record goes through AArray's JSON text into a QJsonObject, so the JSON output keeps
        // every stored field.
        rows.append(QJsonDocument::fromJson(AArray::toJson(record).toUtf8()).object());
        // Example: before 1.0, read back 1.2, offered 1.2 gives "1.0 -> 1.2 (1.2)".
        const QString versions =
            QStringLiteral("%1 -> %2 (%3)")
                .arg(textOf(record, "version-before"), textOf(record, "version-read"),
                     textOf(record, "version-offered"));
        QString outcome = textOf(record, "result");
        // A version the user chose: said with the result, as the window's history does (the
        // versions column is cut first on a narrow terminal).
        const QString change = textOf(record, "change");
        // A reinstall or downgrade is folded into the result text with Version_Result_Change, for
        // example the result beside the downgrade word.
        if (change == QLatin1String("reinstall") || change == QLatin1String("downgrade"))
            outcome = text("Version_Result_Change")
                          .arg(outcome, text(change == QLatin1String("reinstall")
                                                 ? "Version_Change_reinstall"
                                                 : "Version_Change_downgrade"));
        if (!textOf(record, "message").isEmpty())
            outcome += ": " + textOf(record, "message");
        // Local time for the reader; the JSON keeps the stored ISO time with its zone.
        table.append({printable(CUpdateHistory::localTime(textOf(record, "start"))),
                      printable(textOf(record, "name")), printable(textOf(record, "serial")),
                      printable(versions), printable(outcome)});
    }
    // The last, outcome column is never elided (cutLast false).
    if (rows.isEmpty())
        writeOut(text("Cli_History_Empty"));
    else
        for (const QString& line : columns(table, false))
            writeOut(line);
    QJsonObject result;
    result[QStringLiteral("records")] = rows;
    return finish(QStringLiteral("history"), ExitOk, result);
}

QString CCommandLine::useFolder(const QString& folder, bool withHistory)
{
    // --from is refused with --history, whose records come from no folder.
    if (withHistory)
        return text("Offline_Cli_Not_Here");
    if (folder.isEmpty())
        return text("Offline_Cli_From_Value");
    // The folder goes to the controller before any task starts, so the commands that follow use
    // it.
    CController::instance()->setUpdateFolder(folder);
    return QString();
}

// Returns true only when a folder is set and holds nothing for the present cameras. It adds "from"
// whenever a folder is set, and "error" and "problem" only when it returns true.
bool CCommandLine::sayFolderHasNothing(QJsonObject* result)
{
    CController* ctl = CController::instance();
    if (ctl->updateFolder().isEmpty())
        return false;
    (*result)[QStringLiteral("from")] = ctl->updateFolder();
    if (!ctl->folderHasNothingForCameras()) {
        // Where the offers above came from, as the window's line says.
        writeOut(CPrintable::text(
            ctl->translate(QStringLiteral("Offline_Source_Cli")).arg(ctl->updateFolder()), 400));
        return false;
    }
    const QString sentence =
        ctl->translate(QStringLiteral("Offline_Nothing_Here_Cli")).arg(ctl->updateFolder());
    writeOut(CPrintable::text(sentence, 400));
    (*result)[QStringLiteral("error")] = sentence;
    (*result)[QStringLiteral("problem")] = QStringLiteral("nothing-for-these-cameras");
    return true;
}

AArray CCommandLine::historyRecords(int limit) const
{
    return CController::instance()->history()->recent(limit);
}

// ---------------------------------------------------------------------------------------
// Following the controller

bool CCommandLine::runTask(int task, const AArray& param)
{
    // The flags are set before startTask, since the task may end inside it; onTaskDone then clears
    // m_waiting and the wait is skipped.
    m_waitTask = task;
    m_taskResult = false;
    m_waiting = true;
    CController::instance()->startTask(task, param);
    // The task may have ended inside startTask already.
    if (m_waiting)
        waitUntilDone();
    // Stays false unless onTaskDone reported success for this task.
    return m_taskResult;
}

void CCommandLine::waitUntilDone()
{
    m_waiting = true;
    // A nested event loop: controller signals keep arriving on this thread until stopWaiting exits
    // it.
    m_loop.exec();
}

void CCommandLine::stopWaiting()
{
    m_waiting = false;
    m_loop.exit(0);
}

void CCommandLine::onTaskState(int task, TaskPhase phase, const AArray& data)
{
    // Only the scan and check tasks carry the device list and the program versions.
    if (task != TASK_CHECK_ALL && task != TASK_REFRESH_DEVICES)
        return;
    // Each DeviceListReady replaces m_devices whole; version data is taken only when it carries
    // curVer.
    if (phase == TaskPhase::DeviceListReady)
        m_devices = data;
    else if (phase == TaskPhase::AppVersionsKnown && data.hasKey("curVer"))
        m_versions = data;
}

void CCommandLine::onTaskDone(int task, bool result)
{
    // Done signals of tasks nobody waits for are ignored.
    if (task != m_waitTask)
        return;
    // The update task's done signal ends the wait only once updatesFinished holds.
    if (task == TASK_UPDATE_DEVICES) {
        if (updatesFinished())
            stopWaiting();
        return;
    }
    m_taskResult = result;
    stopWaiting();
}

// A linear search by sameDevice; nullptr for a device outside this run, whose signals are then
// dropped.
CCommandLine::Update* CCommandLine::updateOf(const AArray& device)
{
    for (Update& update : m_updates) {
        if (sameDevice(update.device, device))
            return &update;
    }
    return nullptr;
}

// True when every update is final and the controller runs no task; with no updates only the task
// decides.
bool CCommandLine::updatesFinished() const
{
    for (const Update& update : m_updates) {
        if (!isFinal(update.state))
            return false;
    }
    return CController::instance()->currentTask() == TASK_NONE;
}

void CCommandLine::onDeviceState(const AArray& device, DeviceState state)
{
    Update* update = updateOf(device);
    if (!update)
        return;
    update->state = state;
    // -1 makes the first progress report in the new state show even at the same percent.
    update->shownPercent = -1;
    update->restarting = false;
    if (state == DEVICE_DOWNLOADING || state == DEVICE_UPDATING)
        update->estimate.start(m_clock.elapsed());
    if (m_json) {
        QJsonObject event = deviceJson(update->device);
        event[QStringLiteral("event")] = QStringLiteral("state");
        event[QStringLiteral("state")] = QString::fromLatin1(stateName(state));
        writeJson(event);
        return;
    }
    showUpdate(*update);
}

void CCommandLine::onDeviceProgress(const AArray& device, float percent)
{
    Update* update = updateOf(device);
    if (!update)
        return;
    update->restarting = false;
    // Clamped to 0..100 first, so 101.3 counts as 100.
    const double clamped = qBound(0.0, double(percent), 100.0);
    update->estimate.update(clamped / 100.0, m_clock.elapsed());
    // One report per whole percent is plenty for a terminal and for a script.
    if (int(clamped) == update->shownPercent)
        return;
    update->shownPercent = int(clamped);
    if (m_json) {
        QJsonObject event;
        event[QStringLiteral("event")] = QStringLiteral("progress");
        event[QStringLiteral("serial")] = textOf(update->device, "usb-serialNum");
        event[QStringLiteral("state")] = QString::fromLatin1(stateName(update->state));
        event[QStringLiteral("percent")] = update->shownPercent;
        const int seconds = update->estimate.secondsRemaining();
        // seconds-left is left out while the estimate has none (a negative value).
        if (seconds >= 0)
            event[QStringLiteral("seconds-left")] = seconds;
        writeJson(event);
        return;
    }
    // Off a terminal, progress writes no lines; state changes and versions still do.
    if (m_terminal)
        showUpdate(*update);
}

void CCommandLine::onDeviceVersion(const AArray& device, const QString& version)
{
    Update* update = updateOf(device);
    if (!update)
        return;
    update->versionRead = version;
    if (m_json) {
        QJsonObject event;
        event[QStringLiteral("event")] = QStringLiteral("version");
        event[QStringLiteral("serial")] = textOf(update->device, "usb-serialNum");
        event[QStringLiteral("version")] = version;
        writeJson(event);
        return;
    }
    showUpdate(*update);
}

void CCommandLine::onDeviceRestart(const AArray& device, int expectedMs)
{
    Update* update = updateOf(device);
    if (!update)
        return;
    update->restarting = true;
    // -1 means no expected duration, and then no time left is shown.
    update->restartDeadline = expectedMs > 0 ? m_clock.elapsed() + expectedMs : -1;
    if (m_json) {
        QJsonObject event = deviceJson(update->device);
        event[QStringLiteral("event")] = QStringLiteral("phase");
        event[QStringLiteral("phase")] = QStringLiteral("restart");
        if (expectedMs > 0)
            event[QStringLiteral("seconds-left")] = int((expectedMs + 999) / 1000);
        writeJson(event);
        return;
    }
    showUpdate(*update);
    // On a terminal, a one-second timer redraws the restarting devices so their countdown moves;
    // it is created once and reused.
    if (m_terminal) {
        if (!m_restartTick) {
            m_restartTick = new QTimer(this);
            m_restartTick->setInterval(1000);
            connect(m_restartTick, &QTimer::timeout, this, &CCommandLine::tickRestarts);
        }
        m_restartTick->start();
    }
}

void CCommandLine::tickRestarts()
{
    bool any = false;
    for (const Update& update : m_updates) {
        if (!update.restarting)
            continue;
        any = true;
        showUpdate(update);
    }
    // The timer stops itself once no device is restarting.
    if (!any)
        m_restartTick->stop();
}

void CCommandLine::onUpdateEnded(const AArray& device, bool ok, const QString& reason,
                                 UpdateFailure kind)
{
    Update* update = updateOf(device);
    if (!update)
        return;
    // Only stored here; the state and its line come from onDeviceState, and update() reads reason
    // and failure once the run has ended.
    update->ok = ok;
    update->reason = reason;
    update->failure = kind;
}

void CCommandLine::onServerProblem(CheckFailure kind, const QString& sentence)
{
    m_serverProblem = kind;
    m_serverSentence = sentence;
    // The sentence says what the worker's lines said, in words: they stay in the log. A
    // refused catalog's line names its address and is said as well.
    if (kind != CheckFailure::CatalogRefused)
        m_heldProblems.clear();
}

void CCommandLine::onProblem(const QString& source, const QString& text)
{
    // With --json every problem becomes a message event at once, and nothing is held.
    if (m_json) {
        QJsonObject event;
        event[QStringLiteral("event")] = QStringLiteral("message");
        event[QStringLiteral("level")] = QStringLiteral("error");
        event[QStringLiteral("text")] = text;
        writeJson(event);
        return;
    }
    // Held while the server is asked: a failed check is said once, as its sentence.
    if (m_waitTask == TASK_CHECK_ALL && m_waiting && source == QLatin1String("Download")) {
        m_heldProblems.append(text);
        return;
    }
    // A message is the program's own sentence with outside parts in it, and its reason comes
    // last (a refused catalog's address, then why): a few lines' worth, still bounded.
    writeError(CPrintable::text(text, 400));
}

// ---------------------------------------------------------------------------------------
// Output

void CCommandLine::showUpdate(const Update& update)
{
    // While the camera restarts there is no progress: the words say why nothing moves.
    QString line =
        QStringLiteral("%1  %2  %3")
            .arg(printable(textOf(update.device, "usb-serialNum")),
                 printable(textOf(update.device, "usb-name")),
                 update.restarting ? text("Restart_Waiting") : text(stateKey(update.state)));
    // The countdown runs toward the deadline set in onDeviceRestart, rounded up; once it has
    // passed, nothing is added.
    if (update.restarting && update.restartDeadline >= 0) {
        const qint64 left = update.restartDeadline - m_clock.elapsed();
        if (left > 0)
            line += "  " + text("Cli_Time_Left").arg(CTimeEstimate::format(int((left + 999) / 1000)));
    }
    // The version read back is shown once the device has succeeded.
    if (update.state == DEVICE_SUCCEEDED && !update.versionRead.isEmpty())
        line += "  " + printable(update.versionRead);
    const bool moving = !update.restarting &&
                        (update.state == DEVICE_DOWNLOADING || update.state == DEVICE_UPDATING);
    if (moving && update.shownPercent >= 0) {
        line += QStringLiteral("  %1%").arg(update.shownPercent);
        // Percent and time left only: the image's size over the burn's time is no speed a
        // reader can judge (the device writes at its own pace).
        const int seconds = update.estimate.secondsRemaining();
        if (seconds >= 0)
            line += "  " + text("Cli_Time_Left").arg(CTimeEstimate::format(seconds));
    }
    // Off a terminal each call writes a full line, so a log gets one line per event.
    if (!m_terminal) {
        writeOut(line);
        return;
    }
    // Pending devices draw nothing on a terminal.
    if (update.state == DEVICE_PENDING)
        return;
    // One line per device that rewrites itself; it stays open after the outcome for the
    // version read back, and ends when the next device or the summary comes.
    if (m_progressLineOpen && m_progressSerial != textOf(update.device, "usb-serialNum"))
        closeProgressLine();
    // "\r\x1b[K" returns to the start of the line and clears it, so the line is redrawn in place;
    // no newline comes until closeProgressLine.
    put(("\r\x1b[K" + line).toUtf8(), false);
    m_progressLineOpen = true;
    m_progressSerial = textOf(update.device, "usb-serialNum");
}

void CCommandLine::closeProgressLine()
{
    // Only a line left open gets its newline.
    if (!m_progressLineOpen)
        return;
    put("\n", false);
    m_progressLineOpen = false;
}

// Sends output to the given QIODevices in place of stdout and stderr and sets the terminal flag.
void CCommandLine::setOutput(QIODevice* out, QIODevice* err, bool terminal)
{
    m_out = out;
    m_err = err;
    m_terminal = terminal;
}

void CCommandLine::put(const QByteArray& bytes, bool error)
{
    // A device set through setOutput takes the bytes; otherwise stdio is used and flushed at once,
    // so the progress line shows without delay.
    QIODevice* device = error ? m_err : m_out;
    if (device) {
        device->write(bytes);
        return;
    }
    std::FILE* stream = error ? stderr : stdout;
    std::fputs(bytes.constData(), stream);
    std::fflush(stream);
}

void CCommandLine::writeOut(const QString& line)
{
    // In JSON mode human lines are dropped; only writeJson reaches stdout.
    if (m_json)
        return;
    // An open progress line is ended first, so this text starts on a line of its own.
    closeProgressLine();
    put((line + '\n').toUtf8(), false);
}

void CCommandLine::writeError(const QString& line)
{
    if (m_json)
        return;
    closeProgressLine();
    // Errors go to stderr, prefixed with the application name and ": ".
    put((QCoreApplication::applicationName() + ": " + line + '\n').toUtf8(), true);
}

void CCommandLine::writeJson(const QJsonObject& object)
{
    // Every JSON line goes out here, escaped for a terminal that may show it.
    put(CPrintable::json(QJsonDocument(object).toJson(QJsonDocument::Compact)) + '\n', false);
}

// With --json this writes the final result event with its command and exit code; either way it
// returns code, so a caller can return its result.
int CCommandLine::finish(const QString& command, int code, QJsonObject result)
{
    if (m_json) {
        result[QStringLiteral("event")] = QStringLiteral("result");
        result[QStringLiteral("command")] = command;
        result[QStringLiteral("exit-code")] = code;
        writeJson(result);
    }
    return code;
}

void CCommandLine::printDevices(const AArray& devices, bool withOffers)
{
    const QList<AArray> list = deviceList(devices);
    if (list.isEmpty()) {
        writeOut(text("No_Camera"));
        return;
    }
    QList<QStringList> table;
    QStringList header = {text("SerialNum"), text("Device_Name"), text("Currtent_Version"),
                          QStringLiteral("VID:PID")};
    if (withOffers)
        header << text("New_Version");
    table.append(header);
    for (const AArray& device : list) {
        QStringList row = {printable(textOf(device, "usb-serialNum")),
                           printable(textOf(device, "usb-name")),
                           printable(textOf(device, "usb-version")),
                           QStringLiteral("%1:%2")
                               .arg(intOf(device, "usb-vid") & 0xFFFF, 4, 16, QLatin1Char('0'))
                               .arg(intOf(device, "usb-pid") & 0xFFFF, 4, 16, QLatin1Char('0'))};
        if (withOffers) {
            const QString offered = textOf(device, "new-version");
            // A camera with no offer shows the up-to-date word in place of a version.
            row << (CVersion::offersFirmware(textOf(device, "usb-version"), offered)
                        ? printable(offered)
                        : text("Cli_Up_To_Date"));
        }
        table.append(row);
    }
    // Every cell here is cut to kCellColumns, the last column too.
    const QStringList lines = columns(table, true);
    for (int i = 0; i < lines.size(); ++i) {
        writeOut(lines.at(i));
        // lines[0] is the header, so line i belongs to device i - 1; its notes and held-back line
        // follow its row.
        if (withOffers && m_showNotes && i > 0) {
            printNotes(deviceNotes(list.at(i - 1)));
            printHeldBack(list.at(i - 1));
        }
    }
}

// ---------------------------------------------------------------------------------------
// Release notes

QVector<ReleaseNotes> CCommandLine::deviceNotes(const AArray& device) const
{
    // No offer, no notes.
    if (!CVersion::offersFirmware(textOf(device, "usb-version"), textOf(device, "new-version")))
        return {};
    const CLocalModel* model = CController::instance()->localModel();
    return model->firmwareNotes(textOf(device, "usb-name"), textOf(device, "usb-version"),
                                textOf(device, "new-version"), model->languageCode());
}

void CCommandLine::printNotes(const QVector<ReleaseNotes>& notes)
{
    // Under the offer they belong to: each version, then its text further in.
    for (const ReleaseNotes& note : notes) {
        // Versions are indented four spaces and their text eight; empty lines stay empty, so no
        // line carries only spaces.
        writeOut(QStringLiteral("    ") + printable(note.version));
        for (const QString& line : note.text.split(QLatin1Char('\n')))
            writeOut(line.isEmpty() ? QString() : QStringLiteral("        ") + line);
    }
}

// The same notes as version and text objects, one per version.
QJsonArray CCommandLine::notesJson(const QVector<ReleaseNotes>& notes)
{
    QJsonArray array;
    for (const ReleaseNotes& note : notes)
        array.append(QJsonObject{{QStringLiteral("version"), note.version},
                                 {QStringLiteral("text"), note.text}});
    return array;
}

// ---------------------------------------------------------------------------------------
// Staged rollout

QString CCommandLine::heldBackVersion(const AArray& device) const
{
    const CLocalModel* model = CController::instance()->localModel();
    const QString name = textOf(device, "usb-name");
    // Empty unless the model says the newest firmware is held back for this camera at its
    // installed version; then the first listed version, or empty if none are listed.
    if (!model->newestFirmwareHeldBack(name, textOf(device, "usb-version")))
        return QString();
    return model->firmwareVersions(name).value(0);
}

void CCommandLine::printHeldBack(const AArray& device)
{
    const QString version = heldBackVersion(device);
    if (!version.isEmpty())
        writeOut(QStringLiteral("    ") + text("Rollout_Version_Held_Back").arg(printable(version)));
}
