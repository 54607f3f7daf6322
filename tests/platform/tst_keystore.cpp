// The publisher's key list: which lists are taken against the keys trusted now, what is kept
// in the data folder and what a damaged kept file falls back to.
#include "CKeyStore.h"
#include "CTestKey.h"
#include "CTrustedKeys.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <memory>

#include <sys/stat.h>

namespace {

// The file is truncated before writing. The function returns false when it cannot open the file or
// writes fewer bytes than given.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

// On failure to open it returns an empty array, so a missing file and an empty one look alike
// here.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_KeyStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void offer_data();
    void offer();
    void kept_data();
    void kept();
    void plantedLinkReplaced();

private:
    // "R" the installed key, "A" and "B" new ones, "K1".."K40" for the bounds.
    CTestKey& key(const QString& name);
    // The ids of the comma-separated names, sorted and joined with commas, so a set of trusted
    // keys compares regardless of order.
    QString ids(const QString& names);
    // A list as a publisher writes it; extra goes inside <keys> after the keys.
    QByteArray list(int version, int threshold, const QString& keys, const QString& retire,
                    const QByteArray& extra = QByteArray());
    // Each signer gives one line, its key id, a space, the base64 signature of bytes, then a
    // newline. A name that appears twice gives two identical lines.
    QByteArray sigs(const QByteArray& bytes, const QString& signers);
    QString root() const { return m_dir.filePath("trusted-keys"); }
    QString keptFile() const { return m_dir.filePath("data/keys.kept"); }

    // std::map with unique_ptr keeps each CTestKey at a fixed address, so the references key()
    // returns stay valid as more names are added.
    std::map<QString, std::unique_ptr<CTestKey>> m_keys;
    QTemporaryDir m_dir;
};

CTestKey& tst_KeyStore::key(const QString& name)
{
    std::unique_ptr<CTestKey>& slot = m_keys[name];
    if (!slot)
        slot = std::make_unique<CTestKey>();
    return *slot;
}

QString tst_KeyStore::ids(const QString& names)
{
    QStringList out;
    for (const QString& name : names.split(',', Qt::SkipEmptyParts))
        out << key(name).keyId();
    out.sort();
    return out.join(',');
}

QByteArray tst_KeyStore::list(int version, int threshold, const QString& keys,
                              const QString& retire, const QByteArray& extra)
{
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<keys>\n  <version>" +
                     QByteArray::number(version) + "</version>\n  <threshold>" +
                     QByteArray::number(threshold) + "</threshold>\n";
    for (const QString& name : keys.split(',', Qt::SkipEmptyParts))
        out += "  <key>" + key(name).publicPem() + "</key>\n";
    for (const QString& name : retire.split(',', Qt::SkipEmptyParts))
        out += "  <retired>" + key(name).keyId().toLatin1() + "</retired>\n";
    return out + extra + "</keys>\n";
}

QByteArray tst_KeyStore::sigs(const QByteArray& bytes, const QString& signers)
{
    QByteArray out;
    for (const QString& name : signers.split(',', Qt::SkipEmptyParts))
        out += key(name).keyId().toLatin1() + ' ' + key(name).sign(bytes).toBase64() + '\n';
    return out;
}

void tst_KeyStore::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

// Each row starts with only R's public key in the trusted folder and an empty data folder, so
// before any offer the one trusted key is R.
void tst_KeyStore::init()
{
    QDir(root()).removeRecursively();
    QDir(m_dir.filePath("data")).removeRecursively();
    QVERIFY(QDir().mkpath(root()));
    QVERIFY(QDir().mkpath(m_dir.filePath("data")));
    QVERIFY(key("R").writePublicKey(root() + "/release.pem"));
}

