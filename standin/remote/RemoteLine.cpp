/*
 * Builds a line's settings from the keys of a station.ini and its watch timings from the
 * environment, then runs the line. Each request becomes a task stamped with the current serial and
 * queued under the shared mutex for the detached thread the constructor starts. cancel() and the
 * destructor bump that serial, so a task's stamp no longer matches. On the event loop a watchdog
 * timer breaks dialling that outlasts its bound. It also loses a connected line whose keepalive
 * goes unanswered, and queues a keepalive on an idle one.
 */
#include "remote/SshConfig.h"
#include "remote/RemoteLine.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <thread>

#include <QDir>

#include "remote/LineDial.h"
#include "remote/LineShared.h"
#include "remote/MachineByName.h"
#include "remote/LineTexts.h"
#include "remote/RemoteFileSource.h"
#include "remote/RemoteListing.h"
#include "remote/SecretWipe.h"

using namespace sftpline;

namespace {

// Only ASCII letters count, so a one-character key such as "Ä" never becomes a drive.
bool IsDriveLetter(QChar c) { return c.isLetter() && c.unicode() < 128; }

QString ExpandHome(const QString& path) {
    if (path == QLatin1String("~")) return QDir::homePath();
    // "~/keys/id" becomes the home folder plus "/keys/id", since mid(1) keeps the slash;
    // "~other/x" and every other path stay as written.
    if (path.startsWith(QLatin1String("~/"))) return QDir::homePath() + path.mid(1);
    return path;
}

}  // namespace

RemoteLine::Settings RemoteLine::Settings::FromIni(const QHash<QString, QString>& ini) {
    Settings settings;
    settings.host = ini.value(QStringLiteral("Host")).trimmed();
    bool ok = false;
    settings.name = ini.value(QStringLiteral("Name"), settings.host).left(255);
    // An absent or empty Port= is SSH's port; anything else must be one.
    const QString portValue = ini.value(QStringLiteral("Port")).trimmed();
    const int port = portValue.toInt(&ok);
    // "70000" parses but is out of range and "x" does not parse, so both set problem, quoting at
    // most 40 characters; an empty value keeps 22 with no problem.
    if (ok && port > 0 && port < 65536) settings.port = port;
    else if (!portValue.isEmpty()) settings.problem = LineTexts::BadPort(settings.name, portValue.left(40));
    const int seconds = ini.value(QStringLiteral("Timeout")).toInt(&ok);
    // Timeout is whole seconds from 1 to 600: "45" gives 45000 ms, while "0", "900" or text
    // silently keep the default.
    if (ok && seconds > 0 && seconds <= 600) settings.answerBoundMs = seconds * 1000;
    settings.user = ini.value(QStringLiteral("User"));
    settings.identityFile = ExpandHome(ini.value(QStringLiteral("IdentityFile")));
    settings.hostKey = ini.value(QStringLiteral("HostKey")).trimmed();
    // Only "true" in any case, or "1", counts as true, so "yes" turns long names off; OwnPaths
    // reads the same way but defaults to false.
    const QString longNames = ini.value(QStringLiteral("LongFileNames"), QStringLiteral("true"));
    settings.longFileNames =
        longNames.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || longNames == QLatin1String("1");
    const QString ownPaths = ini.value(QStringLiteral("OwnPaths"), QStringLiteral("false"));
    settings.ownPaths =
        ownPaths.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || ownPaths == QLatin1String("1");
    // Any one-letter key with a value names a drive, upper-cased, so "d" and "D" are the same
    // drive; empty values are skipped.
    for (auto it = ini.begin(); it != ini.end(); ++it)
        if (it.key().size() == 1 && IsDriveLetter(it.key()[0]) && !it.value().isEmpty())
            settings.drives[it.key()[0].toUpper()] = it.value();
    // Without a C key, C maps to ".", a path relative to where the SFTP session starts.
    if (!settings.drives.count(QLatin1Char('C'))) settings.drives[QLatin1Char('C')] = QStringLiteral(".");
    return settings;
}

RemoteLine::Watching RemoteLine::Watching::FromEnvironment() {
    // The static is initialised once, thread-safely, so the environment is read at the first call
    // only.
    static const Watching read = [] {
        Watching watching;
        bool ok = false;
        const int silence = qEnvironmentVariableIntValue("ZARNIK_SERVER_SILENCE_MS", &ok);
        // Accepted values run from 100 ms to one hour; 3000 gives a keepalive of 2000 and a tick
        // of clamp(200, 20, 1000) = 200 ms.
        if (ok && silence >= 100 && silence <= 3600 * 1000) {
            watching.silenceMs = silence;
            watching.keepaliveMs = silence * 2 / 3;
            watching.tickMs = std::clamp(watching.keepaliveMs / 10, 20, 1000);
        }
        return watching;
    }();
    return read;
}

RemoteLine::RemoteLine(Settings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), shared_(std::make_shared<Shared>(settings_)) {
    // A write to a line the machine has closed must fail, not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    shared_->receiver = this;
    // std::thread keeps its own copy of the shared_ptr, so Shared outlives this object until the
    // thread ends.
    std::thread(Shared::Run, shared_).detach();
    // With the default 15000 ms silence this is 500 ms; only a silence under 2000 ms makes the
    // tick shorter.
    watchdog_.setInterval(std::min(500, shared_->watching.silenceMs / 4));
    connect(&watchdog_, &QTimer::timeout, this, &RemoteLine::watch);
    watchdog_.start();
}

