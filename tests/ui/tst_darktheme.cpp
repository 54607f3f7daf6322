// The shipped look: res/css/dark.css, its pictures and the device picture table.
#include "CUsrImg.h"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMovie>
#include <QPixmap>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

namespace {

const QString cssFolder = QStringLiteral(UVC_SOURCE_DIR "/res/css");

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString sheet()
{
    return readText(cssFolder + "/dark.css");
}

// "css:image/x.png" -> the file in res/css.
QString resolve(const QString& url)
{
    QString path = url;
    path.remove(QRegularExpression(QStringLiteral("^[\"']|[\"']$")));
    if (path.startsWith(QLatin1String("css:")))
        path = cssFolder + '/' + path.mid(4);
    return path;
}

QStringList namedPictures()
{
    QStringList urls;
    static const QRegularExpression url(QStringLiteral("url\\(([^)]*)\\)"));
    auto it = url.globalMatch(sheet());
    while (it.hasNext()) {
        const QString found = it.next().captured(1).trimmed();
        if (!urls.contains(found))
            urls << found;
    }
    return urls;
}

// The picture a widget shows, drawn on a fixed ground.
QImage rendered(QWidget& widget)
{
    widget.ensurePolished();
    widget.resize(widget.minimumSize().expandedTo(QSize(16, 16)));
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    widget.render(&image);
    return image;
}

} // namespace

class tst_DarkTheme : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pictureFilesExist_data();
    void pictureFilesExist();
    void devicePictures_data();
    void devicePictures();
    void trayFiles();
    void waitingAnimation();
};

void tst_DarkTheme::initTestCase()
{
    QVERIFY(!sheet().isEmpty());
    QDir::addSearchPath(QStringLiteral("css"), cssFolder);
    qApp->setStyleSheet(sheet());
}

void tst_DarkTheme::pictureFilesExist_data()
{
    QTest::addColumn<QString>("url");
    const QStringList urls = namedPictures();
    QVERIFY(urls.size() > 10);
    for (const QString& url : urls)
        QTest::newRow(qPrintable(url)) << url;
}

void tst_DarkTheme::pictureFilesExist()
{
    // Every picture the sheet names exists, and a PNG has its @2x twin at twice the size,
    // so it stays sharp at a scale factor of 2.
    QFETCH(QString, url);
    const QString path = resolve(url);
    QVERIFY2(url.startsWith(QLatin1String("css:")), "pictures are named from the sheet's folder");
    const QImage image(path);
    QVERIFY2(!image.isNull(), qPrintable(path));
    if (path.endsWith(QLatin1String(".png"))) {
        const QString twin = path.left(path.size() - 4) + "@2x.png";
        const QImage large(twin);
        QVERIFY2(!large.isNull(), qPrintable(twin));
        QCOMPARE(large.size(), image.size() * 2);
    }
}

void tst_DarkTheme::devicePictures_data()
{
    // Every class of the device picture table, and "img-device" for devices without entry.
    QTest::addColumn<QString>("cls");
    QSet<QString> classes{QStringLiteral("img-device")};
    const QJsonObject table =
        QJsonDocument::fromJson(readText(cssFolder + "/config.json").toUtf8()).object();
    QVERIFY(!table.isEmpty());
    for (auto it = table.begin(); it != table.end(); ++it)
        classes.insert(it.value().toString());
    QStringList sorted = classes.values();
    sorted.sort();
    for (const QString& cls : sorted)
        QTest::newRow(qPrintable(cls)) << cls;
}

void tst_DarkTheme::devicePictures()
{
    // A card's picture shows a drawing for its class, in a box of the drawing's own size
    // (a larger box would stretch the @2x drawing on high-DPI screens).
    QFETCH(QString, cls);
    CUsrImg picture;
    picture.setClasses(cls);

    // Drawn on black through a transparent ground: the drawing covers a good part of it.
    const QImage shown = rendered(picture);
    int drawn = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x)
            drawn += shown.pixel(x, y) != qRgb(0, 0, 0) ? 1 : 0;
    }
    QVERIFY2(drawn > shown.width() * shown.height() / 5, "no picture for the class");

    const QRegularExpression rule(QStringLiteral("\\[%1=\"true\"\\]\\s*\\{[^}]*url\\(([^)]*)\\)")
                                      .arg(QRegularExpression::escape(cls)));
    const QRegularExpressionMatch match = rule.match(sheet());
    QVERIFY2(match.hasMatch(), "no picture rule of its own");
    const QImage drawing(resolve(match.captured(1)));
    QVERIFY(!drawing.isNull());
    QCOMPARE(picture.minimumSize(), drawing.size());
    QCOMPARE(picture.maximumSize(), drawing.size());
}

void tst_DarkTheme::trayFiles()
{
    // The tray icon carries the sizes a tray and a task bar ask for.
    QImageReader reader(cssFolder + "/image/upgrade_window.ico");
    QVERIFY(reader.canRead());
    QSet<int> sizes;
    for (int i = 0; i < reader.imageCount(); ++i) {
        QVERIFY(reader.jumpToImage(i));
        const QImage image = reader.read();
        QVERIFY(!image.isNull());
        QCOMPARE(image.width(), image.height());
        sizes.insert(image.width());
    }
    for (int size : {16, 24, 32, 48, 256})
        QVERIFY2(sizes.contains(size), qPrintable(QString::number(size)));

    const QImage power(cssFolder + "/image/poweroff.png");
    QVERIFY(!power.isNull());
    QVERIFY(power.hasAlphaChannel());
}

void tst_DarkTheme::waitingAnimation()
{
    // At least 8 frames of 250 x 250, drawn on the main area's colour of the sheet (a GIF
    // has no soft edges of its own).
    QMovie movie(cssFolder + "/image/waiting.gif");
    QVERIFY(movie.isValid());
    QVERIFY(movie.frameCount() >= 8);
    QVERIFY(movie.jumpToFrame(0));
    const QImage frame = movie.currentImage();
    QCOMPARE(frame.size(), QSize(250, 250));

    static const QRegularExpression mainRule(QStringLiteral(
        "\\[background-color=\"true\"\\]\\s*\\{\\s*background-color:\\s*(#[0-9a-fA-F]{6})"));
    const QRegularExpressionMatch match = mainRule.match(sheet());
    QVERIFY2(match.hasMatch(), "no colour for the main area");
    const QColor ground(match.captured(1));
    QCOMPARE(frame.pixelColor(0, 0).name(), ground.name());
    QCOMPARE(frame.pixelColor(249, 249).name(), ground.name());
}

QTEST_MAIN(tst_DarkTheme)
#include "tst_darktheme.moc"
