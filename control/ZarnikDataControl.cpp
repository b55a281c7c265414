// Binding to the server, the control's state, result decoding and waiting.
#include "ZarnikDataControl.h"

#include <algorithm>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include "AutomationError.h"
#include "ObjectFactory.h"
#include "Variant.h"
#include "WindowClass.h"
#include "ZarnikDataControlPrivate.h"
#include "ZarnikDataFailureTexts.h"
#include "ZarnikDataMessageHandler.h"
#include "ZarnikDataServer.h"
#include "ZarnikDataTexts.h"

namespace Server = ZarnikDataServer;
using namespace ZarnikDataTexts;

static_assert(TZarnikDataControl::ServerGoneCode == CodeServerGone);

namespace {

// How deep server text queries may nest: a class-3 answer to the text query itself
// records its detail without asking again.
constexpr int kMaxErrorTextDepth = 1;

// Called on the wrong thread, the call is refused before it touches anything.
QString WrongThreadText(const char* call) {
    return QStringLiteral("TZarnikDataControl::%1 wurde aus einem fremden Thread aufgerufen. Die Steuerung "
                          "darf nur im Thread der Qt-Anwendung benutzt werden, in dem sie erzeugt wurde.")
        .arg(QLatin1String(call));
}

}  // namespace

TZarnikDataControl::Private::Private(TZarnikDataControl& owner)
    : control(owner),
      ownerThread(QCoreApplication::instance()->thread()),
      progress([this](auto answer) { AskProgress(std::move(answer)); }, [this] { return state.Busy(); },
               [this](int64_t done, int64_t total) { notifications.TransferProgress(done, total); }) {}

void TZarnikDataControl::Private::RequireOwnThread(const char* call) const {
    if (QThread::currentThread() != ownerThread)
        throw automation::AutomationError(automation::ErrorName::WrongThread, WrongThreadText(call));
}

bool TZarnikDataControl::IsServerRunning() {
    return platform::IsWindowClassPresent(QString::fromLatin1(Server::WindowClass));
}

TZarnikDataControl::TZarnikDataControl() {
    // Without an application object no event loop would ever deliver the server's
    // messages: every request would wait for ever.
    if (!QCoreApplication::instance())
        throw automation::AutomationError(
            automation::ErrorName::CreateFailed,
            QStringLiteral("TZarnikDataControl kann nicht erzeugt werden: es gibt kein Qt-Anwendungsobjekt. "
                           "Erzeugen Sie zuerst eine QCoreApplication (oder QApplication); nur ihre "
                           "Ereignisschleife stellt die Nachrichten des Servers zu."));
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        throw automation::AutomationError(automation::ErrorName::WrongThread, WrongThreadText("TZarnikDataControl"));
    d_ = std::make_unique<Private>(*this);
    Private& d = *d_;
    try {
        d.FServer = automation::CreateObject(QString::fromLatin1(Server::ProgId));
        d.FMessageHandler = new TZarnikDataMessageHandler();
        d.FMessageHandler->SetControl(this, &d.state);
        {
            // The temporary reference handed over ends with this block; the server keeps its own.
            const automation::ExportedRef handler(d.FMessageHandler);
            d.CallServer(Server::Method::SetClientId, {QVariant::fromValue(handler)});
        }
        d.AskForEntryBatches();
        // Whatever the server sent during the binding leaves no trace; the queues exist from here.
        d.state.BindingDone();
        // While a request runs, watch that the server still answers: the status query
        // is cheap and answered by the server's main thread, which a hang there silences.
        d.FServer->SetLivenessProbe(QString::fromLatin1(Server::Method::GetInfo),
                                    {QVariant::fromValue<qint16>(Server::Info::Status), automation::EmptyVariant()});
        d.state.busyChanged = [&d](bool busy) {
            if (d.FServer) d.FServer->WatchLiveness(busy);
            if (!busy) {
                d.downloadRunning = false;
                d.listingRunning = false;
                d.progress.stop();
                d.WakeWaiters();
            }
        };
        d.state.successArrives = [&d] {
            if (!d.downloadRunning) return false;
            d.downloadRunning = false;
            d.AskFinalProgress();
            return true;
        };
        d.state.entriesOverflow = [&d] { return d.StopOverflowingListing(); };
        d.FServer->SetUnreachableHandler([&d](const QString& reason) { d.ServerLost(reason); });
    } catch (...) {
        d.ReleaseAll();
        throw;
    }
}

TZarnikDataControl::~TZarnikDataControl() {
    if (QThread::currentThread() != d_->ownerThread) {
        // A destructor cannot raise, and nothing of the control may be touched here:
        // its release is handed to the application's thread.
        qCritical("%s", qUtf8Printable(WrongThreadText("~TZarnikDataControl")));
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [d = d_.release()] {
                d->ReleaseAll();
                delete d;
            }, Qt::QueuedConnection);
        else
            (void)d_.release();  // left to the end of the process: no thread of its own is left to free it
        return;
    }
    d_->ReleaseAll();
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
    state.successArrives = nullptr;
    state.entriesOverflow = nullptr;
    progress.stop();
    WakeWaiters();
    if (FServer) {
        FServer->SetUnreachableHandler(nullptr);
        FServer->WatchLiveness(false);
    }
    FServer.reset();
}

