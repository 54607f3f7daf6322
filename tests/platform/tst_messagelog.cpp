// The message lines: the last 2000 kept, and the crash handler's form of the log (Latin-1
// lines, a new private file, never through a link).
#include "CMessageLog.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>
#include <sys/stat.h>

namespace {

// Returns the marker "<missing>" when the file cannot be opened, so a missing file fails the
// comparison instead of matching an empty expectation.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Uses lstat, so a symbolic link reports its own mode and not its target's. The mask keeps the
// permission bits together with setuid, setgid and sticky, and the result is -1 when nothing
// exists at the path.
int modeOf(const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

} // namespace

// The message log is process-wide and is never cleared between slots, so each slot sees the lines
// left by the slots and rows that ran before it.
class tst_MessageLog : public QObject
{
    Q_OBJECT

private slots:
    void levels_data();
    void levels();
    void ringBound_data();
    void ringBound();
    void crashForm_data();
    void crashForm();
    void crashFormNeverThroughALink();
    void exportForm_data();
    void exportForm();

private:
    // One temporary folder serves every slot; each slot picks its own file names inside it.
    QTemporaryDir m_dir;
    // Running total of every line appended by any slot. QtTest runs slots in declaration order, so
    // ringBound can predict the ring's size as qMin(m_added, 2000).
    int m_added = 0;
};

void tst_MessageLog::levels_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("line");

    // The level character sits at index 7, straight after "[Main][", where index 0 is '[', 1 to 4
    // are "Main", 5 is ']' and 6 is '['.
    QTest::newRow("information") << int(MessageLevel::Info) << "[Main][i]text";
    QTest::newRow("success") << int(MessageLevel::Success) << "[Main][s]text";
    QTest::newRow("error") << int(MessageLevel::Error) << "[Main][x]text";
    QTest::newRow("warning") << int(MessageLevel::Warning) << "[Main][!]text";
}

void tst_MessageLog::levels()
{
    QFETCH(int, level);
    QFETCH(QString, line);
    QCOMPARE(
        CMessageLog::append(QStringLiteral("Main"), QStringLiteral("text"), MessageLevel(level)),
        line);
    ++m_added;
    // The line that append returns must also be the newest entry in the ring.
    QCOMPARE(CMessageLog::messages().last(), line);
    QCOMPARE(CMessageLog::levelChar(MessageLevel(level)), line.at(7));
}

void tst_MessageLog::ringBound_data()
{
    QTest::addColumn<int>("count");

    QTest::newRow("a few lines") << 5;
    // Before ringBound, levels has added 4 lines. This row brings the total to 4 + 5 + 1995 =
    // 2004, so the ring is full from here on and its size stays 2000.
    QTest::newRow("nearly a full ring") << 1995;
    QTest::newRow("one more") << 1;
    // Here count is at least 2000, so the whole ring holds this row's lines. The oldest kept one
    // is number 4001 - 1999 = 2002.
    QTest::newRow("twice round") << 4001;
}

void tst_MessageLog::ringBound()
{
    QFETCH(int, count);
    // The data tag becomes the line's source, so each row's lines can be told apart from those of
    // earlier rows.
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    for (int i = 1; i <= count; ++i)
        CMessageLog::append(tag, QString::number(i), MessageLevel::Info);
    m_added += count;

    const QStringList lines = CMessageLog::messages();
    QCOMPARE(lines.size(), qMin(m_added, 2000));
    QCOMPARE(lines.last(), QStringLiteral("[%1][i]%2").arg(tag).arg(count));
    // With fewer than 2000 lines, this row's first line sits count entries before the end. Older
    // lines from earlier rows still fill the ring in front of it.
    if (count >= 2000)
        QCOMPARE(lines.first(), QStringLiteral("[%1][i]%2").arg(tag).arg(count - 1999));
    else
        QCOMPARE(lines.at(lines.size() - count), QStringLiteral("[%1][i]1").arg(tag));
}

void tst_MessageLog::crashForm_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("plain text") << "camera found" << QByteArray("[Crash][x]camera found\n");
    // The letter is two bytes in UTF-8 and must come out as its single Latin-1 byte.
    QTest::newRow("Latin-1 letter as one byte") << QString::fromUtf8("Kamera gepr\xc3\xbc"
                                                                     "ft")
                                                << QByteArray("[Crash][x]Kamera gepr\xfc"
                                                              "ft\n");
    // Each of the two characters has no Latin-1 form, so each becomes one '?'.
    QTest::newRow("one ? per character beyond Latin-1")
        << QString::fromUtf8("简体") << QByteArray("[Crash][x]??\n");
    // The character outside the Basic Multilingual Plane is two UTF-16 units but only one '?'.
    // Replacement goes by code point, not by UTF-16 unit.
    QTest::newRow("one ? for a surrogate pair") << QString::fromUtf8("a\xf0\x9f\x93\xb7"
                                                                     "b")
                                                << QByteArray("[Crash][x]a?b\n");
    QTest::newRow("empty text") << "" << QByteArray("[Crash][x]\n");
}

