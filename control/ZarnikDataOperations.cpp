// The control's requests and queries: each is one fixed sequence around one server call.
#include <algorithm>
#include <exception>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include "AutomationError.h"
#include "Variant.h"
#include "ZarnikDataControlPrivate.h"
#include "ZarnikDataServer.h"
#include "ZarnikDataTexts.h"

namespace Server = ZarnikDataServer;
using namespace ZarnikDataTexts;

namespace {

QVariant Int16(int16_t value) { return QVariant::fromValue<qint16>(value); }
QVariant Text(const std::string& text) { return QVariant(QString::fromStdString(text)); }

}  // namespace

bool TZarnikDataControl::Private::TestPrecondition(Precondition precondition) {
    switch (precondition) {
        case Precondition::Idle:
            return control.CheckIdle();
        case Precondition::Connected:
            return control.CheckConnected();
        case Precondition::ServerNotBusy:
            if (!control.IsBusy()) return true;
            state.ErrorRecorded(CodeBusyOrNotConnected, TextForCode(CodeBusyOrNotConnected));
            return false;
        case Precondition::ConnectedIdleFlag:
            if (!state.Connected()) {
                state.ErrorRecorded(CodeNotPossible, TextForCode(CodeNotPossible));
                return false;
            }
            // Hanging up under a running request would end it with no word of
            // its own, or leave the line up after it: Abort it first.
            if (!state.Busy()) return true;
            state.ErrorRecorded(CodeBusyOrNotConnected, TextForCode(CodeBusyOrNotConnected));
            return false;
        case Precondition::BusyFlag:
            if (state.Busy()) return true;
            state.ErrorRecorded(CodeNotPossible, TextForCode(CodeNotPossible));
            return false;
    }
    return false;
}

void TZarnikDataControl::Private::RunRequest(Precondition precondition, const char* method,
                                             const QVariantList& args) {
    EnsureServer();  // a request needs the server, even one that a precondition refuses
    control.ClearError();
    if (!TestPrecondition(precondition)) {
        notifications.RequestRefused(state.ErrorCode(), state.ErrorText());
        return;
    }
    // Set before the call: a completion delivered during the call must find it set.
    const bool busyBefore = state.RequestStarts();
    int32_t resultCode = 0;
    try {
        resultCode = CallForResult(method, args);
    } catch (...) {
        // The request did not get through, so no completion will come to clear the flag.
        // A server that went meanwhile has ended whatever ran: nothing to restore.
        if (!serverLost) state.RequestNotDelivered(busyBefore);
        throw;
    }
    // Taken for gone while the call waited: the request has ended with it, and a
    // late answer changes nothing of what was told.
    if (serverLost) return;
    RequestAnswered(resultCode, busyBefore);
}

void TZarnikDataControl::Private::RequestAnswered(int32_t resultCode, bool busyBefore) {
    if (static_cast<uint16_t>(resultCode / 65536) == Server::ResultClass::Busy) {
        // Not taken: no completion will come for it.
        state.RequestNotDelivered(busyBefore);
        control.EvaluateResult(resultCode);
        notifications.RequestRefused(state.ErrorCode(), state.ErrorText());
        return;
    }
    control.EvaluateResult(resultCode);
}

int TZarnikDataControl::Private::AbortBoundMs() {
    bool ok = false;
    const int configured = qEnvironmentVariableIntValue("ZARNIK_CONTROL_ABORT_MS", &ok);
    return ok && configured > 0 ? configured : 2000;
}

