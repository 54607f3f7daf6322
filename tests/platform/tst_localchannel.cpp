// The program's local channels without a runtime folder: a private folder of this user in
// the temporary folder, never one another user made or could write, and never a socket or
// a peer of another user taken for ours. Another user is played by uid 65534 (root can
// chown to it and become it), so these rows hold as root, which is how CI runs them.
#include "CLocalChannel.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const uid_t kOtherUid = 65534;

// lstat describes a link itself, not what it points to. On failure the zeroed stat has no file
// type bits and owner 0.
struct stat statOf(const QString& path)
{
    struct stat st = {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

} // namespace

class tst_LocalChannel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void privateFolder_data();
    void privateFolder();
    void runtimeFolderFirst();
    void ownSocket_data();
    void ownSocket();
    void peerOfAnotherUser();

private:
    std::unique_ptr<QTemporaryDir> m_tmp;
    QByteArray m_oldTmp;
    QByteArray m_oldRuntime;
    QString m_first; // <tmp>/uvc-updater-<uid>
};

// TMPDIR points at a fresh temporary folder and XDG_RUNTIME_DIR is unset, so the channel has to
// fall back to the temporary folder. m_first is worked out from the effective uid the code under
// test would use.
void tst_LocalChannel::init()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    m_oldTmp = qgetenv("TMPDIR");
    m_oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(m_tmp->path()));
    qunsetenv("XDG_RUNTIME_DIR");
    m_first = m_tmp->path() + QStringLiteral("/uvc-updater-%1").arg(::geteuid());
}

void tst_LocalChannel::cleanup()
{
    qputenv("TMPDIR", m_oldTmp);
    qputenv("XDG_RUNTIME_DIR", m_oldRuntime);
}

void tst_LocalChannel::privateFolder_data()
{
    // What is found at "uvc-updater-<uid>" and at "...-1"; the folder that must be chosen.
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    // An empty suffix means the first name, "-1" the next, and "-2" the one after.
    QTest::addColumn<QString>("chosen"); // suffix to m_first
    QTest::newRow("nothing there yet") << "none"
                                       << "none"
                                       << "";
    QTest::newRow("our private folder") << "ours 0700"
                                        << "none"
                                        << "";
    QTest::newRow("folder of another user") << "other user's"
                                            << "none"
                                            << "-1";
    QTest::newRow("our folder open to all") << "ours 0777"
                                            << "none"
                                            << "-1";
    QTest::newRow("link to a private folder of ours") << "link"
                                                      << "none"
                                                      << "-1";
    QTest::newRow("a file") << "file"
                            << "none"
                            << "-1";
    QTest::newRow("the next name taken too") << "other user's"
                                             << "other user's"
                                             << "-2";
}

void tst_LocalChannel::privateFolder()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, chosen);
    const QString elsewhere = m_tmp->path() + "/elsewhere";
    // elsewhere is a private folder owned by this user, so the link row is refused only for being
    // a link.
    QVERIFY(QDir().mkdir(elsewhere));
    QVERIFY(
        QFile::setPermissions(elsewhere, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QStringList kinds = {first, second};
    for (int i = 0; i < 2; ++i) {
        const QString path = i == 0 ? m_first : m_first + "-1";
        const QByteArray name = QFile::encodeName(path);
        const QString kind = kinds.at(i);
        if (kind == "none")
            continue;
        if (kind == "link") {
            QCOMPARE(::symlink(QFile::encodeName(elsewhere).constData(), name.constData()), 0);
        } else if (kind == "file") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            QCOMPARE(::mkdir(name.constData(), 0700), 0);
            if (kind == "ours 0777")
                QCOMPARE(::chmod(name.constData(), 0777), 0);
            if (kind == "other user's") {
                if (::geteuid() != 0)
                    QSKIP("only root can give a folder to another user");
                QCOMPARE(::chown(name.constData(), kOtherUid, kOtherUid), 0);
            }
        }
    }

    // The chosen folder must be a real folder, not a link, owned by this user with mode exactly
    // 0700. fullName must join the folder and the name.
    const QString folder = CLocalChannel::privateFolder();
    QCOMPARE(folder, m_first + chosen);
    const struct stat st = statOf(folder);
    QVERIFY(S_ISDIR(st.st_mode));
    QCOMPARE(st.st_uid, ::geteuid());
    QCOMPARE(int(st.st_mode & 07777), 0700);
    QCOMPARE(CLocalChannel::fullName("uvc-updater"), folder + "/uvc-updater");
    // What was found is left as it was.
    if (first == "other user's")
        QCOMPARE(statOf(m_first).st_uid, kOtherUid);
    if (first == "ours 0777")
        QCOMPARE(int(statOf(m_first).st_mode & 07777), 0777);
    if (first == "link")
        QVERIFY(S_ISLNK(statOf(m_first).st_mode));
}

