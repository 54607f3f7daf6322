#include "CTestKey.h"
#include "CTrustCheck.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(content) == content.size();
}

} // namespace

class tst_TrustCheck : public QObject
{
    Q_OBJECT

private slots:
    void verify_data();
    void verify();

private:
    CTestKey m_trusted;
    CTestKey m_other;
};

void tst_TrustCheck::verify_data()
{
    QTest::addColumn<QString>("keys");       // folder, file, junk-folder, empty-folder, missing, shipped
    QTest::addColumn<bool>("trustedSigner");
    QTest::addColumn<QString>("signature");  // good, none, garbage, short
    QTest::addColumn<bool>("tamper");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("expected");

    const QByteArray payload("#!/bin/sh\necho update\n");
    QTest::newRow("signed by the trusted key") << "folder" << true << "good" << false << payload << true;
    QTest::newRow("keys in one file") << "file" << true << "good" << false << payload << true;
    QTest::newRow("trusted key beside junk and another key")
        << "junk-folder" << true << "good" << false << payload << true;
    QTest::newRow("empty file signed") << "folder" << true << "good" << false << QByteArray() << true;
    QTest::newRow("signed by an untrusted key") << "folder" << false << "good" << false << payload << false;
    QTest::newRow("one byte changed") << "folder" << true << "good" << true << payload << false;
    QTest::newRow("no signature file") << "folder" << true << "none" << false << payload << false;
    QTest::newRow("garbage signature") << "folder" << true << "garbage" << false << payload << false;
    QTest::newRow("truncated signature") << "folder" << true << "short" << false << payload << false;
    QTest::newRow("no key folder") << "missing" << true << "good" << false << payload << false;
    QTest::newRow("empty key folder") << "empty-folder" << true << "good" << false << payload << false;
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

    QVERIFY(m_trusted.isValid() && m_other.isValid());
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

QTEST_GUILESS_MAIN(tst_TrustCheck)
#include "tst_trustcheck.moc"