void TZarnikDataControl::Private::RunAbort() {
    EnsureServer();  // gone before: its request has ended already, and the call raises
    control.ClearError();
    if (!TestPrecondition(Precondition::BusyFlag)) {
        notifications.RequestRefused(state.ErrorCode(), state.ErrorText());
        return;
    }
    const bool busyBefore = state.RequestStarts();
    // The answer lands here even after this call has returned.
    const auto answer = std::make_shared<std::optional<std::optional<QVariantList>>>();
    const std::weak_ptr<bool> controlAlive = alive;
    {
        notifications.EnterCall();  // nothing is told while the answer is awaited
        FServer->CallWithoutWaiting(QString::fromLatin1(Server::Method::Abort), {},
                                    [answer](std::optional<QVariantList> outs) { *answer = std::move(outs); });
        // Events are handled, not an event loop run: one would return at once
        // while the application is quitting (a window closed during the run).
        // Ends early when the request ends meanwhile or the server goes.
        const QDeadlineTimer deadline(AbortBoundMs());
        QTimer wake;  // so that the wait below ends at the bound, event or not
        wake.setSingleShot(true);
        wake.setTimerType(Qt::PreciseTimer);
        while (!answer->has_value() && state.Busy() && !serverLost && !deadline.hasExpired()) {
            if (!wake.isActive()) wake.start(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents);
            if (controlAlive.expired()) return;  // a queued call deleted the control: touch nothing
        }
        notifications.LeaveCall();
    }
    if (serverLost) return;  // the request ended with the server
    if (!answer->has_value()) {
        // The running request ended meanwhile (its completion came first): that
        // stands for the Abort too. Otherwise the server does not answer.
        if (!state.Busy()) return;
        ServerLost(QString::fromStdString(AbortUnanswered(FServer->Describe().toStdString(), AbortBoundMs())),
                   automation::ErrorName::NoReply);
        return;
    }
    const std::optional<QVariantList>& outs = **answer;
    if (!outs || outs->isEmpty()) {
        // The call itself failed: the server cannot be told to stop, so nothing
        // it still sends may count.
        try {
            FServer->EnsureReachable();
        } catch (const automation::AutomationError& error) {
            ServerLost(error.message(), error.name());
            return;
        }
        ServerLost(QString::fromStdString(AbortFailed(FServer->Describe().toStdString())),
                   automation::ErrorName::NoReply);
        return;
    }
    int32_t resultCode = 0;
    try {
        resultCode = automation::VariantToInt32(outs->last());
    } catch (const std::exception&) {  // an answer of the wrong type
        ServerLost(QString::fromStdString(AbortFailed(FServer->Describe().toStdString())),
                   automation::ErrorName::NoReply);
        return;
    }
    RequestAnswered(resultCode, busyBefore);
}

bool TZarnikDataControl::Private::StopOverflowingListing() {
    // Lines sent during another request are the server's fault, not a listing to stop.
    if (!listingRunning || !FServer || serverLost) return false;
    // A refusal (the listing ended meanwhile) needs no answer: the end is on its way.
    FServer->CallWithoutWaiting(QString::fromLatin1(Server::Method::Abort), {}, [](std::optional<QVariantList>) {});
    return true;
}

QVariant TZarnikDataControl::Private::RunQuery(Precondition precondition, int16_t infoCode, bool& accepted) {
    accepted = false;
    EnsureServer();
    control.ClearError();
    if (!TestPrecondition(precondition)) return QVariant();
    int32_t resultCode = 0;
    const QVariant value = CallGetInfo(infoCode, automation::EmptyVariant(), resultCode);
    accepted = control.EvaluateResult(resultCode);
    return accepted ? value : QVariant();
}

int16_t TZarnikDataControl::ModeWordOf(uint8_t Options) {
    // The bits of Options that have an effect; bits 4 to 7 have none.
    constexpr uint8_t kOption0 = 0x01, kOption1 = 0x02, kOption2 = 0x04, kOption3 = 0x08;
    int16_t mode = 0;
    if (Options & kOption0) {
        mode |= Server::Mode::Option0Set;
        if (Options & kOption1) mode |= Server::Mode::Option1WithOption0;
        if (Options & kOption2) mode |= Server::Mode::Option2WithOption0;
    } else {
        mode |= Server::Mode::Option0Clear;
    }
    if (Options & kOption3) mode |= Server::Mode::Option3;
    return mode;
}

void TZarnikDataControl::Connect(const std::string& Number, const std::string& Param2,
                                 const std::string& Param3, uint8_t Options) {
    d_->RequireOwnThread(__func__);
    d_->RunRequest(Private::Precondition::ServerNotBusy, Server::Method::Connect,
               {Text(Number), Text(Param2), Text(Param3), Int16(ModeWordOf(Options))});
}

void TZarnikDataControl::Disconnect() {
    d_->RequireOwnThread(__func__);
    d_->RunRequest(Private::Precondition::ConnectedIdleFlag, Server::Method::Disconnect, {});
}

void TZarnikDataControl::Abort() {
    d_->RequireOwnThread(__func__);
    d_->RunAbort();
}

