// The control's operations: binding to the server, the requests and queries,
// the state, result decoding and waiting. Each runs one sequence of the private part.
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

// The control's public constants must keep the server's values; a mismatch stops the build here
// rather than sending a wrong code.
static_assert(TZarnikDataControl::ServerGoneCode == CodeServerGone);
static_assert(TZarnikDataControl::FilesMove == Server::FilesFlag::Move &&
              TZarnikDataControl::FilesTree == Server::FilesFlag::Tree &&
              TZarnikDataControl::FilesGoOn == Server::FilesFlag::GoOn);

namespace {

// Short arguments go to the server as 16-bit variants, not as plain int.
QVariant Int16(int16_t value) { return QVariant::fromValue<qint16>(value); }

// GetInfo 0x704's answer: the number left out, then the names and the reasons of
// the first of them. Raises for an answer of another shape.
TZarnikDataLeftOut LeftOutOf(const QVariant& value) {
    // A value that is not a list gives empty parts, which the shape check below then refuses.
    const QVariantList parts = value.toList();
    bool counted = false;
    // counted is false when the first part is missing or not a number.
    const qlonglong count = parts.value(0).toLongLong(&counted);
    const auto texts = [](const QVariant& part, bool& ok) {
        // A part passes as texts when it is a string list, an invalid variant, or a list holding
        // only strings.
        ok = part.typeId() == QMetaType::QStringList || !part.isValid() ||
             (part.typeId() == QMetaType::QVariantList &&
              std::all_of(part.toList().cbegin(), part.toList().cend(),
                          [](const QVariant& t) { return t.typeId() == QMetaType::QString; }));
        return part.toStringList();
    };
    bool namesOk = false, reasonsOk = false;
    const QStringList names = texts(parts.value(1), namesOk);
    const QStringList reasons = texts(parts.value(2), reasonsOk);
    // Example: count 5 with two names and two reasons passes, with five left out and the first two
    // told. Count 1 with two names raises.
    if (value.typeId() != QMetaType::QVariantList || parts.size() != 3 || !counted || !namesOk || !reasonsOk ||
        names.size() != reasons.size() || count < names.size())
        throw automation::AutomationError(automation::ErrorName::BadReply,
                                          QStringLiteral("GetInfo 0x704 des Servers lieferte keine ausgelassenen "
                                                         "Einträge (Zahl, Namen, Gründe)"));
    TZarnikDataLeftOut leftOut;
    leftOut.Count = count;
    leftOut.Entries.reserve(static_cast<size_t>(names.size()));
    for (qsizetype i = 0; i < names.size(); ++i)
        leftOut.Entries.push_back({names[i].toStdString(), reasons[i].toStdString()});
    return leftOut;
}
QVariant Text(const std::string& text) { return QVariant(QString::fromStdString(text)); }

}  // namespace

bool TZarnikDataControl::IsServerRunning() {
    // Only looks for the server's window class; it neither starts nor binds the server and needs
    // no control.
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
    // A control made on another thread is refused before anything is created.
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        throw automation::AutomationError(automation::ErrorName::WrongThread, Private::WrongThreadText("TZarnikDataControl"));
    // The private part exists before any step that can raise, so the catch below can release a
    // half-made binding.
    d_ = std::make_unique<Private>(*this);
    Private& d = *d_;
    try {
        d.FServer = automation::CreateObject(QString::fromLatin1(Server::ProgId));
        // The handler reports the server's messages into this control and its state.
        d.FMessageHandler = new TZarnikDataMessageHandler();
        d.FMessageHandler->SetControl(this, &d.state);
        {
            // The temporary reference handed over ends with this block; the server keeps its own.
            const automation::ExportedRef handler(d.FMessageHandler);
            // From this call on, the server may send its messages to the handler.
            d.CallServer(Server::Method::SetClientId, {QVariant::fromValue(handler)});
        }
        d.AskForExtensions();
        // Whatever the server sent during the binding leaves no trace; the queues exist from here.
        d.state.BindingDone();
        // While a request runs, watch that the server still answers: the status query
        // is cheap and answered by the server's main thread, which a hang there silences.
        d.FServer->SetLivenessProbe(QString::fromLatin1(Server::Method::GetInfo),
                                    {QVariant::fromValue<qint16>(Server::Info::Status), automation::EmptyVariant()});
        // When the server stops being busy, each running request's bookkeeping is dropped,
        // progress polling stops and waiting loops are woken. The liveness watch runs only while
        // the server is busy.
        d.state.busyChanged = [&d](bool busy) {
            if (d.FServer) d.FServer->WatchLiveness(busy);
            if (!busy) {
                d.transferRunning = false;
                d.listingRunning = false;
                d.files.reset();
                d.progress.stop();
                d.WakeWaiters();
            }
        };
        // A request of many files judges its own completions. A single transfer that succeeded is
        // held open so its last progress can be asked first, and this answers true; any other
        // completion answers false.
        d.state.completionArrives = [&d](int32_t code, const std::string& text) {
            if (d.files) return d.FilesCompletionArrives(code, text);
            if (!d.transferRunning || code != 0) return false;
            d.transferRunning = false;
            d.AskFinalProgress();
            return true;
        };
        // Line ends and file ends go to the private part, which tracks the running request of many
        // files.
        d.state.lineEnds = [&d] { return d.FilesLineEnds(); };
        d.state.fileEnds = [&d](const std::string& name, int32_t result, const std::string& text, int64_t size) {
            return d.FileEnds(name, result, text, size);
        };
        // A listing whose queued lines grow too large is stopped here.
        d.state.entriesOverflow = [&d] { return d.StopOverflowingListing(); };
        d.FServer->SetUnreachableHandler([&d](const QString& reason) { d.ServerLost(reason); });
    } catch (...) {
        // A constructor that raises runs no destructor, so whatever the binding made so far is
        // released here before raising again.
        d.ReleaseAll();
        throw;
    }
}