RemoteLine::~RemoteLine() {
    {
        // Under one lock the thread sees all four changes together: no receiver, no queued tasks,
        // and a serial no task still matches.
        std::lock_guard lock(shared_->mutex);
        shared_->receiver = nullptr;
        shared_->quitting = true;
        shared_->tasks.clear();
        ++shared_->serial;
    }
    shared_->wake.notify_all();
    // A request still waiting on the machine ends now; the session closes on the line's thread.
    if (shared_->busy) shared_->breakLine();
}
// The serial is read when the request is queued, not when it runs, so a cancel() in between
// already marks it stale.
void RemoteLine::enqueue(std::function<void(quint64 serial)> work) {
    {
        std::lock_guard lock(shared_->mutex);
        const quint64 serial = shared_->serial.load();
        shared_->tasks.push_back([shared = shared_.get(), work = std::move(work), serial] {
            shared->running = serial;
            work(serial);
        });
    }
    shared_->wake.notify_all();
}

void RemoteLine::cancel() {
    {
        std::lock_guard lock(shared_->mutex);
        ++shared_->serial;
        shared_->batchesOut = 0;
    }
    shared_->wake.notify_all();
    // Dialling cannot be interrupted otherwise; a connection half made is dropped anyway.
    if (!connected_) shared_->breakLine();
}

void RemoteLine::watch() {
    if (lost_) return;
    const qint64 now = NowMs();
    if (!connected_) {
        // Dialling: a machine that takes too long gets no answer, and the dialling says so.
        if (shared_->busy && now - shared_->lastAnswerMs.load() > shared_->boundMs.load()) shared_->breakLine();
        return;
    }
    const Watching& watching = shared_->watching;
    const qint64 heard = shared_->lastHeardMs();
    // Asked for a word and none came: the transport is gone, whatever request waits.
    if (shared_->askedMs.load() > heard && now - shared_->askedMs.load() > watching.silenceMs) {
        shared_->breakLine();
        loseLine(LineTexts::Silent(LineTexts::HostText(settings_.host, settings_.port), (now - heard) / 1000));
        return;
    }
    if (shared_->busy) return;  // a request waiting on the machine asks by itself
    std::unique_lock lock(shared_->mutex);
    const bool idle = shared_->tasks.empty() && shared_->socket >= 0;
    lock.unlock();
    if (!idle || now - heard < watching.keepaliveMs) return;
    // An idle line is asked now and then, so that one that has gone is noticed
    // without waiting for the client's next request.
    enqueue([shared = shared_](quint64) { shared->keepAlive(); });
}

void RemoteLine::loseLine(const QString& why) {
    if (lost_) return;
    lost_ = true;
    watchdog_.stop();
    emit lineLost(TransferFailed, why);
}
void RemoteLine::dial(const QString& user, QString password, Done dialled) {
    // Wraps the caller's callback so that connected_, and for a machine by name home_, are set
    // before the caller hears the result.
    Done done = [this, dialled = std::move(dialled)](qint32 code, const QString& text) {
        connected_ = code == 0;
        if (connected_ && settings_.startAtHome) home_ = MachineByName::PlaceOf(shared_->home);
        dialled(code, text);
    };
    // A user that a machine's name carries wins over Param2.
    const QString login = settings_.userWins ? settings_.user
                          : !user.isEmpty()  ? user
                          : !settings_.user.isEmpty() ? settings_.user
                                                      : SshConfig::LocalLogin();
    // The password leaves only as UTF-8 bytes moved into the task; the QString itself is wiped
    // here.
    QByteArray secret = password.toUtf8();
    SecretWipe::Wipe(password);
    enqueue([shared = shared_, login, secret = std::move(secret), done = std::move(done)](quint64 serial) mutable {
        DialOnLine(shared, serial, login, secret, done);
        shared->watchTransport();
    });
}

void RemoteLine::changeTo(const Station::Place& target,
                          std::function<void(qint32, const QString&, const Station::Place&)> done) {
    enqueue([shared = shared_, target, done = std::move(done)](quint64 serial) {
        RemotePaths::Walked walked = shared->paths.walk(target);
        if (walked.outcome.lost) return shared->postLost(walked.outcome.text);
        shared->deliver(serial, [done, walked] { done(walked.outcome.code, walked.outcome.text, walked.place); });
    });
}

void RemoteLine::findFile(const Station::Place& place, const QString& name,
                          std::function<void(qint32, const QString&, const QString&)> done) {
    enqueue([shared = shared_, place, name, done = std::move(done)](quint64 serial) {
        const RemotePaths::FoundFile found = shared->paths.findFile(place, name);
        if (!found.outcome.lost && !found.outcome.code) shared->paths.rememberFound(place, found);
        if (found.outcome.lost) return shared->postLost(found.outcome.text);
        shared->deliver(serial, [done, found] { done(found.outcome.code, found.outcome.text, found.name); });
    });
}

void RemoteLine::batchTaken() {
    --shared_->batchesOut;
    shared_->wake.notify_all();
}

void RemoteLine::list(const Station::Place& place, std::function<void(Batch)> batch) {
    // Resets the window before queueing, so the new listing starts with all WindowBatches slots
    // free.
    shared_->batchesOut = 0;
    enqueue([shared = shared_, place, batch = std::move(batch)](quint64 serial) { ListOnLine(shared, serial, place, batch); });
}

std::shared_ptr<FileSource> RemoteLine::file(const Station::Place& place, const QString& name) {
    return std::make_shared<Source>(this, place, name);
}
