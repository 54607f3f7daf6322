// Renders the main window with sample devices on every page and in every language to PNG
// files, for people to look at (scripts/screenshot.sh runs it at scale factors 1 and 2).
// Usage: uvc-screenshot OUTPUT_FOLDER
#include "CContentView.h"
#include "CController.h"
#include "CDeviceListView.h"
#include "CDeviceView.h"
#include "CGuiFrontEnd.h"
#include "CInfoView.h"
#include "CLocalModel.h"
#include "CMainView.h"
#include "CRemainingLabel.h"
#include "CSettingView.h"
#include "CTestEnv.h"
#include "CWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QScrollArea>
#include <QTest>

#include <cmath>
#include <cstdio>

namespace {

AArray device(const char* serial, const char* name, const char* version, const char* newVersion,
              int pid)
{
    AArray d;
    d["usb-serialNum"] = serial;
    d["usb-name"] = name;
    d["usb-version"] = version;
    d["new-version"] = newVersion;
    d["usb-vid"] = 0x2BAF;
    d["usb-pid"] = pid;
    return d;
}

// One updating at 42 %, one with newer firmware, one failed, one pending, a current one:
// the first three fill the visible part of the list.
QList<AArray> sampleDevices()
{
    return {device("SN20240003", "UVC Camera HD", "V2.0", "V2.1", 0x1001),
            device("SN20240002", "UVC Camera 4K", "V1.3", "V1.4", 0x1002),
            device("SN20240004", "UVC Camera 4K", "V1.2", "V1.4", 0x1002),
            device("SN20240005", "Conference Cam", "V0.9", "V1.0", 0x1003),
            device("SN20240001", "UVC Camera HD", "V2.1", "V2.1", 0x1001)};
}

// Lets style sheets, layouts and the waiting animation settle before a grab.
void settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(20);
    }
}

QString languageTag(const QString& name)
{
    if (name == QLatin1String("English"))
        return QStringLiteral("en");
    if (name == QLatin1String("Deutsch"))
        return QStringLiteral("de");
    if (name == QString::fromUtf8("简体中文"))
        return QStringLiteral("zh");
    return name.toLower();
}

