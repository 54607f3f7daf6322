// What makes a fetched catalog acceptable: read once, signed, for this product and channel,
// and dated neither before the last one taken nor far ahead of the clock.
#include "CCatalogCheck.h"
#include "CSwappingPipe.h"
#include "CLocalModel.h"
#include "CTestEnv.h"
#include "CTestKey.h"

#include <QSettings>
#include <QtTest>


#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// This computer's clock in every case but the end-to-end ones.
const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-12-16T12:00:00Z"), Qt::ISODate);

// A catalog with those root elements; "-" leaves one out.
QByteArray catalog(const QString& product, const QString& channel, const QString& generated,
                   const QString& version = QStringLiteral("7.2"))
{
    // The url element is always present and the single file element for device CamX always comes
    // last, so only the three optional elements and the version change from row to row.
    QString text = QStringLiteral("<firmware><url>http://127.0.0.1/fw.xml</url>");
    // Each optional element is checked on its own against "-", so any mix of missing product,
    // channel and generated time can be built.
    if (generated != "-")
        text += QStringLiteral("<generated>%1</generated>").arg(generated);
    if (product != "-")
        text += QStringLiteral("<product>%1</product>").arg(product);
    if (channel != "-")
        text += QStringLiteral("<channel>%1</channel>").arg(channel);
    text += QStringLiteral("<file><device>CamX</device><version>%1</version>"
                           "<path>camx.img</path></file></firmware>")
                .arg(version);
    // The UTF-8 bytes returned here are exactly what gets written and signed, so the signature
    // covers this text as built.
    return text.toUtf8();
}

} // namespace

// Each test builds its own CCatalogCheck over the shared key folder and state file and feeds it a
// catalog signed by m_key, with kNow standing in for the clock.
class tst_CatalogCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void accept_data();
    void accept();
    void futureTimeDropped_data();
    void futureTimeDropped();
    void readOnce_data();
    void readOnce();
    void keptTimesPrivate();

private:
    // Folder of public keys given to every CCatalogCheck; initTestCase puts release.pem in it.
    QString keys() const { return m_env.root() + "/trusted-keys"; }
    // INI file where accepted generated times are kept, one group per catalog name such as fw.xml.
    QString state() const { return m_env.root() + "/catalogs.ini"; }
    // Replaces the kept time for fw.xml; an empty argument leaves no kept time at all.
    void storeTime(const QString& time);

    CTestEnv m_env;
    CTestKey m_key;
};

// The public key must be in place before any case checks a signature, or every signed catalog
// would be refused.
void tst_CatalogCheck::initTestCase()
{
    QVERIFY(m_env.isValid() && m_key.isValid());
    QVERIFY(m_key.writePublicKey(keys() + "/release.pem"));
}

void tst_CatalogCheck::storeTime(const QString& time)
{
    // Removing the whole file first means no time or other key from an earlier row survives into
    // the next one.
    QFile::remove(state());
    if (time.isEmpty())
        return;
    QSettings settings(state(), QSettings::IniFormat);
    // The group name matches the name later passed to accept, dropFutureTime, remember and
    // lastAccepted.
    settings.setValue(QStringLiteral("fw.xml/generated"), time);
    // Synced so the file is on disk before a CCatalogCheck opens the same path.
    settings.sync();
}

