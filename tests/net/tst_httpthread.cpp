#include "CController.h"
#include "CHttpHelp.h"
#include "CHttpThread.h"
#include "CTestEnv.h"
#include "CUpdateServer.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <future>
#include <memory>
#include <sys/stat.h>

namespace {

QMutex g_logMutex;
QStringList g_log;
QtMessageHandler g_previousHandler = nullptr;

void captureMessages(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    {
        QMutexLocker lock(&g_logMutex);
        g_log.append(text);
    }
    if (g_previousHandler)
        g_previousHandler(type, context, text);
}

bool ready(const std::future<int>& f)
{
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

} // namespace

// The transfers block their caller, so they run off the test thread, whose event loop
// serves the in-process server meanwhile (as the download worker's thread would call).
class tst_HttpThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void factory_data();
    void factory();
    void transfer_data();
    void transfer();
    void loginThenRequestsKeepTheSession();
    void secondRequestWhileRunning();
    void loginNeverAnswered();
    void maskPassword_data();
    void maskPassword();
    void echoedLoginMasked_data();
    void echoedLoginMasked();

private:
    std::unique_ptr<CTestEnv> m_env;
    QTemporaryDir m_served;
    CUpdateServer* m_server = nullptr;
    QString m_userSuffix;
    QString m_passwordSuffix;
};

void tst_HttpThread::initTestCase()
{
    m_env.reset(new CTestEnv);
    QVERIFY(m_env->isValid() && m_served.isValid());
    QVERIFY(QDir().mkpath(CController::getPath(PATH_DATA)));
    // The suffixes the shipped configuration holds, read here, not by the code under test.
    const QSettings shipped(UVC_SOURCE_DIR "/configs/server.ini", QSettings::IniFormat);
    m_userSuffix = shipped.value("Login/userSuffix").toString();
    m_passwordSuffix = shipped.value("Login/passwordSuffix").toString();
    QCOMPARE(m_userSuffix.size(), 7);
    QCOMPARE(m_passwordSuffix.size(), 7);
    CTestEnv::writeFile(m_served.path() + "/fw.bin", QByteArray(200 * 1024, 'f'));
    CTestEnv::writeFile(m_served.path() + "/app.xml", "<app/>\n");
    m_server = new CUpdateServer(m_served.path(), this);
    m_server->setLoginSuffixes(m_userSuffix, m_passwordSuffix);
    m_server->setAccount("operator", "s3cret-pw");
    QVERIFY(m_server->start(0));
    QLoggingCategory::setFilterRules(QStringLiteral("uvc.*.debug=true"));
    g_previousHandler = qInstallMessageHandler(captureMessages);
}

void tst_HttpThread::init()
{
    m_server->resetSwitches();
    m_server->clearLog();
    CHttpHelp::clearCookies();
}

void tst_HttpThread::cleanupTestCase()
{
    qInstallMessageHandler(g_previousHandler);
    QLoggingCategory::setFilterRules(QString());
}

void tst_HttpThread::factory_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("made");
    QTest::newRow("kind 0 makes an http thread") << 0 << true;
    QTest::newRow("kind 1 makes nothing") << 1 << false;
}

void tst_HttpThread::factory()
{
    QFETCH(int, kind);
    QFETCH(bool, made);
    if (!made)
        QTest::ignoreMessage(QtCriticalMsg, "[CNetWorkThread::factory] Missing create!");
    std::unique_ptr<CNetWorkThread> thread(CNetWorkThread::factory(kind, nullptr));
    QCOMPARE(bool(qobject_cast<CHttpThread*>(thread.get())), made);
    QCOMPARE(bool(thread), made);
}

