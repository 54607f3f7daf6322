#include "CHeapReuse.h"

#include <QMutex>
#include <QMutexLocker>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {
QMutex g_mutex;
int g_users = 0;

#ifdef __GLIBC__
// Blocks up to the largest a socket read can bring (the kernel's receive buffer may grow to
// 32 MB) come from the heap rather than from a mapping of their own.
constexpr int kMapThreshold = 32 * 1024 * 1024;
// Freed memory at the top of a heap is kept up to this much.
constexpr int kTrimThreshold = 256 * 1024 * 1024;
// glibc's starting values, used again afterwards.
constexpr int kDefaultMapThreshold = 128 * 1024;
constexpr int kDefaultTrimThreshold = 128 * 1024;
#endif
} // namespace

CHeapReuse::CHeapReuse()
{
    QMutexLocker lock(&g_mutex);
    if (g_users++ > 0)
        return;
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, kMapThreshold);
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
#endif
}

CHeapReuse::~CHeapReuse()
{
    QMutexLocker lock(&g_mutex);
    if (--g_users > 0)
        return;
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, kDefaultMapThreshold);
    mallopt(M_TRIM_THRESHOLD, kDefaultTrimThreshold);
    malloc_trim(0);
#endif
}
