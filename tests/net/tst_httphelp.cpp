/*
 * Exercises CHttpHelp against local servers: two plain http CUpdateServer instances on free ports,
 * and four CTlsServer instances whose certificates differ in trust, expiry and host name.
 * initTestCase writes the served files, starts every server and installs a default SSL
 * configuration that trusts three of the four certificates. init resets switches, logs and cookies
 * before each row, so one row's server settings cannot leak into the next. Each test sets up a
 * server behaviour, starts one transfer on a fresh helper and uses finish to wait for exactly one
 * setResponse, then checks its code and text, the server's request log and the files on disk.
 */
#include "CHttpHelp.h"
#include "CRangeResume.h"
#include "CTestEnv.h"
#include "CTlsServer.h"
#include "CUpdateServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds a fixed 307200-byte body (300 KB) where byte i is (i * 131 + 7) & 0xff, so a truncated or
// shifted copy differs from it. The pattern also contains zero bytes, which limits relies on to
// cut a text prefix.
QByteArray payload()
{
    QByteArray bytes(300 * 1024, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 131 + 7) & 0xff);
    return bytes;
}

} // namespace

// QtTest runs the private slots in declaration order: initTestCase once, init before every row,
// and each name_data slot supplies the rows of the slot of that name.
class tst_HttpHelp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void targetPath_data();
    void targetPath();
    void dispositionName_data();
    void dispositionName();
    void download_data();
    void download();
    void plantedNames_data();
    void plantedNames();
    void request_data();
    void request();
    void cookiesFollowLogin();
    void formFieldsSentExactly();
    void accountPasswordNotInErrorText();
    void framing_data();
    void framing();
    void limits_data();
    void limits();
    void upload_data();
    void upload();
    void progressValuesAndRate_data();
    void progressValuesAndRate();
    void progressOnlyForTheAnswer_data();
    void progressOnlyForTheAnswer();
    void certificates_data();
    void certificates();
    void redirectRules_data();
    void redirectRules();
    void resume_data();
    void noHttpAnswerIsNotRetried_data();
    void noHttpAnswerIsNotRetried();
    void resume();

private:
    // Runs one request and waits for its single outcome.
    QPair<int, QString> finish(CHttpHelp& help, QSignalSpy& spy);

    CTestEnv m_env;
    QTemporaryDir m_served;
    QTemporaryDir m_work;
    // Main plain http server; init resets its switches and logs before every row.
    CUpdateServer* m_server = nullptr;
    CUpdateServer* m_other = nullptr; // a second host (another port)
    // Holds the generated key, request, extension and certificate files for the whole run, since
    // the TLS servers use them until the end.
    QTemporaryDir m_certs;
    QMap<QString, CTlsServer*> m_tls; // by certificate: trusted, self-signed, expired, wrong host
};

void tst_HttpHelp::initTestCase()
{
    QVERIFY(m_env.isValid());
    QVERIFY(m_served.isValid() && m_work.isValid());
    // A download that breaks off is tried three more times; short pauses keep the tests fast.
    CRangeResume::setPauses({20, 40, 80});
    // fw.bin is the body every download is compared with; cat.xml and new/cat.xml have different
    // contents, so a reply shows whether a redirect was followed.
    CTestEnv::writeFile(m_served.path() + "/fw.bin", payload());
    CTestEnv::writeFile(m_served.path() + "/cat.xml", "<catalog/>\n");
    CTestEnv::writeFile(m_served.path() + "/new/cat.xml", "<moved/>\n");
    m_server = new CUpdateServer(m_served.path(), this);
    // start(0) picks a free port, so the two servers differ only in port, which the redirect rows
    // use as the second host.
    QVERIFY(m_server->start(0));
    m_other = new CUpdateServer(m_served.path(), this);
    QVERIFY(m_other->start(0));

    // Checked before any certificate is made, so a missing TLS backend fails here once rather than
    // in every certificate row.
    QVERIFY(QSslSocket::supportsSsl());
    QVERIFY(m_certs.isValid());
    struct Kind
    {
        const char* name;
        const char* altName;
        int days;
        bool trusted;
    };
    // Expired and wrong host are trusted, so each fails only for its own property; self-signed is
    // made the same way but left out of the authorities, so it fails for trust alone.
    const Kind kinds[] = {{"trusted", "IP:127.0.0.1", 2, true},
                          {"self-signed", "IP:127.0.0.1", 2, false},
                          {"expired", "IP:127.0.0.1", -1, true},
                          {"wrong host", "DNS:other.example", 2, true}};
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // Starting from the default authorities keeps the system's list and only adds the generated
    // certificates.
    QList<QSslCertificate> authorities = config.caCertificates();
    for (const Kind& kind : kinds) {
        QSslCertificate certificate;
        QSslKey key;
        // Spaces are removed for the file names, e.g. "wrong host" becomes the base name
        // "wronghost", while m_tls keeps the spaced name that the test rows look up.
        QVERIFY2(CTlsServer::makeCertificate(m_certs.path(), QString(kind.name).remove(' '),
                                             kind.altName, kind.days, &certificate, &key),
                 kind.name);
        if (kind.trusted)
            authorities << certificate;
        // Each TLS server listens on its own free port and keeps one certificate for the whole
        // run.
        auto* server = new CTlsServer(certificate, key, this);
        QVERIFY(server->start());
        m_tls.insert(kind.name, server);
    }
    // Setting the default configuration makes later QSslSockets, including those behind
    // CHttpHelp's requests, accept the trusted certificates without per-request setup.
    config.setCaCertificates(authorities);
    QSslConfiguration::setDefaultConfiguration(config);
}

void tst_HttpHelp::init()
{
    m_server->resetSwitches();
    m_server->clearLog();
    m_server->setLoginSuffixes(QString(), QString());
    m_other->resetSwitches();
    m_other->clearLog();
    // The cookie list is held at class level in CHttpHelp, so without this a login session would
    // carry into the next test.
    CHttpHelp::clearCookies();
}

