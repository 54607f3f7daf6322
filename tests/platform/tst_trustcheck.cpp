#include "CTestKey.h"
#include "CTrustCheck.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

} // namespace

class tst_TrustCheck : public QObject
{
    Q_OBJECT

private slots:
    void verify_data();
    void verify();
    void privateCopy();

private:
    CTestKey m_trusted;
    CTestKey m_other;
    CTestKey m_third;
};

void tst_TrustCheck::verify_data()
{
    QTest::addColumn<QString>("keys"); // folder, file, junk-folder, empty-folder, missing, shipped
    QTest::addColumn<bool>("trustedSigner");
    QTest::addColumn<QString>("signature"); // good, none, garbage, short
    QTest::addColumn<bool>("tamper");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("expected");

    const QByteArray payload("#!/bin/sh\necho update\n");
    QTest::newRow("signed by the trusted key")
        << "folder" << true << "good" << false << payload << true;
    QTest::newRow("keys in one file") << "file" << true << "good" << false << payload << true;
    QTest::newRow("keys in one file, signer's first")
        << "file:TO" << true << "good" << false << payload << true;
    // Folders of three .pem keys, T being the signer's (files are named in this order).
    QTest::newRow("signer's key first of three")
        << "folder:TOX" << true << "good" << false << payload << true;
    QTest::newRow("signer's key in the middle of three")
        << "folder:OTX" << true << "good" << false << payload << true;
    QTest::newRow("signer's key last of three")
        << "folder:OXT" << true << "good" << false << payload << true;
    QTest::newRow("signer's key only in a file not ending in .pem")
        << "pub" << true << "good" << false << payload << false;
    QTest::newRow("trusted key beside junk and another key")
        << "junk-folder" << true << "good" << false << payload << true;
    QTest::newRow("empty file signed")
        << "folder" << true << "good" << false << QByteArray() << true;
    QTest::newRow("signed by an untrusted key")
        << "folder" << false << "good" << false << payload << false;
    QTest::newRow("one byte changed") << "folder" << true << "good" << true << payload << false;
    QTest::newRow("no signature file") << "folder" << true << "none" << false << payload << false;
    QTest::newRow("garbage signature")
        << "folder" << true << "garbage" << false << payload << false;
    QTest::newRow("truncated signature")
        << "folder" << true << "short" << false << payload << false;
    QTest::newRow("no key folder") << "missing" << true << "good" << false << payload << false;
    QTest::newRow("empty key folder")
        << "empty-folder" << true << "good" << false << payload << false;
    QTest::newRow("shipped keys trust no test key")
        << "shipped" << true << "good" << false << payload << false;
}

void tst_TrustCheck::verify()
{
    QFETCH(QString, keys);
    QFETCH(bool, trustedSigner);
    QFETCH(QString, signature);
    QFETCH(bool, tamper);
    QFETCH(QByteArray, content);
    QFETCH(bool, expected);

    QVERIFY(m_trusted.isValid() && m_other.isValid() && m_third.isValid());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    QString keyPath = dir.filePath("trusted-keys");
    if (keys == "folder") {
        QVERIFY(m_trusted.writePublicKey(keyPath + "/release.pem"));
    } else if (keys == "file") {
        keyPath = dir.filePath("trusted.pem");
        QVERIFY(writeFile(keyPath, m_other.publicPem() + m_trusted.publicPem()));
    } else if (keys == "junk-folder") {
        QVERIFY(m_other.writePublicKey(keyPath + "/a-other.pem"));
        QVERIFY(writeFile(keyPath + "/b-junk.pem", "not a key\n"));
        QVERIFY(m_trusted.writePublicKey(keyPath + "/c-release.pem"));
        // A key outside "*.pem" is not trusted; the signer's key here must be found above.
        QVERIFY(m_other.writePublicKey(keyPath + "/README"));
    } else if (keys.startsWith(QLatin1String("folder:")) || keys.startsWith("file:")) {
        const bool oneFile = keys.startsWith(QLatin1String("file:"));
        if (oneFile)
            keyPath = dir.filePath("trusted.pem");
        QByteArray all;
        const QString order = keys.section(':', 1);
        for (int i = 0; i < order.size(); ++i) {
            const CTestKey& key =
                order[i] == 'T' ? m_trusted : (order[i] == 'O' ? m_other : m_third);
            if (oneFile)
                all += key.publicPem();
            else
                QVERIFY(key.writePublicKey(keyPath + QStringLiteral("/%1-key.pem").arg(i)));
        }
        if (oneFile)
            QVERIFY(writeFile(keyPath, all));
    } else if (keys == "pub") {
        QVERIFY(m_other.writePublicKey(keyPath + "/other.pem"));
        QVERIFY(m_trusted.writePublicKey(keyPath + "/release.pub"));
    } else if (keys == "empty-folder") {
        QVERIFY(QDir().mkpath(keyPath));
    } else if (keys == "shipped") {
        keyPath = QStringLiteral(UVC_SOURCE_DIR "/configs/trusted-keys");
    }

    const QString file = dir.filePath("setup.exe");
    QVERIFY(writeFile(file, content));
    const CTestKey& signer = trustedSigner ? m_trusted : m_other;
    if (signature == "good") {
        QVERIFY(signer.signFile(file));
    } else if (signature == "garbage") {
        QVERIFY(writeFile(CTrustCheck::signaturePath(file), QByteArray(64, '\x5a')));
    } else if (signature == "short") {
        QVERIFY(writeFile(CTrustCheck::signaturePath(file), signer.sign(content).left(63)));
    }
    if (tamper) {
        content[3] = char(content.at(3) ^ 0x01);
        QVERIFY(writeFile(file, content));
    }

    QString reason;
    QCOMPARE(CTrustCheck::verify(file, keyPath, &reason), expected);
    QCOMPARE(reason.isEmpty(), expected);
}

