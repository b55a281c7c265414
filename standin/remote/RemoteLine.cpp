#include "remote/RemoteLine.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <ctime>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QStringTokenizer>

#include "LocalFileErrors.h"
#include "ResultCodes.h"
#include "ServerTexts.h"
#include "ZarnikDataServer.h"
#include "remote/HostKeys.h"
#include "remote/KeyFile.h"
#include "remote/LineTexts.h"
#include "remote/SecretWipe.h"
#include "remote/SftpFileReader.h"
#include "remote/TcpDial.h"

namespace Z = ZarnikDataServer;
using ResultCodes::Failure;

namespace {

const qint32 NotFound = Failure(Z::Failure::NotFound);
const qint32 AccessDenied = Failure(Z::Failure::AccessDenied);
const qint32 OpenFailed = Failure(Z::Failure::OpenFailed);
const qint32 LoginFailed = Failure(Z::Failure::LoginFailed);
const qint32 NoAnswer = Failure(Z::Failure::NoAnswer);
const qint32 PathInaccessible = Failure(Z::Failure::PathInaccessible);
const qint32 TransferFailed = Failure(Z::Failure::Transfer);
const qint32 DiskError = Failure(Z::Failure::DiskError);

// A download keeps this many reads of ReadSize on their way: the round trip is
// paid once per window, not once per read. A larger file is read over several
// SFTP channels of the one session: each channel's receive window (libssh's is
// about 1.2 MB) bounds what one channel carries per round trip.
constexpr uint32_t ReadSize = 64 * 1024;
constexpr size_t ReadsInFlight = 32;
constexpr size_t Channels = 4;
constexpr uint64_t ChannelsFrom = 8 * 1024 * 1024;  // bytes
// A listing hands over what it has read after this many entries or this long.
constexpr size_t BatchEntries = 256;
// One listing, or one folder looked through for a name in another case, reads no
// more entries than this: a server that never ends a listing cannot keep the line.
constexpr size_t MaxListingEntries = size_t{1} << 24;
constexpr int BatchMs = 20;

qint64 NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool IsDriveLetter(QChar c) { return c.isLetter() && c.unicode() < 128; }

bool HasForbiddenCharacter(QStringView name) {
    for (const QChar c : name)
        if (c.unicode() < 0x20 || QStringView(u"/:*?\"<>|").contains(c)) return true;
    return false;
}

// Whether the canonical remote path `path` is `root` or lies below it.
bool Inside(const QByteArray& root, const QByteArray& path) {
    if (root == "/") return path.startsWith('/');
    return path == root || path.startsWith(root + '/');
}

// Whether a remote name can be named back exactly: the station's names are text,
// so a name that is no valid UTF-8 would come back as another one.
bool Nameable(const QByteArray& name) { return QString::fromUtf8(name).toUtf8() == name; }

// What tells two listed files of one name apart: kind, size, time and rights.
struct Likeness {
    uint8_t type = 0;
    uint64_t size = 0;
    uint32_t mtime = 0;
    uint32_t permissions = 0;
    bool operator==(const Likeness& other) const {
        return type == other.type && size == other.size && mtime == other.mtime && permissions == other.permissions;
    }
};
Likeness LikenessOf(const sftp_attributes_struct& a) { return {a.type, a.size, a.mtime, a.permissions}; }

bool EraseEntryNamed(std::vector<EntryLine::Entry>& entries, const QString& name) {
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const EntryLine::Entry& e) { return e.name == name; });
    if (found == entries.end()) return false;
    entries.erase(found);
    return true;
}

// A size as a listing and a progress show it: one beyond their range is shown as the largest.
qint64 ShownSize(uint64_t size) {
    return static_cast<qint64>(std::min<uint64_t>(size, std::numeric_limits<qint64>::max()));
}

