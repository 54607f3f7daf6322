#pragma once

#include "AArray.h"
#include "CTaskStates.h"
#include "CRunResult.h"
#include "CTimeEstimate.h"
#include "ReleaseNotes.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

// The program without its window: --list, --check, --update SERIAL|all and --history, as
// text for people or as JSON lines for scripts. The work is the controller's own tasks and
// workers; this class starts them and follows the controller's signals.
class CCommandLine : public QObject
{
    Q_OBJECT
public:
    enum ExitCode
    {
        ExitOk = 0,
        ExitFailed = 1,
        ExitUsage = 2,
        ExitBusy = 3,
        ExitNothingToDo = 4,
        // --update started no burn: the machine runs on a low battery.
        ExitLowBattery = 5
    };
    // Records --history shows, newest first.
    static constexpr int HistoryLimit = 100;

    // True when the arguments ask for a command-line run instead of the window. Decided
    // before any application object exists, so that such a run never needs a display.
    static bool isCommandLine(int argc, char* argv[]);

    explicit CCommandLine(QObject* parent = nullptr);

    // Where the output and the errors go instead of stdout and stderr (a test's buffers);
    // terminal: the output is shown as on a terminal (progress lines that rewrite themselves).
    void setOutput(QIODevice* out, QIODevice* err, bool terminal = false);

    // Parses, runs the command with an event loop and returns the exit code.
    int run(const QStringList& arguments);
    // A whole command-line run of a program: crash log, the command, the controller's end.
    static int runProgram();

private:
    struct Update
    {
        AArray device;
        // None until the controller reports one.
        DeviceState state = DeviceState(0);
        QString versionRead;
        CTimeEstimate estimate;
        int shownPercent = -1;
        // While the camera restarts after its burn; the deadline (on m_clock) is how long
        // this model took before, -1 when not known.
        bool restarting = false;
        qint64 restartDeadline = -1;
        // Set when the update has ended: the outcome, the sentence the user is told and the
        // kind of failure.
        bool ok = false;
        QString reason;
        UpdateFailure failure = UpdateFailure::None;
    };

    int list();
    int check(bool forUpdate);
    int update(const QString& target);
    int history();
    // Another version than the newest (--update SERIAL --version V [--allow-older]): the
    // usage error of the options, or empty; they are kept for the update.
    QString versionUsageError(const QString& target, bool wanted, const QString& version,
                              bool allowOlder);
    // Sets the device's chosen version, or refuses it (not listed, or older without
    // --allow-older) with its sentence and returns the exit code.
    int chooseVersion(AArray* device);
    // The versions the catalog lists for the device, newest first.
    QJsonArray listedVersions(const AArray& device) const;
    // --from DIR: the update folder the check and the update read instead of the server;
    // a usage error's sentence, or empty.
    QString useFolder(const QString& folder, bool withHistory);
    // After a check from a folder that offers none of the connected cameras anything: says
    // so; false when it does offer something (or the source is the server).
    bool sayFolderHasNothing(QJsonObject* result);
    // The newest records of the update history (CUpdateHistory's keys), newest first.
    AArray historyRecords(int limit) const;

    // After a scan: when the SDK library could not be used, says so and gives the exit
    // code; ExitOk when it could.
    int sdkFailure(const QString& command);
    // Takes the device lock, or says who holds it.
    bool holdDevices(const QString& command);
    // Runs a controller task to its end; false when it failed.
    bool runTask(int task, const AArray& param);
    void waitUntilDone();
    void stopWaiting();

    void onTaskState(int task, TaskPhase phase, const AArray& data);
    void onTaskDone(int task, bool result);
    void onDeviceState(const AArray& device, DeviceState state);
    void onDeviceProgress(const AArray& device, float percent);
    void onDeviceVersion(const AArray& device, const QString& version);
    void onDeviceRestart(const AArray& device, int expectedMs);
    // On a terminal, the restarting cameras' lines count down.
    void tickRestarts();
    // A failure the controller or a worker said: the user sees it as it comes.
    void onProblem(const QString& source, const QString& text);
    // The outcome of one camera's update, with the reason its history record keeps.
    void onUpdateEnded(const AArray& device, bool ok, const QString& reason, UpdateFailure kind);
    // A check of the update server failed: its sentence replaces the worker's lines.
    void onServerProblem(CheckFailure kind, const QString& sentence);

    Update* updateOf(const AArray& device);
    bool updatesFinished() const;
    void showUpdate(const Update& update);

    // The text of a language key in the user's language.
    QString text(const char* key) const;
    void put(const QByteArray& bytes, bool error);
    void writeOut(const QString& line);
    void writeError(const QString& line);
    void writeJson(const QJsonObject& object);
    void closeProgressLine();
    int finish(const QString& command, int code, QJsonObject result = QJsonObject());
    void printDevices(const AArray& devices, bool withOffers);
    // The notes of the versions between a camera's firmware and the offered one (none when
    // nothing newer is offered), in the user's language.
    QVector<ReleaseNotes> deviceNotes(const AArray& device) const;
    // Indented under the offer: each version, then its text.
    void printNotes(const QVector<ReleaseNotes>& notes);
    static QJsonArray notesJson(const QVector<ReleaseNotes>& notes);
    // The newest version the catalog lists for the camera when it is held back here (a
    // staged rollout) and newer than the camera's; else empty. Said with --notes.
    QString heldBackVersion(const AArray& device) const;
    void printHeldBack(const AArray& device);

    QIODevice* m_out = nullptr;
    QIODevice* m_err = nullptr;
    bool m_json = false;
    QString m_wantedVersion;
    bool m_allowOlder = false;
    // --notes: the release notes under each offer.
    bool m_showNotes = false;
    bool m_terminal = false;
    bool m_progressLineOpen = false;
    QString m_progressSerial;
    QEventLoop m_loop;
    bool m_waiting = false;
    int m_waitTask = 0;
    bool m_taskResult = false;
    AArray m_devices;
    AArray m_versions;
    QList<Update> m_updates;
    QElapsedTimer m_clock;
    QTimer* m_restartTick = nullptr;
    // The download worker's failure lines of a running check, held until it is known
    // whether a server problem's sentence says it better.
    QStringList m_heldProblems;
    CheckFailure m_serverProblem = CheckFailure::None;
    QString m_serverSentence;
};
