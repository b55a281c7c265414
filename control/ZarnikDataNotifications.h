// What the control has to tell its notifier, kept in order until it may be told:
// from the event loop, outside every call of the control into the server.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <array>
#include <memory>
#include <optional>
#include <string>

#include <QPointer>
#include <QString>

class TZarnikDataControlNotifier;

class TZarnikDataNotifications {
public:
    explicit TZarnikDataNotifications(TZarnikDataControlNotifier& notifier);
    ~TZarnikDataNotifications();
    TZarnikDataNotifications(const TZarnikDataNotifications&) = delete;
    TZarnikDataNotifications& operator=(const TZarnikDataNotifications&) = delete;

    void RequestFinished(bool succeeded, int32_t errorCode, const std::string& errorText);
    void RequestRefused(int32_t errorCode, const std::string& errorText);
    void ConnectionChanged(bool connected);
    void EntryQueued(bool directory);
    void ServerGone(const QString& reason);
    // The running download's progress as the server told it. The first of a
    // download is told from 0; the RequestFinished of a download that succeeded
    // is preceded by its 100 %.
    void TransferProgress(int64_t bytesDone, int64_t bytesTotal);
    // One file of the running request of many files has ended.
    void FileEnded(const std::string& name, int32_t result, const std::string& errorText, int64_t size);
    // The running request of many files' progress; each change once.
    void FilesProgress(int64_t bytesDone, int64_t bytesKnown, int64_t filesEnded, int64_t filesKnown);
    // Forgets everything not yet told (what the binding left behind).
    void Discard();

    // The control is inside a call to the server; nothing is told meanwhile.
    void EnterCall();
    void LeaveCall();
    bool InsideCall() const { return callDepth_ > 0; }
    // Tells what is pending now, unless the control is inside a call.
    void FlushNow();

private:
    struct Notice {
        enum class Kind { RequestFinished, RequestRefused, ConnectionChanged, EntriesQueued, ServerGone,
                          TransferProgress, FileEnded, FilesProgress };
        explicit Notice(Kind k) : kind(k) {}
        Kind kind;
        bool flag = false;
        int32_t code = 0;
        QString text;
        QString name;  // FileEnded
        int directories = 0;
        int files = 0;
        int64_t bytesDone = 0;
        int64_t bytesTotal = 0;
        int64_t filesEnded = 0;
        int64_t filesKnown = 0;
    };

    void Add(Notice notice);
    void ScheduleFlush();

    TZarnikDataControlNotifier& notifier_;
    std::deque<Notice> pending_;
    int callDepth_ = 0;
    bool flushScheduled_ = false;
    // The progress last told of the running download, once any was.
    bool progressTold_ = false;
    int64_t progressDone_ = 0;
    int64_t progressTotal_ = 0;
    // The files progress last told of the running request, once any was.
    std::optional<std::array<int64_t, 4>> filesProgress_;
    // Cleared when this object goes, so that a flush posted earlier does nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
