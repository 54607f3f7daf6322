/*
 * Tests CDownloadThread's catalog fetches and file downloads against a local HTTP server from
 * CServerFixture, with real signing keys and a real archiver. initTestCase installs keys, serves a
 * signed app.xml and fw.xml and hooks the log handler. init then resets the server switches, data
 * folder, installed configs and local model before each case. Each case arranges server files and
 * switches, calls run() to drive one worker to its finish signal into an Outcome, and then checks
 * results, messages, progress values, files on disk, server request counts and captured trace
 * lines. The cases share the controller singleton's local model, the global trace list and the
 * UVC_PAUSE_MINIMUM_TASK_MS variable, which three cases unset and restore through a scope guard.
 */
#include "CController.h"
#include "CDownloadThread.h"
#include "CLocalModel.h"
#include "CMinisignKey.h"
#include "CServerFixture.h"
#include "CTestEnv.h"
#include "CTestKey.h"

#include <algorithm>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QSettings>
#include <QSysInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Content of every served firmware file and of the image packed by makeArchive, so unpacked output
// can be compared with it. It is 18 bytes long including the newline, which is the size named in
// checkedDownload's "short" row.
const QByteArray kFirmware("UVCSIMFW CamX 7.1\n");
// When the catalogs the server holds at the start were generated.
const char kGenerated[] = "2026-12-01T00:00:00Z";

// The start of a downloaded program is traced with "CMD: ..." lines; collecting those
// lines tells a program that was started from one that was not, without waiting for it.
QMutex g_traceLock;
// Lines logged under the download category, appended from whichever thread logs and emptied only
// through takeTrace; g_traceLock guards every access.
QStringList g_trace;
// The handler that was active before traceHandler; it is restored in cleanupTestCase.
QtMessageHandler g_previousHandler = nullptr;

// Runs on the thread that logs, so the append is done under the lock. Every message, recorded or
// not, is then passed on to the earlier handler, so the normal test output stays as it was.
void traceHandler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // Category names are compared as C strings because the context only carries a const char
    // pointer.
    if (qstrcmp(context.category, "uvc.workers.download") == 0) {
        QMutexLocker lock(&g_traceLock);
        g_trace << text;
    }
    g_previousHandler(type, context, text);
}

// Swaps the list out under the lock, so reading and clearing are one step and no line logged in
// between is lost. init calls it to drop lines from the previous case.
QStringList takeTrace()
{
    QMutexLocker lock(&g_traceLock);
    QStringList lines;
    lines.swap(g_trace);
    return lines;
}

} // namespace

// Each private slot is one QtTest case, and a matching _data slot supplies its rows. The helpers
// below prepare server files and installed configs. run() is the single way a case starts a
// worker.
class tst_DownloadThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void fetchCatalogs_data();
    void fetchCatalogs();
    void catalogReplies_data();
    void catalogReplies();
    void endlessSignatureStops();
    void downloadFile_data();
    void downloadFile();
    void signatureDoesNotDriveProgress();
    void stopDuringMinimumWait_data();
    void stopDuringMinimumWait();
    void catalogTrust_data();
    void catalogTrust();
    void catalogBinding_data();
    void catalogBinding();
    void staleCatalogNotice_data();
    void staleCatalogNotice();
    void checkedDownload_data();
    void checkedDownload();

private:
    // Everything observed during one run. run() fills it from queued signals, so it is complete
    // only after the finish signal has been handled.
    struct Outcome
    {
        bool result = false;
        QStringList failures; // messages of type 'x'
        QStringList notices;  // messages of type '!'
        // Counts progress signals, while progress keeps their values in arrival order so cases can
        // check that the bar never moves backwards.
        int progressReports = 0;
        QList<float> progress;
        // The CRunResult from the finish signal. run() requires its reason to equal the last
        // failure message and its ok flag to equal result.
        CRunResult handedBack;
    };
    using Worker = std::unique_ptr<CDownloadThread>;
    // Runs one task on a fresh worker; whileRunning is called once the thread has started
    // and may stop or even delete the worker. As the controller does, the run gets what the
    // installed catalogs say about the server, and the catalogs it hands back go to the model.
    void run(Outcome& outcome, ENUM_RUN_TYPE type, const AArray& param,
             const std::function<void(Worker&)>& whileRunning = {});
    // product: the installed configs/app.xml's <product>; empty, none.
    void writeConfigs(bool account, const QString& product = QString());
    // Returns the path of the file the server now holds under that name; callers sign or rename
    // that path.
    QString serverFile(const QString& name, const QByteArray& content);
    // Builds an fw.xml offering one firmware file at /fw/camx.bin; product, channel and generation
    // time can be varied to test how catalogs are bound.
    QByteArray firmwareCatalog(const QString& version, const QString& generated,
                               const QString& product = QStringLiteral("uvc-updater"),
                               const QString& channel = QStringLiteral("stable"));
    void serveFirmwareCatalog(const QByteArray& content, const QString& signer, bool altered);
    // Returns the archive's path on the server, or an empty string when the archiver fails or
    // times out.
    QString makeArchive(const QString& name);

    // Created in initTestCase; it provides the app, data and root folders and the archiver path.
    std::unique_ptr<CTestEnv> m_env;
    CServerFixture m_server;
    // Its public key is installed as trusted-keys/test.pem. m_untrusted's key is never installed,
    // so its signatures must be refused.
    CTestKey m_trusted;
    CTestKey m_untrusted;
    // Its public key is copied in as trusted-keys/test.pub; m_minisignOther's key is not, which
    // gives the "key not installed" minisign case.
    CMinisignKey m_minisign;
    CMinisignKey m_minisignOther;
};

// One-time setup shared by all cases. Everything served here is the baseline that init and each
// case return to.
void tst_DownloadThread::initTestCase()
{
    // A check or download shows its waiting animation for at least 2 s; only the cases
    // about that least time wait it out (they unset this).
    qputenv("UVC_PAUSE_MINIMUM_TASK_MS", "0");
    // Turns on debug output for the download category, so the "CMD: ..." start lines are logged
    // and reach traceHandler.
    QLoggingCategory::setFilterRules(QStringLiteral("uvc.workers.download.debug=true"));
    g_previousHandler = qInstallMessageHandler(traceHandler);
    // The finish signal carries ENUM_RUN_TYPE and CRunResult across threads through queued
    // connections, which needs their metatypes registered before the first worker starts.
    CWorkThread::registerMetaTypes();
    m_env = std::make_unique<CTestEnv>();
    QVERIFY(m_env->isValid());
    QVERIFY(m_trusted.isValid() && m_untrusted.isValid());
    // makeArchive depends on this archiver; without it every archive case would fail later and
    // less clearly.
    QVERIFY(!CTestEnv::sevenZip().isEmpty());
    // Makes m_trusted the installed key, so catalogs and programs signed by it verify.
    QVERIFY(m_trusted.writePublicKey(m_env->appFolder() + "/configs/trusted-keys/test.pem"));
    QVERIFY(m_minisign.isValid() && m_minisignOther.isValid());
    QVERIFY(QFile::copy(m_minisign.publicKeyFile(),
                        m_env->appFolder() + "/configs/trusted-keys/test.pub"));

    QVERIFY(m_server.start());
    // The package is offered for this machine's kernel type, which the model accepts.
    // Signed by the trusted key, which this installation has: the catalogs must verify.
    const QString os = QSysInfo::kernelType();
    // The server's app.xml offers version 2.0.0 for this machine's kernel type, and it is signed.
    // fetchCatalogs and catalogTrust expect serverAppVersion() to report that version after a
    // fetch.
    QVERIFY(m_trusted.signFile(serverFile(
        "app.xml", QStringLiteral("<app><generated>%1</generated><product>uvc-updater</product>"
                                  "<channel>stable</channel><file><os>%2</os>"
                                  "<version>2.0.0</version><path>uvc.7z</path><url>%3</url>"
                                  "</file></app>")
                       .arg(kGenerated, os, m_server->url("/uvc.7z"))
                       .toUtf8())));
    // The baseline fw.xml offers firmware 7.1 and is signed by the trusted key, with the same
    // generation time as app.xml. Cases that serve something else put this one back before they
    // assert.
    serveFirmwareCatalog(firmwareCatalog("7.1", kGenerated), "trusted", false);
}