QByteArray Child(const QByteArray& folder, const QByteArray& name) {
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

QString LocalLogin() {
    if (const passwd* entry = ::getpwuid(::geteuid())) return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}

QString ExpandHome(const QString& path) {
    if (path == QLatin1String("~")) return QDir::homePath();
    if (path.startsWith(QLatin1String("~/"))) return QDir::homePath() + path.mid(1);
    return path;
}

struct Outcome {
    qint32 code = 0;
    QString text;
    bool lost = false;  // the line is gone; `text` says why
};

// One SSH session with its SFTP channel; used by the line's thread alone.
class Session {
public:
    explicit Session(const RemoteLine::Settings& settings) : settings_(settings) {}
    ~Session() { close(); }

    ssh_session ssh = nullptr;
    sftp_session sftp = nullptr;
    std::vector<sftp_session> more;     // further channels for large downloads, opened when first needed
    std::map<QChar, QByteArray> roots;  // canonical remote folder of each drive
    std::map<QChar, QString> missing;   // drives whose folder the machine lacks: why
    // Called for each reply of a long read (a folder looked through): counts it as
    // an answer of the line, and says whether the request still runs.
    std::function<bool()> goOn = [] { return true; };

    // Up to `count` channels in all; fewer when the machine refuses more.
    void openChannels(size_t count) {
        while (1 + more.size() < count) {
            sftp_session channel = sftp_new(ssh);
            if (!channel) return;
            if (sftp_init(channel) != SSH_OK) {
                sftp_free(channel);
                return;
            }
            more.push_back(channel);
        }
    }

    QString hostText() const { return LineTexts::HostText(settings_.host, settings_.port); }

    void close() {
        for (sftp_session channel : more) sftp_free(channel);
        more.clear();
        roots.clear();
        missing.clear();
        if (sftp) sftp_free(sftp);
        sftp = nullptr;
        // The library never closes a socket handed to it, but on a failure it may
        // have closed its own use of it already (it then no longer names it).
        const bool closedByLibrary = ssh && socketHandedOver && ssh_get_fd(ssh) != socket;
        if (ssh) {
            ssh_disconnect(ssh);
            ssh_free(ssh);
        }
        ssh = nullptr;
        if (socket >= 0 && !closedByLibrary) ::close(socket);
        socket = -1;
        socketHandedOver = false;
    }

    // The connection's socket, owned here from the moment it is made.
    int socket = -1;
    bool socketHandedOver = false;  // given to the library's session

    // What a failed SFTP request means: the line gone, or the code for `shown`.
    Outcome failure(qint32 missingCode, const QString& shown) const {
        Outcome outcome;
        const int error = sftp ? sftp_get_error(sftp) : SSH_FX_NO_CONNECTION;
        if (!ssh || !ssh_is_connected(ssh) || error == SSH_FX_NO_CONNECTION || error == SSH_FX_CONNECTION_LOST) {
            outcome.lost = true;
            const QString why = ssh ? QString::fromUtf8(ssh_get_error(ssh)) : QString();
            outcome.text = QStringLiteral("Die Verbindung zur Gegenstelle %1 ist abgebrochen").arg(hostText()) +
                           (why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why));
            return outcome;
        }
        switch (error) {
            case SSH_FX_NO_SUCH_FILE: case SSH_FX_NO_SUCH_PATH:
                outcome.code = missingCode;
                return outcome;
            case SSH_FX_PERMISSION_DENIED:
                outcome.code = OpenFailed;
                outcome.text = LocalFileErrors::Text(OpenFailed, shown, EACCES, LocalFileErrors::Access::Read);
                return outcome;
            default:
                outcome.code = OpenFailed;
                outcome.text = QStringLiteral("%1: %2 (%3)")
                                   .arg(ServerTexts::FailureText(OpenFailed), shown, QString::fromUtf8(ssh_get_error(ssh)));
                return outcome;
        }
    }

    struct Attributes {
        sftp_attributes value = nullptr;
        Attributes() = default;
        explicit Attributes(sftp_attributes a) : value(a) {}
        Attributes(Attributes&& other) noexcept : value(std::exchange(other.value, nullptr)) {}
        Attributes& operator=(Attributes&& other) noexcept {
            std::swap(value, other.value);
            return *this;
        }
        ~Attributes() {
            if (value) sftp_attributes_free(value);
        }
        sftp_attributes operator->() const { return value; }
        explicit operator bool() const { return value != nullptr; }
    };

    // The entry `name` of `folder`: by its exact name, else the least name that
    // differs in case alone. `lstat` attributes, and its name as the machine spells it.
    struct Found {
        Outcome outcome;
        QByteArray name;
        Attributes attributes;
    };
    Found lookUp(const QByteArray& folder, const QString& name, const QString& shown) {
        Found found;
        found.attributes = Attributes(sftp_lstat(sftp, Child(folder, name.toUtf8()).constData()));
        if (found.attributes) {
            found.name = name.toUtf8();
            return found;
        }
        const Outcome failed = failure(NotFound, shown);
        if (failed.lost || failed.code != NotFound) {
            found.outcome = failed;
            return found;
        }
        sftp_dir dir = sftp_opendir(sftp, folder.constData());
        if (!dir) {
            found.outcome = failure(NotFound, shown);
            return found;
        }
        // A folder of millions of names takes a while: each entry read is an answer
        // of the line, Abort ends the search, and no more than a listing's bound is read.
        size_t read = 0;
        bool stopped = false;
        while (Attributes entry{sftp_readdir(sftp, dir)}) {
            if (!goOn() || ++read > MaxListingEntries) {
                stopped = true;
                break;
            }
            const QByteArray candidate(entry->name);
            if (!Nameable(candidate)) continue;
            if ((found.name.isEmpty() || candidate < found.name) &&
                QString::fromUtf8(candidate).compare(name, Qt::CaseInsensitive) == 0) {
                found.name = candidate;
                found.attributes = std::move(entry);
            }
        }
        const bool complete = !stopped && sftp_dir_eof(dir);
        sftp_closedir(dir);
        if (stopped) {
            // Aborted (nobody hears the answer), or too large a folder to look through.
            found.outcome.code = NotFound;
            found.attributes = Attributes();
        } else if (!complete) {
            found.outcome = failure(NotFound, shown);
            found.attributes = Attributes();
        } else if (!found.attributes) {
            found.outcome.code = NotFound;
        }
        return found;
    }

    // Follows the link `path` when it stays within `root`: its canonical path and
    // the attributes of what it leads to; `outside` when it leads elsewhere.
    struct Followed {
        Outcome outcome;
        bool outside = false;
        QByteArray path;
        Attributes attributes;
    };
    Followed follow(const QByteArray& root, const QByteArray& path, const QString& shown) {
        Followed followed;
        char* canonical = sftp_canonicalize_path(sftp, path.constData());
        if (!canonical) {
            // A dangling link is nothing to enter or fetch.
            followed.outcome = failure(NotFound, shown);
            return followed;
        }
        followed.path = canonical;
        ssh_string_free_char(canonical);
        if (!Inside(root, followed.path)) {
            followed.outside = true;
            return followed;
        }
        followed.attributes = Attributes(sftp_stat(sftp, followed.path.constData()));
        if (!followed.attributes) followed.outcome = failure(NotFound, shown);
        return followed;
    }

    // The folder `target` names: its remote path and the place as the machine spells it.
    struct Walked {
        Outcome outcome;
        QByteArray root;
        QByteArray path;
        Station::Place place;
    };
    Walked walk(const Station::Place& target) {
        Walked walked;
        walked.place.drive = target.drive;
        const auto root = roots.find(target.drive);
        if (root == roots.end()) {
            walked.outcome.code = PathInaccessible;
            if (const auto lacking = missing.find(target.drive); lacking != missing.end())
                walked.outcome.text = lacking->second;
            return walked;
        }
        walked.root = walked.path = root->second;
        for (const QString& folder : target.folders) {
            Found found = lookUp(walked.path, folder, target.text());
            if (found.outcome.lost || found.outcome.code) {
                walked.outcome = found.outcome;
                return walked;
            }
            QByteArray path = Child(walked.path, found.name);
            Attributes attributes = std::move(found.attributes);
            if (attributes->type == SSH_FILEXFER_TYPE_SYMLINK) {
                Followed followed = follow(walked.root, path, target.text());
                if (followed.outside) {
                    walked.outcome.code = AccessDenied;
                    return walked;
                }
                if (followed.outcome.lost || followed.outcome.code) {
                    walked.outcome = followed.outcome;
                    return walked;
                }
                path = followed.path;
                attributes = std::move(followed.attributes);
            }
            if (attributes->type != SSH_FILEXFER_TYPE_DIRECTORY) {
                walked.outcome.code = NotFound;
                return walked;
            }
            walked.path = path;
            walked.place.folders << QString::fromUtf8(found.name);
        }
        return walked;
    }

    // The regular file `name` in `place`: its remote path and its name as the machine spells it.
    struct FoundFile {
        Outcome outcome;
        QByteArray path;   // what is read: the file, or what a link within the drive leads to
        QByteArray named;  // the entry in its folder
        QString name;
    };
    FoundFile findFile(const Station::Place& place, const QString& name) {
        FoundFile file;
        const QString shown = place.text() + (place.folders.isEmpty() ? QString() : QStringLiteral("\\")) + name;
        Walked walked = walk(place);
        if (walked.outcome.lost || walked.outcome.code) {
            file.outcome = walked.outcome;
            return file;
        }
        Found found = lookUp(walked.path, name, shown);
        if (found.outcome.lost || found.outcome.code) {
            file.outcome = found.outcome;
            return file;
        }
        file.path = file.named = Child(walked.path, found.name);
        file.name = QString::fromUtf8(found.name);
        Attributes attributes = std::move(found.attributes);
        if (attributes->type == SSH_FILEXFER_TYPE_SYMLINK) {
            Followed followed = follow(walked.root, file.path, shown);
            if (followed.outside) {
                file.outcome.code = AccessDenied;
                return file;
            }
            if (followed.outcome.lost || followed.outcome.code) {
                file.outcome = followed.outcome;
                return file;
            }
            file.path = followed.path;
            attributes = std::move(followed.attributes);
        }
        if (attributes->type == SSH_FILEXFER_TYPE_DIRECTORY) {
            file.outcome.code = NotFound;
        } else if (attributes->type != SSH_FILEXFER_TYPE_REGULAR) {
            file.outcome.code = OpenFailed;
            file.outcome.text = LocalFileErrors::Text(OpenFailed, shown, LocalFileErrors::NotRegularReason());
        }
        return file;
    }

    // The file a Copy or Move has just looked up, for its download that follows:
    // taken once, by a download of the same file begun within FoundKeptMs.
    void rememberFound(const Station::Place& place, const FoundFile& file) {
        found_ = file;
        foundPlace_ = place;
        foundMs_ = NowMs();
    }
    FoundFile takeFound(const Station::Place& place, const QString& name) {
        FoundFile file = std::exchange(found_, FoundFile());
        const bool fresh = NowMs() - foundMs_ <= FoundKeptMs;
        if (!fresh || file.name != name || foundPlace_.drive != place.drive || foundPlace_.folders != place.folders)
            return FoundFile();
        return file;
    }
    static constexpr qint64 FoundKeptMs = 2000;

private:
    const RemoteLine::Settings& settings_;
    FoundFile found_;
    Station::Place foundPlace_;
    qint64 foundMs_ = 0;
};

}  // namespace