QPair<int, QString> tst_HttpHelp::finish(CHttpHelp& help, QSignalSpy& spy)
{
    // Waits up to 20 s. The isEmpty check covers a setResponse emitted before wait began, which
    // wait does not see and reports as a timeout. INT_MIN marks a missing outcome and is kept
    // apart from every real code.
    if (!spy.wait(20000) && spy.isEmpty())
        return {INT_MIN, QStringLiteral("no response")};
    // A second outcome would already be on its way to the helper: let everything queued
    // before this marker arrive, then count.
    bool drained = false;
    // The lambda is queued behind whatever was already posted, so by the time it runs, every event
    // queued before it, including a duplicate setResponse, has been delivered.
    QMetaObject::invokeMethod(
        &help, [&drained] { drained = true; }, Qt::QueuedConnection);
    QElapsedTimer timer;
    timer.start();
    // Pumps events in 10 ms slices, for at most 5 s, until the marker has run.
    while (!drained && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Deferred deletions posted during the transfer are delivered explicitly here, because
    // processEvents does not promise to run them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Zero or several setResponse emissions fail the same way as a timeout, with a text such as "2
    // responses".
    if (spy.count() != 1)
        return {INT_MIN, QStringLiteral("%1 responses").arg(spy.count())};
    // The first signal argument is the result code, the second the reply text or error message.
    return {spy.at(0).at(0).toInt(), spy.at(0).at(1).toString()};
}

void tst_HttpHelp::targetPath_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("target");
    // A trailing slash or backslash names a folder, and the file inside it is called "download".
    // Backslashes count as separators and doubled separators collapse. A bare name with no
    // separator becomes ./download.
    QTest::newRow("file path") << "/tmp/dl/fw.zip"
                               << "/tmp/dl/fw.zip";
    QTest::newRow("folder with trailing slash") << "/tmp/dl/"
                                                << "/tmp/dl/download";
    QTest::newRow("folder with trailing backslash") << "/tmp/dl\\"
                                                    << "/tmp/dl/download";
    QTest::newRow("backslash splits") << "dl\\fw.zip"
                                      << "dl/fw.zip";
    QTest::newRow("bare name") << "fw.zip"
                               << "./download";
    QTest::newRow("file in the root") << "/fw.zip"
                                      << "/fw.zip";
    QTest::newRow("doubled separator") << "dl//fw.zip"
                                       << "dl/fw.zip";
}

void tst_HttpHelp::targetPath()
{
    QFETCH(QString, file);
    QFETCH(QString, target);
    QCOMPARE(CHttpHelp::targetPath(file), target);
}

// Rows cover the plain filename parameter and the extended filename* form (charset, optional
// language, percent-encoded bytes). A name that is kept is cut to its last path segment and
// stripped of control characters. An unusable result (empty, "." or "..", or ending in a
// separator) gives an empty string.
void tst_HttpHelp::dispositionName_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QString>("name");
    QTest::newRow("quoted") << QByteArray("attachment; filename=\"fw-1.2.bin\"") << "fw-1.2.bin";
    QTest::newRow("plain with more parameters")
        << QByteArray("attachment; filename=fw.bin; size=3") << "fw.bin";
    QTest::newRow("spaces around equals")
        << QByteArray("attachment; filename = fw.bin") << "fw.bin";
    QTest::newRow("parent folders dropped")
        << QByteArray("attachment; filename=../../evil.bin") << "evil.bin";
    QTest::newRow("backslash folders dropped")
        << QByteArray("attachment; filename=\"..\\..\\evil.bin\"") << "evil.bin";
    QTest::newRow("absolute path dropped")
        << QByteArray("attachment; filename=/etc/passwd") << "passwd";
    // The literal is split after \x7f because a hex escape would otherwise swallow the following
    // 'b'.
    QTest::newRow("control characters removed") << QByteArray("attachment; filename=\"a\x01\x7f"
                                                              "b.bin\"")
                                                << "ab.bin";
    QTest::newRow("dot dot refused") << QByteArray("attachment; filename=\"..\"") << QString();
    QTest::newRow("dot refused") << QByteArray("attachment; filename=.") << QString();
    QTest::newRow("ends in a separator")
        << QByteArray("attachment; filename=\"dir/\"") << QString();
    QTest::newRow("empty quotes") << QByteArray("attachment; filename=\"\"") << QString();
    QTest::newRow("no file name") << QByteArray("attachment") << QString();
    QTest::newRow("extended UTF-8 name")
        << QByteArray("attachment; filename*=UTF-8''%C3%A9t%C3%A9 1.bin") << "\u00e9t\u00e9 1.bin";
    QTest::newRow("extended ISO-8859-1 name")
        << QByteArray("attachment; filename*=iso-8859-1'fr'%E9t%E9.bin") << "\u00e9t\u00e9.bin";
    QTest::newRow("extended preferred over a plain name after it")
        << QByteArray("attachment; filename*=UTF-8''fancy.bin; filename=\"plain.bin\"")
        << "fancy.bin";
    // The quoted plain name contains a semicolon, so the parameters must be split with quotes in
    // mind, not at every ';'.
    QTest::newRow("extended preferred over a plain name before it")
        << QByteArray("attachment; filename=\"plain;1.bin\"; filename*=UTF-8''fancy.bin")
        << "fancy.bin";
    QTest::newRow("extended encoded folders dropped")
        << QByteArray("attachment; filename*=UTF-8''..%2F..%5Cevil.bin") << "evil.bin";
    QTest::newRow("extended control characters removed")
        << QByteArray("attachment; filename*=UTF-8''a%01%0Ab.bin") << "ab.bin";
    // When the extended name decodes to "..", the plain name is used instead.
    QTest::newRow("extended dot dot falls back to the plain name")
        << QByteArray("attachment; filename=ok.bin; filename*=UTF-8''%2E%2E") << "ok.bin";
    // An unknown charset makes the extended name unusable, and with no plain name present the
    // result is empty.
    QTest::newRow("extended in an unknown charset ignored")
        << QByteArray("attachment; filename*=KOI8-R''x.bin") << QString();
}

void tst_HttpHelp::dispositionName()
{
    QFETCH(QByteArray, header);
    QFETCH(QString, name);
    QCOMPARE(CHttpHelp::dispositionName(header), name);
}

