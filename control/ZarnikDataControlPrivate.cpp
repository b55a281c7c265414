// The control's private part: the request and query sequences around the server
// calls, the server's binding and going, and the waits' wake-ups.
#include <algorithm>
#include <exception>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include "AutomationError.h"
#include "ProcessUmask.h"
#include "Variant.h"
#include "ZarnikDataControlPrivate.h"
#include "ZarnikDataFailureTexts.h"
#include "ZarnikDataServer.h"
#include "ZarnikDataTexts.h"

namespace Server = ZarnikDataServer;
using namespace ZarnikDataTexts;

namespace {

// How deep server text queries may nest: a class-3 answer to the text query itself
// records its detail without asking again.
constexpr int kMaxErrorTextDepth = 1;

}  // namespace

QString TZarnikDataControl::Private::WrongThreadText(const char* call) {
    return QStringLiteral("TZarnikDataControl::%1 wurde aus einem fremden Thread aufgerufen. Die Steuerung "
                          "darf nur im Thread der Qt-Anwendung benutzt werden, in dem sie erzeugt wurde.")
        .arg(QLatin1String(call));
}

TZarnikDataControl::Private::Private(TZarnikDataControl& owner)
    : control(owner),
      ownerThread(QCoreApplication::instance()->thread()),
      progress([this](auto answer) { AskProgress(std::move(answer)); }, [this] { return state.Busy(); },
               [this](const TransferFigures& figures) { ProgressArrived(figures); }) {}

void TZarnikDataControl::Private::RequireOwnThread(const char* call) const {
    if (QThread::currentThread() != ownerThread)
        throw automation::AutomationError(automation::ErrorName::WrongThread, WrongThreadText(call));
}

void TZarnikDataControl::Private::ReleaseAll() {
    // First cut the callback object loose: releasing the server may process
    // events, and a message arriving then must not reach this control.
    if (FMessageHandler) {
        // Hold a reference while we detach, in case nobody else took one.
        const automation::ExportedRef handler(FMessageHandler);
        FMessageHandler->SetControl(nullptr, nullptr);
        FMessageHandler = nullptr;
    }
    state.busyChanged = nullptr;
    state.completionArrives = nullptr;
    state.lineEnds = nullptr;
    state.fileEnds = nullptr;
    state.entriesOverflow = nullptr;
    progress.stop();
    WakeWaiters();
    if (FServer) {
        FServer->SetUnreachableHandler(nullptr);
        FServer->WatchLiveness(false);
    }
    FServer.reset();
}

void TZarnikDataControl::Private::AskForExtensions() {
    // Any answer will do: a server that does not know a question sends each entry
    // as a message of its own, which is taken in as well, and makes files under
    // its own umask. Only a server that has gone or does not answer raises here,
    // as every call to it would.
    const auto ask = [this](int16_t code, const QVariant& value) {
        try {
            int32_t resultCode = 0;
            CallGetInfo(code, value, resultCode);
            return static_cast<uint16_t>(resultCode / 65536) == Server::ResultClass::Accepted;
        } catch (const automation::AutomationError& error) {
            if (error.name() == automation::ErrorName::ObjectGone || error.name() == automation::ErrorName::NoReply ||
                error.name() == automation::ErrorName::WrongThread)
                throw;
        }
        return false;
    };
    ask(Server::Info::EntryBatches, QVariant(true));
    filesOnServer = ask(Server::Info::ManyFiles, automation::EmptyVariant());
    ask(Server::Info::ClientUmask, QVariant(static_cast<int>(platform::ProcessUmask())));
}

void TZarnikDataControl::Private::EnsureServer() const {
    if (serverLost) throw *serverLost;
    FServer->EnsureReachable();
}

void TZarnikDataControl::Private::ServerLost(const QString& reason, const QString& errorName) {
    if (serverLost) return;
    // Keep what the server's object says now, while it still watches the server.
    try {
        FServer->EnsureReachable();
        serverLost.emplace(errorName, reason);
    } catch (const automation::AutomationError& error) {
        serverLost.emplace(error);
    }
    // A server taken for frozen may wake up and send what it still had to send:
    // after ServerGone nothing of it may change the state or be told.
    if (FMessageHandler) {
        const automation::ExportedRef handler(FMessageHandler);
        FMessageHandler->SetControl(nullptr, nullptr);
        FMessageHandler = nullptr;
    }
    state.ServerLost(CodeServerGone, TextForCode(CodeServerGone) + ": " + reason.toStdString());
    notifications.ServerGone(reason);
    WakeWaiters();
}

void TZarnikDataControl::Private::RaiseIfServerGone() {
    try {
        EnsureServer();
        return;
    } catch (const automation::AutomationError& error) {
        // Found out here before its own notice came: the request ends now all the same.
        if (!serverLost) ServerLost(error.message(), error.name());
    }
    const automation::AutomationError error = *serverLost;
    notifications.FlushNow();  // may run slots that delete this control: touch nothing after
    throw error;
}

