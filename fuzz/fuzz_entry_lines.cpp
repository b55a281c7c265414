// Arbitrary bytes as directory entry lines: through the real callback object into a
// live control, and out again with GetNextDirEntry; the line reading functions also
// directly.
//
// Input: one option byte, then lines separated by '\n'. A line that starts with '/'
// is a directory entry (message 1, the '/' dropped), any other a file entry
// (message 2). Option bits: 1 English instead of German as the user's locale,
// 2 the server sends the entries inside its Directory call rather than after it,
// 4 the lines travel as byte arrays instead of texts.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <QByteArray>
#include <QLocale>

#include "DirEntryLine.h"
#include "FuzzApplication.h"
#include "FuzzCheck.h"
#include "FuzzServer.h"
#include "LocaleDateTime.h"
#include "ZarnikDataControl.h"
#include "ZarnikDataServer.h"

namespace Msg = ZarnikDataServer::Message;

namespace {

struct SentLine {
    bool directory;
    QByteArray raw;      // as it came from the input
    std::string queued;  // as the control stores it: the text's UTF-8
};

bool Within(std::string_view part, std::string_view whole) {
    return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

// A second, independent reading of the size field: full stops dropped, one optional
// sign, decimal digits, within 32 bits; anything else is 0.
int32_t ReferenceSize(std::string_view field) {
    std::string digits;
    for (const char c : field)
        if (c != '.') digits += c;
    size_t at = 0;
    bool negative = false;
    if (at < digits.size() && (digits[at] == '+' || digits[at] == '-')) negative = digits[at++] == '-';
    if (at == digits.size()) return 0;
    int64_t value = 0;
    for (; at < digits.size(); ++at) {
        if (digits[at] < '0' || digits[at] > '9') return 0;
        value = value * 10 + (digits[at] - '0');
        if (value > int64_t{1} << 31) return 0;
    }
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return 0;
    return static_cast<int32_t>(value);
}

QString Text(std::string_view field) {
    return QString::fromUtf8(field.data(), static_cast<qsizetype>(field.size()));
}

// What holds for any line, read without the control.
void CheckLineReading(std::string_view line, const platform::LocaleDateTimeReader& reader) {
    const DirEntryFields fields = SplitDirEntryLine(line);
    FUZZ_CHECK(Within(fields.name, line) && Within(fields.size, line) && Within(fields.date, line) &&
               Within(fields.time, line));
    FUZZ_CHECK(fields.name.find('\t') == std::string_view::npos);
    FUZZ_CHECK(fields.size.find('\t') == std::string_view::npos);
    FUZZ_CHECK(fields.date.find('\t') == std::string_view::npos);
    const size_t tabs = static_cast<size_t>(std::count(line.begin(), line.end(), '\t'));
    if (tabs == 0) {
        FUZZ_CHECK(fields.name.empty() && fields.size.empty() && fields.date.empty() && fields.time == line);
    } else if (tabs >= 3) {
        std::string whole(fields.name);
        whole.append("\t").append(fields.size).append("\t").append(fields.date).append("\t").append(fields.time);
        FUZZ_CHECK(whole == line);
    }

    FUZZ_CHECK(ReadDirEntrySize(fields.size) == ReferenceSize(fields.size));

    const double dateTime = ReadDirEntryDateTime(fields.date, fields.time, reader);
    const auto date = reader.ReadDate(Text(fields.date));
    const auto time = reader.ReadTime(Text(fields.time));
    if (!date && !time) FUZZ_CHECK(dateTime == 0.0);
    if (date && !time) FUZZ_CHECK(dateTime == *date);
    if (!date && time) FUZZ_CHECK(dateTime == *time);
    // Date and time together read back as that date and that time.
    if (date) FUZZ_CHECK(platform::DecodeDate(dateTime) == platform::DecodeDate(*date));
    if (time) FUZZ_CHECK(platform::DecodeTime(dateTime) == platform::DecodeTime(*time));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::EnsureApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t options = data[0];
    const QLocale locale = options & 1 ? QLocale(QLocale::English, QLocale::UnitedStates)
                                       : QLocale(QLocale::German, QLocale::Germany);
    const bool sendDuringCall = options & 2;
    const bool asBytes = options & 4;
    QLocale::setDefault(locale);  // the user's locale, by which the control reads dates and times
    const platform::LocaleDateTimeReader reader(locale);

    std::vector<SentLine> lines;
    const QByteArray input(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    for (const QByteArray& piece : input.split('\n')) {
        const bool directory = piece.startsWith('/');
        const QByteArray raw = directory ? piece.mid(1) : piece;
        lines.push_back({directory, raw, QString::fromUtf8(raw).toStdString()});
        CheckLineReading(lines.back().queued, reader);
    }

    fuzzing::FuzzServerRegistration registration;
    fuzzing::FuzzServerScript& server = registration.script();
    const auto sendListing = [&] {
        for (const SentLine& line : lines) {
            const QVariant vParam = asBytes ? QVariant(line.raw) : QVariant(QString::fromUtf8(line.raw));
            const auto outcome = server.Send(line.directory ? Msg::DirectoryEntry : Msg::FileEntry, 0, vParam, 0);
            FUZZ_CHECK(outcome.succeeded);
        }
        FUZZ_CHECK(server.Send(Msg::RequestFinishedNoReport, 0, QVariant(), 0).succeeded);
    };
    if (sendDuringCall)
        server.duringCall = [&](const QString& method) {
            if (method == QLatin1String(ZarnikDataServer::Method::Directory)) sendListing();
        };

    TZarnikDataControl control;
    control.ReadLocalDirectory();
    FUZZ_CHECK(!control.ErrorOccurred());
    if (!sendDuringCall) sendListing();
    FUZZ_CHECK(control.IsIdle());

    // Directories first, each kind in the order of arrival, every field as the line says.
    std::vector<const SentLine*> expected;
    for (const SentLine& line : lines)
        if (line.directory) expected.push_back(&line);
    for (const SentLine& line : lines)
        if (!line.directory) expected.push_back(&line);
    TZarnikDataFileInfo info;
    for (const SentLine* line : expected) {
        const uint8_t kind = line->directory ? DirEntryResult::Directory : DirEntryResult::File;
        FUZZ_CHECK(control.GetNextDirEntry(info) == kind);
        FUZZ_CHECK(info.Kind == kind);
        const DirEntryFields fields = SplitDirEntryLine(line->queued);
        FUZZ_CHECK(info.Name == fields.name);
        FUZZ_CHECK(info.Size == (line->directory ? 0 : ReadDirEntrySize(fields.size)));
        FUZZ_CHECK(info.DateTime == ReadDirEntryDateTime(fields.date, fields.time, reader));
    }
    // Then nothing is left, however often asked; Kind stays as the last entry left it.
    const uint8_t lastKind = info.Kind;
    for (int i = 0; i < 2; ++i) {
        FUZZ_CHECK(control.GetNextDirEntry(info) == DirEntryResult::NoEntry);
        FUZZ_CHECK(info.Kind == lastKind && info.Name.empty() && info.Size == 0 && info.DateTime == 0.0);
    }
    FUZZ_CHECK(!control.ErrorOccurred() && control.IsIdle());
    return 0;
}