void tst_HttpThread::transfer_data()
{
    QTest::addColumn<QString>("kind"); // "login" or "download"
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("switches"); // see below
    QTest::addColumn<int>("idleMs");
    QTest::addColumn<int>("timeLimitMs");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("fileLeft");

    enum
    {
        None,
        Refuse,
        Delay,
        Trickle,
        SteadyTrickle
    };
    const int total = CHttpThread::DefaultTimeLimit;
    QTest::newRow("login with the configured suffixes")
        << "login"
        << "/login"
        << "s3cret-pw" << int(None) << 0 << total << 0 << false;
    QTest::newRow("login with a wrong password")
        << "login"
        << "/login"
        << "wrong-pw" << int(None) << 0 << total << int(QNetworkReply::ContentAccessDenied)
        << false;
    QTest::newRow("login refused by the server")
        << "login"
        << "/login"
        << "s3cret-pw" << int(Refuse) << 0 << total << int(QNetworkReply::ContentAccessDenied)
        << false;
    QTest::newRow("download") << "download"
                              << "/fw.bin" << QString() << int(None) << 120000 << total << 0
                              << true;
    QTest::newRow("missing file") << "download"
                                  << "/none.bin" << QString() << int(None) << 120000 << total
                                  << int(QNetworkReply::ContentNotFoundError) << false;
    QTest::newRow("idle limit: no first byte in time")
        << "download"
        << "/fw.bin" << QString() << int(Delay) << 200 << total << CNetWorkThread::ERR_TIMEOUT
        << false;
    QTest::newRow("total limit: a slow trickle that keeps progressing")
        << "download"
        << "/fw.bin" << QString() << int(Trickle) << 5000 << 400 << CNetWorkThread::ERR_TIMEOUT
        << false;
    // 200 KB in 8 KB steps every 20 ms: about half a second, over twice the idle limit.
    QTest::newRow("idle limit restarted by progress: a steady trickle outlasts it")
        << "download"
        << "/fw.bin" << QString() << int(SteadyTrickle) << 200 << total << 0 << true;
}

void tst_HttpThread::transfer()
{
    QFETCH(QString, kind);
    QFETCH(QString, path);
    QFETCH(QString, password);
    QFETCH(int, switches);
    QFETCH(int, idleMs);
    QFETCH(int, timeLimitMs);
    QFETCH(int, status);
    QFETCH(bool, fileLeft);

    m_server->setRefuseLogin(switches == 1);
    if (switches == 2)
        m_server->setFirstByteDelay(3000);
    if (switches == 3)
        m_server->setTrickle(512, 20);
    if (switches == 4)
        m_server->setTrickle(8 * 1024, 20);
    {
        QMutexLocker lock(&g_logMutex);
        g_log.clear();
    }

    QTemporaryDir work;
    const QString file = work.path() + "/fw/fw.bin";
    const QString loginHtml = CController::getPath(PATH_DATA) + "/login.html";
    QFile::remove(loginHtml);

    CHttpThread thread;
    thread.setTimeLimit(timeLimitMs);
    const QString url = m_server->url(path);
    std::future<int> result = std::async(std::launch::async, [&] {
        return kind == "login" ? thread.login(url, "operator", password)
                               : thread.request(url, file, AArray(), idleMs);
    });
    QTRY_VERIFY_WITH_TIMEOUT(ready(result), 30000);
    QCOMPARE(result.get(), status);
    QTRY_VERIFY(!thread.isRunning()); // an abandoned transfer ends too
    QCOMPARE(QFile::exists(file), fileLeft);

    if (kind == "login") {
        QCOMPARE(m_server->lastLoginFields().value("username"), "operator" + m_userSuffix);
        QCOMPARE(m_server->lastLoginFields().value("password"), password + m_passwordSuffix);
        QVERIFY(QFile::exists(loginHtml));
        const QByteArray html = CTestEnv::readFile(loginHtml);
        // The body on success, the error text otherwise.
        QVERIFY2(html.contains(status == 0 ? "welcome" : "Forbidden"), html.constData());
        QVERIFY(!html.contains(password.toLatin1()));
        QMutexLocker lock(&g_logMutex);
        QVERIFY(!g_log.isEmpty()); // the traces were on
        for (const QString& line : qAsConst(g_log))
            QVERIFY2(!line.contains(password), qPrintable(line));
    }
}

void tst_HttpThread::loginThenRequestsKeepTheSession()
{
    m_server->setRequireCookie(true);
    QTemporaryDir work;
    CHttpThread thread;
    std::future<int> result = std::async(std::launch::async, [&] {
        int s = thread.login(m_server->url("/login"), "operator", "s3cret-pw");
        if (s == 0)
            s = thread.request(m_server->url("/app.xml"), work.path() + "/app.xml", AArray(),
                               120000);
        if (s == 0)
            s = thread.request(m_server->url("/fw.bin"), work.path() + "/fw.bin", AArray(), 120000);
        return s;
    });
    QTRY_VERIFY_WITH_TIMEOUT(ready(result), 30000);
    QCOMPARE(result.get(), 0);
    QCOMPARE(CTestEnv::readFile(work.path() + "/app.xml"), QByteArray("<app/>\n"));
    QCOMPARE(QFileInfo(work.path() + "/fw.bin").size(), qint64(200 * 1024));
}