TZarnikDataControl::~TZarnikDataControl() {
    if (QThread::currentThread() != d_->ownerThread) {
        // A destructor cannot raise, and nothing of the control may be touched here:
        // its release is handed to the application's thread.
        qCritical("%s", qUtf8Printable(Private::WrongThreadText("~TZarnikDataControl")));
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [d = d_.release()] {
                d->ReleaseAll();
                delete d;
            }, Qt::QueuedConnection);
        else
            (void)d_.release();  // left to the end of the process: no thread of its own is left to free it
        return;
    }
    // On the owning thread everything is released at once; d_ then frees the private part.
    d_->ReleaseAll();
}

TZarnikDataControlNotifier* TZarnikDataControl::Notifier() const {
    // Each public entry first passes its own name to RequireOwnThread, which checks the calling
    // thread.
    d_->RequireOwnThread(__func__);
    return &d_->notifier;
}

bool TZarnikDataControl::IsBusy() {
    d_->RequireOwnThread(__func__);
    return d_->IsBusy();
}

bool TZarnikDataControl::IsIdle() const {
    d_->RequireOwnThread(__func__);
    // Reads only the state's busy flag, while IsBusy above goes through the private part.
    return !d_->state.Busy();
}

bool TZarnikDataControl::IsConnectedAndIdle() {
    d_->RequireOwnThread(__func__);
    return d_->IsConnectedAndIdle();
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
    // A server already known to be gone raises before any waiting.
    d.RaiseIfServerGone();
    // With nothing running, no loop is entered: only pending notifications are sent, and the
    // answer is true.
    if (d.state.Busy()) {
        QEventLoop loop;
        QTimer bound;
        bound.setSingleShot(true);
        bound.setTimerType(Qt::PreciseTimer);  // a coarse timer may end up to 5 % late
        QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
        // A negative timeout waits without a bound; zero enters no loop and checks the busy state
        // once.
        if (timeoutMs >= 0) bound.start(timeoutMs);
        // The loop is listed so that it can be ended from outside when the request ends, not only
        // by the bound.
        d.waitLoops.push_back(&loop);
        // Sleeps until an event comes: the completion, an entry, the bound, the
        // liveness check's own timer.
        const std::weak_ptr<bool> alive = d.alive;
        if (timeoutMs != 0) loop.exec();
        if (alive.expired()) return false;  // a slot deleted the control meanwhile: touch nothing
        // Removed by address, so a nested wait that ended first leaves this entry alone.
        d.waitLoops.erase(std::find(d.waitLoops.begin(), d.waitLoops.end(), &loop));
        d.RaiseIfServerGone();  // gone or frozen: its signals told, raise rather than wait again
        // Still busy means the bound ran out or the loop ended early: the answer is false, with
        // notifications left pending.
        if (d.state.Busy()) return false;
    }
    d.notifications.FlushNow();  // may run slots that delete this control: touch nothing after
    return true;
}

bool TZarnikDataControl::CheckConnected() {
    d_->RequireOwnThread(__func__);
    return d_->CheckConnected();
}

bool TZarnikDataControl::CheckIdle() {
    d_->RequireOwnThread(__func__);
    return d_->CheckIdle();
}

bool TZarnikDataControl::EvaluateResult(int32_t resultCode) {
    d_->RequireOwnThread(__func__);
    return d_->EvaluateResult(resultCode);
}

void TZarnikDataControl::GetErrorText(int16_t detail, std::string& text) {
    d_->RequireOwnThread(__func__);
    d_->GetErrorText(detail, text);
}

