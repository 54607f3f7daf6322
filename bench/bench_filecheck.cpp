// The check of a downloaded file against its catalog SHA-256 (read once, hashed in pieces),
// next to the same read hashed by QCryptographicHash.
#include "CFileCheck.h"

#include <benchmark/benchmark.h>

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

namespace {

// The file is 64 MiB, and both benchmarks report iterations times this as bytes processed, so
// their throughputs compare directly.
constexpr qint64 kFileBytes = 64 * 1024 * 1024;

// Writes the test file once and keeps its expected SHA-256 as hex text, the form that
// CFileCheck::parse is given below.
struct Fixture
{
    QTemporaryDir dir;
    QString file;
    QByteArray digest;

    Fixture()
    {
        file = dir.filePath(QStringLiteral("firmware.img"));
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        // The file is written as 64 blocks of 1 MiB; each byte is its offset times 31, modulo 253,
        // so the content is the same on every run.
        QByteArray block(1 << 20, Qt::Uninitialized);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (qint64 written = 0; written < kFileBytes; written += block.size()) {
            for (int i = 0; i < block.size(); ++i)
                block[i] = char((written + i) * 31 % 253);
            // The digest is fed the same bytes as the file, so the expected value needs no second
            // read.
            hash.addData(block);
            out.write(block);
        }
        digest = hash.result().toHex();
    }
};

// Function-local static: the file is written on first use only and shared by both benchmarks; its
// temporary directory goes away at program exit.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_FileCheckMatches(benchmark::State& state)
{
    CFileCheck check;
    QString reason;
    // The size is given as the exact byte count.
    CFileCheck::parse(QString::fromLatin1(fixture().digest), QString::number(kFileBytes), &check,
                      &reason);
    for (auto _ : state) {
        // A mismatch marks the run as an error instead of timing a failed check.
        if (!check.matches(fixture().file, &reason))
            state.SkipWithError("the file does not match its digest");
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_FileCheckMatches)->Unit(benchmark::kMillisecond);

void BM_QtSha256(benchmark::State& state)
{
    for (auto _ : state) {
        QFile input(fixture().file);
        input.open(QIODevice::ReadOnly);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        QByteArray chunk;
        // Reads 64 KiB pieces until read returns an empty array at the end of the file.
        while (!(chunk = input.read(1 << 16)).isEmpty())
            hash.addData(chunk);
        // DoNotOptimize keeps the digest from being dropped as an unused result.
        benchmark::DoNotOptimize(hash.result());
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_QtSha256)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