void tst_CatalogCheck::accept_data()
{
    QTest::addColumn<QString>("installedProduct"); // empty: configs/app.xml names none
    QTest::addColumn<QString>("installedChannel");
    QTest::addColumn<QString>("product"); // what the catalog says; "-": nothing
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("generated");
    QTest::addColumn<QString>("stored");  // the time kept from the last catalog taken
    // A row passes when the refusal is empty and the catalog is taken, or when the reason handed
    // back contains this text.
    QTest::addColumn<QString>("refusal"); // empty: taken

    // now equals kNow; hourAgo is one hour behind it, old enough to pass every time check when
    // nothing newer is kept.
    const QString now = "2026-12-16T12:00:00Z";
    const QString hourAgo = "2026-12-16T11:00:00Z";
    QTest::newRow("for this product and channel: taken") << ""
                                                         << ""
                                                         << "uvc-updater"
                                                         << "stable" << hourAgo << ""
                                                         << "";
    // Product and channel compare without regard to case, so "UVC-Updater" matches "uvc-updater".
    QTest::newRow("product and channel without regard to case: taken") << ""
                                                                       << ""
                                                                       << "UVC-Updater"
                                                                       << "Stable" << hourAgo << ""
                                                                       << "";
    // With no installed product given, the check compares against "uvc-updater", and the refusal
    // names both values.
    QTest::newRow("for another product: refused")
        << ""
        << ""
        << "cam-y-updater"
        << "stable" << hourAgo << ""
        << "it is for product \"cam-y-updater\", this program is \"uvc-updater\"";
    QTest::newRow("for another channel: refused")
        << ""
        << ""
        << "uvc-updater"
        << "beta" << hourAgo << ""
        << "it is for channel \"beta\", this program is \"stable\"";
    // A missing product element is refused outright instead of being taken as the installed one.
    QTest::newRow("without a product (older publication): refused")
        << ""
        << ""
        << "-"
        << "stable" << hourAgo << ""
        << "it does not say which product it is for";
    QTest::newRow("without a channel (older publication): refused")
        << ""
        << ""
        << "uvc-updater"
        << "-" << hourAgo << ""
        << "it does not say which channel it is for";
    // The installed product and channel given to the constructor replace the defaults, so a
    // catalog naming them is taken.
    QTest::newRow("installed as another product, catalog for it: taken") << "cam-x-updater"
                                                                         << "beta"
                                                                         << "cam-x-updater"
                                                                         << "beta" << hourAgo << ""
                                                                         << "";
    // An empty installed channel still means "stable", so this row is refused only for its
    // product.
    QTest::newRow("installed as another product, catalog for the default one: refused")
        << "cam-x-updater"
        << ""
        << "uvc-updater"
        << "stable" << hourAgo << ""
        << "it is for product \"uvc-updater\", this program is \"cam-x-updater\"";
    // The future bound is measured from the clock passed in, and the refusal quotes both the
    // generated time and that clock.
    QTest::newRow("generated in 2099: refused")
        << ""
        << ""
        << "uvc-updater"
        << "stable"
        << "2099-01-01T00:00:00Z"
        << ""
        << "generated 2099-01-01T00:00:00Z, more than 24 hours ahead of this computer's clock "
           "(2026-12-16T12:00:00Z)";
    QTest::newRow("an hour ahead of the clock: taken") << ""
                                                       << ""
                                                       << "uvc-updater"
                                                       << "stable"
                                                       << "2026-12-16T13:00:00Z"
                                                       << ""
                                                       << "";
    // The 24-hour bound is inclusive: exactly 24 hours ahead is taken, while one second more is
    // refused below.
    QTest::newRow("24 hours ahead of the clock: taken") << ""
                                                        << ""
                                                        << "uvc-updater"
                                                        << "stable"
                                                        << "2026-12-17T12:00:00Z"
                                                        << ""
                                                        << "";
    QTest::newRow("24 hours and a second ahead of the clock: refused")
        << ""
        << ""
        << "uvc-updater"
        << "stable"
        << "2026-12-17T12:00:01Z"
        << ""
        << "more than 24 hours ahead";
    // Times compare as instants: 20:00 at +10:00 is 10:00 UTC, 22 hours ahead of kNow and inside
    // the bound, though its written date is more than 24 hours ahead.
    QTest::newRow("ahead of the clock by its zone only: taken") << ""
                                                                << ""
                                                                << "uvc-updater"
                                                                << "stable"
                                                                << "2026-12-17T20:00:00+10:00"
                                                                << ""
                                                                << "";
    // A kept time more than 24 hours ahead of the clock is not used as the floor, so a catalog an
    // hour old is still taken.
    QTest::newRow("time kept from 2099 no longer blocks a normal catalog: taken")
        << ""
        << ""
        << "uvc-updater"
        << "stable" << hourAgo << "2099-01-01T00:00:00Z"
        << "";
    // A kept time within the 24-hour bound stays the floor: a catalog generated two hours before
    // it is refused.
    QTest::newRow("time kept an hour ahead still refuses an older catalog")
        << ""
        << ""
        << "uvc-updater"
        << "stable" << hourAgo << "2026-12-16T13:00:00Z"
        << "generated 2026-12-16T11:00:00Z, older than the 2026-12-16T13:00:00Z accepted before";
    // Only a strictly older time is refused; a catalog with the same time as the kept one is
    // taken.
    QTest::newRow("same time as the one kept: taken") << ""
                                                      << ""
                                                      << "uvc-updater"
                                                      << "stable" << now << now << "";
}