void tst_MessageLog::crashForm()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    // Fill the ring with this row's line, so that the file holds 2000 of it.
    for (int i = 0; i < 2000; ++i)
        CMessageLog::append(QStringLiteral("Crash"), text, MessageLevel::Error);
    // The row replaces the whole ring with its own line, so what was appended before no longer
    // shows in the file.
    m_added += 2000;

    // One file per row, named after the data tag, so rows do not see each other's output.
    const QString path = m_dir.path() + "/crash-" + QTest::currentDataTag() + ".log";
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(100000, 'o')); // longer than the log: must be cut
    old.close();
    // The planted file is 100000 bytes. The exact comparison below shows that writeLogTo truncates
    // an existing file rather than overwriting only its start.
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    // writeLogTo takes a plain char path, so the QString is encoded to the local file name bytes
    // first.
    CMessageLog::writeLogTo(QFile::encodeName(path).constData());
    // Each of the 2000 ring entries is one Latin-1 line ending in '\n'. There is no header and
    // nothing is left of the planted bytes.
    QCOMPARE(readFile(path), bytes.repeated(2000));
}

void tst_MessageLog::crashFormNeverThroughALink()
{
    // Makes sure the newest ring entry is known, whatever earlier slots left behind.
    CMessageLog::append(QStringLiteral("Crash"), QStringLiteral("line"), MessageLevel::Error);
    const QString target = m_dir.path() + "/target";
    QFile file(target);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("kept");
    file.close();
    const QString link = m_dir.path() + "/crash-link.log";
    // The link points at a file holding "kept". Writing through the link would change that file.
    QVERIFY(QFile::link(target, link));

    CMessageLog::writeLogTo(QFile::encodeName(link).constData());
    // The target keeps its bytes, so writeLogTo did not write through the link at the log's path.
    QCOMPARE(readFile(target), QByteArray("kept"));

    // A new file is the user's alone.
    const QString fresh = m_dir.path() + "/fresh.log";
    CMessageLog::writeLogTo(QFile::encodeName(fresh).constData());
    // The mode is read with lstat on the fresh file and must be owner read and write only.
    QCOMPARE(modeOf(fresh), 0600);
    // Only the end is checked, because earlier slots' lines fill the rest of the ring.
    QVERIFY(readFile(fresh).endsWith("[Crash][x]line\n"));
    // No path, nothing written, nothing broken.
    CMessageLog::writeLogTo(nullptr);
    // An empty path must be handled like a null one. The slot passes only if neither call crashes.
    CMessageLog::writeLogTo("");
}

void tst_MessageLog::exportForm_data()
{
    QTest::addColumn<QByteArray>("zone"); // POSIX TZ: no time zone database needed
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("suffix"); // the line after its time
    QTest::addColumn<QString>("offset"); // how the time ends

    // A POSIX TZ offset has the opposite sign, so "CST-8" is eight hours ahead of UTC and "XST5"
    // below is five hours behind.
    QTest::newRow("UTC+8") << QByteArray("CST-8") << "plain"
                           << " [Main][i]plain"
                           << "+08:00";
    QTest::newRow("UTC-5") << QByteArray("XST5") << "plain"
                           << " [Main][i]plain"
                           << "-05:00";
    QTest::newRow("UTC") << QByteArray("UTC0") << "plain"
                         << " [Main][i]plain"
                         << "Z";
    // A bracketed stamp at the very start of the text is dropped, together with the space after
    // it. The line then starts with the exported ISO time.
    QTest::newRow("the task stamp gives way to the ISO time")
        << QByteArray("CST-8") << "[261217 01:02:03] Task finish(type: '1', ret: '1')!"
        << " [Main][i]Task finish(type: '1', ret: '1')!"
        << "+08:00";
    // A stamp anywhere but at the start is part of the text and is kept.
    QTest::newRow("a stamp later in the line stays")
        << QByteArray("CST-8") << "seen [261217 01:02:03] here"
        << " [Main][i]seen [261217 01:02:03] here"
        << "+08:00";
}

void tst_MessageLog::exportForm()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, text);
    QFETCH(QString, suffix);
    QFETCH(QString, offset);
    // isNull tells an unset TZ from an empty one, so the restore below puts back exactly what was
    // there.
    const QByteArray saved = qgetenv("TZ");
    qputenv("TZ", zone);
    // tzset makes the C library read the new TZ before the line is appended and exported under it.
    tzset();
    // before and after bracket the append, so the exported time of that line must fall between
    // them.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    CMessageLog::append(QStringLiteral("Main"), text, MessageLevel::Info);
    ++m_added;
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    // The export is split on '\n'. Because every line ends with a newline, the last element is
    // empty.
    const QList<QByteArray> lines = CMessageLog::exportText().split('\n');
    if (saved.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", saved);
    tzset();

    QCOMPARE(lines.size(), CMessageLog::messages().size() + 1); // the last line ends too
    // The element before the empty last one is the newest line, the one just appended.
    const QString last = QString::fromLatin1(lines.at(lines.size() - 2));
    QVERIFY2(last.endsWith(suffix), qPrintable(last));
    // Cutting off the expected suffix leaves only the time text, including its zone.
    const QString time = last.left(last.size() - suffix.size());
    QVERIFY2(time.endsWith(offset), qPrintable(time));
    // yyyy-MM-ddThh:mm:ss.zzz and the zone
    QCOMPARE(time.size(), 23 + offset.size());
    // ISODateWithMs reads the zone suffix too, so the result is an absolute instant that can be
    // compared with epoch milliseconds.
    const QDateTime at = QDateTime::fromString(time, Qt::ISODateWithMs);
    QVERIFY2(at.isValid(), qPrintable(time));
    // This holds only if the printed offset matches the zone the local time was printed in. A
    // wrong offset moves the instant by whole hours.
    QVERIFY(at.toMSecsSinceEpoch() >= before && at.toMSecsSinceEpoch() <= after);
}

QTEST_GUILESS_MAIN(tst_MessageLog)
#include "tst_messagelog.moc"
