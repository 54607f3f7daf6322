// A camera's serial leads through sysfs to its /dev/videoN nodes, and the nodes through the
// processes' fd links to the programs that hold them open; this process and the ones it is
// told to leave out are no holders, and what cannot be read is skipped.
#include "CCameraUsers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

// Makes missing parent folders and reports success only when every byte was written.
bool writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) &&
           file.write(text) == text.size();
}

// Two cameras: TEST-0002 with video0 and video1, OTHER-9 with video2; the class folder's
// entries lead to the USB interface, whose parent (the USB device) has the serial.
bool makeSys(const QString& root)
{
    // Each node and the USB device folder it belongs to; video0 and video1 share device 1-1.
    const struct
    {
        const char* node;
        const char* device;
    } nodes[] = {{"video0", "1-1"}, {"video1", "1-1"}, {"video2", "1-2"}};
    // Serials end in a newline, as sysfs files do, so the lookup has to trim it.
    if (!writeText(root + "/devices/usb1/1-1/serial", "TEST-0002\n") ||
        !writeText(root + "/devices/usb1/1-2/serial", "OTHER-9\n"))
        return false;
    for (const auto& n : nodes) {
        // The interface folder is named device:config.interface inside its device folder, so the
        // serial sits in the interface's parent.
        const QString iface = root + "/devices/usb1/" + n.device + '/' + n.device + ":1.0";
        const QString node = root + "/class/video4linux/" + n.node;
        // Each node's device entry is a symbolic link to the interface, as in sysfs.
        if (!QDir().mkpath(iface) || !QDir().mkpath(node) ||
            !QFile::link(iface, node + "/device"))
            return false;
    }
    return true;
}

} // namespace

class tst_CameraUsers : public QObject
{
    Q_OBJECT

private slots:
    void nodes_data();
    void nodes();
    void users_data();
    void users();
};

void tst_CameraUsers::nodes_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QStringList>("nodes");
    QTest::newRow("the camera's two nodes")
        << "TEST-0002" << QStringList{"/dev/video0", "/dev/video1"};
    // Serials match regardless of letter case.
    QTest::newRow("serial in other letter case") << "test-0002"
                                                 << QStringList{"/dev/video0", "/dev/video1"};
    QTest::newRow("the other camera") << "OTHER-9" << QStringList{"/dev/video2"};
    // An unknown serial and an empty one both give no nodes, never every node.
    QTest::newRow("no such camera") << "TEST-0009" << QStringList();
    QTest::newRow("empty serial") << "" << QStringList();
}

void tst_CameraUsers::nodes()
{
    QFETCH(QString, serial);
    QFETCH(QStringList, nodes);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Each row builds its own tree in a fresh folder and passes it as the sysfs root.
    QVERIFY(makeSys(dir.path()));
    // The list comparison is order-sensitive: nodes come back as /dev paths in ascending order.
    QCOMPARE(CCameraUsers::nodesOf(dir.path(), serial), nodes);
}