void tst_CatalogCheck::accept()
{
    QFETCH(QString, installedProduct);
    QFETCH(QString, installedChannel);
    QFETCH(QString, product);
    QFETCH(QString, channel);
    QFETCH(QString, generated);
    QFETCH(QString, stored);
    QFETCH(QString, refusal);

    // Each row starts from its own kept time, or none.
    storeTime(stored);
    const QString file =
        CTestEnv::writeFile(m_env.root() + "/fetched/fw.xml", catalog(product, channel, generated));
    // Every row is signed, so a refusal here comes from the content check alone and never from the
    // signature.
    QVERIFY(m_key.signFile(file));
    const CCatalogCheck check(keys(), state(), true, installedProduct, installedChannel);
    AArray taken;
    QDateTime time;
    QString reason;
    // kNow is passed as the clock, so the results do not depend on the real time of the test run.
    const bool accepted = check.accept(file, "fw.xml", &taken, &time, &reason, kNow);
    QVERIFY2(accepted == refusal.isEmpty(), qPrintable(reason));
    if (refusal.isEmpty()) {
        // The time handed back is the generated time in UTC; for the +10:00 row that is 10:00 UTC.
        QCOMPARE(time, QDateTime::fromString(generated, Qt::ISODate).toUTC());
        // The taken tree keeps the generated text exactly as the catalog wrote it, zone included.
        QCOMPARE(CLocalModel::rootText(taken, "generated"), generated);
    } else {
        QVERIFY2(reason.contains(refusal), qPrintable(reason));
        // A refused catalog leaves nothing in taken for the caller to use by mistake.
        QVERIFY(taken.isEmpty());
    }
}

void tst_CatalogCheck::futureTimeDropped_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("dropped");

    QTest::newRow("kept time in 2099: dropped with a notice") << "2099-01-01T00:00:00Z" << true;
    // The same 24-hour bound as accept: 25 hours ahead is dropped, one hour ahead is kept.
    QTest::newRow("kept time 25 hours ahead: dropped") << "2026-12-17T13:00:00Z" << true;
    QTest::newRow("kept time an hour ahead: stays") << "2026-12-16T13:00:00Z" << false;
    QTest::newRow("kept time in the past: stays") << "2026-12-01T00:00:00Z" << false;
}

void tst_CatalogCheck::futureTimeDropped()
{
    QFETCH(QString, stored);
    QFETCH(bool, dropped);

    storeTime(stored);
    const CCatalogCheck check(keys(), state(), true);
    // The notice is empty when nothing was dropped, so its emptiness alone tells the two cases
    // apart.
    const QString notice = check.dropFutureTime("fw.xml", kNow);
    QCOMPARE(notice.isEmpty(), !dropped);
    // Read straight from the INI file, to show the drop reached the disk and not only the check's
    // memory.
    const QString kept =
        QSettings(state(), QSettings::IniFormat).value("fw.xml/generated").toString();
    if (dropped) {
        QVERIFY2(notice.contains(stored) && notice.contains("no longer holds back newer catalogs"),
                 qPrintable(notice));
        QCOMPARE(kept, QString());
        // Once dropped, no last accepted time is left for fw.xml.
        QVERIFY(!check.lastAccepted("fw.xml", kNow).isValid());
    } else {
        QCOMPARE(kept, stored);
        // A kept time is handed back by lastAccepted in UTC.
        QCOMPARE(check.lastAccepted("fw.xml", kNow),
                 QDateTime::fromString(stored, Qt::ISODate).toUTC());
    }
}

