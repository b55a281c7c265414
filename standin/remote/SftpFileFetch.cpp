#include "remote/SftpFileFetch.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

SftpFileFetch::SftpFileFetch(SftpClient& client, const QByteArray& handle, int target, uint64_t listed,
                             std::function<void(uint64_t)> arrived, std::function<bool()> mayAsk, Done done)
    : client_(client),
      handle_(handle),
      target_(target),
      listed_(listed),
      arrived_(std::move(arrived)),
      mayAsk_(std::move(mayAsk)),
      done_(std::move(done)) {}

SftpFileFetch::~SftpFileFetch() {
    for (const SftpClient::RequestId id : asked_) client_.abandon(id);
}

void SftpFileFetch::forget(SftpClient::RequestId id) {
    const auto found = std::find(asked_.begin(), asked_.end(), id);
    if (found == asked_.end()) return;
    *found = asked_.back();
    asked_.pop_back();
}

void SftpFileFetch::start() {
    // Sent before the reads, so the machine answers it as the file was at open.
    auto slot = std::make_shared<SftpClient::RequestId>(0);
    *slot = client_.fstat(handle_, [this, slot](SftpClient::Answer answer) {
        forget(*slot);
        if (answer.lost) {
            result_.lost = answer.failure;
            return finish(Result::Lost);
        }
        // One the machine will not give leaves it without a size, which the owner sees.
        if (answer.ok()) result_.opened = std::move(answer.attributes);
        openedAnswered_ = true;
        checkEnd();
    });
    asked_.push_back(*slot);
    askMore();
}

void SftpFileFetch::read(uint64_t offset, uint32_t length) {
    auto slot = std::make_shared<SftpClient::RequestId>(0);
    *slot = client_.read(handle_, offset, length, [this, slot, offset, length](SftpClient::Answer answer) {
        readAnswered(*slot, offset, length, std::move(answer));
    });
    asked_.push_back(*slot);
    ++reads_;
    if (offset >= listed_) ++probes_;
    if (endStat_ != EndStat::None) readAfterEndStat_ = true;
}

void SftpFileFetch::askMore() {
    while (done_ && next_ < end_ && reads_ < readsAtOnce_ && (next_ < listed_ || grown_ || probes_ == 0) &&
           mayAsk_()) {
        const bool probe = next_ >= listed_;
        const uint64_t room = probe ? (grown_ ? ReadSize : ProbeSize) : listed_ - next_;
        const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(ReadSize, room));
        read(next_, length);
        next_ += length;
        // Right after the read that is to meet the end: its answer comes with the
        // reads', not one round trip later.
        if (probe && endStat_ != EndStat::Asked) askEndStat();
    }
}

void SftpFileFetch::askEndStat() {
    endStat_ = EndStat::Asked;
    readAfterEndStat_ = false;
    auto slot = std::make_shared<SftpClient::RequestId>(0);
    *slot = client_.fstat(handle_, [this, slot](SftpClient::Answer answer) {
        forget(*slot);
        if (answer.lost) {
            result_.lost = answer.failure;
            return finish(Result::Lost);
        }
        result_.ended = answer.ok() ? std::move(answer.attributes) : sftpwire::Attributes();
        endStat_ = EndStat::Answered;
        // It tells the file as read only when no read was left for the machine to answer after it.
        endStatValid_ = reads_ == 0 && !readAfterEndStat_;
        checkEnd();
    });
    asked_.push_back(*slot);
}

void SftpFileFetch::readAnswered(SftpClient::RequestId id, uint64_t offset, uint32_t asked,
                                 SftpClient::Answer answer) {
    forget(id);
    --reads_;
    if (offset >= listed_) --probes_;
    if (answer.lost) {
        result_.lost = answer.failure;
        return finish(Result::Lost);
    }
    if (answer.status == sftpwire::Eof || (answer.ok() && answer.data.isEmpty())) {
        end_ = std::min(end_, offset);
    } else if (!answer.ok()) {
        result_.status = answer.status;
        result_.message = answer.message;
        return finish(Result::Refused);
    } else {
        const uint32_t length = static_cast<uint32_t>(answer.data.size());
        for (uint32_t written = 0; written < length;) {
            const ssize_t n = ::pwrite(target_, answer.data.constData() + written, length - written,
                                       static_cast<off_t>(offset + written));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                result_.writeError = errno;
                return finish(Result::WriteFailed);
            }
            written += static_cast<uint32_t>(n);
        }
        written_ += length;
        arrived_(length);
        highest_ = std::max(highest_, offset + length);
        if (highest_ > listed_) grown_ = true;
        // A short reply: the rest of that piece is asked for again, unless the file ended before it.
        if (length < asked && offset + length < end_) read(offset + length, asked - length);
    }
    askMore();
    checkEnd();
}

void SftpFileFetch::checkEnd() {
    // Every byte below the end was asked for and has arrived.
    if (!done_ || reads_ > 0 || next_ < end_ || !openedAnswered_) return;
    if (endStat_ == EndStat::Asked) return;
    if (endStat_ == EndStat::None || !endStatValid_ || readAfterEndStat_) return askEndStat();
    result_.length = end_;
    // Bytes beyond the end mean the file was another one for some of the reads.
    finish(highest_ > end_ ? Result::Changed : Result::Complete);
}

void SftpFileFetch::finish(Result::End end) {
    if (!done_) return;
    result_.end = end;
    for (const SftpClient::RequestId id : asked_) client_.abandon(id);
    asked_.clear();
    const Done done = std::move(done_);
    done_ = nullptr;
    done(result_);
}
