// What the control has to tell its notifier, kept in order until it may be told:
// from the event loop, outside every call of the control into the server.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
    // Forgets everything not yet told (what the binding left behind).
    void Discard();

    // The control is inside a call to the server; nothing is told meanwhile.
    void EnterCall();
    void LeaveCall();
    // Tells what is pending now, unless the control is inside a call.
    void FlushNow();

private:
    struct Notice {
        enum class Kind { RequestFinished, RequestRefused, ConnectionChanged, EntriesQueued, ServerGone };
        explicit Notice(Kind k) : kind(k) {}
        Kind kind;
        bool flag = false;
        int32_t code = 0;
        QString text;
        int directories = 0;
        int files = 0;
    };

    void Add(Notice notice);
    void ScheduleFlush();

    TZarnikDataControlNotifier& notifier_;
    std::vector<Notice> pending_;
    int callDepth_ = 0;
    bool flushScheduled_ = false;
    // Cleared when this object goes, so that a flush posted earlier does nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