void tst_HttpHelp::download_data()
{
    QTest::addColumn<QString>("path"); // served path
    QTest::addColumn<QString>("file"); // "file" of the request, relative to the work folder
    QTest::addColumn<QByteArray>("disposition");
    QTest::addColumn<bool>("acceptLength");
    QTest::addColumn<qint64>("shortBy");
    QTest::addColumn<qint64>("dropAfter");
    // 1 = fails: a network error, or -1 when the framework takes the early close for the end
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("landed");     // expected file, relative; empty = none
    QTest::addColumn<QStringList>("absent"); // files that must not exist

    // Shared empty list for rows that require no file to be absent.
    const QStringList none;
    // The file argument names a file, so the disposition name is not used, and dl/sub is created
    // on the way.
    QTest::newRow("file path, folder created, disposition ignored")
        << "/fw.bin"
        << "dl/sub/fw.bin" << QByteArray("other.bin") << false << qint64(0) << qint64(-1) << 0
        << "dl/sub/fw.bin" << QStringList{"dl/sub/other.bin"};
    QTest::newRow("old file replaced") << "/fw.bin"
                                       << "dl/old.bin" << QByteArray() << false << qint64(0)
                                       << qint64(-1) << 0 << "dl/old.bin" << none;
    QTest::newRow("folder renamed by disposition")
        << "/fw.bin"
        << "dl/" << QByteArray("\"fw-1.2.bin\"") << false << qint64(0) << qint64(-1) << 0
        << "dl/fw-1.2.bin" << QStringList{"dl/download"};
    QTest::newRow("folder with backslash renamed by disposition")
        << "/fw.bin"
        << "dl\\" << QByteArray("fw-1.3.bin") << false << qint64(0) << qint64(-1) << 0
        << "dl/fw-1.3.bin" << QStringList{"dl/download"};
    QTest::newRow("hostile name kept inside the folder")
        << "/fw.bin"
        << "dl/" << QByteArray("../../evil.bin") << false << qint64(0) << qint64(-1) << 0
        << "dl/evil.bin" << QStringList{"evil.bin", "../evil.bin"};
    QTest::newRow("hostile backslash name kept inside the folder")
        << "/fw.bin"
        << "dl/" << QByteArray("\"..\\..\\evil.bin\"") << false << qint64(0) << qint64(-1) << 0
        << "dl/evil.bin" << QStringList{"evil.bin"};
    QTest::newRow("dot dot name refused") << "/fw.bin"
                                          << "dl/" << QByteArray("..") << false << qint64(0)
                                          << qint64(-1) << 0 << "dl/download" << none;
    QTest::newRow("folder without disposition")
        << "/fw.bin"
        << "dl/" << QByteArray() << false << qint64(0) << qint64(-1) << 0 << "dl/download" << none;
    // A bare name resolves against the current folder, which download switches to dl, so the file
    // lands as dl/download, not under its own name.
    QTest::newRow("bare name lands in the current folder")
        << "/fw.bin"
        << "fw.bin" << QByteArray() << false << qint64(0) << qint64(-1) << 0 << "dl/download"
        << QStringList{"dl/fw.bin"};
    QTest::newRow("accept-length complete")
        << "/fw.bin"
        << "dl/a.bin" << QByteArray() << true << qint64(0) << qint64(-1) << 0 << "dl/a.bin" << none;
    // With only Accept-Length announced, Qt ends the reply at the connection close without error;
    // the helper sees the missing 100 bytes itself and reports -1.
    QTest::newRow("accept-length body shorter than announced")
        << "/fw.bin"
        << "dl/a.bin" << QByteArray() << true << qint64(100) << qint64(-1) << -1 << QString()
        << QStringList{"dl/a.bin"};
    // With Content-Length, Qt sees the same shortfall as a network error, so any failure code
    // passes.
    QTest::newRow("content-length body shorter than announced")
        << "/fw.bin"
        << "dl/c.bin" << QByteArray() << false << qint64(100) << qint64(-1) << 1 << QString()
        << QStringList{"dl/c.bin"};
    // Every try, resumes included, is cut at byte 100000, so the retries never get past it and the
    // download fails without leaving a file.
    QTest::newRow("connection dropped at the same byte on every try")
        << "/fw.bin"
        << "dl/d.bin" << QByteArray() << false << qint64(0) << qint64(100000) << 1 << QString()
        << QStringList{"dl/d.bin"};
    QTest::newRow("dropped at the same byte on every try, into a renamed file")
        << "/fw.bin"
        << "dl/" << QByteArray("e.bin") << false << qint64(0) << qint64(100000) << 1 << QString()
        << QStringList{"dl/e.bin", "dl/download"};
    QTest::newRow("missing file") << "/nothing.bin"
                                  << "dl/n.bin" << QByteArray() << false << qint64(0) << qint64(-1)
                                  << 1 << QString() << QStringList{"dl/n.bin"};
}

void tst_HttpHelp::download()
{
    QFETCH(QString, path);
    QFETCH(QString, file);
    QFETCH(QByteArray, disposition);
    QFETCH(bool, acceptLength);
    QFETCH(qint64, shortBy);
    QFETCH(qint64, dropAfter);
    QFETCH(int, code);
    QFETCH(QString, landed);
    QFETCH(QStringList, absent);

    // Each row gets its own folder under m_work, so files left by one row can neither satisfy nor
    // break another.
    QTemporaryDir work(m_work.path() + "/case-XXXXXX");
    QVERIFY(work.isValid());
    const QString root = work.path() + "/";
    QDir().mkpath(root + "dl");
    // old.bin exists beforehand so the "old file replaced" row shows that the download overwrites
    // it.
    CTestEnv::writeFile(root + "dl/old.bin", "old contents");
    const QString cwd = QDir::currentPath();
    // The current folder becomes dl so bare names land there; it is restored right after finish,
    // before any QCOMPARE can return early.
    QDir::setCurrent(root + "dl");

    m_server->setContentDisposition(disposition);
    m_server->setAcceptLengthOnly(acceptLength);
    m_server->setShortBody(shortBy);
    m_server->setDropAfter(dropAfter);

    CHttpHelp help;
    QSignalSpy spy(&help, &CHttpHelp::setResponse);
    // Only paths with a separator are made absolute under root; a bare name is passed unchanged so
    // it resolves against the current folder.
    const QString target = file.contains('/') || file.contains('\\') ? root + file : file;
    help.doDownload(m_server->url(path), target, AArray());
    const auto outcome = finish(help, spy);
    QDir::setCurrent(cwd);

    // Code 1 accepts any real failure; INT_MIN is still refused because it means finish saw no
    // single outcome.
    if (code == 1)
        QVERIFY2(outcome.first != 0 && outcome.first != INT_MIN, qPrintable(outcome.second));
    else
        QCOMPARE(outcome.first, code);
    if (!landed.isEmpty()) {
        QCOMPARE(CTestEnv::readFile(root + landed), shortBy > 0 ? QByteArray() : payload());
        // When a folder target was renamed by the disposition, the helper's request record must
        // report the final path under settings.file, e.g. root + "dl/fw-1.2.bin".
        if ((file.endsWith('/') || file.endsWith('\\')) && !landed.endsWith("/download"))
            QCOMPARE(help.requestRecord().value("settings").array().value("file").toQString(),
                     root + landed);
    }
    // absent lists names the download must not create, such as the unused disposition name or
    // paths outside dl that a name with parent folders aims at.
    for (const QString& name : absent)
        QVERIFY2(!QFile::exists(root + name), qPrintable(name));
}

void tst_HttpHelp::plantedNames_data()
{
    QTest::addColumn<QString>("name"); // where the link or fifo is planted, in dl/
    QTest::addColumn<QString>("kind");
    QTest::newRow("link at the part name") << "fw.bin.part"
                                           << "link";
    QTest::newRow("link at the final name") << "fw.bin"
                                            << "link";
    QTest::newRow("dangling link at the part name") << "fw.bin.part"
                                                    << "dangling link";
    QTest::newRow("fifo at the part name") << "fw.bin.part"
                                           << "fifo";
}