// What the bus thread and the line's thread share. The line's thread owns it
// together with the RemoteLine, and outlives it when it has to finish a step
// that cannot be interrupted (a name lookup).
struct RemoteLine::Shared {
    explicit Shared(const Settings& s) : settings(s), session(settings) {
        session.goOn = [this] {
            answered();
            return !cancelled(running.load());
        };
    }

    const Settings settings;
    Session session;  // the line's thread only

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool quitting = false;
    RemoteLine* receiver = nullptr;  // null once the line is gone
    int socket = -1;                 // while connected; for breaking the line

    std::atomic<quint64> serial{0};
    std::atomic<quint64> running{0};  // the serial of the request the line's thread works on
    std::atomic<bool> busy{false};
    std::atomic<qint64> lastAnswerMs{NowMs()};
    std::atomic<int> boundMs{SilenceMs};
    std::atomic<int> batchesOut{0};

    void answered() { lastAnswerMs = NowMs(); }
    bool cancelled(quint64 request) {
        std::lock_guard lock(mutex);
        return quitting || serial.load() != request;
    }
    // Wakes a blocked read or write on the line: it fails at once.
    void breakLine() {
        std::lock_guard lock(mutex);
        if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
    }
    void setSocket(int fd) {
        std::lock_guard lock(mutex);
        socket = fd;
    }
    void post(std::function<void(RemoteLine*)> call) {
        std::lock_guard lock(mutex);
        if (!receiver) return;
        RemoteLine* line = receiver;
        QMetaObject::invokeMethod(line, [line, call = std::move(call)] { call(line); }, Qt::QueuedConnection);
    }
    // Calls `call` on the event loop unless the request `request` was cancelled meanwhile.
    void deliver(quint64 request, std::function<void()> call) {
        post([request, call = std::move(call)](RemoteLine* line) {
            if (line->shared_->serial.load() == request && !line->lost_) call();
        });
    }
    void postLost(const QString& why) {
        post([why](RemoteLine* line) { line->loseLine(why); });
    }

    static void Run(std::shared_ptr<Shared> shared) {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(shared->mutex);
                shared->wake.wait(lock, [&] { return shared->quitting || !shared->tasks.empty(); });
                if (shared->quitting) break;
                task = std::move(shared->tasks.front());
                shared->tasks.pop_front();
            }
            shared->answered();
            shared->busy = true;
            task();
            shared->busy = false;
            shared->answered();
        }
        shared->setSocket(-1);
        shared->session.close();
    }
};

