// The device list rebuilt with 200 cards in the shown window (the first screen, and the whole
// list built and laid out) and a page switch back and forth, with and without the shipped
// style sheet.
#include "CContentView.h"
#include "CController.h"
#include "CDeviceListView.h"
#include "CDeviceView.h"
#include "CGuiFrontEnd.h"
#include "CLocalModel.h"
#include "CMainView.h"
#include "CWindow.h"

#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>

#include <cstdio>

namespace {

QString darkSheet()
{
    QFile file(QStringLiteral(UVC_SOURCE_DIR "/res/css/dark.css"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

AArray devices(int count)
{
    AArray list;
    for (int i = 0; i < count; ++i) {
        AArray device;
        device.set("usb-name", i % 3 ? "UVC Camera" : "UVC Camera Pro");
        device.set("usb-serialNum", QStringLiteral("SN%1").arg(100000 + i));
        device.set("usb-vid", 0x0c45).set("usb-pid", 0x6300 + i);
        device.set("usb-version", "V1.2").set("new-version", i % 2 ? "V1.3" : "V1.2");
        list.append(device);
    }
    return list;
}

// The window of the program, shown on the offscreen screen, with the list page selected.
CMainView* mainView(bool styled)
{
    qApp->setStyleSheet(styled ? darkSheet() : QString());
    CController* ctl = CController::instance();
    CGuiFrontEnd::attach(ctl);
    ctl->createMainWindow();
    ctl->mainWindow()->show();
    CMainView* view = ctl->mainView();
    view->updateTaskState(TASK_CHECK_ALL, 2, AArray());
    QCoreApplication::processEvents();
    return view;
}

void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// full 0: showDevices returns with the first screen of cards, the window has drawn them;
// full 1: the complete list: all 200 entries laid out, scrolled to its end and drawn there.
// Cards are built as they come into view, so this builds the first screen and the cards
// around the end; the rest stay rows of a card's height until scrolled to (every card is
// reachable: scrolling, Tab and the list's queries build it).
void showDevices200(benchmark::State& state)
{
    const bool styled = state.range(0) != 0;
    const bool full = state.range(1) != 0;
    CMainView* view = mainView(styled);
    if (styled && qApp->styleSheet().isEmpty()) {
        state.SkipWithError("res/css/dark.css not found");
        return;
    }
    CDeviceListView* list = view->contentView()->deviceList();
    auto* scroll = list->findChild<QScrollArea*>(QStringLiteral("pnlDevList"));
    auto* contents = list->findChild<QWidget*>(QStringLiteral("pnlContents"));
    const AArray records = devices(200);
    int cards = 0;
    for (auto _ : state) {
        list->showDevices(records);
        list->layout()->activate();
        QCoreApplication::processEvents(); // the cards are shown and polished here
        if (full) {
            // To the end as the user would drag there: again while the list still grows.
            QScrollBar* bar = scroll->verticalScrollBar();
            for (int tries = 0; tries < 5 && (tries == 0 || bar->value() != bar->maximum());
                 ++tries) {
                bar->setValue(bar->maximum());
                QCoreApplication::processEvents();
            }
            cards = list->entryCount();
            const QLayout* rows = contents->layout();
            // The last entry (before the closing spacer) is a card now, not a blank row.
            if (rows->count() < 2 ||
                !qobject_cast<CDeviceView*>(rows->itemAt(rows->count() - 2)->widget())) {
                state.SkipWithError("the end of the list shows no card");
                return;
            }
        }
        state.PauseTiming();
        list->showDevices(AArray()); // the old cards go outside the measured part
        settle();
        state.ResumeTiming();
    }
    state.counters["cards"] = cards;
}

void pageSwitch(benchmark::State& state)
{
    const bool styled = state.range(0) != 0;
    CMainView* view = mainView(styled);
    CContentView* content = view->contentView();
    view->updateTaskState(TASK_CHECK_ALL, 2, devices(int(state.range(1))));
    const int cards = content->deviceList()->cards().size(); // the whole list is built
    settle();
    auto* settings = static_cast<QAbstractButton*>(content->pageButton(CContentView::PAGE_SETTING));
    auto* firmware = static_cast<QAbstractButton*>(content->pageButton(CContentView::PAGE_FW));
    for (auto _ : state) {
        settings->click();
        content->layout()->activate();
        QCoreApplication::processEvents();
        firmware->click();
        content->layout()->activate();
        QCoreApplication::processEvents();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2); // switches
    state.counters["cards"] = cards;
}

} // namespace

BENCHMARK(showDevices200)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"styled", "full"})
    ->Unit(benchmark::kMillisecond);
// Showing and hiding a page costs Qt's work per widget: a switch grows with the cards.
BENCHMARK(pageSwitch)
    ->ArgsProduct({{0, 1}, {4, 200}})
    ->ArgNames({"styled", "cards"})
    ->Unit(benchmark::kMillisecond);

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        if (!text.contains(QLatin1String("propagateSizeHints")))
            fprintf(stderr, "%s\n", qPrintable(text));
    });
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    // The shipped res/ and configs/ are read only: pictures, languages, the style sheet.
    CController::setAppFolder(QStringLiteral(UVC_SOURCE_DIR));
    QDir::addSearchPath(QStringLiteral("css"), QStringLiteral(UVC_SOURCE_DIR "/res/css"));
    CController::instance()->localModel()->loadLanguage(QStringLiteral("English"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    CController::release();
    return 0;
}