void clickPage(CWindow* window, const char* name)
{
    if (auto* button = window->findChild<QAbstractButton*>(QLatin1String(name)))
        button->click();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString out = QDir::cleanPath(argc > 1 ? QString::fromLocal8Bit(argv[1])
                                                 : QDir::currentPath() + "/screenshots");
    QDir().mkpath(out);

    // A throw-away application folder with the repository's res/ and configs/, and a
    // throw-away data folder: the settings written here never reach the user's own.
    CTestEnv env;
    if (!env.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }

    const QString cssFolder = CController::getPath(PATH_CSS);
    QDir::addSearchPath(QStringLiteral("css"), cssFolder);
    QFile sheet(cssFolder + "/dark.css");
    if (!sheet.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "no style sheet in %s\n", qPrintable(cssFolder));
        return 1;
    }
    app.setStyleSheet(QString::fromUtf8(sheet.readAll()));

    CController* controller = CController::instance();
    controller->loadSettings();
    controller->localModel()->loadDeviceConfig(); // the cards' pictures by device name
    CGuiFrontEnd::attach(controller);
    controller->createMainWindow();
    CMainView* view = controller->mainView();
    CWindow* window = controller->mainWindow();
    const QStringList languages = controller->fillLanguageList();
    window->show();

    const QList<AArray> devices = sampleDevices();
    AArray list;
    for (const AArray& d : devices)
        list.append(d);
    AArray versions;
    versions["curVer"] = "1.0.0";
    versions["newVer"] = "1.1.0";

    // Three updates of the history, newest first, as the settings page lists them.
    AArray history;
    auto record = [](const char* start, const char* name, const char* serial, const char* before,
                     const char* offered, const char* read, const char* result,
                     const char* message) {
        AArray r;
        r["start"] = start;
        r["kind"] = "device";
        r["name"] = name;
        r["serial"] = serial;
        r["version-before"] = before;
        r["version-offered"] = offered;
        r["version-read"] = read;
        r["result"] = result;
        r["message"] = message;
        return r;
    };
    history.append(record("2026-12-16T09:42:10.000Z", "UVC Camera 4K", "SN20240004", "V1.3", "V1.4",
                          "", "failed", "the burn failed"));
    history.append(record("2026-12-16T09:40:02.000Z", "UVC Camera HD", "SN20240001", "V2.0", "V2.1",
                          "V2.1", "succeeded", ""));
    history.append(record("2026-12-15T17:05:44.000Z", "UVC Camera HD", "SN20240003", "V1.9", "V2.0",
                          "V2.0", "succeeded", ""));
    view->setHistory(history);

    const int scale = qRound(window->devicePixelRatioF());
    int written = 0;
    auto shoot = [&](const QString& language, const char* page) {
        settle();
        const QString path =
            QStringLiteral("%1/%2-%3@%4x.png").arg(out, languageTag(language)).arg(page).arg(scale);
        if (window->grab().save(path)) {
            ++written;
            std::printf("%s\n", qPrintable(path));
        } else {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        }
    };

    for (const QString& language : languages) {
        controller->setSetting(QStringLiteral("Global"), QStringLiteral("language"), language);
        controller->localModel()->loadLanguage(language);
        view->exchangeSettings(true);
        view->retranslate();

        clickPage(window, "btnFW");
        view->updateTaskState(TASK_CHECK_ALL, 3, AArray());
        shoot(language, "waiting");

        view->updateTaskState(TASK_CHECK_ALL, 4, versions);
        view->updateTaskState(TASK_CHECK_ALL, 2, list);
        // Progress reports a second apart on a stepped clock, so the card shows a time left.
        qint64 now = 0;
        CRemainingLabel::setClock([&now] { return now; });
        view->setDeviceState(devices[0], DEVICE_UPDATING);
        for (const double percent : {0.0, 14.0, 28.0, 42.0}) {
            view->setDeviceProgress(devices[0], percent);
            now += 1000;
        }
        view->setDeviceState(devices[2], DEVICE_UPDATING);
        view->setDeviceProgress(devices[2], 63.0);
        view->setDeviceState(devices[2], DEVICE_FAILED);
        view->setDeviceFailure(devices[2],
                               QStringLiteral("firmware version not updated: the device reports "
                                              "'V1.2', 'V1.4' was offered"),
                               UpdateFailure::Burn);
        view->setDeviceState(devices[3], DEVICE_PENDING);
        shoot(language, "fw");

        // The failed card in view: its reason and what to try under the bar.
        const QList<CDeviceView*> cards = view->contentView()->deviceList()->cards();
        if (cards.size() > 2) {
            for (QWidget* w = cards[2]->parentWidget(); w; w = w->parentWidget()) {
                if (auto* area = qobject_cast<QScrollArea*>(w)) {
                    settle();
                    area->ensureWidgetVisible(cards[2]);
                    break;
                }
            }
            shoot(language, "fw-failed");
        }

        if (languageTag(language) == QLatin1String("en")) {
            // Keyboard focus on the second card's button and on the settings page button,
            // as Tab would leave it: the focus marks must show on the dark ground.
            const QList<QAbstractButton*> updates =
                window->findChildren<QAbstractButton*>(QStringLiteral("btnUpdate"));
            if (updates.size() > 1)
                updates[1]->setFocus(Qt::TabFocusReason);
            shoot(language, "fw-card-focus");
            if (auto* page = window->findChild<QAbstractButton*>(QStringLiteral("btnSetting")))
                page->setFocus(Qt::TabFocusReason);
            shoot(language, "fw-page-focus");
        }

        clickPage(window, "btnSetting");
        view->setAppState(APP_DOWNLOADING);
        for (const double percent : {0.0, 1.0, 2.0, 3.0}) {
            view->setAppProgress(percent);
            now += 1000;
        }
        shoot(language, "setting-remaining");
        view->setAppProgress(100.0);
        view->setAppState(APP_SUCCEEDED);
        CRemainingLabel::setClock(nullptr);
        shoot(language, "setting");

        clickPage(window, "btnInfo");
        shoot(language, "info");
        clickPage(window, "btnFW");
    }

    // Links and logs in every language: the information page when no browser opens, the
    // settings page after an export (its note) with the history full, then empty.
    CInfoView::setOpener([](const QUrl&) { return false; });
    CSettingView::setSaveFileNameProvider([&env](const QString& proposed) -> QString {
        return env.root() + "/" + QFileInfo(proposed).fileName();
    });
    for (const QString& language : languages) {
        controller->setSetting(QStringLiteral("Global"), QStringLiteral("language"), language);
        controller->localModel()->loadLanguage(language);
        view->exchangeSettings(true);
        view->retranslate();
        clickPage(window, "btnInfo");
        clickPage(window, "btnVisitManual");
        shoot(language, "info-not-opened");
        clickPage(window, "btnSetting");
        clickPage(window, "btnExport");
        view->setHistory(history);
        shoot(language, "setting-history");
        view->setHistory(AArray());
        shoot(language, "setting-history-empty");
        view->setHistory(history);
        clickPage(window, "btnFW");
    }
    CInfoView::setOpener(nullptr);
    CSettingView::setSaveFileNameProvider(nullptr);

    // The language box opened, on the settings page.
    clickPage(window, "btnSetting");
    if (auto* box = window->findChild<QComboBox*>(QStringLiteral("cbxLanguage"))) {
        box->showPopup();
        settle();
        const QString path = QStringLiteral("%1/combo@%2x.png").arg(out).arg(scale);
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && top->inherits("QComboBoxPrivateContainer") &&
                top->grab().save(path))
                std::printf("%s\n", qPrintable(path));
        }
        box->hidePopup();
    }

    // The log export dialog takes the dark look too (Qt's own dialog on this platform).
    {
        QFileDialog dialog(nullptr, QStringLiteral("Save Log"), env.root(),
                           QStringLiteral("Log Files (*.log);;All Files (*)"));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.resize(640, 400);
        dialog.show();
        settle();
        const QString path = QStringLiteral("%1/dialog@%2x.png").arg(out).arg(scale);
        if (dialog.grab().save(path))
            std::printf("%s\n", qPrintable(path));
    }

    // The tray menu, as the controller builds it (its look comes from the same sheet).
    QMenu menu;
    menu.addAction(QIcon(cssFolder + "/image/poweroff.png"),
                   controller->translate(QStringLiteral("Exit")));
    menu.popup(QPoint(40, 40));
    settle();
    const QString menuPath = QStringLiteral("%1/menu@%2x.png").arg(out).arg(scale);
    if (menu.grab().save(menuPath))
        std::printf("%s\n", qPrintable(menuPath));

    CController::release();
    return written > 0 ? 0 : 1;
}
