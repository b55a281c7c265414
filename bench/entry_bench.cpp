// Entry throughput of the transfer control: lines through PutMessage into the
// queues and out again through GetNextDirEntry, against a baseline that only
// splits and parses the same lines; and the memory that queued lines take.
//
// Run: build/bin/zarnik_entry_bench   (see the README for the figures' meaning)
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QCoreApplication>
#include <QLocale>

#include "DirEntryLine.h"
#include "LocaleDateTime.h"
#include "ObjectFactory.h"
#include "ZarnikDataControl.h"
#include "ZarnikDataMessageHandler.h"
#include "ZarnikDataServer.h"

namespace {

// An in-process server that only keeps the callback object it is handed.
class SilentServer : public automation::DispatchObject {
public:
    // Filled by the SetClientId call; PutAll dereferences it, so the control constructed under the
    // ScopedFactory must already have passed its callback through SetClientId.
    static automation::ExportedRef handler;
    QVariantList Call(const QString& method, const QVariantList& args) override {
        if (method == QLatin1String("SetClientId")) handler = args.value(0).value<automation::ExportedRef>();
        // Every method, whatever its arguments, is answered with a single qint32 zero.
        return {QVariant::fromValue<qint32>(0)};
    }
    QString Describe() const override { return QStringLiteral("silent server"); }
    // Clearing the static when the server ends leaves no callback from a finished control for the
    // next benchmark to reach.
    ~SilentServer() override { handler = automation::ExportedRef(); }
};
automation::ExportedRef SilentServer::handler;

// About 40 characters, like a real listing line.
QString MakeLine(int i) {
    // For i = 7 this gives "FILE000007.TXT\t8.007\t05.03.2024\t12:34:56": 40 ASCII characters in
    // four tab-separated fields.
    return QStringLiteral("FILE%1.TXT\t%2.%3\t05.03.2024\t12:34:56")
        .arg(i, 6, 10, QLatin1Char('0'))
        .arg(1 + i % 999)
        .arg(i % 1000, 3, 10, QLatin1Char('0'));
}

std::vector<QString> MakeLines(int count) {
    std::vector<QString> lines;
    lines.reserve(count);
    for (int i = 0; i < count; ++i) lines.push_back(MakeLine(i));
    return lines;
}

void PutAll(automation::ExportedObject& handler, const std::vector<QString>& lines) {
    // The message code and zero are built once, so each line adds only the QVariant for its text.
    const QVariant message = QVariant::fromValue<qint16>(ZarnikDataServer::Message::FileEntry);
    const QVariant zero = QVariant::fromValue<qint32>(0);
    for (const QString& line : lines) handler.Invoke(1, {message, zero, QVariant(line), zero});
}

void BM_PutMessageThenGetNextDirEntry(benchmark::State& state) {
    const auto lines = MakeLines(static_cast<int>(state.range(0)));
    automation::ScopedFactory factory(QString::fromLatin1(ZarnikDataServer::ProgId),
                                      [] { return std::make_shared<SilentServer>(); });
    TZarnikDataControl control;
    TZarnikDataFileInfo info;
    int64_t checksum = 0;
    // Each iteration queues every line and then drains until NoEntry, so every iteration starts
    // with empty queues.
    for (auto _ : state) {
        PutAll(*SilentServer::handler.get(), lines);
        while (control.GetNextDirEntry(info) != DirEntryResult::NoEntry) checksum += info.Size;
    }
    // Summing the parsed sizes gives the loop a result that cannot be discarded as unused.
    benchmark::DoNotOptimize(checksum);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The floor: split and parse the same lines, nothing else.
void BM_SplitAndParseOnly(benchmark::State& state) {
    const auto texts = MakeLines(static_cast<int>(state.range(0)));
    const platform::LocaleDateTimeReader reader;
    TZarnikDataFileInfo info;
    int64_t checksum = 0;
    for (auto _ : state) {
        for (const QString& text : texts) {
            // The conversion to std::string is counted in the floor as well, beside the split and
            // the two reads.
            const std::string line = text.toStdString();
            const DirEntryFields fields = SplitDirEntryLine(line);
            info.Name.assign(fields.name);
            info.Size = ReadDirEntrySize(fields.size);
            info.DateTime = ReadDirEntryDateTime(fields.date, fields.time, reader);
            checksum += info.Size;
        }
    }
    benchmark::DoNotOptimize(checksum);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Heap held by queued lines: bytes in use with the lines queued, less before.
void BM_QueuedLinesMemory(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const auto lines = MakeLines(count);
    size_t rawBytes = 0;
    // The texts are ASCII, so this is one byte per character: 40 bytes for the example line, about
    // 38 MiB for a million lines.
    for (const QString& line : lines) rawBytes += static_cast<size_t>(line.toUtf8().size());
    automation::ScopedFactory factory(QString::fromLatin1(ZarnikDataServer::ProgId),
                                      [] { return std::make_shared<SilentServer>(); });
    double heapBytes = 0;
    for (auto _ : state) {
        // The control is constructed inside the loop, so its construction allocations come before
        // the first heap reading and its queues start empty.
        TZarnikDataControl control;
        // uordblks is glibc's count of bytes in allocated chunks; nothing drains the queues
        // between the two readings, so the difference is what the queued lines hold.
        const size_t before = mallinfo2().uordblks;
        PutAll(*SilentServer::handler.get(), lines);
        heapBytes = static_cast<double>(mallinfo2().uordblks - before);
    }
    state.counters["queued_MiB"] = heapBytes / (1024.0 * 1024.0);
    state.counters["raw_MiB"] = static_cast<double>(rawBytes) / (1024.0 * 1024.0);
    state.counters["ratio_to_raw"] = heapBytes / static_cast<double>(rawBytes);
}

}  // namespace

BENCHMARK(BM_PutMessageThenGetNextDirEntry)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitAndParseOnly)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
// One iteration is enough, because the memory figure is a single measurement, not an average.
BENCHMARK(BM_QueuedLinesMemory)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // The application object exists before any benchmark constructs a control.
    QCoreApplication app(argc, argv);
    // Set before any benchmark runs, so every parse of the lines' size and date fields uses the
    // same default locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
