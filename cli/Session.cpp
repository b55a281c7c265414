/*
 * Wraps the control's asynchronous requests in blocking calls. Start sets pending_ and makes the
 * request; Run waits in WaitForCompletion while the notifier's RequestFinished or RequestRefused
 * handler stores outcome_ and clears pending_. Other connected lambdas hand listing entries to the
 * current taker, pass progress to the ProgressLine and turn an interrupt into Abort while
 * waiting_. Requests run one at a time, each holding the single pending_ and outcome_ until it
 * ends. Try methods answer the Outcome; the others throw it as a Failure through FailureOf or
 * UploadFailureOf.
 */
#include "Session.h"

#include <ZarnikData/AutomationError.h>
#include <ZarnikData/ZarnikDataControl.h>
#include <ZarnikData/ZarnikDataControlNotifier.h>
#include <ZarnikData/ZarnikDataServer.h>

#include <cstdio>

#include "Interrupt.h"
#include "LoginRefusal.h"
#include "Password.h"
#include "ProgressLine.h"
#include "Texts.h"

namespace cli {

namespace {

// Connect's options as the demos give them (mode word 0x0900).
constexpr uint8_t ConnectOptions = 5;
// The progress line's lane of this session's single files.
constexpr int Lane = 0;
// The server's code for a refused login, which Connect compares against to decide whether to
// prompt.
constexpr int32_t LoginRefused = ZarnikDataServer::MakeResult(
    ZarnikDataServer::ResultClass::KnownFailure, ZarnikDataServer::Failure::LoginFailed);

// Each name is converted with toStdString, so it goes as UTF-8.
std::vector<std::string> ToStrings(const QStringList& names) {
    std::vector<std::string> list;
    list.reserve(static_cast<size_t>(names.size()));
    for (const QString& name : names) list.push_back(name.toStdString());
    return list;
}

}  // namespace

Session::Session(TZarnikDataControl& control, Interrupt& interrupt, ProgressLine& progress)
    : control_(control), interrupt_(interrupt), progress_(progress) {
    TZarnikDataControlNotifier* notifier = control_.Notifier();
    QObject::connect(notifier, &TZarnikDataControlNotifier::RequestFinished, notifier,
                     [this](bool succeeded, qint32 code, const QString& text) {
                         if (!pending_) return;  // an Abort's own end, after the request it ended
                         pending_ = false;
                         outcome_ = {succeeded, code, text};
                     });
    QObject::connect(notifier, &TZarnikDataControlNotifier::RequestRefused, notifier,
                     [this](qint32 code, const QString& text) {
                         if (!pending_) return;
                         pending_ = false;
                         // The fourth field marks a refusal by the control itself.
                         outcome_ = {false, code, text, true};
                     });
    QObject::connect(notifier, &TZarnikDataControlNotifier::EntriesQueued, notifier,
                     [this](int, int) { TakeEntries(); });
    QObject::connect(notifier, &TZarnikDataControlNotifier::TransferProgress, notifier,
                     [this](qint64 done, qint64 total) {
                         // Kept for RunFile's final line when the size was not given beforehand,
                         // as with an upload.
                         lastTotal_ = total;
                         progress_.Update(Lane, done, total);
                     });
    QObject::connect(notifier, &TZarnikDataControlNotifier::FilesProgress, notifier,
                     [this](qint64 bytesDone, qint64 bytesKnown, qint64 filesEnded, qint64 filesKnown) {
                         progress_.UpdateFiles(bytesDone, bytesKnown, filesEnded, filesKnown);
                     });
    // Ctrl-C while a request is waited for aborts it; at any other moment the next
    // step sees it before it starts.
    QObject::connect(&interrupt_, &Interrupt::Arrived, notifier, [this] {
        // Abort raises only when the server had gone before it; the wait under way
        // tells that then. Nothing may be thrown through the event loop.
        try {
            if (waiting_ && !control_.IsIdle()) control_.Abort();
        } catch (const automation::AutomationError&) {
        }
    });
}

Session::~Session() = default;

void Session::ThrowIfInterrupted() const {
    if (interrupt_.Requested()) throw Failure{ExitCode::Interrupted, Texts::Interrupted()};
}

Session::Outcome Session::Run(const std::function<void()>& request, bool evenInterrupted) {
    if (!evenInterrupted) ThrowIfInterrupted();
    // waiting_ is set only after Start, so a Ctrl-C during the handover is caught by the check
    // below rather than by the signal's lambda.
    Start(request);
    waiting_ = true;
    // Ctrl-C while the request was being handed over.
    if (!evenInterrupted && interrupt_.Requested() && !control_.IsIdle()) control_.Abort();
    // -1 waits without a time limit.
    const bool ended = control_.WaitForCompletion(-1);
    waiting_ = false;
    // When the wait returned without an end signal, a failure with code 0 and the NoEnd text
    // stands in for the outcome.
    if (!ended || pending_) {
        pending_ = false;
        outcome_ = {false, 0, Texts::NoEnd()};
    }
    // A Ctrl-C that came during the wait throws, even if the request succeeded.
    if (!evenInterrupted) ThrowIfInterrupted();
    return outcome_;
}

void Session::Fail(const QString& shown, int32_t code, const QString& text,
                   const QString& localFolder) const {
    throw FailureOf(shown, code, text, localFolder);
}

Failure Session::FailureOf(const QString& shown, int32_t code, const QString& text,
                           const QString& localFolder) const {
    // The message is put on the station's number.
    Failure failure{ExitCodeOfRequestFailure(code), Texts::OnStation(number_, shown, text)};
    // The full disk is named only when a local folder is given, which only Download does.
    if (!localFolder.isEmpty() && IsLocalDiskFull(code, text))
        failure.message = Texts::DiskFull(localFolder, failure.message);
    return failure;
}

Failure Session::UploadFailureOf(const QString& shown, int32_t code, const QString& text) const {
    return Failure{ExitCodeOfRequestFailure(code, true), Texts::OnStation(number_, shown, text)};
}

void Session::Start(const std::function<void()>& request) {
    // pending_ is set before the request is made, so an end signalled while it is being handed
    // over is still taken.
    outcome_ = Outcome();
    pending_ = true;
    request();
}


void Session::Connect(const QString& number, const QString& user,
                      std::optional<std::string> password) {
    number_ = number;
    // A prompt is possible only when no password was given and CanPrompt allows it.
    const bool mayAsk = !password && CanPrompt();
    // As ssh asks: up to three times.
    constexpr int MostPrompts = 3;
    // asked counts the prompts: the first refusal prompts at 0; after the third prompt, a further
    // refusal throws. The loop ends only by return or throw.
    for (int asked = 0;; ++asked) {
        // The copy handed to the control is wiped on every path out, including a throw.
        std::string secret = password.value_or(std::string());
        const Outcome outcome = [&] {
            try {
                return Run([&] {
                    control_.Connect(number.toStdString(), user.toStdString(), secret,
                                     ConnectOptions);
                });
            } catch (...) {
                Wipe(secret);
                throw;
            }
        }();
        // The given or typed password is wiped after each attempt; a retry uses the newly prompted
        // one.
        if (password) Wipe(*password);
        if (outcome.succeeded) {
            Wipe(secret);
            return;
        }
        Wipe(secret);
        // A server that is gone gets its own exit code, apart from ConnectionFailed.
        if (outcome.code == TZarnikDataControl::ServerGoneCode)
            throw Failure{ExitCode::ServerGone, Texts::ConnectFailed(number, outcome.text)};
        if (outcome.code == LoginRefused && mayAsk && asked < MostPrompts) {
            // Asked only where a password can help, and after what kept the keys
            // out: a passphrase typed at the prompt would go to the machine.
            const LoginRefusal refusal = LoginRefusal::Read(outcome.text);
            if (refusal.TakesPassword()) {
                // The notes are printed only before the first prompt.
                if (!refusal.notes.isEmpty() && asked == 0)
                    std::fputs(qPrintable(Texts::Program() +
                                          Texts::OnStation(number, QString(), refusal.notes) +
                                          QLatin1Char('\n')),
                               stderr);
                password = PromptPassword(Texts::PasswordPrompt(
                    refusal.login.isEmpty() ? user : refusal.login, refusal.machine, number));
                // A Ctrl-C at the prompt throws here, before any further attempt.
                ThrowIfInterrupted();
                // No password from the prompt falls through to the connection failure below.
                if (password) continue;
            }
        }
        throw Failure{ExitCode::ConnectionFailed, Texts::ConnectFailed(number, outcome.text)};
    }
}

void Session::Disconnect() {
    if (!control_.IsConnected()) return;
    // evenInterrupted, so that the hang-up also happens after Ctrl-C; its outcome is ignored.
    Run([&] { control_.Disconnect(); }, true);
}

void Session::ChangeRemoteDirectory(const QString& path, const QString& shown) {
    const Outcome outcome = TryChangeRemoteDirectory(path);
    if (!outcome.succeeded) Fail(shown, outcome.code, outcome.text);
}

Session::Outcome Session::TryChangeRemoteDirectory(const QString& path) {
    return Run([&] { control_.ChangeRemoteDirectory(path.toStdString()); });
}

QString Session::RemoteDirectory() {
    ThrowIfInterrupted();
    std::string path;
    // A direct call rather than a request: its failure is read from ErrorOccurred.
    control_.GetRemoteDirectory(path);
    if (control_.ErrorOccurred())
        Fail(QString(), control_.ErrorCode(), QString::fromStdString(control_.ErrorText()));
    return QString::fromStdString(path);
}

bool Session::ListRemoteDirectory(const QString& shown, const std::function<bool(Entry&&)>& take,
                                  const std::function<void()>& taken) {
    // The taker is installed before Run, so EntriesQueued during the wait reaches it.
    take_ = take;
    taken_ = taken;
    stopped_ = false;
    const auto done = [this] {
        take_ = nullptr;
        taken_ = nullptr;
    };
    Outcome outcome;
    try {
        outcome = Run([&] { control_.ReadRemoteDirectory(); });
    } catch (...) {
        // The taker is cleared on a throw too, so no later EntriesQueued calls a taker whose
        // captures have gone.
        done();
        throw;
    }
    TakeEntries();  // those that came with the end
    done();
    // A stop by the taker takes precedence over the outcome, because the Abort makes the request
    // end unsuccessfully.
    if (stopped_) return false;
    if (!outcome.succeeded) Fail(shown, outcome.code, outcome.text);
    return true;
}

void Session::TakeEntries() {
    if (!take_) return;
    TZarnikDataFileInfo info;
    bool any = false;
    // The queue is drained to the end even after a stop, so no entries are left for the next
    // request.
    while (control_.GetNextDirEntry(info) != DirEntryResult::NoEntry) {
        if (stopped_) continue;  // what came after the taker stopped is passed over
        any = true;
        if (take_({info.Kind == DirEntryResult::Directory, QString::fromStdString(info.Name),
                   info.FullSize, info.DateTime}))
            continue;
        stopped_ = true;
        // As Ctrl-C does; nothing may be thrown through the event loop, and the
        // wait under way tells a server that has gone.
        try {
            if (waiting_ && !control_.IsIdle()) control_.Abort();
        } catch (const automation::AutomationError&) {
        }
    }
    // taken runs once per drain, and only when that drain had entries.
    if (any && taken_) taken_();
}

Session::LeftOut Session::LeftOutOfListing() {
    ThrowIfInterrupted();
    TZarnikDataLeftOut told;
    // false means the server cannot tell, and an empty LeftOut is answered.
    if (!control_.GetLeftOutEntries(told)) return LeftOut();
    LeftOut leftOut;
    leftOut.count = told.Count;
    for (const TZarnikDataLeftOutEntry& entry : told.Entries)
        leftOut.named.emplace_back(QString::fromStdString(entry.Name), QString::fromStdString(entry.Reason));
    return leftOut;
}

void Session::ChangeLocalDirectory(const QString& path) {
    // Cleared first, so after a failed change no old folder is named as the one with a full disk.
    localFolder_.clear();
    const Outcome outcome = Run([&] { control_.ChangeLocalDirectory(path.toStdString()); });
    if (!outcome.succeeded)
        throw Failure{ExitCode::TransferFailed, Texts::LocalFolderRefused(path, outcome.text)};
    localFolder_ = path;
}

void Session::Download(const QString& name, bool move, const QString& shown, qint64 size) {
    const Outcome outcome = TryDownload(name, move, size);
    if (!outcome.succeeded) Fail(shown, outcome.code, outcome.text, localFolder_);
}

Session::Outcome Session::TryDownload(const QString& name, bool move, qint64 size) {
    return RunFile(name, size, [&] { control_.Download(name.toStdString(), move); });
}

Session::Outcome Session::TryDownloadFiles(const QStringList& names, uint32_t flags, const QString& label) {
    const std::vector<std::string> list = ToStrings(names);
    return RunFiles(label, [&] { control_.DownloadFiles(list, flags); });
}

void Session::Upload(const QString& name, bool move, const QString& shown) {
    const Outcome outcome = TryUpload(name, move);
    if (!outcome.succeeded) throw UploadFailureOf(shown, outcome.code, outcome.text);
}

Session::Outcome Session::TryUpload(const QString& name, bool move) {
    // -1 makes the final line show the total the last TransferProgress gave.
    return RunFile(name, -1, [&] { control_.Upload(name.toStdString(), move); });
}

Session::Outcome Session::TryUploadFiles(const QStringList& names, uint32_t flags, const QString& label) {
    const std::vector<std::string> list = ToStrings(names);
    return RunFiles(label, [&] { control_.UploadFiles(list, flags); });
}

Session::Outcome Session::RunFile(const QString& name, qint64 size, const std::function<void()>& request) {
    progress_.Begin(Lane, name);
    // Reset, so a total from an earlier transfer is not shown.
    lastTotal_ = 0;
    Outcome outcome;
    try {
        outcome = Run(request);
    } catch (...) {
        // On a throw, from Ctrl-C or the control, the lane ends as not arrived and its line is
        // wiped if it is shown.
        progress_.End(Lane, false, size);
        throw;
    }
    // Example: an upload whose last progress told 4096 bytes ends on a line at 100% with 4096
    // bytes.
    progress_.End(Lane, outcome.succeeded, size < 0 ? lastTotal_ : size);
    return outcome;
}

Session::Outcome Session::RunFiles(const QString& label, const std::function<void()>& request) {
    progress_.BeginFiles(label);
    Outcome outcome;
    try {
        outcome = Run(request);
    } catch (...) {
        // On a throw, the files line is wiped if it is shown.
        progress_.EndFiles(false);
        throw;
    }
    progress_.EndFiles(outcome.succeeded);
    return outcome;
}

}  // namespace cli
