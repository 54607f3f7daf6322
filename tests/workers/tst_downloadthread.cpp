#include "CController.h"
#include "CDownloadThread.h"
#include "CLocalModel.h"
#include "CNetWorkThread.h"
#include "CTestEnv.h"
#include "CTestKey.h"
#include "CUpdateServer.h"

#include <algorithm>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

const QByteArray kFirmware("UVCSIMFW CamX 7.1\n");

// The start of a downloaded program is traced with "CMD: ..." lines; collecting those
// lines tells a program that was started from one that was not, without waiting for it.
QMutex g_traceLock;
QStringList g_trace;
QtMessageHandler g_previousHandler = nullptr;

void traceHandler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (qstrcmp(context.category, "uvc.workers.download") == 0) {
        QMutexLocker lock(&g_traceLock);
        g_trace << text;
    }
    g_previousHandler(type, context, text);
}

QStringList takeTrace()
{
    QMutexLocker lock(&g_traceLock);
    QStringList lines;
    lines.swap(g_trace);
    return lines;
}

} // namespace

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

private:
    struct Outcome
    {
        bool result = false;
        QStringList failures; // messages of type 'x'
        int progressReports = 0;
        QList<float> progress;
    };
    using Worker = std::unique_ptr<CDownloadThread>;
    // Runs one task on a fresh worker; whileRunning is called once the thread has started
    // and may stop or even delete the worker.
    void run(Outcome& outcome, ENUM_RUN_TYPE type, const AArray& param,
             const std::function<void(Worker&)>& whileRunning = {});
    void writeConfigs(bool account);
    QString serverFile(const QString& name, const QByteArray& content);
    QString makeArchive(const QString& name);

    std::unique_ptr<CTestEnv> m_env;
    QTemporaryDir m_serverDir;
    std::unique_ptr<CUpdateServer> m_server;
    CTestKey m_trusted;
    CTestKey m_untrusted;
};

void tst_DownloadThread::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("uvc.workers.download.debug=true"));
    g_previousHandler = qInstallMessageHandler(traceHandler);
    CWorkThread::registerMetaTypes();
    m_env = std::make_unique<CTestEnv>();
    QVERIFY(m_env->isValid() && m_serverDir.isValid());
    QVERIFY(m_trusted.isValid() && m_untrusted.isValid());
    QVERIFY(!CTestEnv::sevenZip().isEmpty());
    QVERIFY(m_trusted.writePublicKey(m_env->appFolder() + "/configs/trusted-keys/test.pem"));

    m_server = std::make_unique<CUpdateServer>(m_serverDir.path());
    QVERIFY(m_server->start(0));
    m_server->setAccount("tester", "s3cret");
    QString userSuffix, passwordSuffix;
    QVERIFY(CNetWorkThread::loginSuffixes(userSuffix, passwordSuffix));
    m_server->setLoginSuffixes(userSuffix, passwordSuffix);
    // The package is offered for this machine's kernel type, which the model accepts.
    const QString os = QSysInfo::kernelType();
    serverFile("app.xml", QStringLiteral("<app><file><os>%1</os><version>2.0.0</version>"
                                         "<path>uvc.7z</path><url>%2</url></file></app>")
                              .arg(os, m_server->url("/uvc.7z"))
                              .toUtf8());
    serverFile("fw.xml", QStringLiteral("<fw><url>%1</url><file><device>CamX</device>"
                                        "<version>7.1</version><path>camx.bin</path>"
                                        "<url>%2</url></file></fw>")
                             .arg(m_server->url("/fw.xml"), m_server->url("/fw/camx.bin"))
                             .toUtf8());
}

void tst_DownloadThread::cleanupTestCase()
{
    qInstallMessageHandler(g_previousHandler);
    m_server.reset();
    CController::release();
}

