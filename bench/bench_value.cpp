// Costs of the value tree: deep copy, keyed lookup, and the JSON and XML conversions next to
// the bare Qt parse they build on.
#include "AArray.h"

#include <benchmark/benchmark.h>

#include <QDomDocument>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <string>

namespace {

std::string keyOf(int i)
{
    return "device-" + std::to_string(100000 + i);
}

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
    for (int i = 0; json.size() < (1 << 20); ++i) {
        if (i)
            json += ",\n";
        json += "{\"usb-name\": \"UVC Camera " + QByteArray::number(i) +
                "\", \"usb-serialNum\": \"SN" + QByteArray::number(i * 7919) +
                "\", \"usb-version\": \"2.3." + QByteArray::number(i % 100) +
                "\", \"usb-vid\": 4660, \"usb-pid\": " + QByteArray::number(i % 65536) +
                ", \"tags\": [\"a\", \"b\", 1.5, true, null]}";
    }
    return json + "]";
}

const QString& catalogPath()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString p = dir.filePath("fw.xml");
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<firmware>\n";
        for (int i = 0; i < 5000; ++i) {
            const QByteArray n = QByteArray::number(i);
            xml += "  <file><device>UVC Camera " + n + "</device><version>1.2." + n +
                   "</version><path>fw/cam" + n + "/1.2." + n + "/fw.7z</path><url>" +
                   "http://updates.example.com/fw/cam" + n + "/fw.7z</url></file>\n";
        }
        xml += "</firmware>\n";
        QFile file(p);
        if (file.open(QIODevice::WriteOnly))
            file.write(xml);
        return p;
    }();
    return path;
}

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
        const std::string key = keyOf((i * 7919) % 10000);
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
        benchmark::DoNotOptimize(tree.value(keyOf((i * 7919) % 10000)));
        ++i;
    }
}
BENCHMARK(BM_KeyedValueCopy10000);

void BM_QJsonDocumentFromJson1MB(benchmark::State& state)
{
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

void BM_AArrayFromJson1MBAndFree(benchmark::State& state)
{
    const QString text = QString::fromUtf8(jsonDocument());
    for (auto _ : state) {
        AArray tree = AArray::fromJson(text);
        benchmark::DoNotOptimize(tree);
    }
}
BENCHMARK(BM_AArrayFromJson1MBAndFree)->Unit(benchmark::kMillisecond);

void BM_QDomSetContentCatalog5000(benchmark::State& state)
{
    const QString path = catalogPath();
    for (auto _ : state) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            state.SkipWithError("cannot open the catalog");
        QDomDocument doc;
        benchmark::DoNotOptimize(doc.setContent(&file, false));
        state.PauseTiming();
        doc = QDomDocument();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_QDomSetContentCatalog5000)->Unit(benchmark::kMillisecond);

void BM_AArrayFromXmlFileCatalog5000(benchmark::State& state)
{
    const QString path = catalogPath();
    for (auto _ : state) {
        AArray tree = AArray::fromXmlFile(path, true);
        if (tree.size() != 5000)
            state.SkipWithError("catalog not read");
        benchmark::DoNotOptimize(tree);
        state.PauseTiming();
        tree.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AArrayFromXmlFileCatalog5000)->Unit(benchmark::kMillisecond);

void BM_AArrayFromXmlFileCatalog5000AndFree(benchmark::State& state)
{
    const QString path = catalogPath();
    for (auto _ : state) {
        AArray tree = AArray::fromXmlFile(path, true);
        benchmark::DoNotOptimize(tree);
    }
}
BENCHMARK(BM_AArrayFromXmlFileCatalog5000AndFree)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
