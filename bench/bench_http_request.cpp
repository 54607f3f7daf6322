// Downloads one address through CHttpThread::request, as the download worker does, and
// prints the elapsed time, the throughput and the rate of progress signals.
//   bench_http_request <url> <target file>
#include "CHttpThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <atomic>
#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: bench_http_request <url> <target file>\n");
        return 2;
    }

    CHttpThread thread;
    std::atomic<long> reports{0};
    QObject::connect(
        &thread, &CNetWorkThread::progressChanged, &thread, [&reports](float) { ++reports; },
        Qt::DirectConnection);

    QElapsedTimer clock;
    clock.start();
    const int status = thread.request(args.at(1), args.at(2), AArray(), 120000);
    const double seconds = clock.nsecsElapsed() / 1e9;
    const qint64 bytes = QFileInfo(args.at(2)).size();

    std::printf("status=%d bytes=%lld seconds=%.3f mbps=%.1f progress_signals=%ld "
                "signals_per_second=%.0f\n",
                status, static_cast<long long>(bytes), seconds, bytes / seconds / 1e6,
                reports.load(), reports.load() / seconds);
    return status == 0 ? 0 : 1;
}
