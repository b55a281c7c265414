/*
 * Keeps the control's busy and connection flags, its error record and the two listing queues, and
 * changes them only through named transitions, each of which tells the notifications what a
 * program may want to hear: a request's end, a connection change, a queued line. MessageArrives
 * turns one decoded server message into these transitions. Before ending a request it consults the
 * hooks the control sets (completionArrives, lineEnds, fileEnds, entriesOverflow), so the control
 * can take over that end. Lines can be queued only after BindingDone, which creates both queues.
 * RequestStarts must come before the server call, so that a completion arriving during the call
 * finds the flag set.
 */
#include "ZarnikDataControlState.h"

#include <QtGlobal>

#include "ZarnikDataNotifications.h"
#include "ZarnikDataServerMessage.h"
#include "ZarnikDataTexts.h"

using namespace ZarnikDataTexts;

TZarnikDataControlState::TZarnikDataControlState(TZarnikDataNotifications& notifications)
    : notifications_(notifications) {}

void TZarnikDataControlState::SetBusy(bool busy) {
    // busyChanged fires only on a real change, so the repeated SetBusy(false) calls on the end
    // paths stay silent.
    if (FBusy == busy) return;
    FBusy = busy;
    if (busyChanged) busyChanged(busy);
}

bool TZarnikDataControlState::RequestStarts() {
    const bool before = FBusy;
    awaitingErrorText_ = false;
    // The drop records are reset only when a request starts from idle; a start while already busy
    // keeps them, and RequestNotDelivered(true) then restores the flag as it was.
    if (!before) entriesDropped_ = stoppedForDrops_ = false;
    SetBusy(true);
    return before;
}

void TZarnikDataControlState::RequestNotDelivered(bool busyBefore) { SetBusy(busyBefore); }

void TZarnikDataControlState::RequestEnds() {
    const bool running = FBusy;
    SetBusy(false);
    // The end is told only when a request was running, so a second RequestEnds after the first
    // tells nothing.
    if (!running) return;
    // A listing whose lines did not all fit has not delivered what the server sent.
    if (entriesDropped_) {
        notifications_.RequestFinished(false, CodeEntriesDropped, TextForCode(CodeEntriesDropped));
    } else {
        ErrorCleared();
        notifications_.RequestFinished(true, 0, {});
    }
}

void TZarnikDataControlState::RequestEndsWithError(int32_t code, std::string text) {
    const bool running = FBusy;
    SetBusy(false);
    // The error is recorded even when nothing runs, but RequestFinished is told only for a running
    // request.
    ErrorRecorded(code, std::move(text));
    if (running) notifications_.RequestFinished(false, code, FErrorText);
}

void TZarnikDataControlState::RequestEndsAwaitingErrorText() {
    // Stores whether a request was running, so that ErrorTextArrived tells its end exactly once;
    // the flag clears after that first arrival.
    awaitingErrorText_ = FBusy;
    SetBusy(false);
}

void TZarnikDataControlState::ErrorTextArrived(int32_t code, std::string text) {
    ErrorRecorded(code, std::move(text));
    if (awaitingErrorText_) notifications_.RequestFinished(false, code, FErrorText);
    awaitingErrorText_ = false;
}

void TZarnikDataControlState::ConnectionChanges(bool connected) {
    if (FConnected == connected) return;
    FConnected = connected;
    notifications_.ConnectionChanged(connected);
}

void TZarnikDataControlState::ServerLost(int32_t code, std::string text) {
    // A request whose end waited for the server's error text was running too.
    const bool running = FBusy || awaitingErrorText_;
    // A running request, or one waiting for its text, is told once; ConnectionChanges tells the
    // program only if the control was connected.
    awaitingErrorText_ = false;
    SetBusy(false);
    if (running) {
        ErrorRecorded(code, std::move(text));
        notifications_.RequestFinished(false, code, FErrorText);
    }
    ConnectionChanges(false);
}

bool TZarnikDataControlState::EntryArrives(bool directory, std::string_view line) {
    EntryQueue* queue = directory ? FDirList.get() : FFileList.get();
    if (!queue) return false;
    // Both queues are created together in BindingDone, so finding one means the other exists. Both
    // limits count the two queues together. With a byte limit of 10 and 8 bytes queued, a 3-byte
    // line gives 11 > 10 and is dropped. A dropped line still answers true.
    if (FDirList->Size() + FFileList->Size() >= entryLimit.entries ||
        FDirList->Bytes() + FFileList->Bytes() + line.size() > entryLimit.bytes) {
        EntryDropped();
        return true;
    }
    queue->Push(line);
    notifications_.EntryQueued(directory);
    return true;
}

void TZarnikDataControlState::MessagesDropped() {
    // The dropped messages may have held the running request's end, so a busy request ends here
    // and does not wait for it.
    if (FBusy)
        RequestEndsWithError(CodeMessagesDropped, TextForCode(CodeMessagesDropped));
    else
        ErrorRecorded(CodeMessagesDropped, TextForCode(CodeMessagesDropped));
}