void tst_HttpHelp::plantedNames()
{
    // A link planted in the download folder is replaced by a real file of ours; what it
    // points to is never written.
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QTemporaryDir work(m_work.path() + "/case-XXXXXX");
    QVERIFY(work.isValid());
    const QString dl = work.path() + "/dl/";
    QVERIFY(QDir().mkpath(dl));
    // victim lies outside dl, and its text is read again after the download to show that no
    // planted link was written through.
    const QString victim = CTestEnv::writeFile(work.path() + "/victim", "the victim's own text");
    // encodeName gives the local 8-bit form the POSIX calls below expect.
    const QByteArray planted = QFile::encodeName(dl + name);
    // A link to victim, a link to a file that does not exist yet, or a named pipe with mode 0600,
    // which a plain open for writing would block on until a reader appears.
    if (kind == "link")
        QCOMPARE(::symlink(QFile::encodeName(victim).constData(), planted.constData()), 0);
    else if (kind == "dangling link")
        QCOMPARE(::symlink(QFile::encodeName(work.path() + "/created-through-link").constData(),
                           planted.constData()),
                 0);
    else
        QCOMPARE(::mkfifo(planted.constData(), 0600), 0);

    CHttpHelp help;
    QSignalSpy spy(&help, &CHttpHelp::setResponse);
    help.doDownload(m_server->url("/fw.bin"), dl + "fw.bin", AArray());
    const auto outcome = finish(help, spy);
    // The transfer itself must still succeed with something planted at either name.
    QCOMPARE(outcome.first, 0);

    QCOMPARE(CTestEnv::readFile(victim), QByteArray("the victim's own text"));
    QVERIFY(!QFile::exists(work.path() + "/created-through-link"));
    struct stat st;
    // lstat does not follow links, so a link left at fw.bin would show up as a link, not as the
    // file it points to.
    QCOMPARE(::lstat(QFile::encodeName(dl + "fw.bin").constData(), &st), 0);
    QVERIFY(S_ISREG(st.st_mode));
    // The permission bits must be exactly 0600: owner read and write only.
    QCOMPARE(int(st.st_mode & 07777), 0600);
    QCOMPARE(CTestEnv::readFile(dl + "fw.bin"), payload());
    // isSymLink is checked as well because QFileInfo::exists follows links and returns false for a
    // dangling one.
    QVERIFY(!QFileInfo::exists(dl + "fw.bin.part") && !QFileInfo(dl + "fw.bin.part").isSymLink());
}

void tst_HttpHelp::request_data()
{
    QTest::addColumn<int>("setup");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("post");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("seen"); // "METHOD path" the server must have seen, in order

    // The order of the enumerators fixes the numbers request switches on: Plain 0, Post405 1,
    // Relative 2, Absolute 3, Chain 4, Loop 5, FileScheme 6, Hops 7.
    enum
    {
        Plain,
        Post405,
        Relative,
        Absolute,
        Chain,
        Loop,
        FileScheme,
        Hops
    };
    // /hopN redirects N times before it reaches the catalog.
    const auto hops = [](int from, int to) {
        // E.g. hops(3, 1) gives "POST /hop3", "POST /hop2", "POST /hop1", the order in which the
        // server receives them.
        QStringList seen;
        for (int k = from; k >= to; --k)
            seen << QStringLiteral("POST /hop%1").arg(k);
        return seen;
    };
    QTest::newRow("post") << int(Plain) << "/cat.xml" << true << 0 << "<catalog/>\n"
                          << QStringList{"POST /cat.xml"};
    // The server answers the POST with 405, and the helper repeats it once as GET, which must then
    // carry no form data.
    QTest::newRow("405 on post repeated once as get")
        << int(Post405) << "/cat.xml" << true << 0 << "<catalog/>\n"
        << QStringList{"POST /cat.xml", "GET /cat.xml"};
    QTest::newRow("get sends no data fields")
        << int(Plain) << "/cat.xml" << false << 0 << "<catalog/>\n"
        << QStringList{"GET /cat.xml"};
    // "../new/cat.xml" resolved against /old/cat.xml gives /new/cat.xml.
    QTest::newRow("relative redirect")
        << int(Relative) << "/old/cat.xml" << true << 0 << "<moved/>\n"
        << QStringList{"POST /old/cat.xml", "POST /new/cat.xml"};
    QTest::newRow("absolute redirect") << int(Absolute) << "/abs" << true << 0 << "<moved/>\n"
                                       << QStringList{"POST /abs", "POST /new/cat.xml"};
    // The chain mixes 302, 307 and 303 with relative, absolute and bare targets; every hop must
    // still arrive as POST with the form body.
    QTest::newRow("redirect chain")
        << int(Chain) << "/r1" << true << 0 << "<catalog/>\n"
        << QStringList{"POST /r1", "POST /r2", "POST /r3", "POST /cat.xml"};
    // Only the first request reaches the server; the file: target gives InsecureRedirectError.
    QTest::newRow("redirect to a local file refused")
        << int(FileScheme) << "/local" << true << int(QNetworkReply::InsecureRedirectError)
        << "Redirect to file:" << QStringList{"POST /local"};
    // seen stays empty because request checks this row by the total request count and returns
    // before comparing the log.
    QTest::newRow("redirect loop ends with an error")
        << int(Loop) << "/l1" << true << int(QNetworkReply::TooManyRedirectsError)
        << "Too many redirects" << QStringList();
    // /hop10 needs ten redirects to reach cat.xml and succeeds; /hop11 needs eleven, so the server
    // sees /hop11 down to /hop1 and the redirect from /hop1 is refused.
    QTest::newRow("ten redirects in a row are followed")
        << int(Hops) << "/hop10" << true << 0 << "<catalog/>\n"
        << hops(10, 1) + QStringList{"POST /cat.xml"};
    QTest::newRow("the eleventh redirect fails")
        << int(Hops) << "/hop11" << true << int(QNetworkReply::TooManyRedirectsError)
        << "Too many redirects" << hops(11, 1);
}

void tst_HttpHelp::request()
{
    QFETCH(int, setup);
    QFETCH(QString, path);
    QFETCH(bool, post);
    QFETCH(int, code);
    QFETCH(QString, text);
    QFETCH(QStringList, seen);

    // The case numbers are the enum values from request_data, e.g. case 4 is Chain and case 7 is
    // Hops.
    switch (setup) {
    case 1:
        m_server->setPostNotAllowed(true);
        break;
    case 2:
        m_server->addRedirect("/old/cat.xml", "../new/cat.xml");
        break;
    case 3:
        m_server->addRedirect("/abs", m_server->url("/new/cat.xml"), 301);
        break;
    case 4:
        m_server->addRedirect("/r1", "/r2", 302);
        m_server->addRedirect("/r2", m_server->url("/r3"), 307);
        // "cat.xml" resolved against /r3 gives /cat.xml.
        m_server->addRedirect("/r3", "cat.xml", 303);
        break;
    case 5:
        m_server->addRedirect("/l1", "/l2");
        m_server->addRedirect("/l2", "/l1");
        break;
    case 6:
        m_server->addRedirect("/local", "file://" + m_served.path() + "/cat.xml");
        break;
    case 7:
        m_server->addRedirect("/hop1", "/cat.xml");
        // Builds /hop11 down to /hop2, each pointing at the next lower one, with /hop1 pointing at
        // /cat.xml.
        for (int k = 2; k <= 11; ++k)
            m_server->addRedirect(QStringLiteral("/hop%1").arg(k),
                                  QStringLiteral("/hop%1").arg(k - 1));
        break;
    default:
        break;
    }

    CHttpHelp help;
    QSignalSpy spy(&help, &CHttpHelp::setResponse);
    AArray data;
    data["field"] = "value";
    help.startRequest(m_server->url(path), data, AArray(), post);
    const auto outcome = finish(help, spy);
    QCOMPARE(outcome.first, code);
    QVERIFY2(outcome.second.startsWith(text), qPrintable(outcome.second));

    if (setup == 5) {
        // The first request and ten redirects followed; the eleventh fails.
        QCOMPARE(m_server->totalRequests(), 11);
        return;
    }
    QStringList got;
    for (const CUpdateServer::Request& r : m_server->requests()) {
        got << QString::fromLatin1(r.method) + ' ' + r.path;
        // GET requests must carry no form data, neither as body nor as query string; every other
        // request must carry exactly the url-encoded field.
        if (r.method == "GET")
            QVERIFY(r.body.isEmpty() && r.query.isEmpty());
        else
            QCOMPARE(r.body, QByteArray("field=value"));
    }
    QCOMPARE(got, seen);
}

