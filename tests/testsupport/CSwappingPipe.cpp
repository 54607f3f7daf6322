#include "CSwappingPipe.h"

#include <QFile>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool writeAll(int fd, const QByteArray& bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// The next serving must go to a new reader: wait until the last one has closed the pipe
// (opening for writing without blocking fails while no one reads).
void waitForNoReader(const QByteArray& path)
{
    for (;;) {
        const int probe = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
        if (probe < 0)
            return;
        ::close(probe);
        std::this_thread::yield();
    }
}

} // namespace

CSwappingPipe::CSwappingPipe(const QString& path, const QByteArray& first,
                             const QByteArray& second)
    : m_path(QFile::encodeName(path)), m_first(first), m_second(second)
{
    m_valid = ::mkfifo(m_path.constData(), 0600) == 0;
    if (!m_valid)
        return;
    m_writer = std::thread([this] {
        // A reader that goes away mid-write makes write fail here instead of killing the test.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        for (const QByteArray* bytes : {&m_first, &m_second}) {
            // Blocks until a reader opens the pipe.
            const int fd = ::open(m_path.constData(), O_WRONLY);
            if (fd < 0)
                break;
            ++m_reads;
            writeAll(fd, *bytes);
            ::close(fd);
            if (bytes == &m_second)
                break;
            waitForNoReader(m_path);
        }
        m_done = true;
    });
}

CSwappingPipe::~CSwappingPipe()
{
    finish();
}

void CSwappingPipe::finish()
{
    if (!m_writer.joinable())
        return;
    // Reads of our own take the servings nobody took. Each is closed again at once: a reader
    // held open would keep the writer waiting for "no reader" for good.
    char buffer[4096];
    while (!m_done) {
        const int drain = ::open(m_path.constData(), O_RDONLY | O_NONBLOCK);
        if (drain >= 0) {
            while (::read(drain, buffer, sizeof buffer) > 0) {
            }
            ::close(drain);
        }
        std::this_thread::yield();
    }
    m_writer.join();
    ::unlink(m_path.constData());
}
