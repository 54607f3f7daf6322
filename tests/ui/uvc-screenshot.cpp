// Renders the main window with sample devices on every page and in every language to PNG
// files, for people to look at (scripts/screenshot.sh runs it at scale factors 1 and 2).
// Usage: uvc-screenshot OUTPUT_FOLDER
#include "CContentView.h"
#include "CButton.h"
#include "CAutostart.h"
#include "CController.h"
#include "CDeviceListView.h"
#include "CDeviceView.h"
#include "CGuiFrontEnd.h"
#include "CInfoView.h"
#include "CLocalModel.h"
#include "CMainView.h"
#include "CNotesDialog.h"
#include "CRemainingLabel.h"
#include "CReportDialog.h"
#include "CSettings.h"
#include "CRunResult.h"
#include "CSettingView.h"
#include "CSettings.h"
#include "CTestEnv.h"
#include "CVersionDialog.h"
#include "CWindow.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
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

// The states that say what went wrong or what happens next: the update server refused or
// refusing the login (a notice above the cards, the offers marked as the last known), no
// camera, the question before the application update, and the notice after it.
template <typename Shoot>
void shootNotices(CController* controller, CMainView* view, CWindow* window,
                  const QList<AArray>& devices, const QString& language, const Shoot& shoot)
{
    AArray lastKnown;
    for (AArray d : devices) {
        d["offer-last-known"] = true;
        lastKnown.append(d);
    }
    AArray unknownApp;
    unknownApp["curVer"] = "1.0.0";
    unknownApp["newVer"] = "";
    unknownApp["newVerLastKnown"] = true;
    const QDateTime lastCheck(QDate(2026, 12, 16), QTime(9, 30));

    clickPage(window, "btnFW");
    CRunResult refused;
    refused.checkFailure = CheckFailure::Unreachable;
    refused.checkStatus = 1; // connection refused
    view->updateTaskState(TASK_CHECK_ALL, 4, unknownApp);
    view->updateTaskState(TASK_CHECK_ALL, 2, lastKnown);
    view->showServerProblem(controller->serverProblemText(refused), lastCheck);
    shoot(language, "fw-server-down");

    CRunResult login;
    login.checkFailure = CheckFailure::LoginRefused;
    login.httpStatus = 403;
    view->showServerProblem(controller->serverProblemText(login), QDateTime());
    shoot(language, "fw-login-refused");
    clickPage(window, "btnSetting");
    shoot(language, "setting-server-down");
    clickPage(window, "btnFW");
    view->showServerProblem(QString(), QDateTime());

    view->updateTaskState(TASK_CHECK_ALL, 2, AArray());
    shoot(language, "fw-no-camera");

    // No camera can be seen: the SDK library is not where the program looks for it.
    CRunResult noSdk(RUN_SCAN_DEVICES, false);
    noSdk.sdkProblem = SdkProblem::Missing;
    noSdk.sdkPath = QStringLiteral("/opt/uvc-updater/res/runtime/libSDK_x86.so");
    controller->onFinish(RUN_SCAN_DEVICES, false, noSdk);
    view->updateTaskState(TASK_CHECK_ALL, 2, AArray());
    shoot(language, "fw-no-sdk");
    controller->onFinish(RUN_SCAN_DEVICES, false, CRunResult(RUN_SCAN_DEVICES, false));
    view->updateTaskState(TASK_CHECK_ALL, 2, AArray());

    clickPage(window, "btnSetting");
    AArray offered;
    offered["curVer"] = "1.0.0";
    offered["newVer"] = "2.0.0";
    view->updateTaskState(TASK_CHECK_ALL, 4, offered);
    {
        const std::unique_ptr<QMessageBox> question =
            CSettingView::makeUpdateQuestion(window, QStringLiteral("2.0.0"));
        question->show();
        shoot(language, "setting-update-question", question.get());
    }
    // The restarted program: version 2.0.0 installed, nothing newer.
    offered["curVer"] = "2.0.0";
    view->updateTaskState(TASK_CHECK_ALL, 4, offered);
    view->showAppNotice(
        controller->translate(QStringLiteral("App_Updated_To")).arg(QStringLiteral("2.0.0")),
        false);
    shoot(language, "setting-updated");
    view->showAppNotice(QString(), false);

    // A package install (the package manager updates the program) that starts with the
    // desktop; then the autostart box refused by an entry someone else wrote.
    if (auto* page = window->findChild<CSettingView*>()) {
        page->showPackageManaged(true);
        QString sentence;
        controller->setAutostart(true, &sentence);
        view->exchangeSettings(true);
        shoot(language, "setting-package-managed");
        controller->setAutostart(false, &sentence);
        view->exchangeSettings(true);
        CTestEnv::writeFile(CAutostart::entryPath(), "[Desktop Entry]\nType=Application\n");
        if (auto* box = page->findChild<QCheckBox*>(QStringLiteral("chkAutostart")))
            box->click();
        shoot(language, "setting-autostart-foreign");
        QFile::remove(CAutostart::entryPath());
        if (auto* box = page->findChild<QCheckBox*>(QStringLiteral("chkAutostart")))
            box->click(); // on again, which clears the note
        controller->setAutostart(false, &sentence);
        view->exchangeSettings(true);
        page->showPackageManaged(false);
        view->updateTaskState(TASK_CHECK_ALL, 4, offered);
    }
    clickPage(window, "btnFW");
}