void tst_HttpHelp::cookiesFollowLogin()
{
    // The server now wants its session cookie, so the later posts succeed only if the cookie from
    // the login is sent.
    m_server->setRequireCookie(true);
    CHttpHelp login;
    QSignalSpy loginSpy(&login, &CHttpHelp::setResponse);
    login.doLogin(m_server->url("/login"), "user", "pw");
    QCOMPARE(finish(login, loginSpy).first, 0);
    // The login must leave exactly one cookie in the shared list.
    QCOMPARE(CHttpHelp::cookies().size(), 1);

    // Each transfer uses a fresh helper, as the network thread does; the session must
    // survive more than one of them.
    for (int i = 0; i < 2; ++i) {
        CHttpHelp help;
        QSignalSpy spy(&help, &CHttpHelp::setResponse);
        help.doPost(m_server->url("/cat.xml"), AArray());
        QCOMPARE(finish(help, spy).first, 0);
        // Each of the two posts must send the server's cookie, by name, in its Cookie header.
        QVERIFY(m_server->lastRequest().headers.value("cookie").startsWith(
            CUpdateServer::cookieName() + '='));
    }

    // A failed request empties the list.
    CHttpHelp failing;
    QSignalSpy failSpy(&failing, &CHttpHelp::setResponse);
    failing.doPost(m_server->url("/nothing"), AArray());
    QCOMPARE(finish(failing, failSpy).first, int(QNetworkReply::ContentNotFoundError));
    QVERIFY(CHttpHelp::cookies().isEmpty());

    // A cookie of another host is not sent here.
    QNetworkCookie foreign("other", "secret");
    foreign.setDomain("example.org");
    foreign.setPath("/");
    CHttpHelp::setCookies({foreign});
    // The requirement is dropped so the post succeeds without a cookie, and the missing header is
    // the only thing checked.
    m_server->setRequireCookie(false);
    CHttpHelp help;
    QSignalSpy spy(&help, &CHttpHelp::setResponse);
    help.doPost(m_server->url("/cat.xml"), AArray());
    QCOMPARE(finish(help, spy).first, 0);
    QVERIFY(!m_server->lastRequest().headers.contains("cookie"));
}

void tst_HttpHelp::formFieldsSentExactly()
{
    CHttpHelp help;
    QSignalSpy spy(&help, &CHttpHelp::setResponse);
    // Space, plus, percent, ampersand, equals and a non-ASCII letter all have meaning in form
    // encoding; the server must decode the fields back to exactly these strings.
    const QString user = QStringLiteral("us er+1");
    const QString password = QStringLiteral("p%41&x=+ü");
    help.doLogin(m_server->url("/login"), user, password);
    QCOMPARE(finish(help, spy).first, 0);
    QCOMPARE(m_server->lastLoginFields().value("username"), user);
    QCOMPARE(m_server->lastLoginFields().value("password"), password);
}

void tst_HttpHelp::accountPasswordNotInErrorText()
{
    AArray settings;
    settings["account"]["username"] = "operator";
    settings["account"]["password"] = "pa55 w@rd";
    CHttpHelp help;
    help.setSettings(settings);
    QSignalSpy spy(&help, &CHttpHelp::setResponse);
    help.doPost(m_server->url("/nothing"), AArray());
    const auto outcome = finish(help, spy);
    QCOMPARE(outcome.first, int(QNetworkReply::ContentNotFoundError));
    // The account travels in the address; Qt gives it only to a server that asks (401),
    // so a server that did not ask never sees it.
    QCOMPARE(m_server->lastRequest().headers.value("authorization"), QByteArray());
    // The 404 error text must not echo the password, not even as part of the address that carries
    // it.
    QVERIFY2(!outcome.second.contains("pa55"), qPrintable(outcome.second));
}

void tst_HttpHelp::framing_data()
{
    QTest::addColumn<bool>("gzip");
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<bool>("noLength");    // ends with the connection
    QTest::addColumn<bool>("bare");        // neither Content-Length nor Accept-Length
    QTest::addColumn<qint64>("shortBy");   // bytes announced but not sent
    QTest::addColumn<qint64>("dropAfter"); // close after this many body bytes (-1: never)
    QTest::addColumn<bool>("complete");

    // Rows combine gzip, chunked transfer and missing lengths with bodies cut short (shortBy) or
    // connections dropped mid-body (dropAfter).
    QTest::newRow("gzip complete")
        << true << false << false << false << qint64(0) << qint64(-1) << true;
    QTest::newRow("gzip cut short")
        << true << false << false << false << qint64(100) << qint64(-1) << false;
    QTest::newRow("gzip without a length, complete")
        << true << false << true << false << qint64(0) << qint64(-1) << true;
    QTest::newRow("gzip without a length, cut short")
        << true << false << true << false << qint64(100) << qint64(-1) << false;
    // Neither header is sent, so the helper has no size to check against and must report -1, never
    // success.
    QTest::newRow("no length header at all: -1")
        << false << false << false << true << qint64(0) << qint64(-1) << false;
    QTest::newRow("chunked complete")
        << false << true << false << false << qint64(0) << qint64(-1) << true;
    // No row for a plain chunked body cut before its last chunk: Qt 5.15 finishes such a
    // reply now with an error, now without one, depending on which socket event comes first.
    QTest::newRow("gzip chunked complete")
        << true << true << false << false << qint64(0) << qint64(-1) << true;
    // A chunked body announces no length, so the cut is made with dropAfter 500 instead of
    // shortBy.
    QTest::newRow("gzip chunked cut short")
        << true << true << false << false << qint64(0) << qint64(500) << false;
}

void tst_HttpHelp::framing()
{
    QFETCH(bool, gzip);
    QFETCH(bool, chunked);
    QFETCH(bool, noLength);
    QFETCH(bool, bare);
    QFETCH(qint64, shortBy);
    QFETCH(qint64, dropAfter);
    QFETCH(bool, complete);

    m_server->setGzip(gzip);
    m_server->setChunked(chunked);
    m_server->setAcceptLengthOnly(noLength);
    m_server->setNoLength(bare);
    m_server->setShortBody(shortBy);
    m_server->setDropAfter(dropAfter);
    QTemporaryDir work(m_work.path() + "/case-XXXXXX");
    const QString file = work.path() + "/fw.bin";
    CHttpHelp help;
    QSignalSpy spy(&help, &CHttpHelp::setResponse);
    help.doDownload(m_server->url("/fw.bin"), file, AArray());
    const auto outcome = finish(help, spy);
    if (complete) {
        QCOMPARE(outcome.first, 0);
        QCOMPARE(CTestEnv::readFile(file), payload());
    } else {
        QVERIFY2(outcome.first != 0 && outcome.first != INT_MIN, qPrintable(outcome.second));
        if (bare) // no length to compare the body with
            QCOMPARE(outcome.first, -1);
        // A failed download must leave no file at the target path.
        QVERIFY(!QFile::exists(file));
    }
}