void tst_KeyStore::offer_data()
{
    // The before columns describe a list that is offered and must be accepted first. trustedAfter
    // names the keys expected afterwards.
    QTest::addColumn<int>("beforeVersion");   // 0: no list accepted before
    QTest::addColumn<int>("beforeThreshold");
    QTest::addColumn<QString>("beforeKeys");
    QTest::addColumn<QString>("beforeRetire");
    QTest::addColumn<QString>("beforeSigners");
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("threshold");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("retire");
    QTest::addColumn<QString>("signers");
    QTest::addColumn<QString>("change");      // what is done to the offered list
    QTest::addColumn<QString>("outcome");     // accepted, unchanged or refused
    QTest::addColumn<QString>("said");        // in the reason of a refusal
    QTest::addColumn<QString>("trustedAfter");

    // Starting from R alone, the list adds A and is signed by R. Here and in most rows the extra
    // signature needs no count beyond 1.
    QTest::newRow("rotation signed by the old and the new key")
        << 0 << 0 << "" << "" << "" << 1 << 1 << "A" << "" << "R,A" << "" << "accepted" << ""
        << "R,A";
    QTest::newRow("rotation retiring the installed key")
        << 0 << 0 << "" << "" << "" << 1 << 1 << "A" << "R" << "R,A" << "" << "accepted" << ""
        << "A";
    // A is not trusted before this list is taken, so its own signature counts for nothing: 0 of
    // the 1 required.
    QTest::newRow("signed only by the new key")
        << 0 << 0 << "" << "" << "" << 1 << 1 << "A" << "R" << "A" << "" << "refused"
        << "signed by 0 of the 1" << "R";
    QTest::newRow("signed by nobody")
        << 0 << 0 << "" << "" << "" << 1 << 1 << "A" << "" << "" << "" << "refused"
        << "signed by 0 of the 1" << "R";
    QTest::newRow("a byte changed after signing")
        << 0 << 0 << "" << "" << "" << 1 << 1 << "A" << "" << "R" << "byte" << "refused"
        << "signed by 0 of the 1" << "R";
    QTest::newRow("replayed older list")
        << 2 << 1 << "A" << "" << "R" << 1 << 1 << "A" << "" << "R" << "" << "refused"
        << "version 1 is not newer than the version 2" << "R,A";
    // The version must rise strictly. The same version number with different bytes is refused,
    // while identical bytes give Unchanged.
    QTest::newRow("equal version with other bytes")
        << 1 << 1 << "A" << "" << "R" << 1 << 1 << "A,B" << "" << "R" << "" << "refused"
        << "version 1 is not newer than the version 1" << "R,A";
    QTest::newRow("the same list again")
        << 1 << 1 << "A" << "" << "R" << 1 << 1 << "A" << "" << "R" << "same" << "unchanged"
        << "" << "R,A";
    QTest::newRow("threshold 2 with one signature")
        << 1 << 2 << "A,B" << "" << "R" << 2 << 2 << "A,B" << "" << "A" << "" << "refused"
        << "signed by 1 of the 2" << "R,A,B";
    QTest::newRow("threshold 2 with one key's signature twice")
        << 1 << 2 << "A,B" << "" << "R" << 2 << 2 << "A,B" << "" << "A,A" << "" << "refused"
        << "signed by 1 of the 2" << "R,A,B";
    // The earlier list set threshold 2. The new list asks for 1 but is still judged by the 2 in
    // force, so B alone gives "1 of the 2".
    QTest::newRow("threshold 2 lowered by the list it needs is not enough")
        << 1 << 2 << "A,B" << "" << "R" << 2 << 1 << "A,B" << "" << "B" << "" << "refused"
        << "signed by 1 of the 2" << "R,A,B";
    QTest::newRow("threshold 2 with two distinct signatures")
        << 1 << 2 << "A,B" << "" << "R" << 2 << 2 << "A,B" << "" << "A,B" << "" << "accepted"
        << "" << "R,A,B";
    // The earlier list retired R, leaving only A trusted. A signature from R now counts 0 of the
    // 1.
    QTest::newRow("a retired installed key no longer signs")
        << 1 << 1 << "A" << "R" << "R,A" << 2 << 1 << "A,B" << "" << "R" << "" << "refused"
        << "signed by 0 of the 1" << "A";
    QTest::newRow("a retired key stays retired when a later list leaves it out")
        << 1 << 1 << "A" << "R" << "R,A" << 2 << 1 << "A,B" << "" << "A" << "" << "accepted"
        << "" << "A,B";
    // The trusted set would be R plus A, 2 keys, so a threshold of 3 could never be met.
    QTest::newRow("threshold above the keys it leaves")
        << 0 << 0 << "" << "" << "" << 1 << 3 << "A" << "" << "R" << "" << "refused"
        << "threshold 3 is higher than the 2 keys" << "R";
    QTest::newRow("threshold 0")
        << 0 << 0 << "" << "" << "" << 1 << 0 << "A" << "" << "R" << "" << "refused"
        << "<threshold> is not one whole number from 1 to 32" << "R";
    QTest::newRow("version 0")
        << 0 << 0 << "" << "" << "" << 0 << 1 << "A" << "" << "R" << "" << "refused"
        << "<version> is not one whole number from 1 to 999999999" << "R";
    QTest::newRow("list over 64 KiB")
        << 0 << 0 << "" << "" << "" << 1 << 1 << "A" << "" << "R" << "big" << "refused"
        << "larger than 65536" << "R";
    QTest::newRow("33 keys")
        << 0 << 0 << "" << "" << "" << 1 << 1 << "K1,K2,K3,K4,K5,K6,K7,K8,K9,K10,K11,K12,K13,"
        "K14,K15,K16,K17,K18,K19,K20,K21,K22,K23,K24,K25,K26,K27,K28,K29,K30,K31,K32,K33"
        << "" << "R" << "" << "refused" << "more than 32 keys" << "R";
    QTest::newRow("33 signature lines")
        << 0 << 0 << "" << "" << "" << 1 << 1 << "A" << "" << "R" << "33-sigs" << "refused"
        << "more than 32 signatures" << "R";
    QTest::newRow("signatures over 16 KiB")
        << 0 << 0 << "" << "" << "" << 1 << 1 << "A" << "" << "R" << "big-sigs" << "refused"
        << "larger than 16384" << "R";
    QTest::newRow("a document type")
        << 0 << 0 << "" << "" << "" << 1 << 1 << "A" << "" << "R" << "dtd" << "refused"
        << "document type" << "R";
    QTest::newRow("a key that is no key")
        << 0 << 0 << "" << "" << "" << 1 << 1 << "A" << "" << "R" << "junk-key" << "refused"
        << "no Ed25519 public key" << "R";
}