// The six values are passed in one arg() call, so they fill %1 to %6 in order in a single pass. A
// value that contains a % sequence is therefore not substituted a second time.
QByteArray tst_DownloadThread::firmwareCatalog(const QString& version, const QString& generated,
                                               const QString& product, const QString& channel)
{
    // An empty generation time leaves out the whole element; catalogTrust uses this to test a
    // signed catalog that does not say when it was made.
    const QString stamp = generated.isEmpty()
                              ? QString()
                              : QStringLiteral("<generated>%1</generated>").arg(generated);
    return QStringLiteral("<fw><url>%1</url>%2<product>%5</product><channel>%6</channel>"
                          "<file><device>CamX</device><version>%3</version><path>camx.bin</path>"
                          "<url>%4</url></file></fw>")
        .arg(m_server->url("/fw.xml"), stamp, version, m_server->url("/fw/camx.bin"), product,
             channel)
        .toUtf8();
}

// signer: "trusted", "untrusted", "minisign", "minisign untrusted" or "none"; altered
// changes a byte after signing.
void tst_DownloadThread::serveFirmwareCatalog(const QByteArray& content, const QString& signer,
                                              bool altered)
{
    // Old .sig and .minisig files are removed first, so the server holds only the signature for
    // this signer, or none at all for "none".
    const QString file = serverFile("fw.xml", content);
    QFile::remove(file + ".sig");
    QFile::remove(file + ".minisig");
    if (signer == "trusted")
        QVERIFY(m_trusted.signFile(file));
    else if (signer == "untrusted")
        QVERIFY(m_untrusted.signFile(file));
    else if (signer == "minisign")
        QVERIFY(m_minisign.signFile(file));
    else if (signer == "minisign untrusted")
        QVERIFY(m_minisignOther.signFile(file));
    // Rewriting the file after signing changes its bytes but leaves the signature as it was, so
    // the signature no longer matches the content.
    if (altered)
        serverFile("fw.xml", QByteArray(content).replace("CamX", "CamY"));
}

// Restores the earlier log handler before the server stops and the controller singleton is
// released, so later logging does not go through traceHandler.
void tst_DownloadThread::cleanupTestCase()
{
    qInstallMessageHandler(g_previousHandler);
    m_server.stop();
    CController::release();
}

// Runs before every case so that each row starts from the same server, data folder and model,
// whatever the previous row did.
void tst_DownloadThread::init()
{
    // Clears trickle, gzip, endless and similar switches and the request log, so request counts
    // and reply shapes belong to this case only.
    m_server->resetSwitches();
    m_server->clearLog();
    // The data folder is emptied and made again; fetchCatalogs removes it on purpose in some rows.
    QDir(m_env->dataFolder()).removeRecursively();
    QVERIFY(QDir().mkpath(m_env->dataFolder()));
    // Forget what an earlier case fetched: an empty server catalog, the shipped firmware one.
    CLocalModel* model = CController::instance()->localModel();
    // The file exists only long enough to be loaded: the model ends up with an empty server app
    // catalog while the data folder stays empty.
    CTestEnv::writeFile(m_env->dataFolder() + "/app.xml", "<app/>");
    model->loadAppCatalog(false);
    QFile::remove(m_env->dataFolder() + "/app.xml");
    // Puts back the default installed configs, without an account or a product, which
    // fetchCatalogs and catalogBinding change.
    writeConfigs(false);
    // Drops trace lines from setup and from earlier cases, so downloadFile sees only its own.
    takeTrace();
}

// Writes both installed catalogs and reloads them, because run() takes the server inputs from the
// controller's model, which reads these files.
void tst_DownloadThread::writeConfigs(bool account, const QString& product)
{
    const QString configs = m_env->appFolder() + "/configs";
    // With account set, the config carries the fixture's account element, and fetchCatalogs
    // expects a login request before the catalogs.
    const QString accountLine = account ? m_server.accountElement() : QString();
    const QString productLine =
        product.isEmpty() ? QString() : QStringLiteral("<product>%1</product>").arg(product);
    CTestEnv::writeFile(configs + "/app.xml",
                        QStringLiteral("<app><url>%1</url>%2%3</app>")
                            .arg(m_server->url("/app.xml"), accountLine, productLine)
                            .toUtf8());
    CTestEnv::writeFile(
        configs + "/fw.xml",
        QStringLiteral("<fw><url>%1</url></fw>").arg(m_server->url("/fw.xml")).toUtf8());
    // The reload is required: without it, the next run would still use the server inputs from the
    // previously loaded configs.
    CLocalModel* model = CController::instance()->localModel();
    model->loadAppCatalog(true);
    model->loadFirmwareCatalog(QString());
}

QString tst_DownloadThread::serverFile(const QString& name, const QByteArray& content)
{
    return m_server.serve(name, content);
}

// Packs a single file named camx.img holding kFirmware. Running in the temporary folder stores the
// bare name, so unpacking puts camx.img next to the archive. The temporary folder is deleted when
// the function returns.
QString tst_DownloadThread::makeArchive(const QString& name)
{
    QTemporaryDir work;
    CTestEnv::writeFile(work.filePath("camx.img"), kFirmware);
    QProcess zip;
    zip.setWorkingDirectory(work.path());
    zip.start(CTestEnv::sevenZip(), {"a", "-bd", "-y", m_server.filePath(name), "camx.img"});
    // The archiver gets up to 60 s; a timeout or a nonzero exit code gives an empty path, which
    // callers check with QVERIFY.
    if (!zip.waitForFinished(60000) || zip.exitCode() != 0)
        return QString();
    return m_server.filePath(name);
}