void tst_CatalogCheck::readOnce_data()
{
    QTest::addColumn<bool>("signedRequired");

    QTest::newRow("signed catalog") << true;
    QTest::newRow("unsigned catalog, no key") << false;
}

// The catalog is a pipe that gives the signed catalog to its first reader and a forged one
// to the next: what is taken must be what was checked, so the file is read only once.
void tst_CatalogCheck::readOnce()
{
    QFETCH(bool, signedRequired);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The two catalogs differ only in version, so the version taken later shows which of the two
    // reads was used.
    const QByteArray good = catalog("uvc-updater", "stable", "2026-12-16T11:00:00Z", "7.2");
    const QByteArray forged = catalog("uvc-updater", "stable", "2026-12-16T11:00:00Z", "9.9");
    const QString file = dir.filePath("fw.xml");
    // The signature of the good bytes, beside the pipe.
    CTestEnv::writeFile(file + ".sig", m_key.sign(good));
    CSwappingPipe pipe(file, good, forged);
    QVERIFY(pipe.isValid());

    // No kept time, so the time checks cannot refuse and the test looks only at which bytes were
    // taken.
    storeTime(QString());
    // A folder that does not exist holds no keys, which makes the signature optional; isRequired
    // confirms the check sees it that way.
    const CCatalogCheck check(signedRequired ? keys() : dir.filePath("no-keys"), state(), true);
    QCOMPARE(check.isRequired(), signedRequired);
    AArray taken;
    QDateTime time;
    QString reason;
    const bool accepted = check.accept(file, "fw.xml", &taken, &time, &reason, kNow);
    // The count is taken before finish, so only reads made by accept are counted.
    const int readsByCheck = pipe.reads();
    pipe.finish();

    QVERIFY2(accepted, qPrintable(reason));
    // A second read of the pipe would have given the forged catalog, so exactly one read is
    // required.
    QCOMPARE(readsByCheck, 1);
    CLocalModel model;
    model.setFirmwareCatalog(taken);
    // Version 7.2 shows the tree came from the good, signed bytes and not from the forged 9.9.
    QCOMPARE(model.firmwareVersion("CamX"), QStringLiteral("7.2"));
}

// The accepted times are kept in a file of ours, 0600: a link planted at its name is
// replaced, and what it pointed to stays as it was.
void tst_CatalogCheck::keptTimesPrivate()
{
    storeTime(QString());
    // A file outside the state path whose content must survive remember untouched.
    const QString victim =
        CTestEnv::writeFile(m_env.root() + "/victim/other.ini", "[kept]\nvalue=1\n");
    // The state name becomes a symbolic link to that file before the check writes.
    QVERIFY(QFile::link(victim, state()));
    const CCatalogCheck check(keys(), state(), true);
    check.remember("fw.xml", QDateTime::fromString("2026-12-16T11:00:00Z", Qt::ISODate));

    QFile planted(victim);
    QVERIFY(planted.open(QIODevice::ReadOnly));
    // The linked file keeps its bytes, so the write did not follow the link.
    QCOMPARE(planted.readAll(), QByteArray("[kept]\nvalue=1\n"));
    const QFileInfo kept(state());
    // The state path now holds a regular file of its own, not the link.
    QVERIFY(!kept.isSymLink() && kept.isFile());
    // The 0x7777 mask keeps every owner, group and other bit, so any group or other access, or any
    // execute bit, makes the compare fail.
    QCOMPARE(int(kept.permissions() & 0x7777), int(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadUser | QFileDevice::WriteUser));
    // The remembered time reads back from the new file.
    QCOMPARE(check.lastAccepted("fw.xml", kNow),
             QDateTime::fromString("2026-12-16T11:00:00Z", Qt::ISODate));
}

// Runs the tests without a GUI application.
QTEST_GUILESS_MAIN(tst_CatalogCheck)
#include "tst_catalogcheck.moc"