int shootFit(CController* controller, CWindow* window, const QList<AArray>& devices,
             const QString& path)
{
    controller->localModel()->loadLanguage(QStringLiteral("English"));
    controller->mainView()->retranslate();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window))
        std::fprintf(stderr, "the window did not become active\n");
    AArray list;
    for (const AArray& d : devices)
        list.append(d);
    controller->mainView()->updateTaskState(TASK_CHECK_ALL, TaskPhase::DeviceListReady, list);
    settle();
    const bool saved = QGuiApplication::primaryScreen()->grabWindow(0).save(path);
    std::printf("%s\n", qPrintable(path));
    CController::release();
    return saved ? 0 : 1;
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
    // The autostart entry the settings page writes goes there too.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(env.root() + "/config-home"));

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

    // Several versions of two sample models, so that their cards offer "Install another
    // version…", with release notes: "What's new" on the cards offered UVC Camera 4K V1.4 or
    // UVC Camera HD V2.1 and on the settings page; a <b> in them stays text.
    {
        const auto notes = [](const char* en, const char* de, const char* zh) -> QByteArray {
            return QByteArray("<notes lang=\"en\">") + en + "</notes><notes lang=\"de\">" + de +
                   "</notes><notes lang=\"zh\">" + zh + "</notes>";
        };
        const auto entry = [](const char* key, const char* match, const char* version,
                              const QByteArray& notes) -> QByteArray {
            return QByteArray("<file><") + key + ">" + match + "</" + key + "><version>" + version +
                   "</version><path>f-" + version + "</path><url>http://h/f</url>" + notes +
                   "</file>";
        };
        const QByteArray fw =
            "<firmware>" +
            entry("device", "UVC Camera 4K", "V1.4",
                  notes("Sharper picture in low light.\nThe &lt;b&gt;auto focus&lt;/b&gt; settles "
                        "faster.\n\tDetails: https://example.com/cam-4k/1.4",
                        "Schärferes Bild bei wenig Licht.\nDer &lt;b&gt;Autofokus&lt;/b&gt; stellt "
                        "schneller scharf.\n\tMehr: https://example.com/cam-4k/1.4",
                        "弱光下画面更清晰。\n&lt;b&gt;自动对焦&lt;/b&gt;更快。\n\t详情："
                        "https://example.com/cam-4k/1.4")) +
            entry("device", "UVC Camera 4K", "V1.3",
                  notes("Fixes a colour shift under fluorescent light.",
                        "Behebt einen Farbstich unter Leuchtstofflampen.",
                        "修复了荧光灯下的偏色问题。")) +
            entry("device", "UVC Camera HD", "V2.1",
                  notes("Starts faster after plugging in.",
                        "Startet nach dem Einstecken schneller.", "插入后启动更快。")) +
            entry("device", "UVC Camera HD", "V2.0", QByteArray()) +
            entry("device", "UVC Camera HD", "V1.9", QByteArray()) +
            "</firmware>";
        controller->localModel()->loadFirmwareCatalog(
            CTestEnv::writeFile(env.root() + "/shot-fw.xml", fw));
        CTestEnv::writeFile(
            env.dataFolder() + "/app.xml",
            "<application>" +
                entry("os", "linux", "1.1.0",
                      notes("Release notes for each update.", "Versionshinweise zu jedem Update.",
                            "每个更新都附有版本说明。")) +
                "</application>");
        controller->localModel()->loadAppCatalog(false);
    }
    window->show();
    // Focus marks are drawn in the active window only.
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window))
        std::fprintf(stderr, "the window did not become active\n");

    // UVC_SHOT_FIT=NAME: the whole screen once the English device list is there, as a new
    // user sees it at start (window fitted to the screen, focus on the first Update).
    const QString fit = qEnvironmentVariable("UVC_SHOT_FIT");
    if (!fit.isEmpty())
        return shootFit(controller, window, sampleDevices(), out + '/' + fit);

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
    // A version the user chose over the newest: the page says it was a downgrade.
    AArray downgrade = record("2026-12-16T09:50:31.000Z", "UVC Camera HD", "SN20240001", "V2.1",
                              "V2.0", "V2.0", "succeeded", "");
    downgrade["change"] = "downgrade";
    history.append(downgrade);
    history.append(record("2026-12-16T09:42:10.000Z", "UVC Camera 4K", "SN20240004", "V1.3", "V1.4",
                          "", "failed", "the burn failed"));
    history.append(record("2026-12-16T09:40:02.000Z", "UVC Camera HD", "SN20240001", "V2.0", "V2.1",
                          "V2.1", "succeeded", ""));
    history.append(record("2026-12-15T17:05:44.000Z", "UVC Camera HD", "SN20240003", "V1.9", "V2.0",
                          "V2.0", "succeeded", ""));
    view->setHistory(history);

    const int scale = qRound(window->devicePixelRatioF());
    int written = 0;
    auto shoot = [&](const QString& language, const char* page, QWidget* dialog = nullptr) {
        settle();
        const QString path =
            QStringLiteral("%1/%2-%3@%4x.png").arg(out, languageTag(language)).arg(page).arg(scale);
        QPixmap picture = window->grab();
        if (dialog) {
            // The dialog over the window, where it opens.
            QPainter painter(&picture);
            painter.drawPixmap(dialog->geometry().topLeft() - window->geometry().topLeft(),
                               dialog->grab());
        }
        if (picture.save(path)) {
            ++written;
            std::printf("%s\n", qPrintable(path));
        } else {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        }
    };

    // Every state of a card side by side, Update all, and long names cut short.
    auto shootCardStates = [&](const QString& language) {
        const QList<AArray> states = {
            device("SN20240011", "Pending camera", "V1.0", "V1.1", 0x1011),
            device("SN20240012", "Downloading camera", "V1.0", "V1.1", 0x1012),
            device("SN20240013", "Updating camera", "V1.0", "V1.1", 0x1013),
            device("SN20240014", "Succeeded camera", "V1.1", "V1.1", 0x1014),
            device("SN20240015", "Failed camera", "V1.0", "V1.1", 0x1015),
            device("SN20240016", "Current camera", "V1.1", "V1.1", 0x1016)};
        AArray stateList;
        for (const AArray& d : states)
            stateList.append(d);
        view->updateTaskState(TASK_CHECK_ALL, 2, stateList);
        qint64 now = 0;
        CRemainingLabel::setClock([&now] { return now; });
        view->setDeviceState(states[0], DEVICE_PENDING);
        view->setDeviceState(states[1], DEVICE_DOWNLOADING);
        for (const double percent : {0.0, 20.0, 40.0, 55.0}) {
            view->setDeviceProgress(states[1], percent);
            now += 1000;
        }
        view->setDeviceState(states[2], DEVICE_UPDATING);
        for (const double percent : {0.0, 10.0, 20.0, 30.0}) {
            view->setDeviceProgress(states[2], percent);
            now += 1000;
        }
        view->setDeviceState(states[3], DEVICE_UPDATING);
        view->setDeviceProgress(states[3], 100.0);
        view->setDeviceState(states[3], DEVICE_SUCCEEDED);
        view->setDeviceState(states[4], DEVICE_UPDATING);
        view->setDeviceProgress(states[4], 37.0);
        view->setDeviceState(states[4], DEVICE_FAILED);
        CRemainingLabel::setClock(nullptr);
        // The list scrolled to the last card that started working; the states from the top.
        QScrollArea* area = window->findChild<QScrollArea*>(QStringLiteral("pnlDevList"));
        if (area) {
            settle();
            area->verticalScrollBar()->setValue(0);
        }
        shoot(language, "fw-states");
        if (area) {
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
            shoot(language, "fw-states-end");
        }

        // Three cameras offered newer firmware: Update all beside Refresh.
        AArray offered;
        for (const AArray& d : {devices[0], devices[1], devices[3]})
            offered.append(d);
        view->updateTaskState(TASK_CHECK_ALL, 2, offered);
        if (area) {
            settle();
            area->verticalScrollBar()->setValue(0);
        }
        shoot(language, "fw-update-all");

        // Long names and versions cut with an ellipsis; the buttons line up.
        AArray longNames;
        longNames.append(device(
            "SN20240021", "UVC Camera 4K Ultra HD with a very long product name from its maker",
            "V1.0.0-build-20240101-rc7-long-suffix", "V1.1", 0x1021));
        longNames.append(device("SN2024002200000000000000000000000000000000000000000", "Cam",
                                "V1.0", "V1.0.1-a-long-offered-version-string-2024", 0x1022));
        AArray chinese = device("SN20240023", "", "V1.0", "V1.1", 0x1023);
        chinese["usb-name"] = QString::fromUtf8("\xe9\xab\x98\xe6\xb8\x85\xe4\xbc\x9a\xe8\xae"
                                                "\xae\xe6\x91\x84\xe5\x83\x8f\xe5\xa4\xb4 "
                                                "Pro Max Ultra Wide 4K HDR");
        longNames.append(chinese);
        view->updateTaskState(TASK_CHECK_ALL, 2, longNames);
        if (area) {
            settle();
            area->verticalScrollBar()->setValue(0);
        }
        shoot(language, "fw-long-names");

        // Burns written, cameras restarting: one model's restart time is known from earlier
        // updates and counts down, the other's is not and only the words show.
        AArray restarting;
        restarting.append(device("SN20240031", "Restarting camera", "V1.0", "V1.1", 0x1031));
        restarting.append(device("SN20240032", "Restarting new model", "V1.0", "V1.1", 0x1032));
        restarting.append(device("SN20240033", "Updating camera", "V1.0", "V1.1", 0x1033));
        view->updateTaskState(TASK_CHECK_ALL, 2, restarting);
        CRemainingLabel::setClock([] { return qint64(0); });
        for (int i = 0; i < 3; ++i) {
            view->setDeviceState(restarting.value(i).array(), DEVICE_UPDATING);
            view->setDeviceProgress(restarting.value(i).array(), i < 2 ? 98.0 : 61.0);
        }
        view->setDeviceRestarting(restarting.value(0).array(), 12000);
        view->setDeviceRestarting(restarting.value(1).array(), -1);
        if (area) {
            settle();
            area->verticalScrollBar()->setValue(0);
        }
        shoot(language, "fw-restart");
        CRemainingLabel::setClock(nullptr);

        view->updateTaskState(TASK_CHECK_ALL, 2, list);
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
        // The sentence the core makes of a burn whose camera still reports the old version.
        view->setDeviceFailure(
            devices[2],
            controller->translate(QStringLiteral("Fail_Version_Not_Updated"))
                .arg(QStringLiteral("V1.2"), QStringLiteral("V1.4")),
            UpdateFailure::Burn);
        view->setDeviceState(devices[3], DEVICE_PENDING);
        // The list from its top, as a user who looks on after starting the updates sees it.
        if (auto* list = window->findChild<QScrollArea*>(QStringLiteral("pnlDevList"))) {
            settle();
            list->verticalScrollBar()->setValue(0);
        }
        shoot(language, "fw");

        // What's new for the camera at V1.2 offered V1.4: both versions' notes, markup as text.
        {
            CLocalModel* model = controller->localModel();
            CNotesDialog notes(QStringLiteral("UVC Camera 4K"), QStringLiteral("V1.2"),
                               QStringLiteral("V1.4"),
                               model->firmwareNotes(QStringLiteral("UVC Camera 4K"),
                                                    QStringLiteral("V1.2"), QStringLiteral("V1.4"),
                                                    model->languageCode()),
                               window);
            notes.show();
            shoot(language, "fw-notes", &notes);
        }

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

            // The guards before a burn: a video call holds the camera, the battery is low
            // (the card's sentence, and the question Update asks first).
            view->setDeviceFailure(devices[2],
                                   controller->translate(QStringLiteral("Fail_Camera_In_Use"))
                                       .arg(QStringLiteral("firefox"), QStringLiteral("4242")),
                                   UpdateFailure::InUse);
            shoot(language, "fw-camera-in-use");
            const QString lowBattery =
                controller->translate(QStringLiteral("Fail_Low_Battery")).arg(18);
            view->setDeviceFailure(devices[2], lowBattery, UpdateFailure::Battery);
            shoot(language, "fw-low-battery");
            {
                const std::unique_ptr<QMessageBox> question =
                    CDeviceView::makeLowBatteryQuestion(window, lowBattery);
                question->show();
                shoot(language, "fw-low-battery-question", question.get());
            }
            // Another version than the newest: the choice with an older one's warning,
            // then the question Install asks for it.
            {
                CVersionDialog choice(QStringLiteral("UVC Camera HD"),
                                      controller->localModel()->firmwareVersions(
                                          QStringLiteral("UVC Camera HD")),
                                      QStringLiteral("V2.0"), window);
                choice.choose(QStringLiteral("V1.9"));
                choice.show();
                shoot(language, "fw-version-older", &choice);
                const std::unique_ptr<QMessageBox> question = CVersionDialog::makeOlderQuestion(
                    window, choice.noteText(), QStringLiteral("V1.9"));
                question->show();
                shoot(language, "fw-version-older-question", question.get());
            }
            view->setDeviceFailure(
                devices[2],
                controller->translate(QStringLiteral("Fail_Version_Not_Updated"))
                    .arg(QStringLiteral("V1.2"), QStringLiteral("V1.4")),
                UpdateFailure::Burn);
        }

        if (languageTag(language) == QLatin1String("en")) {
            // Keyboard focus on the second card's button and on the settings page button,
            // as Tab would leave it: the focus marks must show on the dark ground.
            // (The settings page has a "btnUpdate" too: take the card's own.)
            if (cards.size() > 1) {
                window->activateWindow();
                if (!QTest::qWaitForWindowActive(window))
                    std::fprintf(stderr, "the window did not become active\n");
                cards[1]->updateButton()->setFocus(Qt::TabFocusReason);
            }
            shoot(language, "fw-card-focus");
            if (auto* page = window->findChild<QAbstractButton*>(QStringLiteral("btnSetting")))
                page->setFocus(Qt::TabFocusReason);
            shoot(language, "fw-page-focus");
            // The end of the list: the camera with nothing newer and its disabled button.
            const QList<CDeviceView*> all = view->contentView()->deviceList()->cards();
            for (QWidget* w = all.isEmpty() ? nullptr : all.last()->parentWidget(); w;
                 w = w->parentWidget()) {
                if (auto* area = qobject_cast<QScrollArea*>(w)) {
                    settle();
                    area->ensureWidgetVisible(all.last());
                    break;
                }
            }
            shoot(language, "fw-end");
        }

        shootCardStates(language);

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

        // Staged rollout and channels: a version held back here in the choice of versions,
        // and the channel choice with the sentence for a channel without its own address.
        {
            const QByteArray heldBack =
                "<firmware><file><device>UVC Camera HD</device><version>V2.2</version><path>"
                "f-V2.2</path><url>http://h/f</url><rollout since=\"2026-12-10T00:00:00Z\">10"
                "</rollout></file><file><device>UVC Camera HD</device><version>V2.1</version>"
                "<path>f-V2.1</path><url>http://h/f</url></file></firmware>";
            CLocalModel* model = controller->localModel();
            model->setRolloutBucket(50);
            model->loadFirmwareCatalog(CTestEnv::writeFile(env.root() + "/shot-rollout.xml", heldBack));
            {
                CVersionDialog choice(QStringLiteral("UVC Camera HD"),
                                      model->firmwareVersions(QStringLiteral("UVC Camera HD")),
                                      QStringLiteral("V2.0"), window);
                choice.choose(QStringLiteral("V2.2"));
                choice.show();
                shoot(language, "fw-version-held-back", &choice);
            }
            model->loadFirmwareCatalog(env.root() + "/shot-fw.xml");
            CSettings::instance().setValue(SettingKey::Channel, QStringLiteral("beta"));
            if (auto* page = window->findChild<CSettingView*>())
                page->exchangeSettings(true);
            shoot(language, "setting-channel");
            CSettings::instance().setValue(SettingKey::Channel, QStringLiteral("stable"));
            if (auto* page = window->findChild<CSettingView*>())
                page->exchangeSettings(true);
        }
        // Update reports: the question asked once, with the exact report, and the settings
        // page with them on.
        {
            CReportDialog question(CReportDialog::Mode::Question, controller->exampleReport(),
                                   window);
            question.show();
            shoot(language, "reports-question", &question);
            CSettings::instance().setValue(SettingKey::SendReports, QStringLiteral("true"));
            view->exchangeSettings(true);
            shoot(language, "setting-reports");
            CSettings::instance().setValue(SettingKey::SendReports, QStringLiteral("false"));
            view->exchangeSettings(true);
        }

        clickPage(window, "btnInfo");
        shoot(language, "info");
        clickPage(window, "btnFW");

        shootNotices(controller, view, window, devices, language, shoot);
        view->updateTaskState(TASK_CHECK_ALL, 4, versions);
        view->updateTaskState(TASK_CHECK_ALL, 2, list);

        // Offers from an update folder (a USB stick): the line that says so above the cards,
        // one made for other cameras, and a tampered one refused.
        {
            controller->setUpdateFolder(QStringLiteral("/media/usb/uvc-2026-12"));
            view->updateTaskState(TASK_CHECK_ALL, 2, list);
            view->showOfferSource(controller->offerSourceText());
            shoot(language, "fw-update-folder");
            AArray current;
            for (AArray d : devices) {
                d["new-version"] = "";
                current.append(d);
            }
            view->updateTaskState(TASK_CHECK_ALL, 2, current);
            view->showOfferSource(controller->translate(QStringLiteral("Offline_Source_Nothing"))
                                      .arg(controller->updateFolder()));
            shoot(language, "fw-update-folder-other-cameras");
            CRunResult tampered;
            tampered.checkFailure = CheckFailure::FolderTampered;
            tampered.checkDetail = QStringLiteral("the signature does not verify");
            AArray lastKnown;
            for (AArray d : devices) {
                d["offer-last-known"] = true;
                lastKnown.append(d);
            }
            view->updateTaskState(TASK_CHECK_ALL, 2, lastKnown);
            view->showOfferSource(QString());
            view->showServerProblem(controller->serverProblemText(tampered), QDateTime());
            shoot(language, "fw-update-folder-tampered");
            view->showServerProblem(QString(), QDateTime());
            controller->setUpdateFolder(QString());
            view->showOfferSource(QString());
            view->updateTaskState(TASK_CHECK_ALL, 2, list);
        }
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
    menu.addAction(controller->translate(QStringLiteral("Tray_Open")));
    menu.addAction(controller->translate(QStringLiteral("Tray_Check_Now")));
    menu.addSeparator();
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