void tst_HttpHelp::limits_data()
{
    QTest::addColumn<QString>("reply"); // file, endless, bomb, gzip
    QTest::addColumn<bool>("download");
    QTest::addColumn<double>("limit");  // 0: none given
    QTest::addColumn<QString>("error"); // empty: the reply passes

    // 300 * 1024 is 307200, so a limit of fileSize - 1 makes the bound 307199 and puts the file
    // one byte over it, as the expected message shows.
    const double fileSize = 300 * 1024;
    QTest::newRow("file at its bound") << "file" << true << fileSize << QString();
    QTest::newRow("file one byte over its bound")
        << "file" << true << fileSize - 1 << "Reply too large (over 307199 bytes) from http://";
    // The message gives the bound in whole units: 1048576 is shown as "1 MB", 100 * 1024 as "100
    // KB".
    QTest::newRow("endless download")
        << "endless" << true << 1048576.0 << "Reply too large (over 1 MB) from http://";
    QTest::newRow("compression bomb download")
        << "bomb" << true << 1048576.0 << "Reply too large (over 1 MB) from http://";
    QTest::newRow("gzip file that inflates over its bound")
        << "gzip" << true << 100.0 * 1024 << "Reply too large (over 100 KB) from http://";
    // With no limit given, a text reply is held to CHttpHelp::DefaultTextLimit, which the message
    // shows as 4 MB.
    QTest::newRow("endless text reply, default bound")
        << "endless" << false << 0.0 << "Reply too large (over 4 MB) from http://";
    QTest::newRow("compression bomb text reply, default bound")
        << "bomb" << false << 0.0 << "Reply too large (over 4 MB) from http://";
    // The 300 KB file stays under the default text bound and must come through whole.
    QTest::newRow("text reply under the default bound") << "file" << false << 0.0 << QString();
}

// Reads VmHWM, the peak resident set size in kB, from /proc/self/status; returns -1 when the file
// cannot be opened or has no such line.
static qint64 peakResidentKb()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

void tst_HttpHelp::limits()
{
    QFETCH(QString, reply);
    QFETCH(bool, download);
    QFETCH(double, limit);
    QFETCH(QString, error);

    m_server->setEndlessBody(reply == "endless");
    m_server->setCompressionBomb(reply == "bomb");
    m_server->setGzip(reply == "gzip");
    QTemporaryDir work(m_work.path() + "/case-XXXXXX");
    const QString file = work.path() + "/fw.bin";
    AArray settings;
    // Only a positive limit is put into the settings; 0 leaves the helper on its default bound.
    if (limit > 0)
        settings["limit"] = limit;
    CHttpHelp help;
    help.setSettings(settings);
    QSignalSpy spy(&help, &CHttpHelp::setResponse);
    QSignalSpy progress(&help, &CHttpHelp::setProgress);
    if (download)
        help.doDownload(m_server->url("/fw.bin"), file, AArray());
    else
        help.doPost(m_server->url("/fw.bin"), AArray());
    const auto outcome = finish(help, spy);
    if (error.isEmpty()) {
        QCOMPARE(outcome.first, 0);
        if (download)
            QCOMPARE(CTestEnv::readFile(file), payload());
        else
            QVERIFY(outcome.second.startsWith(
                QString::fromUtf8(payload().left(payload().indexOf('\0')))));
    } else {
        // Every case over its bound reports UnknownContentError and leaves no file behind.
        QCOMPARE(outcome.first, int(QNetworkReply::UnknownContentError));
        QVERIFY2(outcome.second.startsWith(error), qPrintable(outcome.second));
        QVERIFY(!QFile::exists(file));
        // Nothing over the bound counts as progress (it would feed the idle limit).
        for (const QList<QVariant>& report : progress) {
            // The same bound the helper used: the row's limit, or the default text bound when none
            // was given.
            const double bound = limit > 0 ? limit : double(CHttpHelp::DefaultTextLimit);
            QVERIFY2(report.at(1).toLongLong() <= qint64(bound),
                     qPrintable(report.at(1).toString()));
        }
    }
    // The bounds hold the memory too: a few MB of replies, not gigabytes.
    QVERIFY2(peakResidentKb() < 300 * 1024, qPrintable(QString::number(peakResidentKb())));
}

void tst_HttpHelp::upload_data()
{
    QTest::addColumn<QString>("name");      // of the file sent
    QTest::addColumn<QByteArray>("header"); // the part's Content-Disposition as sent

    QTest::newRow("plain name") << "shot.jpg"
                                << QByteArray("form-data; name=\"archive\"; filename=\"shot.jpg\"");
    // The quote must appear as %22 and the line breaks must be dropped, so the name can neither
    // close the quoted value nor end the part's header early.
    QTest::newRow("quotes and line breaks in the name")
        << "a\"b\r\nc\n.jpg" << QByteArray("form-data; name=\"archive\"; filename=\"a%22bc.jpg\"");
}

void tst_HttpHelp::upload()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, header);
    QTemporaryDir work(m_work.path() + "/case-XXXXXX");
    const QString path = work.path() + '/' + name;
    // The content holds a zero byte, CR LF and "--", so it must be sent byte for byte; the
    // explicit length 14 keeps the zero byte, which a plain C string would end at.
    CTestEnv::writeFile(path, QByteArray("JPEG\0\r\n--data", 14));
    AArray settings;
    settings["upload"] = path;
    CHttpHelp help;
    QSignalSpy spy(&help, &CHttpHelp::setResponse);
    help.startRequest(m_server->url("/cat.xml"), AArray(), settings, true);
    QCOMPARE(finish(help, spy).first, 0);

    const CUpdateServer::Request sent = m_server->lastRequest();
    // The test expects this exact boundary, so the helper must use the same one on every upload.
    const QByteArray boundary("WebKitFormBoundaryYsr0q9fqwjz8sc5e");
    QCOMPARE(sent.headers.value("content-type"), "multipart/form-data; boundary=" + boundary);
    // Expected layout: opening boundary line, part headers, blank line, raw file bytes, CR LF,
    // then the closing boundary with its trailing "--".
    QCOMPARE(sent.body, "--" + boundary + "\r\nContent-Disposition: " + header +
                            "\r\nContent-Type: image/jpeg\r\n\r\n" +
                            QByteArray("JPEG\0\r\n--data", 14) + "\r\n--" + boundary + "--\r\n");
}

void tst_HttpHelp::progressValuesAndRate_data()
{
    QTest::addColumn<int>("chunk");  // bytes the server sends every 15 ms; 0: all at once
    QTest::addColumn<int>("rising"); // distinct fractions at least

    // Qt itself reports a reply's progress at most every 100 ms or so: 300 KB in 8 KB
    // steps every 15 ms take about 0.6 s.
    QTest::newRow("trickle: fractions rise to 1.0") << 8 * 1024 << 4;
    // With the whole body sent at once, only the final 1.0 is required.
    QTest::newRow("all at once: at most one report per 10 ms") << 0 << 1;
}