void tst_LocalChannel::runtimeFolderFirst()
{
    const QString runtime = m_tmp->path() + "/runtime";
    QCOMPARE(::mkdir(QFile::encodeName(runtime).constData(), 0700), 0);
    // A 0700 runtime folder is used directly, and the fallback folder is never created.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    QCOMPARE(CLocalChannel::fullName("uvc-updater"), runtime + "/uvc-updater");
    QVERIFY(!QFileInfo::exists(m_first));
    // A runtime folder others may write is no better than the temporary folder.
    QCOMPARE(::chmod(QFile::encodeName(runtime).constData(), 0777), 0);
    QCOMPARE(CLocalChannel::fullName("uvc-updater"), m_first + "/uvc-updater");
}

void tst_LocalChannel::ownSocket_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("own");
    QTest::newRow("socket of ours") << "ours" << true;
    QTest::newRow("socket of another user") << "other user's" << false;
    QTest::newRow("link to a socket of ours") << "link" << false;
    QTest::newRow("plain file") << "file" << false;
    QTest::newRow("nothing") << "none" << false;
}

void tst_LocalChannel::ownSocket()
{
    QFETCH(QString, kind);
    QFETCH(bool, own);
    const QString folder = CLocalChannel::privateFolder();
    const QString path = folder + "/uvc-updater";
    QLocalServer server;
    if (kind == "ours" || kind == "other user's" || kind == "link")
        QVERIFY(server.listen(kind == "link" ? folder + "/real" : path));
    if (kind == "link")
        QCOMPARE(::symlink(QFile::encodeName(folder + "/real").constData(),
                           QFile::encodeName(path).constData()),
                 0);
    if (kind == "other user's") {
        if (::geteuid() != 0)
            QSKIP("only root can give a socket to another user");
        // lchown changes the owner of the socket file itself without following any link.
        QCOMPARE(::lchown(QFile::encodeName(path).constData(), kOtherUid, kOtherUid), 0);
    }
    if (kind == "file") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QCOMPARE(CLocalChannel::isOwnSocket(path), own);
}

void tst_LocalChannel::peerOfAnotherUser()
{
    if (::geteuid() != 0)
        QSKIP("only root can start a process as another user");
    // Ours first: a connection to a server of this process.
    const QString folder = CLocalChannel::privateFolder();
    QLocalServer server;
    QVERIFY(server.listen(folder + "/ours"));
    QLocalSocket client;
    client.connectToServer(folder + "/ours");
    QVERIFY(client.waitForConnected(5000));
    QVERIFY(CLocalChannel::isOwnPeer(client.socketDescriptor()));

    // Then a server run by uid 65534, in a folder it may write.
    QCOMPARE(::chmod(QFile::encodeName(m_tmp->path()).constData(), 0755), 0);
    const QString shared = m_tmp->path() + "/shared";
    QCOMPARE(::mkdir(QFile::encodeName(shared).constData(), 0777), 0);
    // chmod after mkdir because mkdir's 0777 is reduced by the umask.
    QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
    const QByteArray path = QFile::encodeName(shared + "/theirs");
    int ready[2];
    // The child writes one byte to this pipe once it is listening, so the parent connects only
    // after the socket exists.
    QCOMPARE(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        // The group is dropped before the user, because after setuid to an unprivileged uid setgid
        // would no longer be permitted.
        if (::setgid(kOtherUid) != 0 || ::setuid(kOtherUid) != 0)
            ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        ::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(fd, 1) != 0)
            ::_exit(3);
        (void)!::write(ready[1], "r", 1);
        // The child accepts one connection and blocks reading it until the parent aborts or kills
        // it.
        const int peer = ::accept(fd, nullptr, nullptr);
        char byte;
        (void)!::read(peer, &byte, 1); // until the test lets go
        ::_exit(0);
    }
    QVERIFY(child > 0);
    ::close(ready[1]);
    char byte = 0;
    QCOMPARE(::read(ready[0], &byte, 1), ssize_t(1));
    ::close(ready[0]);
    QLocalSocket theirs;
    theirs.connectToServer(QFile::decodeName(path));
    const bool connected = theirs.waitForConnected(5000);
    // Results are stored, and the child is killed and reaped, before any check, so a failing
    // QVERIFY cannot return early and leave the child running.
    const bool own = CLocalChannel::isOwnPeer(theirs.socketDescriptor());
    theirs.abort();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    QVERIFY(connected);
    QVERIFY(!own);
    // The socket file belongs to uid 65534, so it is not our own socket either.
    QVERIFY(!CLocalChannel::isOwnSocket(QFile::decodeName(path)));
}

QTEST_GUILESS_MAIN(tst_LocalChannel)
#include "tst_localchannel.moc"