RemoteLine::Settings RemoteLine::Settings::FromIni(const QHash<QString, QString>& ini) {
    Settings settings;
    settings.host = ini.value(QStringLiteral("Host")).trimmed();
    bool ok = false;
    settings.name = ini.value(QStringLiteral("Name"), settings.host).left(255);
    // An absent or empty Port= is SSH's port; anything else must be one.
    const QString portValue = ini.value(QStringLiteral("Port")).trimmed();
    const int port = portValue.toInt(&ok);
    if (ok && port > 0 && port < 65536) settings.port = port;
    else if (!portValue.isEmpty()) settings.problem = LineTexts::BadPort(settings.name, portValue.left(40));
    const int seconds = ini.value(QStringLiteral("Timeout")).toInt(&ok);
    if (ok && seconds > 0 && seconds <= 600) settings.answerBoundMs = seconds * 1000;
    settings.user = ini.value(QStringLiteral("User"));
    settings.identityFile = ExpandHome(ini.value(QStringLiteral("IdentityFile")));
    settings.hostKey = ini.value(QStringLiteral("HostKey")).trimmed();
    const QString longNames = ini.value(QStringLiteral("LongFileNames"), QStringLiteral("true"));
    settings.longFileNames =
        longNames.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || longNames == QLatin1String("1");
    for (auto it = ini.begin(); it != ini.end(); ++it)
        if (it.key().size() == 1 && IsDriveLetter(it.key()[0]) && !it.value().isEmpty())
            settings.drives[it.key()[0].toUpper()] = it.value();
    if (!settings.drives.count(QLatin1Char('C'))) settings.drives[QLatin1Char('C')] = QStringLiteral(".");
    return settings;
}

RemoteLine::RemoteLine(Settings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), shared_(std::make_shared<Shared>(settings_)) {
    // A write to a line the machine has closed must fail, not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    shared_->receiver = this;
    std::thread(Shared::Run, shared_).detach();
    watchdog_.setInterval(500);
    connect(&watchdog_, &QTimer::timeout, this, &RemoteLine::watch);
    watchdog_.start();
}