void tst_DownloadThread::init()
{
    m_server->resetSwitches();
    m_server->clearLog();
    QDir(m_env->dataFolder()).removeRecursively();
    QVERIFY(QDir().mkpath(m_env->dataFolder()));
    // Forget what an earlier case fetched: an empty server catalog, the shipped firmware one.
    CLocalModel* model = CController::instance()->localModel();
    CTestEnv::writeFile(m_env->dataFolder() + "/app.xml", "<app/>");
    model->loadAppCatalog(false);
    QFile::remove(m_env->dataFolder() + "/app.xml");
    writeConfigs(false);
    takeTrace();
}

void tst_DownloadThread::writeConfigs(bool account)
{
    const QString configs = m_env->appFolder() + "/configs";
    const QString accountLine =
        account ? QStringLiteral("<account usr=\"tester\" pw=\"s3cret\">%1</account>")
                      .arg(m_server->url(m_server->loginPath()))
                : QString();
    CTestEnv::writeFile(configs + "/app.xml", QStringLiteral("<app><url>%1</url>%2</app>")
                                                  .arg(m_server->url("/app.xml"), accountLine)
                                                  .toUtf8());
    CTestEnv::writeFile(
        configs + "/fw.xml",
        QStringLiteral("<fw><url>%1</url></fw>").arg(m_server->url("/fw.xml")).toUtf8());
    CLocalModel* model = CController::instance()->localModel();
    model->loadAppCatalog(true);
    model->loadFirmwareCatalog(QString());
}

QString tst_DownloadThread::serverFile(const QString& name, const QByteArray& content)
{
    return CTestEnv::writeFile(m_serverDir.filePath(name), content);
}

QString tst_DownloadThread::makeArchive(const QString& name)
{
    QTemporaryDir work;
    CTestEnv::writeFile(work.filePath("camx.img"), kFirmware);
    QProcess zip;
    zip.setWorkingDirectory(work.path());
    zip.start(CTestEnv::sevenZip(), {"a", "-bd", "-y", m_serverDir.filePath(name), "camx.img"});
    if (!zip.waitForFinished(60000) || zip.exitCode() != 0)
        return QString();
    return m_serverDir.filePath(name);
}

void tst_DownloadThread::run(Outcome& outcome, ENUM_RUN_TYPE type, const AArray& param,
                             const std::function<void(Worker&)>& whileRunning)
{
    bool finished = false;
    {
        // Messages arrive queued on this thread; the context object drops any that are
        // still pending when it goes, so no lambda outlives the locals it writes to.
        QObject context;
        Worker worker = std::make_unique<CDownloadThread>();
        connect(worker.get(), &CWorkThread::setMessageSignal, &context,
                [&](QString text, QChar level) {
                    if (level == 'x')
                        outcome.failures << text;
                });
        connect(worker.get(), &CWorkThread::setProgressSignal, &context, [&](float p) {
            ++outcome.progressReports;
            outcome.progress << p;
        });
        connect(worker.get(), &CWorkThread::finish, &context,
                [&](ENUM_RUN_TYPE ranType, bool fRet) {
                    finished = ranType == type;
                    outcome.result = fRet;
                });
        QVERIFY(worker->setRun(type, param));
        worker->start();
        if (whileRunning)
            whileRunning(worker);
        QTRY_VERIFY_WITH_TIMEOUT(finished, 60000);
        QVERIFY(!worker || worker->isDone());
    }
}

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
    QTest::newRow("login refused: no catalog request")
        << true << true << QStringList() << false << false << false << QList<int>{1, 0, 0}
        << "Fail to login server(Err: 201)!";
    QTest::newRow("app.xml fails: fw.xml not requested")
        << false << false << QStringList{"app.xml"} << false << false << false
        << QList<int>{0, 1, 0} << "[%DATA/app.xml]app http failed!errCode: 203";
    QTest::newRow("fw.xml fails") << false << false << QStringList{"fw.xml"} << false << false
                                  << false << QList<int>{0, 1, 1}
                                  << "[%DATA/fw.xml]fw http failed!errCode: 203";
    QTest::newRow("missing data folder without prepare-tmp")
        << false << false << QStringList() << true << false << false << QList<int>{0, 0, 0}
        << "%DATA not exist!";
    QTest::newRow("missing data folder made by prepare-tmp")
        << false << false << QStringList() << true << true << true << QList<int>{0, 1, 1}
        << QString();
}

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
    const QString hidden = m_serverDir.filePath("hidden");
    QDir().mkpath(hidden);
    for (const QString& name : missingOnServer)
        QVERIFY(QFile::rename(m_serverDir.filePath(name), hidden + "/" + name));
    const QString data = m_env->dataFolder();
    if (dataFolderMissing)
        QVERIFY(QDir(data).removeRecursively());

    AArray param;
    if (prepareTmp)
        param["prepare-tmp"] = true;
    Outcome outcome;
    run(outcome, RUN_FETCH_CATALOGS, param);
    for (const QString& name : missingOnServer)
        QVERIFY(QFile::rename(hidden + "/" + name, m_serverDir.filePath(name)));

    QCOMPARE(outcome.result, expected);
    QCOMPARE(outcome.failures, failure.isEmpty()
                                   ? QStringList()
                                   : QStringList{QString(failure).replace("%DATA", data)});
    const QList<int> seen{m_server->requestCount(m_server->loginPath()),
                          m_server->requestCount("/app.xml"), m_server->requestCount("/fw.xml")};
    QCOMPARE(seen, requests);
    if (expected) {
        QCOMPARE(CTestEnv::readFile(data + "/fw.xml"),
                 CTestEnv::readFile(m_serverDir.filePath("fw.xml")));
        CLocalModel* model = CController::instance()->localModel();
        QCOMPARE(model->serverAppVersion(), QStringLiteral("2.0.0"));
        QCOMPARE(model->firmwareVersion("camx"), QStringLiteral("7.1"));
    }
}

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