// Drives one task from setRun to the finish signal and copies the catalogs it hands back into the
// model, the way the controller does. A QVERIFY failure here returns only from run(), so callers
// that continue must check QTest::currentTestFailed().
void tst_DownloadThread::run(Outcome& outcome, ENUM_RUN_TYPE type, const AArray& param,
                             const std::function<void(Worker&)>& whileRunning)
{
    // Set only when the finish signal names the run type that was started.
    bool finished = false;
    {
        // Messages arrive queued on this thread; the context object drops any that are
        // still pending when it goes, so no lambda outlives the locals it writes to.
        QObject context;
        // A new worker for every run, so no state carries over from one task to the next.
        Worker worker = std::make_unique<CDownloadThread>();
        connect(worker.get(), &CWorkThread::setMessageSignal, &context,
                [&](QString text, QChar level) {
                    // Only failure ('x') and notice ('!') messages are kept; other levels are
                    // dropped.
                    if (level == 'x')
                        outcome.failures << text;
                    else if (level == '!')
                        outcome.notices << text;
                });
        // Every report is both counted and recorded, so the cases can check how many there were
        // and their order.
        connect(worker.get(), &CWorkThread::setProgressSignal, &context, [&](float p) {
            ++outcome.progressReports;
            outcome.progress << p;
        });
        connect(worker.get(), &CWorkThread::finish, &context,
                [&](ENUM_RUN_TYPE ranType, bool fRet, const CRunResult& handedBack) {
                    // A finish for another run type leaves finished false, and the wait below then
                    // times out.
                    finished = ranType == type;
                    outcome.result = fRet;
                    outcome.handedBack = handedBack;
                    CLocalModel* model = CController::instance()->localModel();
                    // Only catalogs the result marks as present are passed on, so a refused
                    // catalog leaves the model's last good one in place.
                    if (handedBack.hasAppCatalog)
                        model->setServerAppCatalog(handedBack.appCatalog);
                    if (handedBack.hasFirmwareCatalog)
                        model->setFirmwareCatalog(handedBack.firmwareCatalog);
                });
        // withServerInputs adds what the installed catalogs say about the server to the case's
        // parameters; setRun must accept the combined set.
        QVERIFY(worker->setRun(type, CController::instance()->withServerInputs(param)));
        worker->start();
        // whileRunning may stop the worker or reset the pointer. The checks below allow for a null
        // worker.
        if (whileRunning)
            whileRunning(worker);
        // QTRY keeps processing events while it waits up to 60 s, which is what delivers the
        // queued signals to the lambdas.
        QTRY_VERIFY_WITH_TIMEOUT(finished, 60000);
        // A worker that still exists must report itself done once its finish has arrived.
        QVERIFY(!worker || worker->isDone());
        // The lines came queued before the finish: the reason handed back is the last failure.
        QCOMPARE(outcome.handedBack.reason,
                 outcome.failures.isEmpty() ? QString() : outcome.failures.last());
        QCOMPARE(outcome.handedBack.ok, outcome.result);
    }
}

// Rows cover login, a missing catalog on the server, and a missing data folder. The requests
// column states how far each row gets before it stops.
void tst_DownloadThread::fetchCatalogs_data()
{
    QTest::addColumn<bool>("account");
    QTest::addColumn<bool>("refuseLogin");
    QTest::addColumn<QStringList>("missingOnServer");
    QTest::addColumn<bool>("dataFolderMissing");
    QTest::addColumn<bool>("prepareTmp");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<QList<int>>("requests"); // login, app.xml, fw.xml
    QTest::addColumn<QString>("failure");     // %DATA stands for the data folder

    QTest::newRow("no account: catalogs without login")
        << false << false << QStringList() << false << false << true << QList<int>{0, 1, 1}
        << QString();
    QTest::newRow("account: login, then both catalogs")
        << true << false << QStringList() << false << false << true << QList<int>{1, 1, 1}
        << QString();
    // A refused login stops the fetch before either catalog is requested.
    QTest::newRow("login refused: no catalog request")
        << true << true << QStringList() << false << false << false << QList<int>{1, 0, 0}
        << "Fail to login server(Err: 201)!";
    QTest::newRow("app.xml fails: fw.xml not requested")
        << false << false << QStringList{"app.xml"} << false << false << false
        << QList<int>{0, 1, 0} << "[%DATA/app.xml]app http failed!errCode: 203";
    QTest::newRow("fw.xml fails") << false << false << QStringList{"fw.xml"} << false << false
                                  << false << QList<int>{0, 1, 1}
                                  << "[%DATA/fw.xml]fw http failed!errCode: 203";
    // Without prepare-tmp, a missing data folder fails before any request is made; the next row
    // shows that prepare-tmp creates the folder.
    QTest::newRow("missing data folder without prepare-tmp")
        << false << false << QStringList() << true << false << false << QList<int>{0, 0, 0}
        << "%DATA not exist!";
    QTest::newRow("missing data folder made by prepare-tmp")
        << false << false << QStringList() << true << true << true << QList<int>{0, 1, 1}
        << QString();
}

// Fetches both catalogs under the row's conditions and checks the result, the one failure message,
// and the exact number of requests to each path.
void tst_DownloadThread::fetchCatalogs()
{
    QFETCH(bool, account);
    QFETCH(bool, refuseLogin);
    QFETCH(QStringList, missingOnServer);
    QFETCH(bool, dataFolderMissing);
    QFETCH(bool, prepareTmp);
    QFETCH(bool, expected);
    QFETCH(QList<int>, requests);
    QFETCH(QString, failure);

    writeConfigs(account);
    m_server->setRefuseLogin(refuseLogin);
    // Moving a file into a subfolder makes the server answer that path as missing while keeping
    // the content so it can be put back.
    const QString hidden = m_server.filePath("hidden");
    QDir().mkpath(hidden);
    for (const QString& name : missingOnServer)
        QVERIFY(QFile::rename(m_server.filePath(name), hidden + "/" + name));
    const QString data = m_env->dataFolder();
    // Removed after init created it, so the worker finds no data folder.
    if (dataFolderMissing)
        QVERIFY(QDir(data).removeRecursively());

    AArray param;
    if (prepareTmp)
        param["prepare-tmp"] = true;
    Outcome outcome;
    run(outcome, RUN_FETCH_CATALOGS, param);
    // The files are put back before any comparison, so a failing compare still leaves the server
    // intact for the following rows.
    for (const QString& name : missingOnServer)
        QVERIFY(QFile::rename(hidden + "/" + name, m_server.filePath(name)));

    QCOMPARE(outcome.result, expected);
    QCOMPARE(outcome.failures, failure.isEmpty()
                                   ? QStringList()
                                   : QStringList{QString(failure).replace("%DATA", data)});
    // Same order as the requests column: login, app.xml, fw.xml.
    const QList<int> seen{m_server->requestCount(m_server->loginPath()),
                          m_server->requestCount("/app.xml"), m_server->requestCount("/fw.xml")};
    QCOMPARE(seen, requests);
    // On success the fetched fw.xml must be stored byte for byte as served, and the model must
    // report versions from both catalogs.
    if (expected) {
        QCOMPARE(CTestEnv::readFile(data + "/fw.xml"),
                 CTestEnv::readFile(m_server.filePath("fw.xml")));
        CLocalModel* model = CController::instance()->localModel();
        QCOMPARE(model->serverAppVersion(), QStringLiteral("2.0.0"));
        QCOMPARE(model->firmwareVersion("camx"), QStringLiteral("7.1"));
    }
}