RemoteLine::~RemoteLine() {
    {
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

bool RemoteLine::Parse(const Station::Place& current, const QString& path, Station::Place* target) {
    *target = current;
    QStringView rest(path);
    if (rest.size() >= 2 && rest[1] == QLatin1Char(':') && IsDriveLetter(rest[0])) {
        const QChar drive = rest[0].toUpper();
        rest = rest.mid(2);
        if (drive != current.drive) *target = Station::Place{drive, {}};
    }
    if (rest.startsWith(QLatin1Char('\\'))) target->folders.clear();
    for (const QStringView part : QStringTokenizer(rest, QLatin1Char('\\'), Qt::SkipEmptyParts)) {
        if (HasForbiddenCharacter(part)) return false;
        if (part == QLatin1String(".")) continue;
        if (part == QLatin1String("..")) {
            if (!target->folders.isEmpty()) target->folders.removeLast();
            continue;
        }
        target->folders << part.toString();
    }
    return true;
}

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
    const qint64 quiet = NowMs() - shared_->lastAnswerMs.load();
    if (!connected_) {
        // Dialling: a machine that takes too long gets no answer, and the dialling says so.
        if (shared_->busy && quiet > shared_->boundMs.load()) shared_->breakLine();
        return;
    }
    if (shared_->busy) {
        if (quiet > shared_->boundMs.load()) {
            shared_->breakLine();
            loseLine(QStringLiteral("Die Gegenstelle %1 antwortet seit %2 s nicht mehr")
                         .arg(LineTexts::HostText(settings_.host, settings_.port))
                         .arg(shared_->boundMs.load() / 1000));
        }
        return;
    }
    std::unique_lock lock(shared_->mutex);
    const bool idle = shared_->tasks.empty() && shared_->socket >= 0;
    lock.unlock();
    if (!idle || quiet < KeepaliveMs) return;
    // An idle line is asked something now and then, so that one that has gone
    // is noticed without waiting for the client's next request.
    enqueue([shared = shared_](quint64) {
        Session& session = shared->session;
        if (!session.sftp) return;
        char* home = sftp_canonicalize_path(session.sftp, ".");
        if (home) return ssh_string_free_char(home);
        const Outcome failed = session.failure(NotFound, QString());
        if (failed.lost) shared->postLost(failed.text);
    });
}

void RemoteLine::loseLine(const QString& why) {
    if (lost_) return;
    lost_ = true;
    watchdog_.stop();
    emit lineLost(TransferFailed, why);
}

namespace {

// The answer to every question for a passphrase that the library asks while
// this session runs: a refusal. Without it, OpenSSL would ask on the terminal.
ssh_callbacks RefusingCallbacks() {
    static ssh_callbacks_struct callbacks = [] {
        ssh_callbacks_struct made{};
        made.auth_function = KeyFile::RefusePassphrase;
        ssh_callbacks_init(&made);
        return made;
    }();
    return &callbacks;
}

}  // namespace

void RemoteLine::dial(const QString& user, QString password, Done dialled) {
    Done done = [this, dialled = std::move(dialled)](qint32 code, const QString& text) {
        connected_ = code == 0;
        dialled(code, text);
    };
    const QString login = !user.isEmpty() ? user : !settings_.user.isEmpty() ? settings_.user : LocalLogin();
    QByteArray secret = password.toUtf8();
    SecretWipe::Wipe(password);
    enqueue([shared = shared_, login, secret = std::move(secret), done = std::move(done)](quint64 serial) mutable {
        Session& session = shared->session;
        const Settings& settings = shared->settings;
        const QString host = session.hostText();
        const int boundSeconds = settings.answerBoundMs / 1000;
        const qint32 aborted = Failure(Z::Failure::Aborted);
        FileDescriptor socket;  // closed unless the connection is made
        const auto finish = [&](qint32 code, const QString& text) {
            SecretWipe::Wipe(secret);
            if (code != 0) {
                shared->setSocket(-1);
                session.close();
                socket.reset();
            } else {
                socket.release();  // the session's from now on
            }
            shared->deliver(serial, [done, code, text] { done(code, text); });
        };
        shared->boundMs = settings.answerBoundMs;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(settings.answerBoundMs);
        const auto stop = [&] { return shared->cancelled(serial); };
        const QByteArray hostName = settings.host.toUtf8();
        const unsigned int portNumber = static_cast<unsigned int>(settings.port);
        const QByteArray loginName = login.toUtf8();
        const QString sshDir = QDir::homePath() + QStringLiteral("/.ssh");
        const QString knownHosts = sshDir + QStringLiteral("/known_hosts");
        const QString globalKnownHosts = QStringLiteral("/etc/ssh/ssh_known_hosts");

        // A machine shows one of its host keys per connection. A pin that does not
        // say its type is compared with the key shown first, then with each other
        // type asked for on a connection of its own.
        const HostKeys::Pin pin = HostKeys::ParsePin(settings.hostKey);
        QStringList types;  // an empty entry: the key the machine shows by itself
        if (settings.hostKey.isEmpty() || pin.type.isEmpty()) types << QString();
        if (!settings.hostKey.isEmpty()) types << (pin.type.isEmpty() ? HostKeys::Types() : QStringList{pin.type});
        QStringList shownTypes, shownKeys;  // of the keys that did not match the pin
        bool trusted = false;
        for (const QString& type : std::as_const(types)) {
            if (trusted) break;
            if (shownTypes.contains(type)) continue;
            // The connection of an earlier try goes.
            shared->setSocket(-1);
            session.close();
            socket.reset();
            TcpDial::Dialled tcp = TcpDial::Connect(hostName, settings.port, deadline, stop);
            if (tcp.trouble == TcpDial::Dialled::Trouble::Stopped) return finish(aborted, QString());
            if (tcp.trouble == TcpDial::Dialled::Trouble::Other && (tcp.error == EMFILE || tcp.error == ENFILE))
                return finish(OpenFailed, QStringLiteral("%1: keine Verbindung zu %2, zu viele offene Dateien")
                                              .arg(ServerTexts::FailureText(OpenFailed), host));
            if (!tcp.socket)
                return finish(NoAnswer, LineTexts::NotDialled(settings.host, settings.port, tcp, boundSeconds));
            socket = std::move(tcp.socket);
            shared->answered();
            // What the machine says first tells an SSH server from another; it stays for the library to read.
            const TcpDial::Greeting greeting = TcpDial::AwaitGreeting(socket.get(), deadline, stop);
            if (greeting.kind == TcpDial::Greeting::Kind::Stopped) return finish(aborted, QString());
            if (greeting.kind != TcpDial::Greeting::Kind::Said)
                return finish(NoAnswer, LineTexts::NoHandshake(host, greeting, boundSeconds, QString()));

            session.ssh = ssh_new();
            ssh_session ssh = session.ssh;
            const QByteArray sshDirName = QFile::encodeName(sshDir);
            const QByteArray knownHostsName = QFile::encodeName(knownHosts);
            const long timeout = std::max<long>(
                1, long(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                            .count() + 999) / 1000);
            const int no = 0;
            // The session owns the socket from here: it closes it, also after a failure.
            const int fd = socket.release();
            session.socket = fd;
            session.socketHandedOver = true;
            ssh_options_set(ssh, SSH_OPTIONS_HOST, hostName.constData());
            ssh_options_set(ssh, SSH_OPTIONS_PORT, &portNumber);
            ssh_options_set(ssh, SSH_OPTIONS_USER, loginName.constData());
            ssh_options_set(ssh, SSH_OPTIONS_PROCESS_CONFIG, &no);
            ssh_options_set(ssh, SSH_OPTIONS_SSH_DIR, sshDirName.constData());
            ssh_options_set(ssh, SSH_OPTIONS_KNOWNHOSTS, knownHostsName.constData());
            ssh_options_set(ssh, SSH_OPTIONS_TIMEOUT, &timeout);
            if (!type.isEmpty()) ssh_options_set(ssh, SSH_OPTIONS_HOSTKEYS, HostKeys::Algorithms(type).constData());
            ssh_options_set(ssh, SSH_OPTIONS_FD, &fd);
            ssh_set_callbacks(ssh, RefusingCallbacks());
            shared->setSocket(fd);
            if (ssh_connect(ssh) != SSH_OK) {
                if (stop()) return finish(aborted, QString());
                const QString why = QString::fromUtf8(ssh_get_error(ssh));
                // The machine has no key of this type: the library says so, or the machine
                // (having shaken hands before on this dial) closes rather than say it.
                if (!type.isEmpty() && (why.contains(QLatin1String("server host key algo")) || !shownTypes.isEmpty())) {
                    if (!pin.type.isEmpty())
                        return finish(AccessDenied, LineTexts::NoKeyOfType(host, type, pin.fingerprint));
                    continue;
                }
                return finish(NoAnswer, LineTexts::NoHandshake(host, greeting, boundSeconds, why));
            }
            shared->answered();

            // The host key: never one that known_hosts revokes; else HostKey= of the
            // station, else the user's known_hosts. Never learnt here.
            ssh_key shownKey = nullptr;
            if (ssh_get_server_publickey(ssh, &shownKey) != SSH_OK || !shownKey)
                return finish(AccessDenied, LineTexts::NoKeyShown(host));
            const KeyFile::Key key(shownKey);
            const QString keyType = HostKeys::TypeName(key.get());
            const QString fingerprint = HostKeys::Fingerprint(key.get());
            if (fingerprint.isEmpty()) return finish(AccessDenied, LineTexts::NoKeyShown(host));
            for (const QString& file : {knownHosts, globalKnownHosts})
                if (!HostKeys::Readable(file)) return finish(AccessDenied, LineTexts::KnownHostsUnreadable(host, file));
            if (HostKeys::Revoked({knownHosts, globalKnownHosts}, key.get()))
                return finish(AccessDenied, LineTexts::RevokedKey(host, keyType, fingerprint));
            if (!settings.hostKey.isEmpty()) {
                trusted = fingerprint == pin.fingerprint;
                shownTypes << keyType;
                shownKeys << keyType + QLatin1Char(' ') + fingerprint;
                continue;
            }
            switch (ssh_session_is_known_server(ssh)) {
                case SSH_KNOWN_HOSTS_OK:
                    trusted = true;
                    break;
                case SSH_KNOWN_HOSTS_CHANGED:
                case SSH_KNOWN_HOSTS_OTHER:
                    return finish(AccessDenied, LineTexts::ChangedKey(host, keyType, fingerprint));
                default:
                    return finish(AccessDenied,
                                  LineTexts::UnknownKey(host, settings.host, settings.port, keyType, fingerprint));
            }
        }
        if (!trusted) {
            if (shownKeys.isEmpty() && !pin.type.isEmpty())
                return finish(AccessDenied, LineTexts::NoKeyOfType(host, pin.type, pin.fingerprint));
            return finish(AccessDenied,
                          LineTexts::PinMismatch(host, shownKeys.join(QStringLiteral(", ")), pin.fingerprint));
        }
        if (stop()) return finish(aborted, QString());
        ssh_session ssh = session.ssh;

        // The login: the station's key file, else the agent and the default keys;
        // a password only when the client gave one. A key protected by a
        // passphrase is never unlocked here: the agent may hold it.
        ssh_userauth_none(ssh, nullptr);
        int auth = SSH_AUTH_DENIED;
        bool agentTried = false;
        const auto tryAgent = [&] {
            if (agentTried || auth == SSH_AUTH_SUCCESS || qEnvironmentVariableIsEmpty("SSH_AUTH_SOCK")) return;
            agentTried = true;
            auth = ssh_userauth_agent(ssh, nullptr);
        };
        QStringList locked;  // keys protected by a passphrase, not in the agent
        if (!settings.identityFile.isEmpty()) {
            const KeyFile::Loaded identity = KeyFile::Load(settings.identityFile);
            if (identity.key) {
                auth = ssh_userauth_publickey(ssh, nullptr, identity.key.get());
            } else if (identity.trouble == KeyFile::Loaded::Trouble::Passphrase) {
                tryAgent();
                if (auth != SSH_AUTH_SUCCESS) locked << settings.identityFile;
            } else {
                return finish(LoginFailed, QStringLiteral("%1: %2 (IdentityFile= der Gegenstelle %3)")
                                               .arg(ServerTexts::FailureText(LoginFailed),
                                                    KeyFile::Problem(settings.identityFile, identity), host));
            }
        } else {
            tryAgent();
            // ssh's default keys; one that is not there or not a key is passed over.
            for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
                if (auth == SSH_AUTH_SUCCESS || auth == SSH_AUTH_ERROR) break;
                const QString path = sshDir + QLatin1Char('/') + QLatin1String(name);
                const KeyFile::Loaded loaded = KeyFile::Load(path);
                if (loaded.key) auth = ssh_userauth_publickey(ssh, nullptr, loaded.key.get());
                else if (loaded.trouble == KeyFile::Loaded::Trouble::Passphrase) locked << path;
            }
        }
        if (auth != SSH_AUTH_SUCCESS && !secret.isEmpty()) auth = ssh_userauth_password(ssh, nullptr, secret.constData());
        SecretWipe::Wipe(secret);
        if (auth != SSH_AUTH_SUCCESS) {
            if (stop()) return finish(aborted, QString());
            if (!ssh_is_connected(ssh)) {
                const QString why = QString::fromUtf8(ssh_get_error(ssh));
                return finish(NoAnswer, QStringLiteral("%1: die Verbindung zur Gegenstelle %2 ist bei der Anmeldung "
                                                       "abgebrochen")
                                                .arg(ServerTexts::FailureText(NoAnswer), host) +
                                            (why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why)));
            }
            QString text = QStringLiteral("%1: die Gegenstelle %2 hat die Anmeldung als „%3“ abgelehnt")
                               .arg(ServerTexts::FailureText(LoginFailed), host, login);
            KeyFile::Loaded protectedKey;
            protectedKey.trouble = KeyFile::Loaded::Trouble::Passphrase;
            for (const QString& path : std::as_const(locked)) text += QStringLiteral("; ") + KeyFile::Problem(path, protectedKey);
            if (locked.isEmpty())
                text += QStringLiteral(". Prüfen Sie den Benutzernamen (User= oder Param2), den Schlüssel "
                                       "(IdentityFile= oder ssh-agent) oder das Kennwort (Param3)");
            return finish(LoginFailed, text);
        }
        shared->answered();
        session.sftp = sftp_new(ssh);
        if (!session.sftp || sftp_init(session.sftp) != SSH_OK)
            return finish(NoAnswer,
                          QStringLiteral("%1: die Gegenstelle %2 bietet kein SFTP an")
                              .arg(ServerTexts::FailureText(NoAnswer), host));
        QStringList missing;
        for (const auto& [letter, folder] : settings.drives) {
            QString remote = folder;
            if (remote == QLatin1String("~")) remote = QStringLiteral(".");
            else if (remote.startsWith(QLatin1String("~/"))) remote = remote.mid(2);
            char* canonical = sftp_canonicalize_path(session.sftp, remote.toUtf8().constData());
            if (!canonical) {
                const Outcome failed = session.failure(NotFound, QString());
                if (failed.lost) return finish(NoAnswer, failed.text);
                // A drive whose folder is not there is not reachable; each request on it says why.
                session.missing[letter] = LineTexts::MissingDrive(letter, folder, host);
                missing << session.missing[letter];
                continue;
            }
            session.roots[letter] = QByteArray(canonical);
            ssh_string_free_char(canonical);
        }
        shared->boundMs = SilenceMs;
        if (stop()) return finish(aborted, QString());
        // Connected; the text is for the journal.
        finish(0, missing.join(QStringLiteral("; ")));
    });
}

