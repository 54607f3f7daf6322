// Cost of a class change on a shown control: the properties plus the re-polish that makes the
// style rules follow. A progress bar that reaches 100 % and goes back pays it twice.
#include "CButton.h"
#include "CProgressBar.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>

#include <cstdio>

namespace {

QString darkSheet()
{
    QFile file(QStringLiteral(UVC_SOURCE_DIR "/res/css/dark.css"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// sheet: 0 none, 1 the shipped application sheet, 2 a sheet of the control's own.
void toggleClasses(benchmark::State& state)
{
    const int sheet = int(state.range(0));
    qApp->setStyleSheet(sheet == 1 ? darkSheet() : QString());
    if (sheet == 1 && qApp->styleSheet().isEmpty()) {
        state.SkipWithError("res/css/dark.css not found");
        return;
    }
    CProgressBar bar;
    if (sheet == 2)
        bar.setStyleSheet(QStringLiteral("CProgressBar[pro-success=\"true\"] { margin: 1px; }"));
    bar.show();
    QCoreApplication::processEvents();

    bool done = false;
    for (auto _ : state) {
        bar.setClasses(done ? QStringLiteral("pro") : QStringLiteral("pro pro-success"));
        done = !done;
    }
    qApp->setStyleSheet(QString());
}

void labelledButton(benchmark::State& state)
{
    qApp->setStyleSheet(darkSheet());
    CButton button;
    button.show();
    QCoreApplication::processEvents();
    for (auto _ : state)
        button.setClasses(QStringLiteral("btn-common"));
    qApp->setStyleSheet(QString());
}

} // namespace

BENCHMARK(toggleClasses)->Arg(0)->Arg(1)->Arg(2)->ArgName("sheet");
BENCHMARK(labelledButton);

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform says so at every re-polish of a window; it drowns the table.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        if (!text.contains(QLatin1String("propagateSizeHints")))
            fprintf(stderr, "%s\n", qPrintable(text));
    });
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