// Shapes of the reply body: gzip and chunked must be decoded transparently, while an endless body
// or a compression bomb must stop at a size bound and fail the fetch.
void tst_DownloadThread::catalogReplies_data()
{
    QTest::addColumn<QString>("reply");   // gzip, chunked, endless, bomb
    QTest::addColumn<QString>("failure"); // %DATA stands for the data folder

    QTest::newRow("gzip catalogs are kept") << "gzip" << QString();
    QTest::newRow("chunked catalogs are kept") << "chunked" << QString();
    QTest::newRow("gzip chunked catalogs are kept") << "gzip chunked" << QString();
    QTest::newRow("endless catalog stops at its bound")
        << "endless"
        << "[%DATA/app.xml]app http failed!errCode: 299";
    QTest::newRow("compression bomb stops at its bound")
        << "bomb"
        << "[%DATA/app.xml]app http failed!errCode: 299";
}

// Runs a fetch with an account, so the login, which is always answered normally, is part of the
// progress bar too.
void tst_DownloadThread::catalogReplies()
{
    QFETCH(QString, reply);
    QFETCH(QString, failure);
    writeConfigs(true);
    // These switches stay on for the whole run and are cleared again by init through
    // resetSwitches.
    m_server->setGzip(reply.contains("gzip"));
    m_server->setChunked(reply.contains("chunked"));
    // The login is answered as usual: only the catalogs are hostile.
    connect(m_server.server(), &CUpdateServer::requestReceived, this,
            [this, reply](const QString& path) {
                const bool catalog = path != m_server->loginPath();
                m_server->setEndlessBody(reply == "endless" && catalog);
                m_server->setCompressionBomb(reply == "bomb" && catalog);
            });
    Outcome outcome;
    run(outcome, RUN_FETCH_CATALOGS, AArray());
    // Disconnects the lambda, which captures this and the row's reply, so it cannot act on
    // requests in later cases.
    m_server->disconnect(this);
    const QString data = m_env->dataFolder();
    QCOMPARE(outcome.result, failure.isEmpty());
    QCOMPARE(outcome.failures, failure.isEmpty()
                                   ? QStringList()
                                   : QStringList{QString(failure).replace("%DATA", data)});
    if (failure.isEmpty()) {
        QCOMPARE(CTestEnv::readFile(data + "/fw.xml"),
                 CTestEnv::readFile(m_server.filePath("fw.xml")));
        QCOMPARE(CController::instance()->localModel()->firmwareVersion("camx"),
                 QStringLiteral("7.1"));
    } else {
        // A catalog cut off at its bound leaves no partial app.xml behind in the data folder.
        QVERIFY(!QFile::exists(data + "/app.xml"));
    }
    // The login and the two catalogs make one bar that never goes back.
    QVERIFY2(std::is_sorted(outcome.progress.cbegin(), outcome.progress.cend()),
             qPrintable(QString::number(outcome.progress.size())));
}

// A program download whose signature body never ends: the download must fail as unsigned, request
// the signature exactly once, and keep no partial .sig file.
void tst_DownloadThread::endlessSignatureStops()
{
    // Without its bound the endless signature would run into the total limit (10 minutes).
    serverFile("big-setup.exe", "#!/bin/sh\nexit 0\n");
    // Only paths that end in .sig get the endless body; the program itself is served normally.
    connect(m_server.server(), &CUpdateServer::requestReceived, this,
            [this](const QString& path) { m_server->setEndlessBody(path.endsWith(".sig")); });
    const QString file = m_env->dataFolder() + "/2.1.0/big-setup.exe";
    AArray param;
    param["url"] = m_server->url("/big-setup.exe");
    param["file"] = file;
    Outcome outcome;
    run(outcome, RUN_DOWNLOAD_FILE, param);
    m_server->disconnect(this);
    QVERIFY(!outcome.result);
    QCOMPARE(
        outcome.failures,
        QStringList{
            QStringLiteral("'%1' is not signed by a trusted publisher, not started!").arg(file)});
    QCOMPARE(m_server->requestCount("/big-setup.exe.sig"), 1);
    QVERIFY(!QFile::exists(file + ".sig"));
}

// Rows for firmware, archives and programs. A program is started only if it has a trusted
// signature and a lower-case .exe name, and it must then be traced as started twice. The local
// name's folder differs per row, so files left by one row do not affect another.
void tst_DownloadThread::downloadFile_data()
{
    QTest::addColumn<QString>("serverName"); // empty: nothing to serve
    QTest::addColumn<QString>("kind");       // firmware, archive, junk, script
    QTest::addColumn<QString>("signature");  // good, untrusted, none (for scripts)
    QTest::addColumn<QString>("localName");  // below the data folder
    QTest::addColumn<bool>("expected");
    QTest::addColumn<QString>("unpacked");  // file that must appear below the data folder
    QTest::addColumn<QStringList>("trace"); // start lines; %CMD stands for the quoted file
    QTest::addColumn<QString>("failure"); // %FILE and %DIR stand for the local file and its folder

    const QStringList none;
    // The trace a started program must leave: two start lines, each naming the quoted private
    // copy.
    const QStringList started{"CMD: %CMD", "CMD: %CMD"};

    QTest::newRow("firmware file into a new folder")
        << "fw/camx.bin"
        << "firmware"
        << ""
        << "CamX/7.1/camx.bin" << true << "" << none << "";
    QTest::newRow(".7z unpacked next to itself")
        << "pkg.7z"
        << "archive"
        << ""
        << "CamX/7.2/pkg.7z" << true << "CamX/7.2/camx.img" << none << "";
    QTest::newRow(".7Z unpacked as well")
        << "pkg.7z"
        << "archive"
        << ""
        << "CamX/7.3/PKG.7Z" << true << "CamX/7.3/camx.img" << none << "";
    QTest::newRow("broken .7z") << "broken.7z"
                                << "junk"
                                << ""
                                << "CamX/7.4/broken.7z" << false << "" << none
                                << "Fail to decopress '%FILE' to '%DIR'!";
    QTest::newRow("missing on the server")
        << ""
        << ""
        << ""
        << "CamX/7.5/camx.bin" << false << "" << none << "[%FILE]file http failed!errCode: 203";
    // The upper-case .EXE name is downloaded successfully, but no start line is expected and the
    // marker must not appear.
    QTest::newRow("x.EXE is not started") << "SETUP.EXE"
                                          << "script"
                                          << "good"
                                          << "2.0.0/SETUP.EXE" << true << "" << none << "";
    QTest::newRow("signed .exe is started") << "setup.exe"
                                            << "script"
                                            << "good"
                                            << "2.0.1/setup.exe" << true << "" << started << "";
    QTest::newRow(".exe signed by an untrusted key is not started")
        << "setup.exe"
        << "script"
        << "untrusted"
        << "2.0.2/setup.exe" << false << "" << none
        << "'%FILE' is not signed by a trusted publisher, not started!";
    QTest::newRow("unsigned .exe is not started")
        << "setup.exe"
        << "script"
        << "none"
        << "2.0.3/setup.exe" << false << "" << none
        << "'%FILE' is not signed by a trusted publisher, not started!";
    // The bytes are signed but cannot run. One start line is followed by the error text, and the
    // task fails.
    QTest::newRow("signed .exe that cannot run is a failure")
        << "setup.exe"
        << "junk"
        << "good"
        << "2.0.4/setup.exe" << false << ""
        << QStringList{"CMD: %CMD", "An unknown error occurred."} << "Fail to start '%FILE'!";
}