void tst_HttpHelp::progressValuesAndRate()
{
    QFETCH(int, chunk);
    QFETCH(int, rising);
    // The server sends chunk bytes every 15 ms; with chunk 0 it is left sending the body all at
    // once.
    if (chunk > 0)
        m_server->setTrickle(chunk, 15);
    QTemporaryDir work(m_work.path() + "/case-XXXXXX");
    CHttpHelp help;
    QSignalSpy spy(&help, &CHttpHelp::setResponse);
    QElapsedTimer clock;
    QList<qint64> at; // ns
    QList<float> values;
    // Each report is stamped in ns and must carry the file's full size as total, and a fraction
    // exactly equal to received / total computed in double and narrowed to float.
    connect(&help, &CHttpHelp::setProgress, this, [&](float p, qint64 received, qint64 total) {
        at << clock.nsecsElapsed();
        values << p;
        QCOMPARE(total, qint64(300 * 1024));
        QCOMPARE(p, float(double(received) / double(total)));
    });
    clock.start();
    help.doDownload(m_server->url("/fw.bin"), work.path() + "/f.bin", AArray());
    QCOMPARE(finish(help, spy).first, 0);
    QVERIFY(!values.isEmpty());
    // Ending on exactly 1.0 means the last report had received equal to total.
    QCOMPARE(values.last(), 1.0f);
    int distinct = 1;
    for (int i = 1; i < values.size(); ++i) {
        // Values may repeat but never fall; only the rises count toward distinct.
        QVERIFY(values.at(i) >= values.at(i - 1));
        distinct += values.at(i) > values.at(i - 1) ? 1 : 0;
        // Only the final report may follow the one before it within 10 ms.
        if (i < values.size() - 1)
            QVERIFY2(at.at(i) - at.at(i - 1) >= 9 * 1000 * 1000,
                     qPrintable(QString::number(at.at(i) - at.at(i - 1))));
    }
    QVERIFY2(distinct >= rising, qPrintable(QString::number(distinct)));
}

void tst_HttpHelp::progressOnlyForTheAnswer_data()
{
    QTest::addColumn<int>("setup");
    QTest::newRow("after a 405 on the post") << 1;
    QTest::newRow("after a redirect") << 2;
}

// A 405 or a redirect makes the helper send two requests; only progress for the file itself may
// reach setProgress, so every total is the payload size.
void tst_HttpHelp::progressOnlyForTheAnswer()
{
    QFETCH(int, setup);
    if (setup == 1)
        m_server->setPostNotAllowed(true);
    else
        m_server->addRedirect("/moved.bin", "/fw.bin");
    QTemporaryDir work(m_work.path() + "/case-XXXXXX");
    CHttpHelp help;
    QSignalSpy spy(&help, &CHttpHelp::setResponse);
    QSignalSpy progress(&help, &CHttpHelp::setProgress);
    help.doDownload(m_server->url(setup == 1 ? "/fw.bin" : "/moved.bin"), work.path() + "/f.bin",
                    AArray());
    QCOMPARE(finish(help, spy).first, 0);
    QVERIFY(!progress.isEmpty());
    float last = 0;
    for (const QList<QVariant>& report : progress) {
        // Every report is about the file itself, and the bar only moves forward.
        QCOMPARE(report.at(2).toLongLong(), qint64(payload().size()));
        QVERIFY(report.at(0).toFloat() >= last);
        last = report.at(0).toFloat();
    }
    QCOMPARE(last, 1.0f);
}

void tst_HttpHelp::certificates_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text"); // part of the error text

    // The text is matched with contains, so the self-signed row also checks Qt's "SSL handshake
    // failed" prefix before the certificate error.
    QTest::newRow("trusted") << "trusted" << 0 << QString();
    QTest::newRow("self-signed") << "self-signed" << int(QNetworkReply::SslHandshakeFailedError)
                                 << "SSL handshake failed: The certificate is self-signed";
    QTest::newRow("expired") << "expired" << int(QNetworkReply::SslHandshakeFailedError)
                             << "The certificate has expired";
    QTest::newRow("wrong host") << "wrong host" << int(QNetworkReply::SslHandshakeFailedError)
                                << "The host name did not match";
}

void tst_HttpHelp::certificates()
{
    QFETCH(QString, certificate);
    QFETCH(int, code);
    QFETCH(QString, text);

    CTlsServer* server = m_tls.value(certificate);
    // A difference is taken because the TLS servers live for the whole run and init does not reset
    // their counts.
    const int before = server->requestCount();
    CHttpHelp help;
    QSignalSpy spy(&help, &CHttpHelp::setResponse);
    help.doPost(server->url("/cat.xml"), AArray());
    const auto outcome = finish(help, spy);
    QCOMPARE(outcome.first, code);
    QVERIFY2(outcome.second.contains(text), qPrintable(outcome.second));
    // A refused certificate is never talked past: no request went over it.
    QCOMPARE(server->requestCount() - before, code == 0 ? 1 : 0);
}

void tst_HttpHelp::redirectRules_data()
{
    QTest::addColumn<bool>("https"); // the first address is the https server
    QTest::addColumn<bool>("login"); // a login form, else a catalog post with no fields
    QTest::addColumn<bool>("otherHost");
    QTest::addColumn<QString>("text"); // empty: followed

    // text is the part of the InsecureRedirectError message expected; only the login form is held
    // back from another host, while a catalog post without fields may follow there.
    QTest::newRow("https login redirected to http")
        << true << true << false << "an https request is never continued over plain http";
    QTest::newRow("https catalog redirected to http")
        << true << false << false << "an https request is never continued over plain http";
    QTest::newRow("login redirected to another host")
        << false << true << true << "the form or account is not sent to another host";
    QTest::newRow("catalog redirected to another host") << false << false << true << QString();
    QTest::newRow("login redirected on the same host") << false << true << false << QString();
}

void tst_HttpHelp::redirectRules()
{
    QFETCH(bool, https);
    QFETCH(bool, login);
    QFETCH(bool, otherHost);
    QFETCH(QString, text);

    // target is the server the redirect points at; its request count for path shows whether the
    // redirect was followed.
    CUpdateServer* target = otherHost ? m_other : m_server;
    const QString path = login ? QStringLiteral("/login") : QStringLiteral("/cat.xml");
    QString start;
    if (https) {
        CTlsServer* tls = m_tls.value("trusted");
        // The trusted TLS server answers every request with a 302 whose Location is target's plain
        // http address.
        tls->setReply("HTTP/1.1 302 Found\r\nLocation: " + target->url(path).toLatin1() +
                      "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        start = tls->url("/start");
    } else {
        // Redirect on the plain server; target may be the same server or m_other.
        m_server->addRedirect("/start", target->url(path));
        start = m_server->url("/start");
    }
    CHttpHelp help;
    QSignalSpy spy(&help, &CHttpHelp::setResponse);
    if (login)
        help.doLogin(start, "user", "pw-secret");
    else
        help.doPost(start, AArray());
    const auto outcome = finish(help, spy);
    // Restores a 200 reply with the body "ok" on the shared trusted server before any check can
    // return early.
    if (https)
        m_tls.value("trusted")->setReply("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nok\n");
    if (text.isEmpty()) {
        QCOMPARE(outcome.first, 0);
        // Followed: the target saw the request exactly once.
        QCOMPARE(target->requestCount(path), 1);
        return;
    }
    QCOMPARE(outcome.first, int(QNetworkReply::InsecureRedirectError));
    QVERIFY2(outcome.second.contains(text), qPrintable(outcome.second));
    // Refused: nothing reached the target, so neither the form nor the plain http request went
    // out.
    QCOMPARE(target->requestCount(path), 0);
}

void tst_HttpHelp::noHttpAnswerIsNotRetried_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("empty address") << QString();
    QTest::newRow("unknown scheme") << "nosuch://127.0.0.1/fw.bin";
    // Nothing is expected to listen on port 1, so the connection fails at once.
    QTest::newRow("nothing listening") << "http://127.0.0.1:1/fw.bin";
}