void RemoteLine::changeTo(const Station::Place& target,
                          std::function<void(qint32, const QString&, const Station::Place&)> done) {
    enqueue([shared = shared_, target, done = std::move(done)](quint64 serial) {
        Session::Walked walked = shared->session.walk(target);
        if (walked.outcome.lost) return shared->postLost(walked.outcome.text);
        shared->deliver(serial, [done, walked] { done(walked.outcome.code, walked.outcome.text, walked.place); });
    });
}

void RemoteLine::findFile(const Station::Place& place, const QString& name,
                          std::function<void(qint32, const QString&, const QString&)> done) {
    enqueue([shared = shared_, place, name, done = std::move(done)](quint64 serial) {
        const Session::FoundFile found = shared->session.findFile(place, name);
        if (!found.outcome.lost && !found.outcome.code) shared->session.rememberFound(place, found);
        if (found.outcome.lost) return shared->postLost(found.outcome.text);
        shared->deliver(serial, [done, found] { done(found.outcome.code, found.outcome.text, found.name); });
    });
}

void RemoteLine::batchTaken() {
    --shared_->batchesOut;
    shared_->wake.notify_all();
}

void RemoteLine::list(const Station::Place& place, std::function<void(Batch)> batch) {
    shared_->batchesOut = 0;
    enqueue([shared = shared_, place, batch = std::move(batch)](quint64 serial) {
        Session& session = shared->session;
        const auto hand = [&](Batch b) {
            // The client takes what it has been given before more is read: a slow
            // one slows the listing down instead of filling memory.
            std::unique_lock lock(shared->mutex);
            while (!b.last && shared->batchesOut.load() >= WindowBatches && !shared->quitting &&
                   shared->serial.load() == serial) {
                shared->wake.wait_for(lock, std::chrono::milliseconds(100));
                shared->answered();  // waiting for the client is no silence of the line
            }
            lock.unlock();
            ++shared->batchesOut;
            shared->deliver(serial, [batch, b = std::move(b)] { batch(b); });
        };
        const auto fail = [&](const Outcome& outcome) {
            if (outcome.lost) return shared->postLost(outcome.text);
            Batch b;
            b.last = true;
            b.code = outcome.code;
            b.text = outcome.text;
            hand(std::move(b));
        };
        const Session::Walked walked = session.walk(place);
        if (walked.outcome.lost || walked.outcome.code) return fail(walked.outcome);
        sftp_dir dir = sftp_opendir(session.sftp, walked.path.constData());
        if (!dir) return fail(session.failure(NotFound, place.text()));
        Batch b;
        QElapsedTimer spent;
        spent.start();
        bool cancelled = false;
        size_t entries = 0;
        QHash<QByteArray, Likeness> listed;  // each name listed so far, as it was listed
        while (Session::Attributes attributes{sftp_readdir(session.sftp, dir)}) {
            shared->answered();
            if (shared->cancelled(serial)) {
                cancelled = true;
                break;
            }
            const QByteArray name(attributes->name);
            if (name == "." || name == "..") continue;
            if (++entries > MaxListingEntries) {
                sftp_closedir(dir);
                return fail({TransferFailed,
                             QStringLiteral("%1: der Ordner %2 hat mehr als %L3 Einträge")
                                 .arg(ServerTexts::FailureText(TransferFailed), place.text())
                                 .arg(qulonglong(MaxListingEntries)),
                             false});
            }
            // A name that would come back as another one is left out (the journal names it).
            if (!Nameable(name)) {
                ++b.leftOut;
                continue;
            }
            // The library hands names over cut at a NUL byte, so one name can come twice:
            // the file of that name and one whose name only begins with it. Asking for
            // the name reaches the former, so that is the one listed.
            const Likeness likeness = LikenessOf(*attributes.value);
            if (const auto first = listed.constFind(name); first != listed.cend()) {
                ++b.leftOut;  // of the two, one is left out
                Session::Attributes named{sftp_lstat(session.sftp, Child(walked.path, name).constData())};
                const bool earlierIsTheOther = !(*first == likeness) && named.value && LikenessOf(*named.value) == likeness;
                // The earlier one can be taken back only while its slice is not yet handed on.
                if (!earlierIsTheOther || !EraseEntryNamed(b.entries, QString::fromUtf8(name))) continue;
            }
            Session::Attributes shown = std::move(attributes);
            if (shown->type == SSH_FILEXFER_TYPE_SYMLINK) {
                Session::Followed followed = session.follow(walked.root, Child(walked.path, name), QString());
                if (followed.outcome.lost) {
                    sftp_closedir(dir);
                    return fail(followed.outcome);
                }
                if (followed.outside || followed.outcome.code) {
                    ++b.leftOut;
                    continue;
                }
                shown = std::move(followed.attributes);
            }
            if (shown->type != SSH_FILEXFER_TYPE_DIRECTORY && shown->type != SSH_FILEXFER_TYPE_REGULAR) {
                ++b.leftOut;
                continue;
            }
            // Local time, as a folder station writes it.
            const time_t modified = static_cast<time_t>(shown->mtime);
            struct tm local {};
            localtime_r(&modified, &local);
            listed.insert(name, likeness);
            b.entries.push_back({QString::fromUtf8(name), shown->type == SSH_FILEXFER_TYPE_DIRECTORY,
                                 ShownSize(shown->size),
                                 QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
                                 QTime(local.tm_hour, local.tm_min, qMin(local.tm_sec, 59))});
            if (b.entries.size() >= BatchEntries || spent.hasExpired(BatchMs)) {
                hand(std::exchange(b, Batch()));
                spent.restart();
            }
        }
        const bool complete = cancelled || sftp_dir_eof(dir);
        if (!complete) {
            const Outcome failed = session.failure(NotFound, place.text());
            sftp_closedir(dir);
            return fail(failed);
        }
        sftp_closedir(dir);
        if (cancelled) return;
        b.last = true;
        hand(std::move(b));
    });
}