// Every list offered here is built and signed in the row, and then the outcome, the reason of a
// refusal and the trusted ids are checked.
void tst_KeyStore::offer()
{
    QFETCH(int, beforeVersion);
    QFETCH(int, beforeThreshold);
    QFETCH(QString, beforeKeys);
    QFETCH(QString, beforeRetire);
    QFETCH(QString, beforeSigners);
    QFETCH(int, version);
    QFETCH(int, threshold);
    QFETCH(QString, keys);
    QFETCH(QString, retire);
    QFETCH(QString, signers);
    QFETCH(QString, change);
    QFETCH(QString, outcome);
    QFETCH(QString, said);
    QFETCH(QString, trustedAfter);

    CKeyStore store(CTrustedKeys::fromPath(root()), keptFile());
    // A null pointer for load() asks for no note about the kept file.
    store.load(nullptr);
    QString why;
    QByteArray before;
    if (beforeVersion > 0) {
        before = list(beforeVersion, beforeThreshold, beforeKeys, beforeRetire);
        QCOMPARE(int(store.offer(before, sigs(before, beforeSigners), &why)),
                 int(CKeyStore::Outcome::Accepted));
    }
    QByteArray extra;
    // The comment of 65536 'x' bytes alone brings the list over 65536 bytes, and it is signed like
    // any other list.
    if (change == "big")
        extra = "<!--" + QByteArray(65536, 'x') + "-->\n";
    else if (change == "junk-key")
        extra = "<key>-----BEGIN PUBLIC KEY-----\nnot a key\n-----END PUBLIC KEY-----</key>\n";
    // The "same" change reuses the earlier list's exact bytes, so it only makes sense in a row
    // whose beforeVersion is above 0.
    QByteArray offered = change == "same" ? before : list(version, threshold, keys, retire, extra);
    // The DOCTYPE goes in before the signatures are made, so the signatures are valid and only the
    // document type can cause the refusal.
    if (change == "dtd")
        offered.replace("<keys>", "<!DOCTYPE keys [<!ENTITY a \"b\">]>\n<keys>");
    QByteArray signatures = sigs(offered, signers);
    // Signatures are made before these changes. Changing "<version>1" to "<version>7" afterwards
    // breaks every signature yet leaves a well-formed, newer list.
    if (change == "byte")
        offered.replace("<version>1", "<version>7");
    else if (change == "33-sigs")
        signatures = sigs(offered, "A,A,A,A,A,A,A,A,A,A,A,A,A,A,A,A,A,A,A,A,A,A,A,A,A,A,A,A,A,A,"
                                   "A,A,R");
    else if (change == "big-sigs")
        signatures += '#' + QByteArray(16384, 'x') + '\n';

    CKeyStore::Outcome result = store.offer(offered, signatures, &why);
    const QString got = result == CKeyStore::Outcome::Accepted    ? "accepted"
                        : result == CKeyStore::Outcome::Unchanged ? "unchanged"
                                                                  : "refused";
    QVERIFY2(got == outcome, qPrintable(got + ": " + why));
    if (outcome == "refused")
        QVERIFY2(why.contains(said), qPrintable(why));
    QStringList trusted = store.keys().ids();
    trusted.sort();
    QCOMPARE(trusted.join(','), ids(trustedAfter));

    // What is kept gives the same keys to the next start and to the updater.
    CKeyStore again(CTrustedKeys::fromPath(root()), keptFile());
    QString note;
    again.load(&note);
    QVERIFY2(note.isEmpty(), qPrintable(note));
    QStringList reloaded = again.keys().ids();
    reloaded.sort();
    QCOMPARE(reloaded.join(','), ids(trustedAfter));
    QStringList updater = CKeyStore::effective(root(), keptFile()).ids();
    updater.sort();
    QCOMPARE(updater.join(','), ids(trustedAfter));
}