// Formats the recorded progress values for QVERIFY2 failure messages.
static QString progressText(const QList<float>& values)
{
    QStringList texts;
    for (const float v : values)
        texts << QString::number(double(v));
    return texts.join(' ');
}

// Also checks the minimum duration, the progress values, the unpacked output, and that only a
// private copy of the verified bytes is started.
void tst_DownloadThread::downloadFile()
{
    // This case is about the least time a task lasts: the real one.
    qunsetenv("UVC_PAUSE_MINIMUM_TASK_MS");
    // The guard resets the variable on every exit from the function, including an early return
    // from a failed QVERIFY.
    const auto shortenAgain = qScopeGuard([] { qputenv("UVC_PAUSE_MINIMUM_TASK_MS", "0"); });
    QFETCH(QString, serverName);
    QFETCH(QString, kind);
    QFETCH(QString, signature);
    QFETCH(QString, localName);
    QFETCH(bool, expected);
    QFETCH(QString, unpacked);
    QFETCH(QStringList, trace);
    QFETCH(QString, failure);

    // A marker file per row, derived from the local name through qHash, so one row's marker never
    // satisfies another. The served script writes its own $0 into it, which shows the path it was
    // started from.
    const QString marker = m_env->root() + "/started-" + QString::number(qHash(localName));
    QString served;
    if (kind == "firmware")
        served = serverFile(serverName, kFirmware);
    else if (kind == "archive")
        served = makeArchive(serverName);
    else if (kind == "junk")
        served = serverFile(serverName, "not what it claims to be\n");
    else if (kind == "script")
        served = serverFile(serverName, "#!/bin/sh\necho \"$0\" > '" + marker.toUtf8() + "'\n");
    if (!serverName.isEmpty())
        QVERIFY(!served.isEmpty());
    // Rows that reuse setup.exe would otherwise inherit an earlier row's signature, and the "none"
    // row would then not be unsigned.
    if (!served.isEmpty())
        QFile::remove(served + ".sig");
    if (signature == "good")
        QVERIFY(m_trusted.signFile(served));
    else if (signature == "untrusted")
        QVERIFY(m_untrusted.signFile(served));

    const QString file = m_env->dataFolder() + "/" + localName;
    AArray param;
    // When nothing is served, the URL points at a path the server does not have.
    param["url"] =
        m_server->url(serverName.isEmpty() ? QStringLiteral("/absent.bin") : "/" + serverName);
    param["file"] = file;
    Outcome outcome;
    QElapsedTimer clock;
    clock.start();
    run(outcome, RUN_DOWNLOAD_FILE, param);
    // A failure inside run() does not end this function, so it stops here instead of checking an
    // outcome that is incomplete.
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(outcome.result, expected);
    // A download task lasts at least 2 s, however fast the transfer.
    if (expected)
        QVERIFY2(clock.elapsed() >= 2000 && clock.elapsed() < 60000,
                 qPrintable(QString::number(clock.elapsed())));
    const QString dir = QFileInfo(file).absolutePath();
    QCOMPARE(outcome.failures,
             failure.isEmpty()
                 ? QStringList()
                 : QStringList{QString(failure).replace("%FILE", file).replace("%DIR", dir)});
    // A served file is stored as served even when the row then fails, for example an untrusted or
    // unstartable program. An unserved one leaves no file.
    if (served.isEmpty())
        QVERIFY(!QFile::exists(file));
    else
        QCOMPARE(CTestEnv::readFile(file), CTestEnv::readFile(served));
    // Successful transfers must report at least once, stay within 0 to 1, and end at exactly 1.0.
    if (expected) {
        // The transfer's own fractions, ending with the whole file.
        QVERIFY(outcome.progressReports > 0);
        QCOMPARE(outcome.progress.last(), 1.0f);
        for (const float p : qAsConst(outcome.progress))
            QVERIFY2(p >= 0.0f && p <= 1.0f, qPrintable(progressText(outcome.progress)));
    }
    // One bar per download: the signature fetched after a program must not restart it.
    QVERIFY2(std::is_sorted(outcome.progress.cbegin(), outcome.progress.cend()),
             qPrintable(progressText(outcome.progress)));
    if (!unpacked.isEmpty())
        QCOMPARE(CTestEnv::readFile(m_env->dataFolder() + "/" + unpacked), kFirmware);
    // What is started is a private copy of the verified bytes, never the downloaded file.
    const QString copy = QRegularExpression::escape(m_env->root() + "/runtime/") +
                         "uvc-start-[^/]+/" +
                         QRegularExpression::escape(QFileInfo(file).fileName());
    // Only start lines and the error text count; other debug lines from the category are ignored.
    const QStringList lines = takeTrace().filter(QRegularExpression("^(CMD: |An unknown error)"));
    QCOMPARE(lines.size(), trace.size());
    for (int i = 0; i < lines.size(); ++i) {
        // Turns each expected line into a pattern. For example, "CMD: %CMD" splits into "CMD: "
        // and an empty part, which are escaped and joined into CMD: "<copy pattern>".
        QStringList parts = trace.at(i).split("%CMD");
        for (QString& part : parts)
            part = QRegularExpression::escape(part);
        const QString pattern = parts.join('"' + copy + '"');
        QVERIFY2(QRegularExpression('^' + pattern + '$').match(lines.at(i)).hasMatch(),
                 qPrintable(lines.at(i)));
    }
    // When both expected lines are start lines, the program really ran, so the marker must appear,
    // written by the private copy. Every other row must leave no marker.
    if (trace.size() == 2 && trace.at(1).startsWith("CMD: ")) {
        // QTRY is used because the started program runs on its own and may write the marker after
        // the task has finished.
        QTRY_VERIFY(QFile::exists(marker));
        const QString started = QString::fromLocal8Bit(CTestEnv::readFile(marker)).trimmed();
        QVERIFY2(QRegularExpression('^' + copy + '$').match(started).hasMatch(),
                 qPrintable(started));
    } else {
        QVERIFY(!QFile::exists(marker));
    }
}

// The signature is fetched slowly enough to report partial progress of its own. The check is that
// these reports never pull the single bar backwards, and that the bar still ends at 1.0.
void tst_DownloadThread::signatureDoesNotDriveProgress()
{
    // A signature file large and slow enough to report partial progress of its own (it is
    // no valid signature, so the program is not started either).
    const QString served =
        serverFile("slow-setup.exe", "#!/bin/sh\nexit 0\n" + QByteArray(2000, '#'));
    // The 2000 bytes are not a valid signature, so the program is refused and the result is false.
    serverFile("slow-setup.exe.sig", QByteArray(2000, 's'));
    m_server->setTrickle(100, 15);
    AArray param;
    param["url"] = m_server->url("/slow-setup.exe");
    param["file"] = QString(m_env->dataFolder() + "/2.0.9/slow-setup.exe");
    Outcome outcome;
    run(outcome, RUN_DOWNLOAD_FILE, param);
    QVERIFY(!outcome.result);
    QVERIFY2(outcome.progress.size() > 2, qPrintable(progressText(outcome.progress)));
    QVERIFY2(std::is_sorted(outcome.progress.cbegin(), outcome.progress.cend()),
             qPrintable(progressText(outcome.progress)));
    QCOMPARE(outcome.progress.last(), 1.0f);
}