// A file of the machine as a download's source: read with many requests on
// their way, written where it lands in the temporary file.
class RemoteLine::Source : public RemoteSource {
public:
    Source(RemoteLine* line, const Station::Place& place, const QString& name)
        : line_(line), place_(place), name_(name), state_(std::make_shared<State>()) {}

    void fill(FileDescriptor target, const QString& targetPath, QObject* context, Done done) override {
        if (!line_) return;
        auto fd = std::make_shared<FileDescriptor>(std::move(target));
        QPointer<QObject> guard(context);
        line_->enqueue([shared = line_->shared_, place = place_, name = name_, state = state_, fd,
                        targetPath, guard, done = std::move(done)](quint64 serial) {
            const auto finish = [&](qint32 code, const QString& text) {
                fd->reset();
                shared->deliver(serial, [guard, done, code, text] {
                    if (guard) done(code, text);
                });
            };
            Outcome outcome = Download(*shared, serial, place, name, fd->get(), targetPath, *state);
            if (outcome.lost) {
                fd->reset();
                return shared->postLost(outcome.text);
            }
            if (shared->cancelled(serial)) return fd->reset();
            finish(outcome.code, outcome.text);
        });
    }

    void removeOriginal(QObject* context, Done done) override {
        if (!line_) return;
        QPointer<QObject> guard(context);
        line_->enqueue([shared = line_->shared_, state = state_, shown = shownName(), guard,
                        done = std::move(done)](quint64 serial) {
            Session& session = shared->session;
            Outcome outcome;
            // Only while the name still leads to the file that was copied: not to
            // another one put there since.
            Session::Attributes now{sftp_stat(session.sftp, state->named.constData())};
            if (!now) {
                outcome = session.failure(NotFound, shown);
                if (outcome.lost) return shared->postLost(outcome.text);
                outcome = Outcome();
            } else if (now->size != state->size || now->mtime != state->modified) {
                outcome = Outcome();
            } else if (sftp_unlink(session.sftp, state->named.constData()) != 0) {
                outcome = session.failure(NotFound, shown);
                if (outcome.lost) return shared->postLost(outcome.text);
                // Gone already is as good as removed.
                if (outcome.code == NotFound) outcome = Outcome();
                else outcome.code = AccessDenied;
            }
            shared->deliver(serial, [guard, done, outcome] {
                if (guard) done(outcome.code, outcome.text);
            });
        });
    }

