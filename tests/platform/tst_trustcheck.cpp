/*
 * Checks CTrustCheck against real signatures: detached signatures made with CTestKey PEM keys,
 * minisign signatures made by the minisign tool, a private copy of a checked file, and a bounded
 * read that returns the bytes it verified. initTestCase makes two minisign key pairs once, in a
 * folder kept for the whole run, and the three CTestKey members are likewise shared by every case.
 * Each case then builds its own temporary folder of trusted keys and a signed file, spoils one
 * thing as its row says, and calls verify or readVerified. Wherever a reason is asked for, it must
 * be empty exactly when the check passes.
 */
#include "CMinisignKey.h"
#include "CTestKey.h"
#include "CTrustCheck.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// True only if the file opened and every byte was written; an empty content counts as fully
// written.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as an empty array, which minisignKeyId then treats as
    // having no second line.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs the real minisign tool; its output goes to the test log when it fails.
bool runMinisign(const QStringList& arguments)
{
    // Returns whether the tool succeeded; cases wrap it in QVERIFY so a failing tool stops the
    // case.
    return CMinisignKey::run(arguments);
}

// The key id of a minisign public key file: bytes 2..9 of its second line's base64.
QByteArray minisignKeyId(const QString& pubFile)
{
    const QList<QByteArray> lines = readFile(pubFile).split('\n');
    // mid(2, 8) skips the two bytes that name the algorithm; a file with fewer than two lines
    // gives an empty id.
    return lines.size() < 2 ? QByteArray() : QByteArray::fromBase64(lines.at(1)).mid(2, 8);
}

} // namespace

class tst_TrustCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void verify_data();
    void verify();
    void minisign_data();
    void minisign();
    void privateCopy();
    void readVerified_data();
    void readVerified();

private:
    // Minisign key pairs made by the real tool: "trusted" and "other" (.pub and .key).
    QTemporaryDir m_minisignKeys;
    // Paths such as "trusted.pub" or "other.key" in the folder filled by initTestCase.
    QString minisignKey(const QString& name, const QString& suffix) const
    {
        return m_minisignKeys.filePath(name + suffix);
    }
    // m_trusted signs every row that should pass; m_other is a valid key that is trusted only
    // where a row places it; m_third only fills places in three-key setups.
    CTestKey m_trusted;
    CTestKey m_other;
    CTestKey m_third;
};

void tst_TrustCheck::initTestCase()
{
    QVERIFY(m_minisignKeys.isValid());
    // -G makes a key pair, -W leaves the secret key without a password so signing needs no prompt,
    // and -p and -s name the public and secret key files.
    for (const QString& name : {QStringLiteral("trusted"), QStringLiteral("other")}) {
        QVERIFY(runMinisign(
            {"-G", "-W", "-p", minisignKey(name, ".pub"), "-s", minisignKey(name, ".key")}));
    }
    // The rows that put one key's id into a signature made by the other rely on the two ids
    // differing.
    QVERIFY(minisignKeyId(minisignKey("trusted", ".pub")) !=
            minisignKeyId(minisignKey("other", ".pub")));
}