// The same stop is done in two ways: by calling stop, or by deleting the worker while it runs.
void tst_DownloadThread::stopDuringMinimumWait_data()
{
    QTest::addColumn<bool>("destroy"); // delete the worker instead of calling stop

    QTest::newRow("stop") << false;
    QTest::newRow("worker deleted") << true;
}

// Stops a finished archive download during its minimum wait and checks that the task fails quietly
// and nothing is unpacked.
void tst_DownloadThread::stopDuringMinimumWait()
{
    // This case is about the least time a task lasts: the real one.
    qunsetenv("UVC_PAUSE_MINIMUM_TASK_MS");
    const auto shortenAgain = qScopeGuard([] { qputenv("UVC_PAUSE_MINIMUM_TASK_MS", "0"); });
    QFETCH(bool, destroy);

    const QString served = makeArchive("late.7z");
    QVERIFY(!served.isEmpty());
    const QString file = m_env->dataFolder() + "/CamX/8.0/late.7z";
    AArray param;
    param["url"] = m_server->url("/late.7z");
    param["file"] = file;

    // Act once the archive has arrived, while the task waits out its minimum duration.
    Outcome outcome;
    // Waits until the local file matches the served archive, which means the transfer is complete
    // and the task is in its minimum wait. Then it stops the worker or deletes it. run() still
    // waits for the finish signal, so that signal must arrive in both ways.
    run(outcome, RUN_DOWNLOAD_FILE, param, [&](Worker& worker) {
        QTRY_VERIFY_WITH_TIMEOUT(CTestEnv::readFile(file) == CTestEnv::readFile(served), 60000);
        if (destroy)
            worker.reset();
        else
            worker->stop();
    });
    // A stopped task fails with no failure message.
    QCOMPARE(outcome.result, false);
    QCOMPARE(outcome.failures, QStringList());
    // A stopped task starts and unpacks nothing.
    QVERIFY(!QFile::exists(QFileInfo(file).absolutePath() + "/camx.img"));
}

// Rows about which catalog signatures and generation times are accepted. The first fetch in each
// row sets the baseline as the last good catalog. A time with a zone offset is compared in UTC:
// the offset row that looks thirty minutes later is half an hour earlier once the one-hour offset
// is taken off.
void tst_DownloadThread::catalogTrust_data()
{
    QTest::addColumn<bool>("key");       // the installation has a trusted key
    QTest::addColumn<bool>("verify");    // the setting that asks for signed catalogs
    QTest::addColumn<QString>("signer"); // trusted, untrusted, none
    QTest::addColumn<QString>("generated");
    QTest::addColumn<bool>("altered");
    QTest::addColumn<QString>("refusal"); // empty: the new catalog is taken

    QTest::newRow("signed and newer: taken") << true << true << "trusted"
                                             << "2026-12-02T08:30:00Z" << false << "";
    QTest::newRow("signed, same time as the last: taken") << true << true << "trusted"
                                                          << "2026-12-01T00:00:00Z" << false << "";
    QTest::newRow("signed with a zone offset, newer: taken")
        << true << true << "trusted"
        << "2026-12-01T01:30:00+01:00" << false << "";
    QTest::newRow("signed with minisign only (.minisig): taken")
        << true << true << "minisign"
        << "2026-12-02T00:00:00Z" << false << "";
    QTest::newRow("minisign signature, altered after signing: refused")
        << true << true << "minisign"
        << "2026-12-02T00:00:00Z" << true << "the signature does not verify";
    QTest::newRow("minisign signature by a key not installed: refused")
        << true << true << "minisign untrusted"
        << "2026-12-02T00:00:00Z" << false << "is not trusted";
    // Without any installed key, and likewise with verification switched off, an unsigned catalog
    // is still accepted.
    QTest::newRow("unsigned without a key: taken as before") << false << true << "none"
                                                             << "" << false << "";
    QTest::newRow("unsigned with a key but verification off: taken") << true << false << "none"
                                                                     << "" << false << "";
    QTest::newRow("unsigned with a key: refused")
        << true << true << "none"
        << "2026-12-02T00:00:00Z" << false << "no valid signature file";
    QTest::newRow("altered after signing: refused")
        << true << true << "trusted"
        << "2026-12-02T00:00:00Z" << true << "is not from a trusted key";
    QTest::newRow("signed by an untrusted key: refused")
        << true << true << "untrusted"
        << "2026-12-02T00:00:00Z" << false << "is not from a trusted key";
    QTest::newRow("older than the last accepted: refused")
        << true << true << "trusted"
        << "2026-11-30T23:59:59Z" << false
        << "generated 2026-11-30T23:59:59Z, older than the 2026-12-01T00:00:00Z accepted before";
    QTest::newRow("offset time older than the last accepted: refused")
        << true << true << "trusted"
        << "2026-12-01T00:30:00+01:00" << false
        << "older than the 2026-12-01T00:00:00Z accepted before";
    QTest::newRow("signed without a generation time: refused")
        << true << true << "trusted"
        << "" << false << "it does not say when it was generated";
    QTest::newRow("generation time without a zone: refused")
        << true << true << "trusted"
        << "2026-12-02T00:00:00" << false << "is no ISO 8601 UTC time";
}