    qint64 bytesDone() const override { return state_->done.load(); }
    qint64 bytesTotal() const override { return state_->total.load(); }
    bool sizeKnown() const override { return state_->sized.load(); }

    void cancel() override {
        if (line_) line_->cancel();
    }

private:
    struct State {
        QByteArray path;  // the file's remote path, once found
        QByteArray named;  // its entry in the folder, which a Move removes
        uint64_t size = 0;   // what it was when it was read
        uint32_t modified = 0;
        uint32_t accessed = 0;
        std::atomic<qint64> done{0};
        std::atomic<qint64> total{0};  // size, for the progress asked of the event loop
        std::atomic<bool> sized{false};  // total is the file's size
    };

    QString shownName() const {
        return place_.text() + (place_.folders.isEmpty() ? QString() : QStringLiteral("\\")) + name_;
    }

    static Outcome Download(Shared& shared, quint64 serial, const Station::Place& place, const QString& name, int target,
                            const QString& targetPath, State& state) {
        Session& session = shared.session;
        const QString shown = place.text() + (place.folders.isEmpty() ? QString() : QStringLiteral("\\")) + name;
        // A download begun right after its lookup opens what the lookup found; one
        // begun later (a question waited meanwhile) looks the file up again.
        Session::FoundFile found = session.takeFound(place, name);
        if (found.path.isEmpty()) found = session.findFile(place, name);
        if (found.outcome.lost || found.outcome.code) return found.outcome;
        const QByteArray path = found.path;
        state.path = path;
        state.named = found.named;
        sftp_file file = sftp_open(session.sftp, path.constData(), O_RDONLY, 0);
        if (!file) return session.failure(NotFound, shown);
        // The size seen at open is what is read: a file that grows is not chased,
        // one that ends before it fails.
        Session::Attributes opened{sftp_fstat(file)};
        if (!opened || !(opened->flags & SSH_FILEXFER_ATTR_SIZE)) opened = Session::Attributes(sftp_stat(session.sftp, path.constData()));
        if (!opened || !(opened->flags & SSH_FILEXFER_ATTR_SIZE)) {
            sftp_close(file);
            Outcome failed = session.failure(NotFound, shown);
            if (failed.lost) return failed;
            return {TransferFailed,
                    LocalFileErrors::Text(TransferFailed, shown,
                                          QStringLiteral("die Gegenstelle nennt die Größe der Datei nicht")),
                    false};
        }
        state.size = opened->size;
        state.modified = opened->mtime;
        state.accessed = opened->atime;
        state.total = ShownSize(opened->size);
        state.sized = true;
        // The file opened once on each channel; the pieces go to them in turn.
        std::vector<sftp_file> files{file};
        if (state.size >= ChannelsFrom) {
            session.openChannels(Channels);
            for (sftp_session channel : session.more)
                if (sftp_file more = sftp_open(channel, path.constData(), O_RDONLY, 0)) files.push_back(more);
        }
        SftpFileReader::Settings settings;
        settings.readSize = ReadSize;
        settings.inFlight = std::max(ReadsInFlight, files.size() * ReadsInFlight / 2);
        Outcome lostLine;
        SftpFileReader reader(
            settings,
            [&](uint64_t done) {
                shared.answered();
                state.done = ShownSize(done);
            },
            [&] { return shared.cancelled(serial); },
            [&] {
                lostLine = session.failure(NotFound, shown);
                return lostLine.lost;
            });
        const SftpFileReader::Result read = reader.read(files, state.size, target);
        for (sftp_file opened : files) sftp_close(opened);
        Outcome outcome;
        switch (read.end) {
            case SftpFileReader::End::Complete:
                break;
            case SftpFileReader::End::Stopped:
                return outcome;
            case SftpFileReader::End::Shorter:
                return {TransferFailed,
                        LocalFileErrors::Text(TransferFailed, shown,
                                              LocalFileErrors::ChangedReason(ShownSize(read.shortAt), ShownSize(state.size))),
                        false};
            case SftpFileReader::End::WriteFailed:
                return {DiskError,
                        LocalFileErrors::Text(DiskError, targetPath, read.writeError, LocalFileErrors::Access::Write),
                        false};
            case SftpFileReader::End::LineFailed:
                if (!lostLine.lost) lostLine = session.failure(NotFound, shown);
                if (lostLine.lost) return lostLine;
                return {TransferFailed,
                        QStringLiteral("%1 %2: %3")
                            .arg(ServerTexts::FailureText(TransferFailed), shown,
                                 QString::fromUtf8(ssh_get_error(session.ssh))),
                        false};
        }
        if (shared.cancelled(serial)) return outcome;
        // The original's times, as sftp -p keeps them; one that cannot be set costs the download nothing.
        const timespec times[2] = {{static_cast<time_t>(state.accessed), 0}, {static_cast<time_t>(state.modified), 0}};
        ::futimens(target, times);
        // The one flush, here on the line's thread rather than on the event loop.
        if (::fdatasync(target) != 0)
            return {DiskError, LocalFileErrors::Text(DiskError, targetPath, errno, LocalFileErrors::Access::Write),
                    false};
        return outcome;
    }

    QPointer<RemoteLine> line_;
    Station::Place place_;
    QString name_;
    std::shared_ptr<State> state_;
};

std::shared_ptr<RemoteSource> RemoteLine::file(const Station::Place& place, const QString& name) {
    return std::make_shared<Source>(this, place, name);
}