void tst_TrustCheck::verify_data()
{
    QTest::addColumn<QString>("keys"); // folder, file, junk-folder, empty-folder, missing, shipped
    QTest::addColumn<bool>("trustedSigner");
    QTest::addColumn<QString>("signature"); // good, none, garbage, short
    QTest::addColumn<bool>("tamper");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("expected");

    // The content most rows sign; tampering flips byte 3, the 'b' of "/bin".
    const QByteArray payload("#!/bin/sh\necho update\n");
    QTest::newRow("signed by the trusted key")
        << "folder" << true << "good" << false << payload << true;
    QTest::newRow("keys in one file") << "file" << true << "good" << false << payload << true;
    // "file:TO" puts the trusted key first, while "file" puts the other key first, so both orders
    // within a single file are covered.
    QTest::newRow("keys in one file, signer's first")
        << "file:TO" << true << "good" << false << payload << true;
    // Folders of three .pem keys, T being the signer's (files are named in this order).
    QTest::newRow("signer's key first of three")
        << "folder:TOX" << true << "good" << false << payload << true;
    QTest::newRow("signer's key in the middle of three")
        << "folder:OTX" << true << "good" << false << payload << true;
    QTest::newRow("signer's key last of three")
        << "folder:OXT" << true << "good" << false << payload << true;
    // The trusted key sits only in release.pub, the other key in other.pem: a PEM key counts only
    // in a file ending in .pem, so the check fails.
    QTest::newRow("signer's key only in a file not ending in .pem")
        << "pub" << true << "good" << false << payload << false;
    QTest::newRow("trusted key beside junk and another key")
        << "junk-folder" << true << "good" << false << payload << true;
    // An empty file still has a signature of its own and passes; tampering is off here, as there
    // is no byte 3.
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
    // "missing" sets nothing up, so keyPath names a folder that does not exist.
    QTest::newRow("no key folder") << "missing" << true << "good" << false << payload << false;
    QTest::newRow("empty key folder")
        << "empty-folder" << true << "good" << false << payload << false;
    // The keys kept with the sources must reject a signature by any key this test makes.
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

    // A key that failed to build would make every row fail for the wrong cause.
    QVERIFY(m_trusted.isValid() && m_other.isValid() && m_third.isValid());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    // The default key folder inside the case's folder; rows that use one file instead replace this
    // path.
    QString keyPath = dir.filePath("trusted-keys");
    if (keys == "folder") {
        QVERIFY(m_trusted.writePublicKey(keyPath + "/release.pem"));
    } else if (keys == "file") {
        keyPath = dir.filePath("trusted.pem");
        // Other key first, trusted key second: the signer's key is not the first PEM block in the
        // file.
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
        // The letters after the colon give the keys in order: T trusted, O other, any other letter
        // the third key.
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
        // UVC_SOURCE_DIR names the source tree at build time; the shipped folder is used as it is.
        keyPath = QStringLiteral(UVC_SOURCE_DIR "/configs/trusted-keys");
    }

    const QString file = dir.filePath("setup.exe");
    QVERIFY(writeFile(file, content));
    // For folder rows the folder holds m_trusted's key either way, so a signature by m_other must
    // fail.
    const CTestKey& signer = trustedSigner ? m_trusted : m_other;
    if (signature == "good") {
        // signFile writes the signature at signaturePath beside the file; "none" writes nothing
        // there.
        QVERIFY(signer.signFile(file));
    } else if (signature == "garbage") {
        // Sixty-four bytes of one repeated value, not a signature made by any key.
        QVERIFY(writeFile(CTrustCheck::signaturePath(file), QByteArray(64, '\x5a')));
    } else if (signature == "short") {
        // A real signature of the content, cut to its first 63 bytes.
        QVERIFY(writeFile(CTrustCheck::signaturePath(file), signer.sign(content).left(63)));
    }
    if (tamper) {
        // Flips the lowest bit of byte 3 after signing: in the payload 'b' becomes 'c', so the
        // signature no longer matches the bytes.
        content[3] = char(content.at(3) ^ 0x01);
        QVERIFY(writeFile(file, content));
    }

    QString reason;
    QCOMPARE(CTrustCheck::verify(file, keyPath, &reason), expected);
    // The reason is filled exactly when verify fails.
    QCOMPARE(reason.isEmpty(), expected);
}