void tst_HttpHelp::noHttpAnswerIsNotRetried()
{
    QFETCH(QString, url);
    QTemporaryDir work(m_work.path() + "/case-XXXXXX");
    CHttpHelp help;
    QSignalSpy spy(&help, &CHttpHelp::setResponse);
    help.doDownload(url, work.path() + "/fw.bin", AArray());
    const auto outcome = finish(help, spy);
    // Nothing came that a range could continue: the transfer's own error, at once.
    QVERIFY2(outcome.first != 0 && outcome.first != INT_MIN, qPrintable(outcome.second));
    QVERIFY2(!outcome.second.contains("does not continue"), qPrintable(outcome.second));
    // retries counts tries after the first, so 0 means no resume was tried.
    QCOMPARE(help.retries(), 0);
    // Neither the target nor its .part file may be left behind.
    QVERIFY(!QFile::exists(work.path() + "/fw.bin"));
    QVERIFY(!QFile::exists(work.path() + "/fw.bin.part"));
}

void tst_HttpHelp::resume_data()
{
    QTest::addColumn<QString>("fault"); // once, ignore ranges, changed, always
    QTest::addColumn<int>("code");      // 1: any failure
    QTest::addColumn<int>("resumes");   // tries after the first
    QTest::addColumn<QByteArray>("range");

    // 30 % of the 307200-byte file is byte 92160.
    QTest::newRow("dropped once at 30 %: resumed from there")
        << "once" << 0 << 1 << QByteArray("bytes=92160-");
    QTest::newRow("server ignores the range: starts over cleanly")
        << "ignore ranges" << 0 << 1 << QByteArray("bytes=92160-");
    QTest::newRow("file changed on the server: starts over with the new file")
        << "changed" << 0 << 1 << QByteArray("bytes=92160-");
    // The three tries match the three pauses set in initTestCase; each is cut at 92160, so the
    // download fails with retries at 3.
    QTest::newRow("dropped on every try: fails after three more tries")
        << "always" << 1 << 3 << QByteArray("bytes=92160-");
}

void tst_HttpHelp::resume()
{
    QFETCH(QString, fault);
    QFETCH(int, code);
    QFETCH(int, resumes);
    QFETCH(QByteArray, range);

    const QString served = m_served.path() + "/resume.bin";
    // Written again for every row because the changed row overwrites it during the transfer.
    CTestEnv::writeFile(served, payload());
    // ETag of the first version, which every ranged request must send back as If-Range.
    const QByteArray firstTag = CUpdateServer::etagOf(served);
    // 200000 bytes of 'n', a size and content unlike payload, so any mix of old and new bytes
    // fails the hash check.
    const QByteArray changed(200000, 'n');
    // -1 turns the single drop off for "always", which uses dropAfter 92160 instead, so every try
    // breaks at the same byte the single drop would hit.
    m_server->setDropOnceAt(fault == "always" ? -1.0 : 0.3);
    m_server->setIgnoreRanges(fault == "ignore ranges");
    if (fault == "always")
        m_server->setDropAfter(92160);
    // The file is replaced between the break and the next try.
    QMetaObject::Connection swap;
    if (fault == "changed") {
        // Only a request with a Range header, i.e. a resume, triggers the swap, so the first
        // request still gets the original file.
        swap = connect(m_server, &CUpdateServer::requestReceived, this, [&] {
            if (m_server->lastRequest().headers.contains("range"))
                CTestEnv::writeFile(served, changed);
        });
    }

    QTemporaryDir work(m_work.path() + "/case-XXXXXX");
    const QString file = work.path() + "/fw.bin";
    CHttpHelp help;
    QSignalSpy spy(&help, &CHttpHelp::setResponse);
    QList<float> progress;
    connect(&help, &CHttpHelp::setProgress, this, [&](float p, qint64, qint64) { progress << p; });
    help.doDownload(m_server->url("/resume.bin"), file, AArray());
    const auto outcome = finish(help, spy);
    // Disconnected before the checks: the lambda captures locals by reference, and m_server
    // outlives this function.
    disconnect(swap);

    if (code == 1) // the framework reports a cut body now as an error, now as short
        QVERIFY2(outcome.first != 0 && outcome.first != INT_MIN, qPrintable(outcome.second));
    else
        QCOMPARE(outcome.first, code);
    QCOMPARE(help.retries(), resumes);
    // The framework may repeat a request itself; every try after the first asks for a range.
    const QList<CUpdateServer::Request> seen = m_server->requests();
    // The first request asks for the whole file; only the tries after it carry a range.
    QVERIFY(!seen.isEmpty() && !seen.first().headers.contains("range"));
    QList<CUpdateServer::Request> ranged;
    for (const CUpdateServer::Request& r : seen) {
        if (r.headers.contains("range"))
            ranged << r;
    }
    QVERIFY(ranged.size() >= resumes);
    for (const CUpdateServer::Request& r : ranged) {
        QCOMPARE(r.headers.value("range"), range);
        // Guarded by the validator of the first answer, and for the file's own bytes.
        QCOMPARE(r.headers.value("if-range"), firstTag);
        QCOMPARE(r.headers.value("accept-encoding"), QByteArray("identity"));
    }
    QVERIFY(!QFile::exists(file + ".part"));
    if (code != 0) {
        QVERIFY(!QFile::exists(file));
        return;
    }
    // For "changed" the whole new file must arrive, never the old first 30 % followed by new
    // bytes.
    const QByteArray expected = fault == "changed" ? changed : payload();
    // Hashes are compared instead of the 300 KB arrays, so a mismatch prints two short values.
    QCOMPARE(QCryptographicHash::hash(CTestEnv::readFile(file), QCryptographicHash::Sha256),
             QCryptographicHash::hash(expected, QCryptographicHash::Sha256));
    QCOMPARE(progress.last(), 1.0f);
    if (fault == "once") {
        // The bar goes on from where it was, never back.
        for (int i = 1; i < progress.size(); ++i)
            QVERIFY2(progress.at(i) >= progress.at(i - 1), qPrintable(QString::number(i)));
    }
}

// QTEST_MAIN creates the application object whose event loop finish and QSignalSpy::wait rely on.
QTEST_MAIN(tst_HttpHelp)
#include "tst_httphelp.moc"
