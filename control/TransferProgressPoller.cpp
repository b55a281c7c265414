#include "TransferProgressPoller.h"

#include <exception>
#include <utility>

#include "Variant.h"
#include "ZarnikDataServer.h"

namespace Server = ZarnikDataServer;

namespace {

// About four times a second.
constexpr int kProgressIntervalMs = 250;

// Bytes done and total from an answer of two 64-bit integers, and files ended and
// known from one of four; nothing for any other.
std::optional<TransferFigures> ProgressOf(const QVariant& value) {
    if (value.typeId() != QMetaType::QVariantList) return std::nullopt;
    const QVariantList numbers = value.toList();
    if (numbers.size() != 2 && numbers.size() != 4) return std::nullopt;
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
    // A part and its whole: neither negative, the part within the whole.
    const auto within = [&](int at) -> std::optional<std::pair<int64_t, int64_t>> {
        const auto part = integer(numbers[at]);
        const auto whole = integer(numbers[at + 1]);
        if (!part || !whole || *part < 0 || *part > *whole) return std::nullopt;
        return std::make_pair(*part, *whole);
    };
    const auto bytes = within(0);
    if (!bytes) return std::nullopt;
    TransferFigures figures{bytes->first, bytes->second, std::nullopt};
    if (numbers.size() == 4) {
        figures.files = within(2);
        if (!figures.files) return std::nullopt;
    }
    return figures;
}

}  // namespace

std::optional<std::optional<TransferFigures>> TransferProgressPoller::FiguresOf(const std::optional<QVariantList>& outs) {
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
    // Anything but figures (the empty array, another form) tells nothing this time.
    return ProgressOf(outs->at(0));
}

TransferProgressPoller::TransferProgressPoller(Ask ask, std::function<bool()> running,
                                               std::function<void(const TransferFigures&)> report)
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
        const auto progress = FiguresOf(outs);
        if (!progress) return stop();
        if (*progress) report_(**progress);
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
        if (const auto progress = FiguresOf(outs); progress && *progress && (*progress)->bytesDone == (*progress)->bytesTotal)
            report_(**progress);
        ended();
    });
}