void tst_TrustCheck::minisign_data()
{
    QTest::addColumn<QString>("keys"); // trusted, both, file, pem-only
    QTest::addColumn<QString>("signer");
    QTest::addColumn<bool>("legacy");
    QTest::addColumn<QString>("change"); // what is done to the file or its .minisig
    QTest::addColumn<bool>("expected");

    QTest::newRow("good legacy") << "trusted"
                                 << "trusted" << true << "" << true;
    QTest::newRow("good prehashed") << "trusted"
                                    << "trusted" << false << "" << true;
    QTest::newRow("good prehashed, key given as one file") << "file"
                                                           << "trusted" << false << "" << true;
    QTest::newRow("good, trusted key beside another") << "both"
                                                      << "trusted" << false << "" << true;
    // The .minisig lines end in CR LF instead of LF and must still be read.
    QTest::newRow("good, Windows line ends") << "trusted"
                                             << "trusted" << false << "crlf" << true;
    // At exactly 4096 bytes the signature file is read and passes; the next row, one byte longer,
    // is refused.
    QTest::newRow("good, signature file of exactly 4096 bytes")
        << "trusted"
        << "trusted" << false << "size:4096" << true;
    QTest::newRow("signature file of 4097 bytes") << "trusted"
                                                  << "trusted" << false << "size:4097" << false;
    QTest::newRow("altered file, legacy") << "trusted"
                                          << "trusted" << true << "file" << false;
    QTest::newRow("altered file, prehashed") << "trusted"
                                             << "trusted" << false << "file" << false;
    QTest::newRow("wrong key") << "trusted"
                               << "other" << false << "" << false;
    QTest::newRow("wrong key, legacy") << "trusted"
                                       << "other" << true << "" << false;
    // A PEM key does not serve for minisign signatures, so the folder holds no key that fits.
    QTest::newRow("only a PEM key trusted") << "pem-only"
                                            << "trusted" << false << "" << false;
    QTest::newRow("altered trusted comment") << "trusted"
                                             << "trusted" << false << "comment" << false;
    QTest::newRow("altered trusted comment, legacy") << "trusted"
                                                     << "trusted" << true << "comment" << false;
    // The signature names other.pub's id, which is in the folder too, so the id leads to a key
    // that did not sign.
    QTest::newRow("key id of the other trusted key")
        << "both"
        << "trusted" << false << "keyid:other" << false;
    QTest::newRow("key id of no key") << "trusted"
                                      << "trusted" << false << "keyid:none" << false;
    // The first two bytes set to "Ed" mark a prehashed signature as legacy; the mismatch must
    // fail.
    QTest::newRow("prehashed signature marked legacy")
        << "trusted"
        << "trusted" << false << "algorithm:Ed" << false;
    // "Ex" names no algorithm the check knows.
    QTest::newRow("unknown algorithm") << "trusted"
                                       << "trusted" << false << "algorithm:Ex" << false;
    QTest::newRow("malformed: trusted comment line missing")
        << "trusted"
        << "trusted" << false << "drop-line:2" << false;
    QTest::newRow("malformed: untrusted comment prefix")
        << "trusted"
        << "trusted" << false << "untrusted" << false;
    QTest::newRow("malformed: signature not base64") << "trusted"
                                                     << "trusted" << false << "base64" << false;
    QTest::newRow("malformed: empty file") << "trusted"
                                           << "trusted" << false << "empty" << false;
}