void TZarnikDataControlState::EntryDropped() {
    const bool first = !entriesDropped_;
    entriesDropped_ = true;
    // The drop is recorded once rather than rewritten for each lost line. entriesOverflow is asked
    // only on the first drop of a busy run, and its answer decides how the request ends.
    if (!FErrorOccurred || FErrorCode != CodeEntriesDropped)
        ErrorRecorded(CodeEntriesDropped, TextForCode(CodeEntriesDropped));
    if (first && FBusy && entriesOverflow) stoppedForDrops_ = entriesOverflow();
}

TZarnikDataControlState::EntryLimit TZarnikDataControlState::EntryLimitFromEnvironment() {
    const auto read = [](const char* name, size_t fallback) {
        bool ok = false;
        const qlonglong configured = qEnvironmentVariable(name).toLongLong(&ok);
        // An unset, non-numeric, zero or negative value falls back to the default (1 << 24
        // entries, 4 << 30 bytes).
        return ok && configured > 0 ? static_cast<size_t>(configured) : fallback;
    };
    return {read("ZARNIK_CONTROL_ENTRY_LIMIT", size_t{1} << 24), read("ZARNIK_CONTROL_ENTRY_BYTES", size_t{4} << 30)};
}

void TZarnikDataControlState::ErrorRecorded(int32_t code, std::string text) {
    FErrorOccurred = true;
    FErrorCode = code;
    FErrorText = std::move(text);
}

void TZarnikDataControlState::ErrorCleared() {
    FErrorOccurred = false;
    FErrorCode = 0;
    FErrorText.clear();
}

void TZarnikDataControlState::BindingDone() {
    awaitingErrorText_ = false;
    SetBusy(false);
    // The connection flag is set directly, without a ConnectionChanged signal, and Discard drops
    // whatever was told during binding.
    FConnected = false;
    ErrorCleared();
    notifications_.Discard();
    FDirList = std::make_unique<EntryQueue>();
    FFileList = std::make_unique<EntryQueue>();
}

void TZarnikDataControlState::EntriesDiscarded() {
    // What a running listing lost stays on record: a refused listing call also
    // discards, and the record is cleared only when a request starts.
    if (FFileList) FFileList->Clear();
    if (FDirList) FDirList->Clear();
}

bool TZarnikDataControlState::FileEnds(const std::string& name, int32_t result, const std::string& text,
                                       int64_t size) {
    // Answers false, and tells nothing, when no request runs or no hook is set.
    return FBusy && fileEnds && fileEnds(name, result, text, size);
}

std::optional<std::pair<bool, std::string_view>> TZarnikDataControlState::EntryTaken() {
    if (FDirList && !FDirList->Empty()) return std::make_pair(true, FDirList->PopFront());
    if (FFileList && !FFileList->Empty()) return std::make_pair(false, FFileList->PopFront());
    return std::nullopt;
}

bool TZarnikDataControlState::MessageArrives(const TZarnikDataServerMessage& message) {
    using Kind = TZarnikDataServerMessage::Kind;
    switch (message.kind) {
        case Kind::DirectoryEntry:
        case Kind::FileEntry:
            // This answers true and queues nothing, so PutMessage raises the line's own text
            // failure rather than the "before the lists" error.
            if (message.textFailure) return true;  // the line is dropped; the caller reports the failure
            return EntryArrives(message.kind == Kind::DirectoryEntry, message.text);
        case Kind::ConnectFinished:
            // The error rule; connected only when no error was reported.
            if (message.errorCode != 0) {
                RequestEndsWithError(message.errorCode, message.text);
            } else {
                ConnectionChanges(true);
                RequestEnds();
            }
            break;
        case Kind::ConnectionEnded:
            ConnectionChanges(false);
            // The line's end finishes a request unless, while busy, the control's lineEnds hook
            // claims it.
            if (!FBusy || !lineEnds || !lineEnds()) RequestEnds();
            break;
        case Kind::RequestFinished:
        case Kind::RequestFinishedNoReport: {
            // RequestFinishedNoReport counts as a success, code 0. A stop for drops outranks the
            // completion hook. If that stop reports success, RequestEnds still fails the request
            // through entriesDropped_.
            const int32_t code = message.kind == Kind::RequestFinished ? message.errorCode : 0;
            // A listing that lost lines was stopped for it (its Abort's end is that loss).
            if (code != 0 && stoppedForDrops_ && FBusy)
                RequestEndsWithError(CodeEntriesDropped, TextForCode(CodeEntriesDropped));
            else if (FBusy && completionArrives && completionArrives(code, message.text))
                break;
            else if (code != 0)
                RequestEndsWithError(code, message.text);
            else
                RequestEnds();
            break;
        }
        // Question never reaches here, because PutMessage answers it first.
        case Kind::Question:
        case Kind::NotOurs:
            break;  // nothing of the control's state
    }
    return true;
}