uint8_t TZarnikDataControl::GetNextDirEntry(TZarnikDataFileInfo& Info) {
    d_->RequireOwnThread(__func__);
    // Takes one queued line together with its directory flag. When none is left, Name, Size and
    // DateTime are cleared but Kind is kept.
    const auto entry = d_->state.EntryTaken();
    if (!entry) return TDirEntryReader::ReadNothing(Info);
    return d_->entryReader.Read(entry->first, entry->second, Info);
}

bool TZarnikDataControl::GetLeftOutEntries(TZarnikDataLeftOut& LeftOut) {
    d_->RequireOwnThread(__func__);
    // Reset first, so a refused query leaves the record empty rather than holding an earlier
    // answer.
    LeftOut = TZarnikDataLeftOut();
    bool accepted = false;
    const QVariant value = d_->RunQuery(Private::Precondition::Idle, Server::Info::LeftOutEntries, accepted);
    // Only an accepted answer is parsed; an answer of the wrong shape raises from LeftOutOf.
    if (accepted) LeftOut = LeftOutOf(value);
    return accepted;
}

int16_t TZarnikDataControl::ModeWordOf(uint8_t Options) {
    // The bits of Options that have an effect; bits 4 to 7 have none.
    constexpr uint8_t kOption0 = 0x01, kOption1 = 0x02, kOption2 = 0x04, kOption3 = 0x08;
    int16_t mode = 0;
    // Example: Options 0x05 gives Option0Set | Option2WithOption0. Options 0x02 alone gives
    // Option0Clear, because options 1 and 2 count only together with option 0.
    if (Options & kOption0) {
        mode |= Server::Mode::Option0Set;
        if (Options & kOption1) mode |= Server::Mode::Option1WithOption0;
        if (Options & kOption2) mode |= Server::Mode::Option2WithOption0;
    } else {
        mode |= Server::Mode::Option0Clear;
    }
    // Option 3 is added whichever way option 0 went; for example, 0x08 gives Option0Clear |
    // Option3.
    if (Options & kOption3) mode |= Server::Mode::Option3;
    return mode;
}

void TZarnikDataControl::Connect(const std::string& Number, const std::string& Param2,
                                 const std::string& Param3, uint8_t Options) {
    d_->RequireOwnThread(__func__);
    // Refused only while the server is busy; the option bits travel as the mode word.
    d_->RunRequest(Private::Precondition::ServerNotBusy, Server::Method::Connect,
               {Text(Number), Text(Param2), Text(Param3), Int16(ModeWordOf(Options))});
}

void TZarnikDataControl::Disconnect() {
    d_->RequireOwnThread(__func__);
    // Uses its own precondition, ConnectedIdleFlag, unlike the Connected precondition of the other
    // remote entries.
    d_->RunRequest(Private::Precondition::ConnectedIdleFlag, Server::Method::Disconnect, {});
}

void TZarnikDataControl::Abort() {
    d_->RequireOwnThread(__func__);
    d_->RunAbort();
}

void TZarnikDataControl::ReadLocalDirectory() {
    d_->RequireOwnThread(__func__);
    // Lines of an earlier listing are dropped first, even when the listing is then refused, so
    // GetNextDirEntry never mixes two listings.
    d_->state.EntriesDiscarded();
    d_->RunListing(Private::Precondition::Idle, Server::Side::ListLocal);
}

void TZarnikDataControl::ReadRemoteDirectory() {
    d_->RequireOwnThread(__func__);
    d_->state.EntriesDiscarded();
    // The remote listing needs a connection; the local one needs only an idle server.
    d_->RunListing(Private::Precondition::Connected, Server::Side::ListRemote);
}

void TZarnikDataControl::ChangeLocalDirectory(const std::string& Path) {
    d_->RequireOwnThread(__func__);
    // Both sides go through the one ChangeDirectory method; the side code picks which side.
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
    // Download and Upload differ only in the side code handed to RunTransfer.
    d_->RunTransfer(Server::Side::Download, FileName, UseMove);
}

void TZarnikDataControl::Upload(const std::string& FileName, bool UseMove) {
    d_->RequireOwnThread(__func__);
    d_->RunTransfer(Server::Side::Upload, FileName, UseMove);
}

void TZarnikDataControl::DownloadFiles(const std::vector<std::string>& Names, uint32_t Flags) {
    d_->RequireOwnThread(__func__);
    // Flags are FilesFlag values summed (Move, Tree, GoOn), the same values as the control's own
    // constants checked above.
    d_->RunFiles(Server::Side::Download, Names, Flags);
}

void TZarnikDataControl::UploadFiles(const std::vector<std::string>& Names, uint32_t Flags) {
    d_->RequireOwnThread(__func__);
    d_->RunFiles(Server::Side::Upload, Names, Flags);
}

void TZarnikDataControl::GetLocalDirectory(std::string& Path) {
    d_->RequireOwnThread(__func__);
    // Local queries need only an idle server; remote ones need a connection.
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
    // A refused query answers false without reading the value.
    return accepted && automation::VariantToBool(value);
}