void tst_CameraUsers::users_data()
{
    QTest::addColumn<QString>("holder"); // other, self, companion
    QTest::addColumn<QString>("fd");     // link, file, fd-folder-a-file
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("comm");
    QTest::addColumn<QString>("expected"); // "name pid" or empty

    // Pid 4242 is the plain other process; the expected name is comm's text without its newline.
    QTest::newRow("held by firefox") << "other" << "link" << QByteArray("/dev/video0")
                                     << QByteArray("firefox\n") << "firefox 4242";
    QTest::newRow("held through the second node") << "other" << "link"
                                                  << QByteArray("/dev/video1")
                                                  << QByteArray("zoom\n") << "zoom 4242";
    // A link to an unrelated device is not a hold.
    QTest::newRow("not held: another device") << "other" << "link" << QByteArray("/dev/null")
                                              << QByteArray("firefox\n") << "";
    QTest::newRow("not held: the other camera's node")
        << "other" << "link" << QByteArray("/dev/video2") << QByteArray("firefox\n") << "";
    // /dev/video10 begins with /dev/video1, so the match must be on the whole path, not a prefix.
    QTest::newRow("not held: a node with a longer number")
        << "other" << "link" << QByteArray("/dev/video10") << QByteArray("firefox\n") << "";
    // This test process's own pid is left out even while it holds a node.
    QTest::newRow("held by us") << "self" << "link" << QByteArray("/dev/video0")
                                << QByteArray("uvc-updater\n") << "";
    // Pid 777 is the one users passes as excluded.
    QTest::newRow("held by the companion") << "companion" << "link"
                                           << QByteArray("/dev/video0")
                                           << QByteArray("UVC_CAM_PQ\n") << "";
    // A regular file in the fd folder names no device and is skipped.
    QTest::newRow("unreadable fd: a file, not a link")
        << "other" << "file" << QByteArray("/dev/video0") << QByteArray("firefox\n") << "";
    // When fd itself is a file, the process is skipped without an error.
    QTest::newRow("unreadable fd folder: a file")
        << "other" << "fd-folder-a-file" << QByteArray("/dev/video0")
        << QByteArray("firefox\n") << "";
    // Control bytes in the name come out as question marks, here the escape byte.
    QTest::newRow("name with a terminal escape shown printable")
        << "other" << "link" << QByteArray("/dev/video0") << QByteArray("ev\x1b[2Jil\n")
        << "ev?[2Jil 4242";
    // A missing comm file still lists the holder, named by a question mark.
    QTest::newRow("no comm file: a question mark")
        << "other" << "link" << QByteArray("/dev/video0") << QByteArray() << "? 4242";
}

void tst_CameraUsers::users()
{
    QFETCH(QString, holder);
    QFETCH(QString, fd);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, comm);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(makeSys(dir.path() + "/sys"));
    const QString proc = dir.path() + "/proc";
    // self uses the real pid so the class's own-process check applies; companion uses 777, the pid
    // in the exclusion list.
    const qint64 pid = holder == "self" ? qint64(::getpid()) : holder == "companion" ? 777 : 4242;
    const QString process = proc + '/' + QString::number(pid);
    QVERIFY(QDir().mkpath(process));
    if (!comm.isEmpty())
        QVERIFY(writeText(process + "/comm", comm));
    // A process that holds nothing of the camera's, beside it.
    QVERIFY(QDir().mkpath(proc + "/1/fd"));
    QVERIFY(QFile::link("/dev/null", proc + "/1/fd/0"));
    // A folder whose name is not a number must be passed over when scanning processes.
    QVERIFY(writeText(proc + "/self-is-no-number/comm", "x"));
    // link is the normal case; file and fd-folder-a-file leave an fd entry that cannot be read as
    // a link, in two different ways.
    if (fd == "link") {
        QVERIFY(QDir().mkpath(process + "/fd"));
        QVERIFY(QFile::link(QString::fromUtf8(target), process + "/fd/3"));
    } else if (fd == "file") {
        QVERIFY(writeText(process + "/fd/3", target));
    } else {
        QVERIFY(writeText(process + "/fd", target));
    }

    // Nodes come from the same fixture, so holders are matched against video0 and video1 only.
    const QStringList nodes = CCameraUsers::nodesOf(dir.path() + "/sys", "TEST-0002");
    // Only 777 is listed as excluded; this process has to be left out without being passed.
    const QList<CCameraUsers::User> users = CCameraUsers::usersOf(proc, nodes, {777});
    QStringList said;
    for (const CCameraUsers::User& user : users)
        said << user.name + ' ' + QString::number(user.pid);
    // Holders are joined with semicolons, so an empty string means no holder and a second holder
    // would fail the row.
    QCOMPARE(said.join(';'), expected);
}

QTEST_GUILESS_MAIN(tst_CameraUsers)
#include "tst_camerausers.moc"