void tst_KeyStore::kept_data()
{
    // damage says how the kept file is spoiled after writing. trustedAfter is what the next load
    // trusts, and noted is whether load reports it.
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("trustedAfter");
    QTest::addColumn<bool>("noted");

    // Intact, the kept list retires R and adds A, so only A stays trusted. Every damaged single
    // list falls back to R alone.
    QTest::newRow("intact") << "" << "A" << false;
    QTest::newRow("a byte of the list changed") << "list-byte" << "R" << true;
    QTest::newRow("cut short") << "cut" << "R" << true;
    QTest::newRow("emptied") << "empty" << "R" << true;
    QTest::newRow("garbled") << "garbled" << "R" << true;
    QTest::newRow("a link to an intact copy") << "link" << "R" << true;
    QTest::newRow("the second list damaged, the first stays") << "second" << "A" << true;
}

void tst_KeyStore::kept()
{
    QFETCH(QString, damage);
    QFETCH(QString, trustedAfter);
    QFETCH(bool, noted);

    {
        // This scope ends the first store before its kept file is inspected and damaged.
        CKeyStore store(CTrustedKeys::fromPath(root()), keptFile());
        store.load(nullptr);
        const QByteArray first = list(1, 1, "A", "R");
        QString why;
        QVERIFY2(store.offer(first, sigs(first, "R,A"), &why) == CKeyStore::Outcome::Accepted,
                 qPrintable(why));
        if (damage == "second") {
            const QByteArray second = list(2, 1, "A,B,K1", "R");
            QVERIFY2(store.offer(second, sigs(second, "A"), &why) ==
                         CKeyStore::Outcome::Accepted,
                     qPrintable(why));
        }
    }
    struct stat st;
    QCOMPARE(::lstat(QFile::encodeName(keptFile()).constData(), &st), 0);
    QVERIFY(S_ISREG(st.st_mode));
    // The kept file must be a regular file with permission bits exactly 0600, with no set-id or
    // sticky bits.
    QCOMPARE(int(st.st_mode & 07777), 0600);

    QByteArray bytes = readFile(keptFile());
    if (damage == "list-byte") {
        QVERIFY(bytes.contains("<version>1"));
        QVERIFY(writeFile(keptFile(), bytes.replace("<version>1", "<version>3")));
    } else if (damage == "cut") {
        // Dropping the last 20 bytes leaves a truncated file.
        QVERIFY(writeFile(keptFile(), bytes.left(bytes.size() - 20)));
    } else if (damage == "empty") {
        QVERIFY(writeFile(keptFile(), QByteArray()));
    } else if (damage == "garbled") {
        // The garbled content is a list with a version but no keys, threshold or signatures.
        QVERIFY(writeFile(keptFile(), "<keys><version>9</version></keys>\n"));
    } else if (damage == "link") {
        const QString copy = m_dir.filePath("copy.kept");
        QVERIFY(writeFile(copy, bytes));
        QVERIFY(QFile::remove(keptFile()));
        // The kept name becomes a link to an identical copy. The load must still treat it as
        // damaged because it is a link, and it must leave the copy untouched.
        QVERIFY(QFile::link(copy, keptFile()));
    } else if (damage == "second") {
        // The second list names K1 after A and B: its key's text is damaged.
        const int at = bytes.lastIndexOf("<version>2");
        QVERIFY(at > 0);
        // "<version>" is 9 characters long, so at + 9 is the digit of the second list's version,
        // which is changed from 2 to 5. The first list, taken on its own, must still give A.
        bytes[at + 9] = '5';
        QVERIFY(writeFile(keptFile(), bytes));
    }

    CKeyStore store(CTrustedKeys::fromPath(root()), keptFile());
    QString note;
    store.load(&note);
    QStringList trusted = store.keys().ids();
    trusted.sort();
    QCOMPARE(trusted.join(','), ids(trustedAfter));
    QCOMPARE(!note.isEmpty(), noted);
    if (!noted)
        return;
    QVERIFY2(note.contains("damaged"), qPrintable(note));
    // Dropped: the next start does not say it again, and a link is removed, not followed.
    if (damage == "second") {
        // Only the damaged second list is dropped, so the file remains, holding the first.
        QVERIFY(QFileInfo(keptFile()).isFile());
    } else {
        QVERIFY(!QFileInfo::exists(keptFile()));
        // lstat failing shows that no dangling link is left at the name either.
        QVERIFY(::lstat(QFile::encodeName(keptFile()).constData(), &st) != 0);
    }
    if (damage == "link")
        QVERIFY(QFileInfo(m_dir.filePath("copy.kept")).isFile());
    CKeyStore next(CTrustedKeys::fromPath(root()), keptFile());
    QString again;
    next.load(&again);
    QVERIFY2(again.isEmpty(), qPrintable(again));
}

