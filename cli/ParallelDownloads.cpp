/*
 * Runs a `get -r` over the main session and over helper processes, each of them a Worker in
 * workers_. The main session is driven through Session callbacks one step at a time, and helpers
 * through lines written to their standard input and read from their standard output. Run turns the
 * event loop with WaitForAnEnd until no worker fetches. Any callback that ends something sets
 * ended_, so that the loop hands out the next file before it sleeps again. TakeFile hands out
 * files strictly in order through next_, and failure_ keeps only the first failure.
 */
#include "ParallelDownloads.h"

#include <ZarnikData/ZarnikDataControl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <algorithm>

#include "HelperProtocol.h"
#include "Interrupt.h"
#include "ProgressLine.h"
#include "RemotePath.h"
#include "Texts.h"

namespace cli {

namespace {

// Turns the exit code field of a helper's "F" line into one of the five codes it may pass on; any
// other value becomes TransferFailed.
ExitCode ExitCodeOf(const QByteArray& field) {
    switch (field.toInt()) {
        case ToInt(ExitCode::Usage):
        case ToInt(ExitCode::ConnectionFailed):
        case ToInt(ExitCode::NotFoundOrRefused):
        case ToInt(ExitCode::ServerGone):
        case ToInt(ExitCode::Interrupted):
            return static_cast<ExitCode>(field.toInt());
        default:
            return ExitCode::TransferFailed;
    }
}

}  // namespace

// One connection. workers_[0] is the main session and has no process, and every other worker is a
// helper with a process.
struct ParallelDownloads::Worker {
    std::unique_ptr<QProcess> process;  // null for the main session
    int lane = 0;                       // of the progress line
    Step step = Step::None;             // what runs; a helper's Download includes its folders
    bool usable = true;                 // false once a helper could not connect or ended
    bool hasFile = false;               // `file` is handed to it and has not arrived yet
    bool interrupted = false;           // a helper has been passed Ctrl-C (once: a second ends it)
    std::size_t file = 0;
    QByteArray output;                  // a helper's output that is no whole line yet
    QString remoteFolder, localFolder;  // where the main session stands; empty: not known
};

// The main session's worker is made here, so workers_.front() always exists. Ctrl-C only sets
// ended_, which lets WaitForAnEnd return and Run's loop notice the request.
ParallelDownloads::ParallelDownloads(Session& main, int connections, bool move)
    : main_(main), connections_(std::max(1, connections)), move_(move) {
    workers_.push_back(std::make_unique<Worker>());
    QObject::connect(&main_.Interruption(), &Interrupt::Arrived, &context_,
                     [this] { ended_ = true; });
    killer_.setSingleShot(true);
    killer_.setInterval(HelperAbortMs);
    QObject::connect(&killer_, &QTimer::timeout, &context_, [this] { KillInterrupted(); });
}

// running_ is cleared and the callback dropped first, so that an end arriving while the helpers
// are ended starts no further step.
ParallelDownloads::~ParallelDownloads() {
    running_ = false;
    main_.WhenEnded(nullptr);
    try {
        if (workers_.front()->step != Step::None) main_.AbortStarted();
        EndHelpers();
    } catch (...) {
        // The server went: the helpers see it for themselves.
    }
    // A helper still running is ended with its QProcess, which must tell nobody.
    for (auto& worker : workers_)
        if (worker->process) QObject::disconnect(worker->process.get(), nullptr, &context_, nullptr);
}

// wanted counts the main session: with 4 connections and 2 files, one helper is started. Prepare
// may be called again with more files; it only adds workers up to the new count. Each helper's
// lane is its index in workers_.
void ParallelDownloads::Prepare(std::size_t files) {
    const std::size_t wanted = std::min(static_cast<std::size_t>(connections_), files);
    while (workers_.size() < wanted && !main_.Interruption().Requested()) {
        auto worker = std::make_unique<Worker>();
        Worker* helper = worker.get();
        helper->lane = static_cast<int>(workers_.size());
        helper->step = Step::Connect;
        helper->process = std::make_unique<QProcess>();
        QProcess& process = *helper->process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Ctrl-C at the terminal is this program's; it passes it on to each helper.
        process.setChildProcessModifier([] { ::setpgid(0, 0); });
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &context_,
                         [this, helper] { TakeLines(*helper); });
        // Lines still buffered are taken before the end, so a "D" written just before exit still
        // counts as arrived.
        QObject::connect(&process, &QProcess::finished, &context_, [this, helper] {
            TakeLines(*helper);
            HelperEnded(*helper);
        });
        QObject::connect(&process, &QProcess::errorOccurred, &context_,
                         [this, helper](QProcess::ProcessError error) {
                             // A process that failed to start emits no finished signal, so its end
                             // is taken here.
                             if (error == QProcess::FailedToStart) HelperEnded(*helper);
                         });
        workers_.push_back(std::move(worker));

        QStringList arguments{QStringLiteral("--helper")};
        if (!main_.Login().user.isEmpty()) arguments << QStringLiteral("--user") << main_.Login().user;
        if (main_.Progress().Enabled()) arguments << QStringLiteral("--progress");
        arguments << QStringLiteral("--") << main_.Number();
        process.start(QCoreApplication::applicationFilePath(), arguments);
        // The password goes to the helper as an "L" line on its standard input, never as an
        // argument, and only when the process has started.
        if (process.state() != QProcess::NotRunning)
            process.write(helper::Line(
                {"L", helper::Field(QString::fromStdString(main_.Login().password))}));
    }
}

