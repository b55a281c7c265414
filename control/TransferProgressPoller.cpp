#include "TransferProgressPoller.h"

#include <exception>
#include <utility>

#include "Variant.h"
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

TransferProgressPoller::TransferProgressPoller(Ask ask, std::function<bool()> running,
                                               std::function<void(int64_t, int64_t)> report)
    : ask_(std::move(ask)), running_(std::move(running)), report_(std::move(report)) {
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { poll(); });
}

void TransferProgressPoller::start() {
    const int run = ++run_;
    timer_.start(kProgressIntervalMs);
    QTimer::singleShot(0, &timer_, [this, run] {
        if (run == run_ && timer_.isActive()) poll();
    });
}

void TransferProgressPoller::stop() {
    ++run_;
    timer_.stop();
}

void TransferProgressPoller::poll() {
    if (!running_()) return stop();
    if (asking_) return;
    asking_ = true;
    const int run = run_;
    ask_([this, run, alive = std::weak_ptr<bool>(alive_)](std::optional<QVariantList> outs) {
        if (alive.expired()) return;
        asking_ = false;
        if (run != run_) return;  // the download has ended meanwhile
        // No answer, or one of another form: whatever went wrong is the request's to report.
        const auto progress = ProgressAnswer(outs);
        if (!progress) return stop();
        if (*progress) report_((*progress)->first, (*progress)->second);
    });
}

void TransferProgressPoller::askFinal(std::function<void()> ended) {
    stop();
    const int run = run_;
    ask_([this, run, ended = std::move(ended), alive = std::weak_ptr<bool>(alive_)](std::optional<QVariantList> outs) {
        if (alive.expired()) return;
        // Ended otherwise meanwhile (the server went, its messages were dropped).
        if (run != run_ || !running_()) return;
        // A server that keeps the arrived download's figures tells them now; any
        // other answer leaves the progress as the polls left it.
        if (const auto progress = ProgressAnswer(outs); progress && *progress && (*progress)->first == (*progress)->second)
            report_((*progress)->first, (*progress)->second);
        ended();
    });
}