void tst_DownloadThread::catalogReplies()
{
    QFETCH(QString, reply);
    QFETCH(QString, failure);
    writeConfigs(true);
    m_server->setGzip(reply.contains("gzip"));
    m_server->setChunked(reply.contains("chunked"));
    // The login is answered as usual: only the catalogs are hostile.
    connect(m_server.get(), &CUpdateServer::requestReceived, this,
            [this, reply](const QString& path) {
                const bool catalog = path != m_server->loginPath();
                m_server->setEndlessBody(reply == "endless" && catalog);
                m_server->setCompressionBomb(reply == "bomb" && catalog);
            });
    Outcome outcome;
    run(outcome, RUN_FETCH_CATALOGS, AArray());
    m_server->disconnect(this);
    const QString data = m_env->dataFolder();
    QCOMPARE(outcome.result, failure.isEmpty());
    QCOMPARE(outcome.failures, failure.isEmpty()
                                   ? QStringList()
                                   : QStringList{QString(failure).replace("%DATA", data)});
    if (failure.isEmpty()) {
        QCOMPARE(CTestEnv::readFile(data + "/fw.xml"),
                 CTestEnv::readFile(m_serverDir.filePath("fw.xml")));
        QCOMPARE(CController::instance()->localModel()->firmwareVersion("camx"),
                 QStringLiteral("7.1"));
    } else {
        QVERIFY(!QFile::exists(data + "/app.xml"));
    }
    // The login and the two catalogs make one bar that never goes back.
    QVERIFY2(std::is_sorted(outcome.progress.cbegin(), outcome.progress.cend()),
             qPrintable(QString::number(outcome.progress.size())));
}

