// Costs of the value tree: deep copy, keyed lookup, and the JSON and XML conversions next to
// the bare Qt parse they build on.
#include "AArray.h"

#include <benchmark/benchmark.h>

#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <string>

namespace {

// Example: keyOf(42) gives "device-100042"; the offset of 100000 gives every key of the 10000 the
// same six digits.
std::string keyOf(int i)
{
    return "device-" + std::to_string(100000 + i);
}

// 10000 keyed records of four fields each, the tree that the copy and lookup benchmarks work on;
// each set returns the record, so calls chain.
AArray keyedTree()
{
    AArray tree;
    for (int i = 0; i < 10000; ++i) {
        AArray record;
        record.set("usb-name", "UVC Camera").set("usb-version", "1.0." + std::to_string(i));
        record.set("usb-vid", 0x1234).set("usb-pid", i);
        tree[keyOf(i)] = AArray::Value(std::move(record));
    }
    return tree;
}

QByteArray jsonDocument()
{
    QByteArray json = "[";
    // Objects are added until the text reaches 1 MiB (1 << 20), so the last one may take it a
    // little past that bound.
    for (int i = 0; json.size() < (1 << 20); ++i) {
        if (i)
            json += ",\n";
        // Each object mixes strings, integers and an array holding a string, a double, a bool and
        // null, so the parsers meet every JSON value type.
        json += "{\"usb-name\": \"UVC Camera " + QByteArray::number(i) +
                "\", \"usb-serialNum\": \"SN" + QByteArray::number(i * 7919) +
                "\", \"usb-version\": \"2.3." + QByteArray::number(i % 100) +
                "\", \"usb-vid\": 4660, \"usb-pid\": " + QByteArray::number(i % 65536) +
                ", \"tags\": [\"a\", \"b\", 1.5, true, null]}";
    }
    return json + "]";
}

// A catalog entry as a large vendor publishes it: digest, size and release notes in three
// languages (some 900 bytes and 13 elements and attributes).
QByteArray catalogEntry(int device, int version)
{
    // For device 3 and version 2: d is "1003", v is "V2.2.0" and the path is
    // "cam1003/V2.2.0/fw.7z", which the url repeats.
    const QByteArray d = QByteArray::number(1000 + device);
    const QByteArray v = "V2." + QByteArray::number(version) + ".0";
    const QByteArray path = "cam" + d + "/" + v + "/fw.7z";
    return "  <file><device>UVC Camera " + d + "</device><version>" + v + "</version><path>" +
           path + "</path><url>https://updates.example.com/firmware/" + path + "</url><sha256>" +
           QByteArray(64, 'a') + "</sha256><size>4000000</size>"
           "<notes lang=\"en\">Fixes the exposure in low light.\nAdds 1080p at 60 frames per "
           "second.\nStarts faster after a USB reset.</notes>"
           "<notes lang=\"de\">Behebt die Belichtung bei wenig Licht.\nF\xc3\xbcgt 1080p mit 60 "
           "Bildern pro Sekunde hinzu.\nStartet schneller nach einem USB-Reset.</notes>"
           "<notes lang=\"zh\">\xe4\xbf\xae\xe5\xa4\x8d\xe5\xbc\xb1\xe5\x85\x89\xe4\xb8\x8b\xe7\x9a\x84"
           "\xe6\x9b\x9d\xe5\x85\x89\xe9\x97\xae\xe9\xa2\x98\xe3\x80\x82\n\xe6\x96\xb0\xe5\xa2\x9e 1080p "
           "\xe6\xaf\x8f\xe7\xa7\x92 60 \xe5\xb8\xa7\xe3\x80\x82\nUSB \xe5\xa4\x8d\xe4\xbd\x8d\xe5\x90\x8e"
           "\xe5\x90\xaf\xe5\x8a\xa8\xe6\x9b\xb4\xe5\xbf\xab\xe3\x80\x82</notes></file>\n";
}

// maxDevices devices of 5 versions each, or as many as the size bound admits.
QString catalogFile(const char* name, int maxDevices, int* entries)
{
    // One temporary directory holds every catalog file and lives until program exit.
    static QTemporaryDir dir;
    const QString p = dir.filePath(QString::fromLatin1(name));
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<firmware>\n";
    const QByteArray end = "</firmware>\n";
    *entries = 0;
    // Devices go in five entries at a time; the first device whose entries would push the file,
    // closing tag included, past AArray::maxXmlFileSize ends the loop, and no later device is
    // added.
    for (int d = 0; d < maxDevices; ++d) {
        QByteArray device;
        for (int v = 0; v < 5; ++v)
            device += catalogEntry(d, v);
        if (xml.size() + device.size() + end.size() > AArray::maxXmlFileSize)
            break;
        xml += device;
        *entries += 5;
    }
    // *entries now counts exactly the entries written, which treeRead checks the reader's tree
    // against.
    xml += end;
    QFile file(p);
    if (file.open(QIODevice::WriteOnly))
        file.write(xml);
    return p;
}

// The largest catalog the reader's bounds admit, and one of 2000 devices.
const QString& largestCatalog(int* entries)
{
    // count is declared before path, so it already exists when path's initializer writes to it;
    // the file is written on the first call only, and later calls just copy the count.
    static int count = 0;
    // With a million devices asked for, the size bound stops the loop first, so this is the
    // largest catalog the bound admits.
    static const QString path = catalogFile("largest.xml", 1000000, &count);
    *entries = count;
    return path;
}

const QString& realCatalog(int* entries)
{
    static int count = 0;
    // 2000 devices of five versions, 10000 entries, unless the size bound stops it earlier.
    static const QString path = catalogFile("real.xml", 2000, &count);
    *entries = count;
    return path;
}

// Times only the QDomDocument parse; dropping the document is paused out, so the figure compares
// with treeRead's.
void domRead(benchmark::State& state, const QString& path)
{
    for (auto _ : state) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            state.SkipWithError("cannot open the catalog");
        QDomDocument doc;
        // The second argument false turns namespace processing off.
        benchmark::DoNotOptimize(doc.setContent(&file, false));
        state.PauseTiming();
        doc = QDomDocument();
        state.ResumeTiming();
    }
    // MB is the file size in millions of bytes.
    state.counters["MB"] = QFileInfo(path).size() / 1e6;
}

