// The running download's progress: GetInfo 0x700, asked while a download runs.
#include <exception>
#include <optional>
#include <utility>

#include "Variant.h"
#include "ZarnikDataControlPrivate.h"
#include "ZarnikDataServer.h"

namespace Server = ZarnikDataServer;

namespace {

// About four times a second.
constexpr int kProgressIntervalMs = 250;

// Bytes done and total from an answer of two 64-bit integers; nothing for any other.
std::optional<std::pair<int64_t, int64_t>> ProgressOf(const QVariant& value) {
    if (value.typeId() != QMetaType::QVariantList) return std::nullopt;
    const QVariantList pair = value.toList();
    if (pair.size() != 2) return std::nullopt;
    const auto integer = [](const QVariant& number) -> std::optional<int64_t> {
        switch (number.typeId()) {
            case QMetaType::LongLong: case QMetaType::Int: case QMetaType::UInt: case QMetaType::Short:
            case QMetaType::UShort:
                return number.toLongLong();
            case QMetaType::ULongLong:
                if (number.toULongLong() <= static_cast<qulonglong>(INT64_MAX)) return number.toLongLong();
                return std::nullopt;
            default:
                return std::nullopt;
        }
    };
    const auto done = integer(pair[0]);
    const auto total = integer(pair[1]);
    if (!done || !total || *done < 0 || *done > *total) return std::nullopt;
    return std::make_pair(*done, *total);
}

// The answer to GetInfo 0x700: nothing when the server cannot tell (stop asking),
// an empty optional when no pair came (nothing on the line), else the pair.
std::optional<std::optional<std::pair<int64_t, int64_t>>> ProgressAnswer(const std::optional<QVariantList>& outs) {
    if (!outs || outs->size() != 2) return std::nullopt;
    int32_t resultCode = 0;
    try {
        resultCode = automation::VariantToInt32(outs->at(1));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const auto resultClass = static_cast<uint16_t>(resultCode / 65536);
    if (resultClass != Server::ResultClass::Accepted && resultClass != Server::ResultClass::AcceptedToo)
        return std::nullopt;  // a server that does not know the code
    return ProgressOf(outs->at(0));
}

}  // namespace

void TZarnikDataControl::Private::StartProgressPolling() {
    const int run = ++progressRun;
    progressTimer.start(kProgressIntervalMs);
    // And once at once, so that a program sees the download start.
    QTimer::singleShot(0, &progressTimer, [this, run] {
        if (run == progressRun && progressTimer.isActive()) PollProgress();
    });
}

void TZarnikDataControl::Private::StopProgressPolling() {
    // Every answer still on its way is for a download that has ended.
    ++progressRun;
    progressTimer.stop();
}

void TZarnikDataControl::Private::PollProgress() {
    if (!state.Busy() || !FServer) return StopProgressPolling();
    // One question at a time, and none that waits: a server slow to answer
    // holds up neither the program nor the download's own end.
    if (progressAsking) return;
    progressAsking = true;
    const int run = progressRun;
    FServer->CallWithoutWaiting(
        QString::fromLatin1(Server::Method::GetInfo),
        {QVariant::fromValue<qint16>(Server::Info::TransferProgress), automation::EmptyVariant()},
        [this, run, alive = std::weak_ptr<bool>(alive)](std::optional<QVariantList> outs) {
            if (alive.expired()) return;
            progressAsking = false;
            if (run != progressRun) return;  // the download has ended meanwhile
            // No answer, or one of another form: whatever went wrong is the request's to report.
            const auto progress = ProgressAnswer(outs);
            if (!progress) return StopProgressPolling();
            if (*progress) notifications.TransferProgress((*progress)->first, (*progress)->second);
        });
}

void TZarnikDataControl::Private::AskFinalProgress() {
    StopProgressPolling();
    const int run = progressRun;
    if (!FServer) return state.RequestEnds();
    FServer->CallWithoutWaiting(
        QString::fromLatin1(Server::Method::GetInfo),
        {QVariant::fromValue<qint16>(Server::Info::TransferProgress), automation::EmptyVariant()},
        [this, run, alive = std::weak_ptr<bool>(alive)](std::optional<QVariantList> outs) {
            if (alive.expired()) return;
            // Ended otherwise meanwhile (the server went, its messages were dropped).
            if (run != progressRun || !state.Busy()) return;
            // A server that keeps the arrived download's figures tells them now; any
            // other answer leaves the progress as the polls left it.
            if (const auto progress = ProgressAnswer(outs); progress && *progress && (*progress)->first == (*progress)->second)
                notifications.TransferProgress((*progress)->first, (*progress)->second);
            state.RequestEnds();
        });
}
