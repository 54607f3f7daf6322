// The message lines: the last 2000 kept, and the crash handler's form of the log (Latin-1
// lines, a new private file, never through a link).
#include "CMessageLog.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

int modeOf(const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

} // namespace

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

private:
    QTemporaryDir m_dir;
    int m_added = 0;
};

void tst_MessageLog::levels_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("line");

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
    QCOMPARE(CMessageLog::messages().last(), line);
    QCOMPARE(CMessageLog::levelChar(MessageLevel(level)), line.at(7));
}

void tst_MessageLog::ringBound_data()
{
    QTest::addColumn<int>("count");

    QTest::newRow("a few lines") << 5;
    QTest::newRow("nearly a full ring") << 1995;
    QTest::newRow("one more") << 1;
    QTest::newRow("twice round") << 4001;
}

void tst_MessageLog::ringBound()
{
    QFETCH(int, count);
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    for (int i = 1; i <= count; ++i)
        CMessageLog::append(tag, QString::number(i), MessageLevel::Info);
    m_added += count;

    const QStringList lines = CMessageLog::messages();
    QCOMPARE(lines.size(), qMin(m_added, 2000));
    QCOMPARE(lines.last(), QStringLiteral("[%1][i]%2").arg(tag).arg(count));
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
    QTest::newRow("Latin-1 letter as one byte") << QString::fromUtf8("Kamera gepr\xc3\xbc"
                                                                     "ft")
                                                << QByteArray("[Crash][x]Kamera gepr\xfc"
                                                              "ft\n");
    QTest::newRow("one ? per character beyond Latin-1")
        << QString::fromUtf8("简体") << QByteArray("[Crash][x]??\n");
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
    m_added += 2000;

    const QString path = m_dir.path() + "/crash-" + QTest::currentDataTag() + ".log";
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(100000, 'o')); // longer than the log: must be cut
    old.close();
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    CMessageLog::writeLogTo(QFile::encodeName(path).constData());
    QCOMPARE(readFile(path), bytes.repeated(2000));
}

void tst_MessageLog::crashFormNeverThroughALink()
{
    CMessageLog::append(QStringLiteral("Crash"), QStringLiteral("line"), MessageLevel::Error);
    const QString target = m_dir.path() + "/target";
    QFile file(target);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("kept");
    file.close();
    const QString link = m_dir.path() + "/crash-link.log";
    QVERIFY(QFile::link(target, link));

    CMessageLog::writeLogTo(QFile::encodeName(link).constData());
    QCOMPARE(readFile(target), QByteArray("kept"));

    // A new file is the user's alone.
    const QString fresh = m_dir.path() + "/fresh.log";
    CMessageLog::writeLogTo(QFile::encodeName(fresh).constData());
    QCOMPARE(modeOf(fresh), 0600);
    QVERIFY(readFile(fresh).endsWith("[Crash][x]line\n"));
    // No path, nothing written, nothing broken.
    CMessageLog::writeLogTo(nullptr);
    CMessageLog::writeLogTo("");
}

QTEST_GUILESS_MAIN(tst_MessageLog)
#include "tst_messagelog.moc"