void treeRead(benchmark::State& state, const QString& path, int entries)
{
    for (auto _ : state) {
        AArray tree = AArray::fromXmlFile(path, true);
        // A tree with another count than was written means the reader refused or cut the file; the
        // run stops instead of timing that.
        if (tree.size() != entries) {
            state.SkipWithError("catalog not read: refused by the reader's bounds");
            break;
        }
        benchmark::DoNotOptimize(tree);
        state.PauseTiming();
        // The tree is cleared inside the pause, so the measured time is the read alone.
        tree.clear();
        state.ResumeTiming();
    }
    state.counters["entries"] = entries;
    state.counters["MB"] = QFileInfo(path).size() / 1e6;
}

// Each iteration's copy goes out of scope in the loop, so freeing it is timed along with the deep
// copy.
void BM_DeepCopy10000Keyed(benchmark::State& state)
{
    const AArray tree = keyedTree();
    for (auto _ : state) {
        AArray copy(tree);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_DeepCopy10000Keyed)->Unit(benchmark::kMillisecond);

void BM_KeyedLookup10000(benchmark::State& state)
{
    AArray tree = keyedTree();
    int i = 0;
    for (auto _ : state) {
        // 7919 shares no factor with 10000, so (i * 7919) % 10000 visits every one of the 10000
        // keys in a scattered order before repeating: i = 1 gives 7919, i = 2 gives 5838.
        const std::string key = keyOf((i * 7919) % 10000);
        // The lookup goes through operator[] on a non-const tree, then reads one field.
        benchmark::DoNotOptimize(tree[key]["usb-pid"].toInt());
        ++i;
    }
}
BENCHMARK(BM_KeyedLookup10000);

void BM_KeyedValueCopy10000(benchmark::State& state)
{
    const AArray tree = keyedTree();
    int i = 0;
    for (auto _ : state) {
        // The same scattered keys, read through value() on a const tree, next to the operator[]
        // lookup above.
        benchmark::DoNotOptimize(tree.value(keyOf((i * 7919) % 10000)));
        ++i;
    }
}
BENCHMARK(BM_KeyedValueCopy10000);

void BM_QJsonDocumentFromJson1MB(benchmark::State& state)
{
    // The text is built once outside the loop; only the parse is timed.
    const QString text = QString::fromUtf8(jsonDocument());
    for (auto _ : state) {
        QJsonParseError error;
        // The same input as fromJson gets: the text encoded as UTF-8, then parsed.
        QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
        benchmark::DoNotOptimize(doc);
        state.PauseTiming(); // what the result costs to free is measured apart
        doc = QJsonDocument();
        state.ResumeTiming();
    }
    // text.size() counts UTF-16 units; the document is all ASCII, so that equals its bytes.
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_QJsonDocumentFromJson1MB)->Unit(benchmark::kMillisecond);

void BM_AArrayFromJson1MB(benchmark::State& state)
{
    const QString text = QString::fromUtf8(jsonDocument());
    for (auto _ : state) {
        AArray tree = AArray::fromJson(text);
        benchmark::DoNotOptimize(tree);
        state.PauseTiming();
        tree.clear();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_AArrayFromJson1MB)->Unit(benchmark::kMillisecond);

// The same parse without the pause: the tree is freed at the end of each iteration and timed, so
// the difference from the benchmark above is the cost of freeing.
void BM_AArrayFromJson1MBAndFree(benchmark::State& state)
{
    const QString text = QString::fromUtf8(jsonDocument());
    for (auto _ : state) {
        AArray tree = AArray::fromJson(text);
        benchmark::DoNotOptimize(tree);
    }
}
BENCHMARK(BM_AArrayFromJson1MBAndFree)->Unit(benchmark::kMillisecond);

void BM_QDomSetContentLargestCatalog(benchmark::State& state)
{
    int entries = 0;
    // largestCatalog writes the file on its first call, before domRead's loop, so the writing is
    // never timed.
    domRead(state, largestCatalog(&entries));
}
BENCHMARK(BM_QDomSetContentLargestCatalog)->Unit(benchmark::kMillisecond);

void BM_AArrayFromXmlFileLargestCatalog(benchmark::State& state)
{
    int entries = 0;
    const QString& path = largestCatalog(&entries);
    // The entry count from writing the file is what treeRead expects the reader's tree to hold.
    treeRead(state, path, entries);
}
BENCHMARK(BM_AArrayFromXmlFileLargestCatalog)->Unit(benchmark::kMillisecond);

void BM_AArrayFromXmlFileRealCatalog(benchmark::State& state)
{
    int entries = 0;
    const QString& path = realCatalog(&entries);
    treeRead(state, path, entries);
}
BENCHMARK(BM_AArrayFromXmlFileRealCatalog)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