void TZarnikDataControl::Private::AskForEntryBatches() {
    // Any answer will do: a server that does not know the question sends each entry
    // as a message of its own, which is taken in as well. Only a server that has
    // gone or does not answer raises here, as every call to it would.
    try {
        int32_t ignoredResult = 0;
        CallGetInfo(Server::Info::EntryBatches, QVariant(true), ignoredResult);
    } catch (const automation::AutomationError& error) {
        if (error.name() == automation::ErrorName::ObjectGone || error.name() == automation::ErrorName::NoReply ||
            error.name() == automation::ErrorName::WrongThread)
            throw;
    }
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

TZarnikDataControlNotifier* TZarnikDataControl::Notifier() const {
    d_->RequireOwnThread(__func__);
    return &d_->notifier;
}

bool TZarnikDataControl::IsBusy() {
    d_->RequireOwnThread(__func__);
    // A server that has gone, or stopped answering while a request waits, will
    // never clear the flag: say so rather than answer from it.
    d_->EnsureServer();
    if (d_->state.Busy()) return true;
    int32_t ignoredResult = 0;
    const QVariant status = d_->CallGetInfo(Server::Info::Status, automation::EmptyVariant(), ignoredResult);
    return (automation::VariantToInt32(status) & Server::StatusBit::BusyMask) != 0;
}

bool TZarnikDataControl::IsIdle() const {
    d_->RequireOwnThread(__func__);
    return !d_->state.Busy();
}

bool TZarnikDataControl::IsConnectedAndIdle() {
    d_->RequireOwnThread(__func__);
    return d_->state.Connected() && !IsBusy();
}

bool TZarnikDataControl::IsConnected() const {
    d_->RequireOwnThread(__func__);
    return d_->state.Connected();
}

void TZarnikDataControl::ClearError() {
    d_->RequireOwnThread(__func__);
    d_->state.ErrorCleared();
}

bool TZarnikDataControl::ErrorOccurred() const {
    d_->RequireOwnThread(__func__);
    return d_->state.ErrorOccurred();
}

int32_t TZarnikDataControl::ErrorCode() const {
    d_->RequireOwnThread(__func__);
    return d_->state.ErrorCode();
}

const std::string& TZarnikDataControl::ErrorText() const {
    d_->RequireOwnThread(__func__);
    return d_->state.ErrorText();
}

bool TZarnikDataControl::WaitForCompletion(int timeoutMs) {
    d_->RequireOwnThread(__func__);
    Private& d = *d_;
    d.RaiseIfServerGone();
    if (d.state.Busy()) {
        QEventLoop loop;
        QTimer bound;
        bound.setSingleShot(true);
        bound.setTimerType(Qt::PreciseTimer);  // a coarse timer may end up to 5 % late
        QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
        if (timeoutMs >= 0) bound.start(timeoutMs);
        d.waitLoops.push_back(&loop);
        // Sleeps until an event comes: the completion, an entry, the bound, the
        // liveness check's own timer.
        const std::weak_ptr<bool> alive = d.alive;
        if (timeoutMs != 0) loop.exec();
        if (alive.expired()) return false;  // a slot deleted the control meanwhile: touch nothing
        d.waitLoops.erase(std::find(d.waitLoops.begin(), d.waitLoops.end(), &loop));
        d.RaiseIfServerGone();  // gone or frozen: its signals told, raise rather than wait again
        if (d.state.Busy()) return false;
    }
    d.notifications.FlushNow();  // may run slots that delete this control: touch nothing after
    return true;
}

bool TZarnikDataControl::CheckConnected() {
    d_->RequireOwnThread(__func__);
    const bool passed = IsConnectedAndIdle();
    if (!passed) d_->state.ErrorRecorded(CodeBusyOrNotConnected, TextForCode(CodeBusyOrNotConnected));
    return passed;
}

bool TZarnikDataControl::CheckIdle() {
    d_->RequireOwnThread(__func__);
    const bool passed = IsIdle();
    if (!passed) d_->state.ErrorRecorded(CodeBusyOrNotConnected, TextForCode(CodeBusyOrNotConnected));
    return passed;
}

bool TZarnikDataControl::EvaluateResult(int32_t resultCode) {
    d_->RequireOwnThread(__func__);
    TZarnikDataControlState& state = d_->state;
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
            d_->DecodeServerTextFailure(detail);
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
        control.GetErrorText(static_cast<int16_t>(detail), text);
    }
    state.ErrorTextArrived(detail, std::move(text));
}

void TZarnikDataControl::GetErrorText(int16_t detail, std::string& text) {
    d_->RequireOwnThread(__func__);
    text.clear();
    ClearError();
    if (!CheckIdle()) return;
    int32_t resultCode = 0;
    const QVariant value = d_->CallGetInfo(Server::Info::ErrorText, QVariant::fromValue<qint16>(detail), resultCode);
    if (EvaluateResult(resultCode)) text = automation::VariantToText(value).toStdString();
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

uint8_t TZarnikDataControl::GetNextDirEntry(TZarnikDataFileInfo& Info) {
    d_->RequireOwnThread(__func__);
    const auto entry = d_->state.EntryTaken();
    if (!entry) return TDirEntryReader::ReadNothing(Info);
    return d_->entryReader.Read(entry->first, entry->second, Info);
}

void DriveMaskToString(uint32_t Mask, std::string& Drives) {
    Drives.clear();
    for (int bit = 0; bit <= 25; ++bit)
        if (Mask & (1u << bit)) Drives += static_cast<char>('A' + bit);
}