void TZarnikDataControl::ReadLocalDirectory() {
    d_->RequireOwnThread(__func__);
    d_->state.EntriesDiscarded();
    d_->RunListing(Private::Precondition::Idle, Server::Side::ListLocal);
}

void TZarnikDataControl::ReadRemoteDirectory() {
    d_->RequireOwnThread(__func__);
    d_->state.EntriesDiscarded();
    d_->RunListing(Private::Precondition::Connected, Server::Side::ListRemote);
}

void TZarnikDataControl::Private::RunListing(Precondition precondition, int16_t side) {
    // Set before the call: its lines may arrive during it. A call refused while
    // another request runs leaves that one as it is.
    const bool idleBefore = !state.Busy();
    if (idleBefore) listingRunning = true;
    RunRequest(precondition, Server::Method::Directory, {Int16(side)});
    if (idleBefore && !state.Busy()) listingRunning = false;
}

void TZarnikDataControl::ChangeLocalDirectory(const std::string& Path) {
    d_->RequireOwnThread(__func__);
    d_->RunRequest(Private::Precondition::Idle, Server::Method::ChangeDirectory,
               {Int16(Server::Side::ChangeLocal), Text(Path)});
}

void TZarnikDataControl::ChangeRemoteDirectory(const std::string& Path) {
    d_->RequireOwnThread(__func__);
    d_->RunRequest(Private::Precondition::Connected, Server::Method::ChangeDirectory,
               {Int16(Server::Side::ChangeRemote), Text(Path)});
}

void TZarnikDataControl::Download(const std::string& FileName, bool UseMove) {
    d_->RequireOwnThread(__func__);
    // Set before the call: its success may arrive during it. A call refused while
    // another request runs leaves that one as it is.
    const bool idleBefore = !d_->state.Busy();
    if (idleBefore) d_->downloadRunning = true;
    d_->RunRequest(Private::Precondition::Connected, UseMove ? Server::Method::Move : Server::Method::Copy,
               {Int16(Server::Side::Download), Text(FileName)});
    if (!idleBefore) return;
    if (!d_->state.Busy()) d_->downloadRunning = false;
    else if (d_->downloadRunning && !d_->state.ErrorOccurred()) d_->progress.start();
}

void TZarnikDataControl::Private::QueryText(Precondition precondition, int16_t infoCode, std::string& text) {
    text.clear();
    bool accepted = false;
    const QVariant value = RunQuery(precondition, infoCode, accepted);
    if (accepted) text = automation::VariantToText(value).toStdString();
}

void TZarnikDataControl::Private::QueryDrives(Precondition precondition, int16_t infoCode, std::string& drives) {
    drives.clear();
    bool accepted = false;
    const QVariant value = RunQuery(precondition, infoCode, accepted);
    if (accepted) DriveMaskToString(static_cast<uint32_t>(automation::VariantToInt32(value)), drives);
}

void TZarnikDataControl::GetLocalDirectory(std::string& Path) {
    d_->RequireOwnThread(__func__);
    d_->QueryText(Private::Precondition::Idle, Server::Info::LocalDirectory, Path);
}

void TZarnikDataControl::GetRemoteDirectory(std::string& Path) {
    d_->RequireOwnThread(__func__);
    d_->QueryText(Private::Precondition::Connected, Server::Info::RemoteDirectory, Path);
}

void TZarnikDataControl::GetLocalDrives(std::string& Drives) {
    d_->RequireOwnThread(__func__);
    d_->QueryDrives(Private::Precondition::Idle, Server::Info::LocalDrives, Drives);
}

void TZarnikDataControl::GetRemoteDrives(std::string& Drives) {
    d_->RequireOwnThread(__func__);
    d_->QueryDrives(Private::Precondition::Connected, Server::Info::RemoteDrives, Drives);
}

void TZarnikDataControl::GetRemoteName(std::string& RemoteName) {
    d_->RequireOwnThread(__func__);
    d_->QueryText(Private::Precondition::Connected, Server::Info::RemoteName, RemoteName);
}

bool TZarnikDataControl::LongFileNamesSupported() {
    d_->RequireOwnThread(__func__);
    bool accepted = false;
    const QVariant value = d_->RunQuery(Private::Precondition::Connected, Server::Info::LongFileNames, accepted);
    return accepted && automation::VariantToBool(value);
}