void ParallelDownloads::Run(const std::vector<PlannedFile>& files) {
    files_ = &files;
    next_ = 0;
    running_ = true;
    // The main session's next request starts from the end of the last.
    main_.WhenEnded([this] {
        ended_ = true;
        if (!running_ || workers_.front()->step == Step::None) return;
        TakeMainEnd();
        AdvanceMain();
    });
    for (;;) {
        ended_ = false;
        if (main_.Interruption().Requested() && !aborted_) {
            aborted_ = true;
            AbortAll();
        }
        // An end the callback did not take, because no step was marked as running then, is taken
        // here by polling.
        if (workers_.front()->step != Step::None && main_.Ended()) TakeMainEnd();
        AdvanceMain();
        for (std::size_t i = 1; i < workers_.size(); ++i) HandOut(*workers_[i]);
        const bool fetching = std::any_of(workers_.begin(), workers_.end(), [](const auto& w) {
            return w->step != Step::None && w->step != Step::Connect;
        });
        // Connecting helpers do not keep the loop alive. Once running_ is false, a "C" arriving
        // later hands nothing out.
        if (!fetching) break;  // a helper still connecting is not waited for
        WaitForAnEnd();
    }
    running_ = false;
    main_.WhenEnded(nullptr);
    EndHelpers();
    files_ = nullptr;
    // Ctrl-C outranks a stored failure.
    if (main_.Interruption().Requested()) throw Failure{ExitCode::Interrupted, Texts::Interrupted()};
    if (failure_) throw *failure_;
}

// A worker keeps its file across steps while hasFile is set. That is how the main session's file
// survives its folder changes before the download. After a failure or Ctrl-C, even that file is
// dropped.
bool ParallelDownloads::TakeFile(Worker& worker) {
    if (failure_ || main_.Interruption().Requested()) {
        worker.hasFile = false;
        return false;
    }
    if (!worker.hasFile) {
        if (next_ >= files_->size()) return false;
        worker.file = next_++;
        worker.hasFile = true;
    }
    return true;
}

void ParallelDownloads::FileEnded(Worker& worker, bool arrived) {
    main_.Progress().End(worker.lane, arrived, (*files_)[worker.file].size);
    worker.hasFile = false;
}