void TZarnikDataControl::Private::WakeWaiters() {
    for (QEventLoop* loop : waitLoops) loop->quit();
}

void TZarnikDataControl::Private::DecodeServerTextFailure(uint16_t detail) {
    if (errorTextDepth >= kMaxErrorTextDepth) {
        // A failure of the text query itself: the flag is clear already; record the detail alone.
        state.ErrorRecorded(detail, std::string());
        return;
    }
    state.RequestEndsAwaitingErrorText();  // so that the text query's idle test passes
    std::string text;
    {
        struct DepthGuard {
            int& depth;
            explicit DepthGuard(int& d) : depth(d) { ++depth; }
            ~DepthGuard() { --depth; }
        } guard(errorTextDepth);
        GetErrorText(static_cast<int16_t>(detail), text);
    }
    state.ErrorTextArrived(detail, std::move(text));
}

QVariantList TZarnikDataControl::Private::CallServer(const char* method, const QVariantList& args) {
    struct CallScope {
        TZarnikDataNotifications& notifications;
        explicit CallScope(TZarnikDataNotifications& n) : notifications(n) { notifications.EnterCall(); }
        ~CallScope() { notifications.LeaveCall(); }
    } scope(notifications);
    EnsureServer();
    return FServer->Call(QString::fromLatin1(method), args);
}

int32_t TZarnikDataControl::Private::CallForResult(const char* method, const QVariantList& args) {
    const QVariantList outs = CallServer(method, args);
    if (outs.isEmpty())
        throw automation::AutomationError(
            automation::ErrorName::BadReply,
            QStringLiteral("%1 des Servers lieferte keinen Ergebniscode").arg(QLatin1String(method)));
    return automation::VariantToInt32(outs.last());
}

QVariant TZarnikDataControl::Private::CallGetInfo(int16_t infoCode, const QVariant& value, int32_t& resultCode) {
    const QVariantList outs = CallServer(Server::Method::GetInfo, {QVariant::fromValue<qint16>(infoCode), value});
    if (outs.size() != 2)
        throw automation::AutomationError(automation::ErrorName::BadReply,
                                          QStringLiteral("GetInfo des Servers lieferte %1 statt 2 Werte")
                                              .arg(outs.size()));
    resultCode = automation::VariantToInt32(outs[1]);
    return outs[0];
}

void TZarnikDataControl::Private::AskProgress(std::function<void(std::optional<QVariantList> outs)> answer) {
    if (!FServer) return answer(std::nullopt);
    FServer->CallWithoutWaiting(
        QString::fromLatin1(Server::Method::GetInfo),
        {QVariant::fromValue<qint16>(Server::Info::TransferProgress), automation::EmptyVariant()}, std::move(answer));
}

void TZarnikDataControl::Private::AskFinalProgress() {
    if (!FServer) {
        progress.stop();
        return state.RequestEnds();
    }
    progress.askFinal([this] { state.RequestEnds(); });
}

void TZarnikDataControl::Private::ProgressArrived(const TransferFigures& figures) {
    if (files) return FilesProgressArrived(figures);
    notifications.TransferProgress(figures.bytesDone, figures.bytesTotal);
}

bool TZarnikDataControl::Private::TestPrecondition(Precondition precondition) {
    switch (precondition) {
        case Precondition::Idle:
            return CheckIdle();
        case Precondition::Connected:
            return CheckConnected();
        case Precondition::ServerNotBusy:
            if (!IsBusy()) return true;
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
    if (AdmitRequest(precondition)) SendRequest(method, args);
}

bool TZarnikDataControl::Private::AdmitRequest(Precondition precondition) {
    EnsureServer();  // a request needs the server, even one that a precondition refuses
    state.ErrorCleared();
    if (TestPrecondition(precondition)) return true;
    notifications.RequestRefused(state.ErrorCode(), state.ErrorText());
    return false;
}

void TZarnikDataControl::Private::RefuseRequest(std::string text) {
    state.ErrorRecorded(CodeNotPossible, std::move(text));
    notifications.RequestRefused(state.ErrorCode(), state.ErrorText());
}

void TZarnikDataControl::Private::SendRequest(const char* method, const QVariantList& args) {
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
        EvaluateResult(resultCode);
        notifications.RequestRefused(state.ErrorCode(), state.ErrorText());
        return;
    }
    EvaluateResult(resultCode);
}

int TZarnikDataControl::Private::AbortBoundMs() {
    bool ok = false;
    const int configured = qEnvironmentVariableIntValue("ZARNIK_CONTROL_ABORT_MS", &ok);
    return ok && configured > 0 ? configured : 2000;
}