// Fetches the baseline fw.xml, then a version 7.2 catalog shaped by the row, and checks whether
// that catalog replaced the baseline or was refused while the baseline stayed.
void tst_DownloadThread::catalogTrust()
{
    QFETCH(bool, key);
    QFETCH(bool, verify);
    QFETCH(QString, signer);
    QFETCH(QString, generated);
    QFETCH(bool, altered);
    QFETCH(QString, refusal);

    const QString keys = m_env->appFolder() + "/configs/trusted-keys";
    // Renaming the key folder makes the installation behave as if it had no trusted key. It is
    // renamed back before any assertion.
    if (!key)
        QVERIFY(QDir().rename(keys, keys + ".off"));
    AArray param;
    param["verify-catalogs"] = verify;

    // First the catalog the server held at the start: accepted, it is the last good one.
    const QString data = m_env->dataFolder();
    // The baseline bytes, used to check that a refused catalog leaves the stored file as it was
    // and to restore the server afterwards.
    const QByteArray good = CTestEnv::readFile(m_server.filePath("fw.xml"));
    Outcome first;
    run(first, RUN_FETCH_CATALOGS, param);
    QVERIFY(first.result);
    CLocalModel* model = CController::instance()->localModel();
    QCOMPARE(model->firmwareVersion("camx"), QStringLiteral("7.1"));

    const QByteArray offered = firmwareCatalog("7.2", generated);
    serveFirmwareCatalog(offered, signer, altered);
    // Read back from the server, because the altered rows rewrite the file after it was signed.
    const QByteArray served = CTestEnv::readFile(m_server.filePath("fw.xml"));
    Outcome second;
    run(second, RUN_FETCH_CATALOGS, param);
    // The server's baseline is restored before assertions, so a failed check here does not leave
    // init's setup for the next case broken.
    serveFirmwareCatalog(good, "trusted", false);
    if (!key)
        QVERIFY(QDir().rename(keys + ".off", keys));

    // A refused catalog leaves the last good one in use: the check still gives offers.
    QVERIFY(second.result);
    if (refusal.isEmpty()) {
        QCOMPARE(second.failures, QStringList());
        QCOMPARE(model->firmwareVersion("camx"), QStringLiteral("7.2"));
        QCOMPARE(CTestEnv::readFile(data + "/fw.xml"), served);
        // The signature it came with is kept beside it, and no other.
        QCOMPARE(QFile::exists(data + "/fw.xml.sig"), signer == "trusted");
        QCOMPARE(QFile::exists(data + "/fw.xml.minisig"), signer == "minisign");
    } else {
        QCOMPARE(second.failures.size(), 1);
        const QString failure = second.failures.first();
        // Every refusal message names the catalog URL, gives the reason in parentheses, and ends
        // by saying that the last good catalog stays.
        const QString start = QStringLiteral("Catalog %1 refused (").arg(m_server->url("/fw.xml"));
        QVERIFY2(failure.startsWith(start) && failure.contains(refusal) &&
                     failure.endsWith("); the last good catalog stays"),
                 qPrintable(failure));
        // The last good catalog stays in use and on disk, with its signature.
        QCOMPARE(model->firmwareVersion("camx"), QStringLiteral("7.1"));
        QCOMPARE(CTestEnv::readFile(data + "/fw.xml"), good);
        QVERIFY(QFile::exists(data + "/fw.xml.sig"));
        // The incoming catalog's fw.xml.new file is not left behind after a refusal.
        QVERIFY(!QFile::exists(data + "/fw.xml.new"));
    }
    // The application catalog is fetched and taken either way.
    QCOMPARE(model->serverAppVersion(), QStringLiteral("2.0.0"));
}

// Rows about the product and channel a catalog is bound to, and about generation times far ahead
// of the clock, including a time stored from an earlier accept.
void tst_DownloadThread::catalogBinding_data()
{
    QTest::addColumn<QString>("installed"); // the installed configs/app.xml's <product>
    QTest::addColumn<bool>("firstGood");    // a good catalog was taken before
    QTest::addColumn<bool>("storedIn2099"); // the time kept for fw.xml is 2099
    QTest::addColumn<QString>("product");   // what the served fw.xml is for
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("generated"); // "now-1h", "now+1h" or a time
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("version"); // offered afterwards
    QTest::addColumn<QString>("said");    // in a failure or notice; empty: none

    QTest::newRow("catalog for another product: refused, the last good one stays")
        << "" << true << false << "cam-y-updater"
        << "stable"
        << "now-1h" << true << "7.1"
        << "it is for product \"cam-y-updater\", this program is \"uvc-updater\"";
    QTest::newRow("catalog for another channel: refused, the last good one stays")
        << "" << true << false << "uvc-updater"
        << "beta"
        << "now-1h" << true << "7.1"
        << "it is for channel \"beta\", this program is \"stable\"";
    // The installed config names another product, so the default product's catalogs are refused;
    // with no earlier good catalog the fetch fails.
    QTest::newRow("installed as another product: the default's catalogs refused")
        << "cam-x-updater" << false << false << "uvc-updater"
        << "stable"
        << "now-1h" << false << ""
        << "this program is \"cam-x-updater\"";
    QTest::newRow("generated in 2099: refused, the last good one stays")
        << "" << true << false << "uvc-updater"
        << "stable"
        << "2099-01-01T00:00:00Z" << true << "7.1"
        << "generated 2099-01-01T00:00:00Z, more than 24 hours ahead";
    QTest::newRow("generated an hour ahead of the clock: taken")
        << "" << true << false << "uvc-updater"
        << "stable"
        << "now+1h" << true << "7.2"
        << "";
    // The stored far-future time is not held against a normal catalog. The catalog is taken, and
    // the stored time is mentioned in a message.
    QTest::newRow("time kept from 2099 no longer blocks a normal catalog")
        << "" << true << true << "uvc-updater"
        << "stable"
        << "now-1h" << true << "7.2"
        << "was generated 2099-01-01T00:00:00Z";
    QTest::newRow("refused with no good catalog before: the check fails")
        << "" << false << false << "cam-y-updater"
        << "stable"
        << "now-1h" << false << ""
        << "it is for product \"cam-y-updater\"";
}