// Only the first failure is kept; later ones are lost.
void ParallelDownloads::Failed(Failure failure) {
    if (!failure_) failure_ = std::move(failure);
}

// Takes one step per call: the remote folder first, then the local folder, then the download. The
// folder is cleared before the change starts, so that a failed change leaves it unknown. Example:
// main stands in /b and the file lies in /a, so the remote folder is changed. On success
// remoteFolder becomes /a, and the next call, with the same file, goes on to the local folder or
// the download.
void ParallelDownloads::AdvanceMain() {
    Worker& worker = *workers_.front();
    if (!running_ || worker.step != Step::None || !TakeFile(worker)) return;
    const PlannedFile& file = (*files_)[worker.file];
    TZarnikDataControl& control = main_.Control();
    if (worker.remoteFolder != file.remoteFolder) {
        worker.step = Step::RemoteFolder;
        worker.remoteFolder.clear();
        main_.Start([&] { control.ChangeRemoteDirectory(file.remoteFolder.toStdString()); });
    } else if (worker.localFolder != file.localFolder) {
        worker.step = Step::LocalFolder;
        worker.localFolder.clear();
        main_.Start([&] { control.ChangeLocalDirectory(file.localFolder.toStdString()); });
    } else {
        worker.step = Step::Download;
        main_.Progress().Begin(worker.lane, file.name);
        main_.Start([&] { control.Download(file.name.toStdString(), move_); });
    }
}

// A failed step drops its file, which is not retried elsewhere. A remote folder failure names the
// folder, and a download failure names the joined path.
void ParallelDownloads::TakeMainEnd() {
    Worker& worker = *workers_.front();
    const Step step = worker.step;
    worker.step = Step::None;
    const Session::Outcome outcome = main_.TakeOutcome();
    const PlannedFile& file = (*files_)[worker.file];
    if (step == Step::Download) FileEnded(worker, outcome.succeeded);
    if (outcome.succeeded) {
        if (step == Step::RemoteFolder) worker.remoteFolder = file.remoteFolder;
        if (step == Step::LocalFolder) worker.localFolder = file.localFolder;
        return;
    }
    worker.hasFile = false;
    if (step == Step::LocalFolder)
        Failed(Failure{ExitCode::TransferFailed,
                       Texts::LocalFolderRefused(file.localFolder, outcome.text)});
    else
        Failed(main_.FailureOf(step == Step::RemoteFolder
                                   ? file.remoteFolder
                                   : RemotePath::Join(file.remoteFolder, file.name),
                               outcome.code, outcome.text, file.localFolder));
}

// The "G" line carries both folders, so a helper changes folders itself and has only the Download
// step.
void ParallelDownloads::HandOut(Worker& helper) {
    if (!running_ || !helper.usable || helper.step != Step::None || !TakeFile(helper)) return;
    const PlannedFile& file = (*files_)[helper.file];
    helper.step = Step::Download;
    main_.Progress().Begin(helper.lane, file.name);
    helper.process->write(helper::Line({"G", move_ ? "1" : "0", QByteArray::number(file.size),
                                        helper::Field(file.remoteFolder),
                                        helper::Field(file.localFolder),
                                        helper::Field(file.name)}));
}

// A part of a line stays in output until its line break arrives.
void ParallelDownloads::TakeLines(Worker& helper) {
    helper.output += helper.process->readAllStandardOutput();
    for (qsizetype end; (end = helper.output.indexOf('\n')) >= 0;) {
        const QByteArray line = helper.output.left(end);
        helper.output.remove(0, end + 1);
        TakeLine(helper, line);
    }
}

