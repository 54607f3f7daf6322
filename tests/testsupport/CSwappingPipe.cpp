#include "CSwappingPipe.h"

#include <QFile>

#include <fcntl.h>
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
        for (const QByteArray* bytes : {&m_first, &m_second}) {
            // Blocks until a reader opens the pipe.
            const int fd = ::open(m_path.constData(), O_WRONLY);
            if (fd < 0)
                return;
            ++m_reads;
            writeAll(fd, *bytes);
            ::close(fd);
            if (bytes == &m_second)
                break;
            waitForNoReader(m_path);
        }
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
    // Takes the second serving here, held open until the writer is done, so the writer ends
    // whatever the tested code did (it must have opened the pipe at least once).
    const int drain = ::open(m_path.constData(), O_RDONLY | O_NONBLOCK);
    m_writer.join();
    if (drain >= 0)
        ::close(drain);
    ::unlink(m_path.constData());
}