void tst_HttpThread::secondRequestWhileRunning()
{
    m_server->setFirstByteDelay(1000);
    QTemporaryDir work;
    CHttpThread thread;
    std::future<int> first = std::async(std::launch::async, [&] {
        return thread.request(m_server->url("/fw.bin"), work.path() + "/a.bin", AArray(), 120000);
    });
    QTRY_COMPARE(m_server->requestCount("/fw.bin"), 1);
    QCOMPARE(thread.request(m_server->url("/app.xml"), work.path() + "/b.bin", AArray(), 120000),
             CNetWorkThread::ERR_BUSY);
    QTRY_VERIFY_WITH_TIMEOUT(ready(first), 30000);
    QCOMPARE(first.get(), 0);
    QCOMPARE(m_server->requestCount("/app.xml"), 0); // nothing was sent
    QVERIFY(!QFile::exists(work.path() + "/b.bin"));
}

void tst_HttpThread::loginNeverAnswered()
{
    // The one test that waits for a real limit: the login's own 10 seconds.
    m_server->setNeverAnswer(true);
    const QString loginHtml = CController::getPath(PATH_DATA) + "/login.html";
    CTestEnv::writeFile(loginHtml, "from an earlier login");
    CHttpThread thread;
    std::future<int> result = std::async(std::launch::async, [&] {
        return thread.login(m_server->url("/login"), "operator", "s3cret-pw");
    });
    QTRY_VERIFY_WITH_TIMEOUT(ready(result), 60000);
    QCOMPARE(result.get(), CNetWorkThread::ERR_TIMEOUT);
    QVERIFY(QFile::exists(loginHtml));
    QCOMPARE(CTestEnv::readFile(loginHtml), QByteArray());
    QTRY_VERIFY(!thread.isRunning());
}

void tst_HttpThread::maskPassword_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("kept"); // what stays besides the mask; empty: nothing is kept

    QTest::newRow("literal") << "s3cret"
                             << "you sent s3cret."
                             << "you sent ";
    QTest::newRow("percent-encoded") << "p@ss/w&rd"
                                     << "password=p%40ss%2Fw%26rd"
                                     << "password=";
    QTest::newRow("percent-encoded in lower case") << "p@ss/w&rd"
                                                   << "password=p%40ss%2fw%26rd"
                                                   << "password=";
    QTest::newRow("form with spaces as plus") << "my pass word"
                                              << "password=my+pass+word"
                                              << "password=";
    QTest::newRow("form with spaces as %20") << "my pass word"
                                             << "password=my%20pass%20word"
                                             << "password=";
    QTest::newRow("non-ASCII in UTF-8") << "gr\u00fc\u00dfe"
                                        << "pw=gr%C3%BC%C3%9Fe"
                                        << "pw=";
    QTest::newRow("non-ASCII in Latin-1") << "gr\u00fc\u00dfe"
                                          << "pw=gr%FC%DFe"
                                          << "pw=";
    QTest::newRow("HTML-escaped") << "a<b&c\"d"
                                  << "<p>a&lt;b&amp;c&quot;d</p>"
                                  << "<p>";
    QTest::newRow("partly encoded: reply not kept") << "p@ss/w&rd"
                                                    << "password=p@ss%2Fw&rd" << QString();
    QTest::newRow("no password in the reply") << "s3cret"
                                              << "<p>welcome</p>"
                                              << "<p>welcome</p>";
    // "s3cret-pw" in base64 is czNjcmV0LXB3, unpadded because nine bytes fill three groups.
    QTest::newRow("base64") << "s3cret-pw"
                            << "token czNjcmV0LXB3 ok"
                            << "token ";
    // "gr\u00fc\u00dfe?" in UTF-8 base64 is Z3LDvMOfZT8=, URL-safe Z3LDvMOfZT8 or with "_".
    QTest::newRow("base64 with padding") << "gr\u00fc\u00dfe?"
                                         << "pw=Z3LDvMOfZT8="
                                         << "pw=";
    QTest::newRow("base64 percent-encoded") << "gr\u00fc\u00dfe?"
                                            << "pw=Z3LDvMOfZT8%3D"
                                            << "pw=";
    QTest::newRow("base64 URL-safe") << "a?>?b~"
                                     << "pw=YT8-P2J-"
                                     << "pw=";
    // "operator:s3cret-pw" is b3BlcmF0b3I6czNjcmV0LXB3: the password inside another encoding.
    QTest::newRow("base64 of a basic login") << "s3cret-pw"
                                             << "Authorization: Basic b3BlcmF0b3I6czNjcmV0LXB3"
                                             << "Authorization: Basic ";
    // "bob:s3cret-pw" and "u:s3cret-pw": the password starts at the second or third byte of
    // a group of three.
    QTest::newRow("base64 of a basic login, second byte") << "s3cret-pw"
                                                          << "Basic Ym9iOnMzY3JldC1wdw=="
                                                          << "Basic ";
    QTest::newRow("base64 of a basic login, third byte") << "s3cret-pw"
                                                         << "Basic dTpzM2NyZXQtcHc="
                                                         << "Basic ";
}