void TZarnikDataControl::Private::RunAbort() {
    EnsureServer();  // gone before: its request has ended already, and the call raises
    state.ErrorCleared();
    if (!TestPrecondition(Precondition::BusyFlag)) {
        notifications.RequestRefused(state.ErrorCode(), state.ErrorText());
        return;
    }
    if (AbortFileByFile()) return;
    // File by file, the end comes with the file on the line, whatever the answer says.
    const bool fileByFile = files && files->fileByFile;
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
    if (!fileByFile) RequestAnswered(resultCode, busyBefore);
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
    state.ErrorCleared();
    if (!TestPrecondition(precondition)) return QVariant();
    int32_t resultCode = 0;
    const QVariant value = CallGetInfo(infoCode, automation::EmptyVariant(), resultCode);
    accepted = EvaluateResult(resultCode);
    return accepted ? value : QVariant();
}

void TZarnikDataControl::Private::RunListing(Precondition precondition, int16_t side) {
    // Set before the call: its lines may arrive during it. A call refused while
    // another request runs leaves that one as it is.
    const bool idleBefore = !state.Busy();
    if (idleBefore) listingRunning = true;
    RunRequest(precondition, Server::Method::Directory, {QVariant::fromValue<qint16>(side)});
    if (idleBefore && !state.Busy()) listingRunning = false;
}

void TZarnikDataControl::Private::RunTransfer(int16_t side, const std::string& fileName, bool move) {
    // Set before the call: its success may arrive during it. A call refused while
    // another request runs leaves that one as it is.
    const bool idleBefore = !state.Busy();
    if (idleBefore) transferRunning = true;
    RunRequest(Precondition::Connected, move ? Server::Method::Move : Server::Method::Copy,
               {QVariant::fromValue<qint16>(side), QVariant(QString::fromStdString(fileName))});
    if (!idleBefore) return;
    if (!state.Busy()) transferRunning = false;
    else if (transferRunning && !state.ErrorOccurred()) progress.start();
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

bool TZarnikDataControl::Private::IsBusy() {
    // A server that has gone, or stopped answering while a request waits, will
    // never clear the flag: say so rather than answer from it.
    EnsureServer();
    if (state.Busy()) return true;
    int32_t ignoredResult = 0;
    const QVariant status = CallGetInfo(Server::Info::Status, automation::EmptyVariant(), ignoredResult);
    return (automation::VariantToInt32(status) & Server::StatusBit::BusyMask) != 0;
}

bool TZarnikDataControl::Private::IsConnectedAndIdle() {
    return state.Connected() && !IsBusy();
}

bool TZarnikDataControl::Private::CheckConnected() {
    const bool passed = IsConnectedAndIdle();
    if (!passed) state.ErrorRecorded(CodeBusyOrNotConnected, TextForCode(CodeBusyOrNotConnected));
    return passed;
}

bool TZarnikDataControl::Private::CheckIdle() {
    const bool passed = !state.Busy();
    if (!passed) state.ErrorRecorded(CodeBusyOrNotConnected, TextForCode(CodeBusyOrNotConnected));
    return passed;
}

bool TZarnikDataControl::Private::EvaluateResult(int32_t resultCode) {
    // Class: the code divided by 65536, truncated toward zero, as an unsigned 16-bit number.
    const auto resultClass = static_cast<uint16_t>(resultCode / 65536);
    const auto detail = static_cast<uint16_t>(resultCode % 65536);
    switch (resultClass) {
        case Server::ResultClass::Accepted:
        case Server::ResultClass::AcceptedToo:
            return true;
        case Server::ResultClass::BadArguments:
            state.RequestEndsWithError(CodeBadParameters, TextForCode(CodeBadParameters));
            return false;
        case Server::ResultClass::ServerText:
            DecodeServerTextFailure(detail);
            return false;
        case Server::ResultClass::KnownFailure:
            state.RequestEndsWithError(resultCode, Server::KnownFailureText(detail));
            return false;
        case Server::ResultClass::Busy:
            state.ErrorRecorded(CodeBusyOrNotConnected, TextForCode(CodeBusyOrNotConnected));
            return false;  // the busy flag keeps its value
        default:
            state.RequestEndsWithError(CodeUnknown, TextForCode(CodeUnknown));
            return false;
    }
}

void TZarnikDataControl::Private::GetErrorText(int16_t detail, std::string& text) {
    text.clear();
    state.ErrorCleared();
    if (!CheckIdle()) return;
    int32_t resultCode = 0;
    const QVariant value = CallGetInfo(Server::Info::ErrorText, QVariant::fromValue<qint16>(detail), resultCode);
    if (EvaluateResult(resultCode)) text = automation::VariantToText(value).toStdString();
}