void tst_DownloadThread::endlessSignatureStops()
{
    // Without its bound the endless signature would run into the total limit (10 minutes).
    serverFile("big-setup.exe", "#!/bin/sh\nexit 0\n");
    connect(m_server.get(), &CUpdateServer::requestReceived, this,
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
    QTest::newRow("signed .exe that cannot run is a failure")
        << "setup.exe"
        << "junk"
        << "good"
        << "2.0.4/setup.exe" << false << ""
        << QStringList{"CMD: %CMD", "An unknown error occurred."} << "Fail to start '%FILE'!";
}

static QString progressText(const QList<float>& values)
{
    QStringList texts;
    for (const float v : values)
        texts << QString::number(double(v));
    return texts.join(' ');
}

void tst_DownloadThread::downloadFile()
{
    QFETCH(QString, serverName);
    QFETCH(QString, kind);
    QFETCH(QString, signature);
    QFETCH(QString, localName);
    QFETCH(bool, expected);
    QFETCH(QString, unpacked);
    QFETCH(QStringList, trace);
    QFETCH(QString, failure);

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
    if (!served.isEmpty())
        QFile::remove(served + ".sig");
    if (signature == "good")
        QVERIFY(m_trusted.signFile(served));
    else if (signature == "untrusted")
        QVERIFY(m_untrusted.signFile(served));

    const QString file = m_env->dataFolder() + "/" + localName;
    AArray param;
    param["url"] =
        m_server->url(serverName.isEmpty() ? QStringLiteral("/absent.bin") : "/" + serverName);
    param["file"] = file;
    Outcome outcome;
    QElapsedTimer clock;
    clock.start();
    run(outcome, RUN_DOWNLOAD_FILE, param);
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
    if (served.isEmpty())
        QVERIFY(!QFile::exists(file));
    else
        QCOMPARE(CTestEnv::readFile(file), CTestEnv::readFile(served));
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
    const QStringList lines = takeTrace().filter(QRegularExpression("^(CMD: |An unknown error)"));
    QCOMPARE(lines.size(), trace.size());
    for (int i = 0; i < lines.size(); ++i) {
        QStringList parts = trace.at(i).split("%CMD");
        for (QString& part : parts)
            part = QRegularExpression::escape(part);
        const QString pattern = parts.join('"' + copy + '"');
        QVERIFY2(QRegularExpression('^' + pattern + '$').match(lines.at(i)).hasMatch(),
                 qPrintable(lines.at(i)));
    }
    if (trace.size() == 2 && trace.at(1).startsWith("CMD: ")) {
        QTRY_VERIFY(QFile::exists(marker));
        const QString started = QString::fromLocal8Bit(CTestEnv::readFile(marker)).trimmed();
        QVERIFY2(QRegularExpression('^' + copy + '$').match(started).hasMatch(),
                 qPrintable(started));
    } else {
        QVERIFY(!QFile::exists(marker));
    }
}

void tst_DownloadThread::signatureDoesNotDriveProgress()
{
    // A signature file large and slow enough to report partial progress of its own (it is
    // no valid signature, so the program is not started either).
    const QString served =
        serverFile("slow-setup.exe", "#!/bin/sh\nexit 0\n" + QByteArray(2000, '#'));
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

void tst_DownloadThread::stopDuringMinimumWait_data()
{
    QTest::addColumn<bool>("destroy"); // delete the worker instead of calling stop

    QTest::newRow("stop") << false;
    QTest::newRow("worker deleted") << true;
}

void tst_DownloadThread::stopDuringMinimumWait()
{
    QFETCH(bool, destroy);

    const QString served = makeArchive("late.7z");
    QVERIFY(!served.isEmpty());
    const QString file = m_env->dataFolder() + "/CamX/8.0/late.7z";
    AArray param;
    param["url"] = m_server->url("/late.7z");
    param["file"] = file;

    // Act once the archive has arrived, while the task waits out its minimum duration.
    Outcome outcome;
    run(outcome, RUN_DOWNLOAD_FILE, param, [&](Worker& worker) {
        QTRY_VERIFY_WITH_TIMEOUT(CTestEnv::readFile(file) == CTestEnv::readFile(served), 60000);
        if (destroy)
            worker.reset();
        else
            worker->stop();
    });
    QCOMPARE(outcome.result, false);
    QCOMPARE(outcome.failures, QStringList());
    // A stopped task starts and unpacks nothing.
    QVERIFY(!QFile::exists(QFileInfo(file).absolutePath() + "/camx.img"));
}

QTEST_MAIN(tst_DownloadThread)
#include "tst_downloadthread.moc"
