// The one owner of the control's state: the busy and connection flags, the error
// state and the two entry queues. It changes them only through the named
// transitions below, and tells the notifications of each change that a program
// embedding the control may want to hear of.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "EntryQueue.h"

class TZarnikDataNotifications;
struct TZarnikDataServerMessage;

class TZarnikDataControlState {
public:
    explicit TZarnikDataControlState(TZarnikDataNotifications& notifications);

    // --- Reading ---
    bool Busy() const { return FBusy; }
    bool Connected() const { return FConnected; }
    bool ErrorOccurred() const { return FErrorOccurred; }
    int32_t ErrorCode() const { return FErrorCode; }
    const std::string& ErrorText() const { return FErrorText; }

    // --- Transitions ---
    // A request is about to be handed to the server: busy from now on, so that a
    // completion arriving during the call is not lost. Answers the flag as it was.
    bool RequestStarts();
    // The request never reached the server (its call raised): the flag as it was.
    void RequestNotDelivered(bool busyBefore);
    // The running request has ended, successfully or with a recorded error. A
    // success leaves the error state empty, as its signal says (a call refused
    // while it ran recorded its refusal, which was told then).
    void RequestEnds();
    void RequestEndsWithError(int32_t code, std::string text);
    // A failed result whose text the server has to supply: not busy, so that the
    // text query may run; its end is told with ErrorTextArrived.
    void RequestEndsAwaitingErrorText();
    // The server's text for that failure (empty when it could not be had) is recorded.
    void ErrorTextArrived(int32_t code, std::string text);
    void ConnectionChanges(bool connected);
    // Messages of the server were dropped unread. One of them may have been the
    // running request's end, so that request ends here, with this failure.
    void MessagesDropped();
    // The server has gone: a running request ends with this error, then the
    // connection ends.
    void ServerLost(int32_t code, std::string text);
    // A listing line arrives; false (and nothing queued) before the queues exist.
    bool EntryArrives(bool directory, std::string_view line);
    void ErrorRecorded(int32_t code, std::string text);
    void ErrorCleared();
    // The binding is done: whatever the server sent during it leaves no trace, and
    // the queues exist from now on.
    void BindingDone();
    // A directory read starts: both queues are emptied.
    void EntriesDiscarded();
    // Takes the oldest line, directories first; the view holds until the next
    // transition. Empty when no line is queued.
    std::optional<std::pair<bool, std::string_view>> EntryTaken();
    // A file of the running request of many files has ended (PutFiles); false,
    // and nothing told, when no request runs or the control does not take it.
    bool FileEnds(const std::string& name, int32_t result, const std::string& text, int64_t size);

    // One message of the server, as the message table says. False when it was a
    // listing line that could not be queued (before the queues exist).
    bool MessageArrives(const TZarnikDataServerMessage& message);

    // Called whenever the busy flag changes (the control watches the server while busy).
    std::function<void(bool busy)> busyChanged;
    // Called when the server reports the running request's end (messages 5 to 10;
    // `code` 0 for a success), before anything changes: true when the control ends
    // the request itself later (a download asks its last progress first; a request
    // of many files run file by file goes on with its next file), false to end it
    // now as reported.
    std::function<bool(int32_t code, const std::string& text)> completionArrives;
    // Called when the server reports the line's end (message 4) while a request
    // runs: true when the control ends that request itself (one it runs file by
    // file), false to end it now, as the end of a Disconnect.
    std::function<bool()> lineEnds;
    // Called for each file of PutFiles while a request runs: true when it is a file
    // of the running request of many files, which the control then tells.
    std::function<bool(const std::string& name, int32_t result, const std::string& text, int64_t size)> fileEnds;
    // Called when a running request's lines start being dropped: true when the
    // control asked the server to stop it (a listing, whose lines are lost). That
    // request then ends with the drop's failure, whatever the server reports.
    std::function<bool()> entriesOverflow;

    // How much the two queues hold at most together; past it further lines are
    // dropped and the error state says so.
    struct EntryLimit {
        size_t entries;
        size_t bytes;
    };
    // ZARNIK_CONTROL_ENTRY_LIMIT entries (default 16,777,216) and
    // ZARNIK_CONTROL_ENTRY_BYTES bytes of line text (default 4 GiB).
    static EntryLimit EntryLimitFromEnvironment();
    EntryLimit entryLimit = EntryLimitFromEnvironment();

private:
    void SetBusy(bool busy);
    void EntryDropped();

    bool FBusy = false;
    bool FConnected = false;
    bool FErrorOccurred = false;
    int32_t FErrorCode = 0;
    std::string FErrorText;
    std::unique_ptr<EntryQueue> FDirList;   // lines of directories; exist once the binding is done
    std::unique_ptr<EntryQueue> FFileList;  // lines of files

    bool awaitingErrorText_ = false;  // a request's end waits for the server's error text
    bool entriesDropped_ = false;     // since the running request or listing started
    bool stoppedForDrops_ = false;    // the running request was told to stop for them
    TZarnikDataNotifications& notifications_;
};