// Optionally fetches the baseline first, optionally forces the stored generation time, then serves
// a signed 7.2 catalog and checks the result, the messages and the version offered.
void tst_DownloadThread::catalogBinding()
{
    QFETCH(QString, installed);
    QFETCH(bool, firstGood);
    QFETCH(bool, storedIn2099);
    QFETCH(QString, product);
    QFETCH(QString, channel);
    QFETCH(QString, generated);
    QFETCH(bool, result);
    QFETCH(QString, version);
    QFETCH(QString, said);

    // An empty installed product writes no element, which leaves the default product in effect.
    writeConfigs(false, installed);
    CLocalModel* model = CController::instance()->localModel();
    const QByteArray good = CTestEnv::readFile(m_server.filePath("fw.xml"));
    if (firstGood) {
        Outcome first;
        run(first, RUN_FETCH_CATALOGS, AArray());
        QVERIFY(first.result);
        QCOMPARE(model->firmwareVersion("camx"), QStringLiteral("7.1"));
    }
    if (storedIn2099) {
        // QSettings writes its value when it is destroyed at the end of this block, so the file is
        // up to date before the next run reads it.
        QSettings state(CController::getPath(PATH_INI) + "/catalogs.ini", QSettings::IniFormat);
        state.setValue("fw.xml/generated", "2099-01-01T00:00:00Z");
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Relative times are computed from the clock, so these rows give the same outcome whenever the
    // test is run.
    const QString time = generated == "now-1h"   ? now.addSecs(-3600).toString(Qt::ISODate)
                         : generated == "now+1h" ? now.addSecs(3600).toString(Qt::ISODate)
                                                 : generated;
    serveFirmwareCatalog(firmwareCatalog("7.2", time, product, channel), "trusted", false);
    Outcome second;
    run(second, RUN_FETCH_CATALOGS, AArray());
    // The baseline is restored before assertions so later cases start from it.
    serveFirmwareCatalog(good, "trusted", false);

    QCOMPARE(second.result, result);
    // The expected text may appear in either a failure or a notice; a row that expects no text
    // only requires that there are no failures, and notices are allowed.
    const QString all = (second.failures + second.notices).join('\n');
    if (said.isEmpty())
        QCOMPARE(second.failures, QStringList());
    else
        QVERIFY2(all.contains(said), qPrintable(all));
    if (!version.isEmpty())
        QCOMPARE(model->firmwareVersion("camx"), version);
}

// Rows pair the age of the served catalogs with the max-catalog-age setting. A limit of 0 turns
// the notice off, and a value that is not a number falls back to 30 days. One notice is expected
// for each catalog, two in all.
void tst_DownloadThread::staleCatalogNotice_data()
{
    QTest::addColumn<int>("ageDays");    // how old the served catalogs are
    QTest::addColumn<QString>("maxAge"); // the setting
    QTest::addColumn<int>("notices");

    QTest::newRow("40 days old, limit 30: both noted") << 40 << "30" << 2;
    QTest::newRow("10 days old, limit 30: quiet") << 10 << "30" << 0;
    QTest::newRow("40 days old, limit 60: quiet") << 40 << "60" << 0;
    QTest::newRow("40 days old, limit 0 (off): quiet") << 40 << "0" << 0;
    QTest::newRow("40 days old, no number: limit 30") << 40 << "soon" << 2;
}

// Serves both catalogs with an old generation time and counts the notices about their age.
void tst_DownloadThread::staleCatalogNotice()
{
    QFETCH(int, ageDays);
    QFETCH(QString, maxAge);
    QFETCH(int, notices);

    // The served originals, restored after the run so later cases see the baseline.
    const QByteArray app = CTestEnv::readFile(m_server.filePath("app.xml"));
    const QByteArray fw = CTestEnv::readFile(m_server.filePath("fw.xml"));
    const QString old = QDateTime::currentDateTimeUtc().addDays(-ageDays).toString(Qt::ISODate);
    // Only app.xml's generation time is replaced, and the file is signed again so that it still
    // verifies.
    QVERIFY(m_trusted.signFile(
        serverFile("app.xml", QByteArray(app).replace(kGenerated, old.toUtf8()))));
    serveFirmwareCatalog(firmwareCatalog("7.1", old), "trusted", false);
    AArray param;
    param["max-catalog-age"] = maxAge;
    Outcome outcome;
    run(outcome, RUN_FETCH_CATALOGS, param);
    QVERIFY(m_trusted.signFile(serverFile("app.xml", app)));
    serveFirmwareCatalog(fw, "trusted", false);

    // Old catalogs are still accepted; age only adds notices.
    QVERIFY(outcome.result);
    QCOMPARE(outcome.notices.size(), notices);
    // Each notice names the old generation time and warns that updates may be held back.
    for (const QString& notice : qAsConst(outcome.notices))
        QVERIFY2(notice.contains(old) && notice.contains("updates may be held back"),
                 qPrintable(notice));
}

// Rows combine a SHA-256 and a size given in the run with the downloaded bytes. A mismatch removes
// the file, and for archives also prevents unpacking. A malformed SHA-256 prevents the request
// altogether.
void tst_DownloadThread::checkedDownload_data()
{
    QTest::addColumn<QString>("kind");    // firmware, archive
    QTest::addColumn<QString>("sha256");  // "good", "GOOD" (upper case), "other", or empty
    QTest::addColumn<QString>("size");    // "good", "short", or empty
    QTest::addColumn<QString>("failure"); // %FILE stands for the local file

    QTest::newRow("SHA-256 and size match: kept") << "firmware"
                                                  << "good"
                                                  << "good"
                                                  << "";
    QTest::newRow("SHA-256 in upper case: kept") << "firmware"
                                                 << "GOOD"
                                                 << ""
                                                 << "";
    QTest::newRow("no checksum: kept as before") << "firmware"
                                                 << ""
                                                 << ""
                                                 << "";
    QTest::newRow("SHA-256 of other bytes: removed")
        << "firmware"
        << "other"
        << ""
        << "'%FILE' does not match the catalog's SHA-256, removed";
    QTest::newRow("size one byte more than the file: removed")
        << "firmware"
        << "good"
        << "short"
        << "'%FILE' has 18 bytes, the catalog says 19, removed";
    QTest::newRow("malformed SHA-256 in the run: nothing fetched")
        << "firmware"
        << "xyz"
        << ""
        << "'%FILE' not fetched: sha256 \"xyz\" is not 64 hex digits";
    QTest::newRow("archive matching: unpacked") << "archive"
                                                << "good"
                                                << "good"
                                                << "";
    QTest::newRow("archive with another SHA-256: not unpacked")
        << "archive"
        << "other"
        << ""
        << "'%FILE' does not match the catalog's SHA-256, removed";
}

// Downloads a firmware file or an archive with the row's checksum and size, then checks the
// result, the message, whether the file exists, the request count and the unpacking.
void tst_DownloadThread::checkedDownload()
{
    QFETCH(QString, kind);
    QFETCH(QString, sha256);
    QFETCH(QString, size);
    QFETCH(QString, failure);

    const QString served =
        kind == "archive" ? makeArchive("checked.7z") : serverFile("checked.bin", kFirmware);
    QVERIFY(!served.isEmpty());
    const QByteArray bytes = CTestEnv::readFile(served);
    const QString file = m_env->dataFolder() + "/CamX/9.0/" + QFileInfo(served).fileName();
    AArray param;
    param["url"] = m_server->url("/" + QFileInfo(served).fileName());
    param["file"] = file;
    // The digest covers the served bytes, or the bytes "other" for the mismatch row. toHex gives
    // lower-case hex, and the GOOD row changes it to upper case.
    const QByteArray digest =
        QCryptographicHash::hash(sha256 == "other" ? QByteArray("other") : bytes,
                                 QCryptographicHash::Sha256)
            .toHex();
    if (sha256 == "xyz")
        param["sha256"] = sha256;
    else if (!sha256.isEmpty())
        param["sha256"] = QString::fromLatin1(sha256 == "GOOD" ? digest.toUpper() : digest);
    // The log is cleared just before the run, so the request count below covers only this
    // download.
    m_server->clearLog();
    // The size is the served length, or one byte more for the "short" row; a firmware file's 18
    // bytes thus become the 19 named in its message.
    if (size == "good")
        param["size"] = QString::number(bytes.size());
    else if (size == "short")
        param["size"] = QString::number(bytes.size() + 1);
    Outcome outcome;
    run(outcome, RUN_DOWNLOAD_FILE, param);

    QCOMPARE(outcome.result, failure.isEmpty());
    QCOMPARE(outcome.failures, failure.isEmpty()
                                   ? QStringList()
                                   : QStringList{QString(failure).replace("%FILE", file)});
    // A file is kept only on success; a failed check removes it, and a malformed SHA-256 never
    // creates one.
    QCOMPARE(QFile::exists(file), failure.isEmpty());
    // A malformed SHA-256 is rejected before any request is made, so the server sees no request
    // for the file in that row.
    QCOMPARE(m_server->requestCount("/" + QFileInfo(served).fileName()), sha256 == "xyz" ? 0 : 1);
    if (kind == "archive")
        QCOMPARE(QFile::exists(QFileInfo(file).absolutePath() + "/camx.img"), failure.isEmpty());
}

QTEST_MAIN(tst_DownloadThread)
#include "tst_downloadthread.moc"