void tst_TrustCheck::minisign()
{
    QFETCH(QString, keys);
    QFETCH(QString, signer);
    QFETCH(bool, legacy);
    QFETCH(QString, change);
    QFETCH(bool, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The default key folder; "file" replaces it with the minisign public key file itself.
    QString keyPath = dir.filePath("trusted-keys");
    QVERIFY(QDir().mkpath(keyPath));
    if (keys == "file") {
        keyPath = minisignKey("trusted", ".pub");
    } else if (keys == "pem-only") {
        QVERIFY(m_trusted.writePublicKey(keyPath + "/release.pem"));
    } else {
        // Minisign public keys go into the folder as .pub files.
        QVERIFY(QFile::copy(minisignKey("trusted", ".pub"), keyPath + "/release.pub"));
        if (keys == "both")
            QVERIFY(QFile::copy(minisignKey("other", ".pub"), keyPath + "/other.pub"));
    }

    const QString file = dir.filePath("fw.xml");
    QByteArray content("<firmware><file><version>2.0.0</version></file></firmware>\n");
    QVERIFY(writeFile(file, content));
    // -S signs, -s names the secret key and -m the file; without -l the tool makes a prehashed
    // signature, with -l a legacy one.
    QStringList arguments{"-S", "-s", minisignKey(signer, ".key"), "-m", file};
    if (legacy)
        arguments << "-l";
    QVERIFY(runMinisign(arguments));

    // Where the tool wrote the signature, beside the file.
    const QString sigFile = CTrustCheck::minisignPath(file);
    QList<QByteArray> lines = readFile(sigFile).split('\n');
    QCOMPARE(lines.size(), 5); // four lines and the last line end
    // "size:4096" splits into the change "size" and its argument "4096"; a change without a colon
    // leaves the argument empty.
    const QString what = change.section(':', 0, 0);
    const QString arg = change.section(':', 1);
    if (what == "file") {
        content[12] = char(content.at(12) ^ 0x01);
        QVERIFY(writeFile(file, content));
    } else if (what == "comment") {
        lines[2].replace("timestamp:", "timestamp:1");
    } else if (what == "keyid" || what == "algorithm") {
        QByteArray raw = QByteArray::fromBase64(lines.at(1));
        if (what == "algorithm")
            raw.replace(0, 2, arg.toLatin1());
        else
            raw.replace(2, 8,
                        arg == "none" ? QByteArray(8, '\x11')
                                      : minisignKeyId(minisignKey(arg, ".pub")));
        lines[1] = raw.toBase64();
    } else if (what == "drop-line") {
        // "drop-line:2" removes the trusted comment line.
        lines.removeAt(arg.toInt());
    } else if (what == "untrusted") {
        // The first line must start with "untrusted comment:"; "comment:" alone breaks the format.
        lines[0].replace("untrusted comment:", "comment:");
    } else if (what == "base64") {
        lines[1].replace(4, 1, "*");
    } else if (what == "empty") {
        lines.clear();
    } else if (what == "size") {
        // The untrusted comment is not signed: lengthening it keeps the signature good.
        const int total = int(lines.join('\n').size());
        lines[0].append(QByteArray(arg.toInt() - total, 'x'));
    }
    // The lines include the empty one after the last line end, so the join restores that line end.
    QByteArray text = lines.join('\n');
    if (what == "crlf")
        text.replace("\n", "\r\n");
    // Only "file" keeps the signature file as it was; every other row rewrites it, unchanged rows
    // with the same text.
    if (what != "file")
        QVERIFY(writeFile(sigFile, text));
    if (what == "size")
        QCOMPARE(QFileInfo(sigFile).size(), arg.toLongLong());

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
    // The runtime folder is made private before use, since the copy is placed under it.
    QVERIFY(::chmod(QFile::encodeName(runtimeDir).constData(), 0700) == 0);
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    // privateCopy places its folder under XDG_RUNTIME_DIR; pointing it here keeps the copy inside
    // the case's folder.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir));
    // The guard resets the variable when the function returns, also when a QVERIFY fails and
    // returns early.
    const auto restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", savedRuntime); });
    const QString keys = dir.filePath("trusted-keys");
    QVERIFY(m_trusted.writePublicKey(keys + "/release.pem"));

    const QByteArray good("#!/bin/sh\necho good\n");
    const QString file = dir.filePath("setup.exe");
    QVERIFY(writeFile(file, good));
    // A PEM signature and a minisign signature are both made, so the copy can be checked with
    // either key.
    QVERIFY(m_trusted.signFile(file));
    QVERIFY(runMinisign({"-S", "-s", minisignKey("trusted", ".key"), "-m", file}));

    QString reason;
    const QString copy = CTrustCheck::privateCopy(file, &reason);
    QVERIFY2(!copy.isEmpty(), qPrintable(reason));
    // The copy lies in a folder of its own below the runtime folder and keeps the file's name.
    QVERIFY(copy.startsWith(runtimeDir + "/"));
    QCOMPARE(QFileInfo(copy).fileName(), QStringLiteral("setup.exe"));
    struct stat folder;
    QVERIFY(::stat(QFile::encodeName(QFileInfo(copy).absolutePath()).constData(), &folder) == 0);
    // That folder is readable, writable and enterable by its owner alone.
    QCOMPARE(int(folder.st_mode & 07777), 0700);
    QVERIFY(CTrustCheck::verify(copy, keys));
    // The minisign signature travels along too.
    QVERIFY(CTrustCheck::verify(copy, minisignKey("trusted", ".pub")));

    // The original is swapped after the check, signature and all: the copy stays what was
    // checked, and it is the copy that gets started.
    const QByteArray evil("#!/bin/sh\necho evil\n");
    QVERIFY(writeFile(dir.filePath("evil"), evil));
    QVERIFY(m_other.signFile(dir.filePath("evil")));
    // rename replaces setup.exe in one step with content signed by the other key.
    QVERIFY(::rename(QFile::encodeName(dir.filePath("evil")).constData(),
                     QFile::encodeName(file).constData()) == 0);
    // The old signature goes and the other key's signature takes its place.
    QVERIFY(QFile::remove(CTrustCheck::signaturePath(file)));
    QVERIFY(QFile::rename(CTrustCheck::signaturePath(dir.filePath("evil")),
                          CTrustCheck::signaturePath(file)));
    QFile started(copy);
    QVERIFY(started.open(QIODevice::ReadOnly));
    // The copy still holds the bytes that were checked.
    QCOMPARE(started.readAll(), good);
    QVERIFY(CTrustCheck::verify(copy, keys));

    // A second copy gets a folder of its own; a discarded copy takes its folder along.
    const QString second = CTrustCheck::privateCopy(copy);
    QVERIFY(!second.isEmpty());
    // A copy of a copy still gets a folder of its own.
    QVERIFY(QFileInfo(second).absolutePath() != QFileInfo(copy).absolutePath());
    CTrustCheck::discardCopy(second);
    QVERIFY(!QFileInfo::exists(QFileInfo(second).absolutePath()));
    // The first copy is discarded too, so the case leaves nothing under the runtime folder.
    CTrustCheck::discardCopy(copy);
}

QTEST_GUILESS_MAIN(tst_TrustCheck)
#include "tst_trustcheck.moc"

void tst_TrustCheck::readVerified_data()
{
    QTest::addColumn<QByteArray>("onDisk");
    QTest::addColumn<QByteArray>("checked");
    // The largest size, in bytes, that readVerified accepts.
    QTest::addColumn<qint64>("bound");
    QTest::addColumn<bool>("expected");

    const QByteArray manifest("0123abcd  uvc-updater\n");
    QTest::newRow("signed bytes returned") << manifest << manifest << qint64(4096) << true;
    // 22 bytes: a bound of exactly that takes them, one less refuses them though they verify.
    QTest::newRow("as long as the bound") << manifest << manifest << qint64(22) << true;
    QTest::newRow("one byte longer than the bound") << manifest << manifest << qint64(21) << false;
    // The first character changed from 0 to 1: same length, different bytes.
    QTest::newRow("one byte changed") << manifest << QByteArray("1123abcd  uvc-updater\n")
                                      << qint64(4096) << false;
    // A line appended after signing: the signed bytes are only a prefix of what is on disk.
    QTest::newRow("a line added") << manifest << manifest + "ffff  res/runtime/evil\n"
                                  << qint64(4096) << false;
}

// What is returned is what was verified: one read, no second open by name.
void tst_TrustCheck::readVerified()
{
    QFETCH(QByteArray, onDisk);
    QFETCH(QByteArray, checked);
    QFETCH(qint64, bound);
    QFETCH(bool, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString keys = dir.filePath("trusted-keys");
    QVERIFY(m_trusted.writePublicKey(keys + "/release.pem"));
    const QString file = dir.filePath("manifest.sha256");
    QVERIFY(writeFile(file, onDisk));
    // The signature covers onDisk; the next write may replace the bytes it describes.
    QVERIFY(m_trusted.signFile(file));
    // The bytes on disk change after signing where a row says so: a planted file is refused.
    QVERIFY(writeFile(file, checked));

    // Starts opposite to the expected value, so the comparison proves readVerified set it.
    bool ok = !expected;
    QString reason;
    const QByteArray data = CTrustCheck::readVerified(file, keys, bound, &ok, &reason);
    QCOMPARE(ok, expected);
    // On failure nothing is returned, not even the bytes that were read.
    QCOMPARE(data, expected ? onDisk : QByteArray());
    QCOMPARE(reason.isEmpty(), expected);
    // verifyData checks bytes in memory against the file's signature: true whenever they match
    // what was signed, even in the row refused for its size, where only the bound fails.
    QCOMPARE(CTrustCheck::verifyData(checked, file, keys), checked == onDisk);
}