// A link planted at the kept file's name is replaced by the program's own file, never
// written through.
void tst_KeyStore::plantedLinkReplaced()
{
    // The link is planted after load() and before offer(), so the store has to deal with it at
    // write time.
    const QString target = m_dir.filePath("elsewhere");
    QVERIFY(writeFile(target, "someone else's file\n"));
    CKeyStore store(CTrustedKeys::fromPath(root()), keptFile());
    store.load(nullptr);
    QVERIFY(QFile::link(target, keptFile()));
    // With R trusted and the threshold in force at 1, R's signature alone is enough to accept this
    // list.
    const QByteArray offered = list(1, 1, "A", "");
    QString why;
    QVERIFY2(store.offer(offered, sigs(offered, "R"), &why) == CKeyStore::Outcome::Accepted,
             qPrintable(why));
    // The link's target still holds its own bytes, and the kept name is now a regular 0600 file
    // that contains the offered list.
    QCOMPARE(readFile(target), QByteArray("someone else's file\n"));
    struct stat st;
    QCOMPARE(::lstat(QFile::encodeName(keptFile()).constData(), &st), 0);
    QVERIFY(S_ISREG(st.st_mode));
    QCOMPARE(int(st.st_mode & 07777), 0600);
    QVERIFY(readFile(keptFile()).contains(offered));
}

QTEST_MAIN(tst_KeyStore)
#include "tst_keystore.moc"