// "P" only updates the progress line during a download. A line that does not fit the helper's
// current step is ignored and does not set ended_.
void ParallelDownloads::TakeLine(Worker& helper, const QByteArray& line) {
    const QList<QByteArray> fields = helper::Fields(line);
    const QByteArray& kind = fields.front();
    if (kind == "P" && fields.size() == 3) {
        if (helper.step == Step::Download)
            main_.Progress().Update(helper.lane, fields[1].toLongLong(), fields[2].toLongLong());
        return;
    }
    const Step step = helper.step;
    if (kind == "C" && step == Step::Connect) {
        helper.step = Step::None;
    } else if (kind == "D" && step == Step::Download) {
        helper.step = Step::None;
        FileEnded(helper, true);
    } else if (kind == "F" && fields.size() == 3 && step != Step::None) {
        helper.step = Step::None;
        if (step == Step::Connect) {
            helper.usable = false;  // left out: the others fetch its share
        } else {
            FileEnded(helper, false);
            Failed(Failure{ExitCodeOf(fields[1]), helper::Text(fields[2])});
        }
    } else {
        return;
    }
    // The helper is free, so it is handed its next file at once, without waiting for Run's loop.
    ended_ = true;
    HandOut(helper);
}

// The usable guard makes a helper's end count once, whether finished or errorOccurred comes, or a
// connect failure came before. Only an end during a download fails a file.
void ParallelDownloads::HelperEnded(Worker& helper) {
    if (!helper.usable) return;
    helper.usable = false;
    ended_ = true;
    const Step step = helper.step;
    helper.step = Step::None;
    if (step != Step::Download) return;
    const PlannedFile& file = (*files_)[helper.file];
    FileEnded(helper, false);
    Failed(Failure{ExitCode::TransferFailed,
                   Texts::OnStation(main_.Number(), RemotePath::Join(file.remoteFolder, file.name),
                                    Texts::HelperEnded())});
}

void ParallelDownloads::AbortAll() {
    if (workers_.front()->step != Step::None) main_.AbortStarted();
    for (std::size_t i = 1; i < workers_.size(); ++i)
        if (workers_[i]->step != Step::None) PassInterrupt(*workers_[i]);
}

// Each helper is passed the signal only once. killer_ starts at the first one, so a helper
// interrupted later gets less than HelperAbortMs.
void ParallelDownloads::PassInterrupt(Worker& helper) {
    if (helper.interrupted || helper.process->state() != QProcess::Running) return;
    helper.interrupted = true;
    const auto pid = static_cast<pid_t>(helper.process->processId());
    ::kill(pid, SIGINT);
    // A stopped helper takes it once it goes on.
    ::kill(pid, SIGCONT);
    if (!killer_.isActive()) killer_.start();
}

// Setting ended_ makes the waiting loop look again at which processes still run.
void ParallelDownloads::KillInterrupted() {
    for (std::size_t i = 1; i < workers_.size(); ++i) {
        Worker& helper = *workers_[i];
        if (helper.interrupted && helper.process->state() == QProcess::Running)
            ::kill(static_cast<pid_t>(helper.process->processId()), SIGKILL);
    }
    ended_ = true;
}

void ParallelDownloads::WaitForAnEnd() {
    // An end that came while a request was being handed over has been noted already.
    if (!ended_) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Busy helpers are interrupted first, then each one's input is closed. The loop ends once every
// helper process is NotRunning.
void ParallelDownloads::EndHelpers() {
    // Each helper hangs up and ends at the end of its input; one still connecting
    // is not waited for.
    for (std::size_t i = 1; i < workers_.size(); ++i) {
        QProcess& process = *workers_[i]->process;
        if (process.state() == QProcess::NotRunning) continue;
        if (workers_[i]->step != Step::None) PassInterrupt(*workers_[i]);
        process.closeWriteChannel();
    }
    for (;;) {
        ended_ = false;
        const bool running =
            std::any_of(workers_.begin() + 1, workers_.end(), [](const auto& helper) {
                return helper->process->state() != QProcess::NotRunning;
            });
        if (!running) return;
        WaitForAnEnd();
    }
}

}  // namespace cli
