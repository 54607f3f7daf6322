#include "CHeapReuse.h"

#include <QtTest>

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <vector>

// Memory freed during a download stays in the heap for the next block while a user lives,
// and goes back to the system when the last one ends.
class tst_HeapReuse : public QObject
{
    Q_OBJECT
private slots:
    void keptWhileUsed_data();
    void keptWhileUsed();
};

namespace {

// Larger than glibc's usual threshold for a mapping of its own (128 KB), smaller than the
// receive buffer a socket read may bring in one piece.
constexpr size_t kBlock = 8 * 1024 * 1024;

size_t freeInHeap()
{
    return mallinfo2().fordblks;
}

} // namespace

void tst_HeapReuse::keptWhileUsed_data()
{
    QTest::addColumn<int>("users");
    QTest::addColumn<int>("ended");
    QTest::addColumn<bool>("kept");

    QTest::newRow("one user alive keeps a freed block") << 1 << 0 << true;
    QTest::newRow("the one user ended returns it") << 1 << 1 << false;
    QTest::newRow("two users, one ended, still keep it") << 2 << 1 << true;
    QTest::newRow("two users, both ended, return it") << 2 << 2 << false;
}

void tst_HeapReuse::keptWhileUsed()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the address sanitizer's allocator keeps no glibc heap to look at");
#endif
    QFETCH(int, users);
    QFETCH(int, ended);
    QFETCH(bool, kept);

    malloc_trim(0);
    const size_t before = freeInHeap();
    std::vector<std::unique_ptr<CHeapReuse>> guards;
    for (int i = 0; i < users; ++i)
        guards.push_back(std::make_unique<CHeapReuse>());
    void* block = std::malloc(kBlock);
    QVERIFY(block);
    std::memset(block, 1, kBlock);
    std::free(block);
    for (int i = 0; i < ended; ++i)
        guards.pop_back();

    const size_t after = freeInHeap();
    QCOMPARE(after >= before + kBlock, kept);
    guards.clear();
}

QTEST_GUILESS_MAIN(tst_HeapReuse)
#include "tst_heapreuse.moc"