void tst_TrustCheck::privateCopy()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString runtimeDir = dir.filePath("runtime");
    QVERIFY(QDir().mkpath(runtimeDir));
    QVERIFY(::chmod(QFile::encodeName(runtimeDir).constData(), 0700) == 0);
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir));
    const auto restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", savedRuntime); });
    const QString keys = dir.filePath("trusted-keys");
    QVERIFY(m_trusted.writePublicKey(keys + "/release.pem"));

    const QByteArray good("#!/bin/sh\necho good\n");
    const QString file = dir.filePath("setup.exe");
    QVERIFY(writeFile(file, good));
    QVERIFY(m_trusted.signFile(file));

    QString reason;
    const QString copy = CTrustCheck::privateCopy(file, &reason);
    QVERIFY2(!copy.isEmpty(), qPrintable(reason));
    QVERIFY(copy.startsWith(runtimeDir + "/"));
    QCOMPARE(QFileInfo(copy).fileName(), QStringLiteral("setup.exe"));
    struct stat folder;
    QVERIFY(::stat(QFile::encodeName(QFileInfo(copy).absolutePath()).constData(), &folder) == 0);
    QCOMPARE(int(folder.st_mode & 07777), 0700);
    QVERIFY(CTrustCheck::verify(copy, keys));

    // The original is swapped after the check, signature and all: the copy stays what was
    // checked, and it is the copy that gets started.
    const QByteArray evil("#!/bin/sh\necho evil\n");
    QVERIFY(writeFile(dir.filePath("evil"), evil));
    QVERIFY(m_other.signFile(dir.filePath("evil")));
    QVERIFY(::rename(QFile::encodeName(dir.filePath("evil")).constData(),
                     QFile::encodeName(file).constData()) == 0);
    QVERIFY(QFile::remove(CTrustCheck::signaturePath(file)));
    QVERIFY(QFile::rename(CTrustCheck::signaturePath(dir.filePath("evil")),
                          CTrustCheck::signaturePath(file)));
    QFile started(copy);
    QVERIFY(started.open(QIODevice::ReadOnly));
    QCOMPARE(started.readAll(), good);
    QVERIFY(CTrustCheck::verify(copy, keys));

    // A second copy gets a folder of its own; a discarded copy takes its folder along.
    const QString second = CTrustCheck::privateCopy(copy);
    QVERIFY(!second.isEmpty());
    QVERIFY(QFileInfo(second).absolutePath() != QFileInfo(copy).absolutePath());
    CTrustCheck::discardCopy(second);
    QVERIFY(!QFileInfo::exists(QFileInfo(second).absolutePath()));
    CTrustCheck::discardCopy(copy);
}

QTEST_GUILESS_MAIN(tst_TrustCheck)
#include "tst_trustcheck.moc"
