// configs/install.ini: "[Install] updates=package-manager" makes the installation
// package-managed; anything else, or anything that is not a small regular file read without
// following a link, leaves the program updating itself.
#include "CInstallKind.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

class tst_InstallKind : public QObject
{
    Q_OBJECT

private slots:
    void read_data();
    void read();
};

// Each row names what is put at the probed path, the bytes written, and the expected
// packageManaged() and whether problem() is non-empty. A missing file is not a problem, but a
// link, a folder or a FIFO is a problem even when the bytes would read as managed.
void tst_InstallKind::read_data()
{
    QTest::addColumn<QString>("kind"); // file, link, folder, fifo, none
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("managed");
    QTest::addColumn<bool>("problem");

    const QByteArray managed = "[Install]\nupdates=package-manager\n";
    QTest::newRow("package-manager") << "file" << managed << true << false;
    QTest::newRow("package-manager, CRLF and spaces")
        << "file" << QByteArray("; by the package\r\n[Install]\r\nupdates = package-manager\r\n")
        << true << false;
    QTest::newRow("no file") << "none" << QByteArray() << false << false;
    QTest::newRow("another value") << "file" << QByteArray("[Install]\nupdates=self\n") << false
                                   << false;
    QTest::newRow("another section")
        << "file" << QByteArray("[Other]\nupdates=package-manager\n") << false << false;
    QTest::newRow("empty file") << "file" << QByteArray() << false << false;
    QTest::newRow("a link to a package-managed file") << "link" << managed << false << true;
    QTest::newRow("a folder") << "folder" << QByteArray() << false << true;
    QTest::newRow("a FIFO") << "fifo" << QByteArray() << false << true;
    // The 4097-byte file is the managed text padded with ';' filler, so its size alone makes it a
    // problem.
    QTest::newRow("larger than 4096 bytes")
        << "file" << managed + QByteArray(4097 - managed.size(), ';') << false << true;
    // Exactly 4096 bytes, padded with newlines, still reads as managed, so 4096 itself is within
    // the limit.
    QTest::newRow("4096 bytes") << "file" << managed + QByteArray(4096 - managed.size(), '\n')
                                << true << false;
}

void tst_InstallKind::read()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(bool, managed);
    QFETCH(bool, problem);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.path() + "/install.ini";
    // For a link, the content goes to elsewhere.ini and install.ini becomes a symbolic link to it.
    // The bytes behind the link are managed, so only the refusal to follow the link turns the row
    // into a problem.
    const QString real = kind == "link" ? dir.path() + "/elsewhere.ini" : path;
    if (kind == "file" || kind == "link") {
        QFile file(real);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), qint64(content.size()));
    }
    if (kind == "link")
        QVERIFY(QFile::link(real, path));
    if (kind == "folder")
        QVERIFY(QDir().mkpath(path));
    // mkfifo leaves a named pipe at the path with mode 0600, and nothing ever writes to it.
    if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);

    // The problem text is checked only for emptiness, never for its wording, so the message can
    // change without breaking these rows.
    const CInstallKind read = CInstallKind::read(path);
    QCOMPARE(read.packageManaged(), managed);
    QCOMPARE(!read.problem().isEmpty(), problem);
}

QTEST_GUILESS_MAIN(tst_InstallKind)
#include "tst_installkind.moc"