void tst_HttpThread::maskPassword()
{
    QFETCH(QString, password);
    QFETCH(QString, reply);
    QFETCH(QString, kept);
    const QString masked = CHttpThread::maskPassword(reply, password);
    QVERIFY2(masked.startsWith(kept), qPrintable(masked));
    // Whatever stays must not give the password back in any decoding.
    QString decoded = masked;
    decoded.replace('+', ' ');
    decoded = QString::fromUtf8(QByteArray::fromPercentEncoding(decoded.toUtf8()));
    QVERIFY2(!decoded.contains(password), qPrintable(masked));
    QVERIFY2(!masked.contains(password), qPrintable(masked));
    // Nor in base64, at any alignment, in either alphabet.
    QRegularExpression run("[A-Za-z0-9+/_-]{4,}={0,2}");
    for (auto it = run.globalMatch(masked); it.hasNext();) {
        const QByteArray bytes = it.next().captured().toLatin1();
        for (int skip = 0; skip < 4; ++skip) {
            for (const auto option : {QByteArray::Base64Encoding, QByteArray::Base64UrlEncoding})
                QVERIFY2(
                    !QByteArray::fromBase64(bytes.mid(skip), option).contains(password.toUtf8()),
                    qPrintable(masked));
        }
    }
    if (kept.isEmpty())
        QVERIFY2(!masked.contains("password="), qPrintable(masked));
}

void tst_HttpThread::echoedLoginMasked_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("plain") << "s3cret-pw";
    QTest::newRow("with spaces and signs") << "my pw+&=%";
    QTest::newRow("non-ASCII letters") << "gr\u00fc\u00dfe-\u5bc6";
}

void tst_HttpThread::echoedLoginMasked()
{
    // A server that sends the form back as it came (URL-encoded).
    QFETCH(QString, password);
    m_server->setEchoBody(true);
    const QString loginHtml = CController::getPath(PATH_DATA) + "/login.html";
    // A link planted at the name is replaced, not written through.
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.path() + "/victim";
    CTestEnv::writeFile(victim, "not to be touched");
    QFile::remove(loginHtml);
    QVERIFY(QFile::link(victim, loginHtml));
    CHttpThread thread;
    std::future<int> result = std::async(std::launch::async, [&] {
        return thread.login(m_server->url("/login"), "operator", password);
    });
    QTRY_VERIFY_WITH_TIMEOUT(ready(result), 30000);
    QCOMPARE(result.get(), 0);
    const QByteArray html = CTestEnv::readFile(loginHtml);
    QVERIFY2(html.contains("username=operator"), html.constData()); // the echo was kept
    const QString sent = password + m_passwordSuffix;
    for (const QByteArray& form : {sent.toUtf8(), QUrl::toPercentEncoding(sent),
                                   QUrl::toPercentEncoding(sent).toLower(), sent.toLatin1()})
        QVERIFY2(!html.contains(form), html.constData());
    QCOMPARE(CTestEnv::readFile(victim), QByteArray("not to be touched"));
    struct stat stored;
    QCOMPARE(::lstat(QFile::encodeName(loginHtml).constData(), &stored), 0);
    QVERIFY(S_ISREG(stored.st_mode));
    QCOMPARE(int(stored.st_mode & 07777), 0600);
}

QTEST_MAIN(tst_HttpThread)
#include "tst_httpthread.moc"
