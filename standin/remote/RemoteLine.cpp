#include "remote/RemoteLine.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QStringTokenizer>

#include "LocalFileErrors.h"
#include "ResultCodes.h"
#include "ServerTexts.h"
#include "ZarnikDataServer.h"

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

    QString hostText() const {
        return settings_.port == 22 ? settings_.host : QStringLiteral("%1:%2").arg(settings_.host).arg(settings_.port);
    }

    void close() {
        for (sftp_session channel : more) sftp_free(channel);
        more.clear();
        if (sftp) sftp_free(sftp);
        sftp = nullptr;
        if (ssh) {
            ssh_disconnect(ssh);
            ssh_free(ssh);
        }
        ssh = nullptr;
    }

    // What a failed SFTP request means: the line gone, or the code for `shown`.
    Outcome failure(qint32 missingCode, const QString& shown) const {
        Outcome outcome;
        const int error = sftp ? sftp_get_error(sftp) : SSH_FX_NO_CONNECTION;
        if (!ssh || !ssh_is_connected(ssh) || error == SSH_FX_NO_CONNECTION || error == SSH_FX_CONNECTION_LOST) {
            outcome.lost = true;
            outcome.text = QStringLiteral("Die Verbindung zur Gegenstelle %1 ist abgebrochen (%2)")
                               .arg(hostText(), ssh ? QString::fromUtf8(ssh_get_error(ssh)) : QString());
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
        while (Attributes entry{sftp_readdir(sftp, dir)}) {
            const QByteArray candidate(entry->name);
            if ((found.name.isEmpty() || candidate < found.name) &&
                QString::fromUtf8(candidate).compare(name, Qt::CaseInsensitive) == 0) {
                found.name = candidate;
                found.attributes = std::move(entry);
            }
        }
        const bool complete = sftp_dir_eof(dir);
        sftp_closedir(dir);
        if (!complete) {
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

private:
    const RemoteLine::Settings& settings_;
};

}  // namespace

// What the bus thread and the line's thread share. The line's thread owns it
// together with the RemoteLine, and outlives it when it has to finish a step
// that cannot be interrupted (a name lookup).
struct RemoteLine::Shared {
    explicit Shared(const Settings& s) : settings(s), session(settings) {}

    const Settings settings;
    Session session;  // the line's thread only

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool quitting = false;
    RemoteLine* receiver = nullptr;  // null once the line is gone
    int socket = -1;                 // while connected; for breaking the line

    std::atomic<quint64> serial{0};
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
    const int port = ini.value(QStringLiteral("Port")).toInt(&ok);
    if (ok && port > 0 && port < 65536) settings.port = port;
    const int seconds = ini.value(QStringLiteral("Timeout")).toInt(&ok);
    if (ok && seconds > 0 && seconds <= 600) settings.answerBoundMs = seconds * 1000;
    settings.user = ini.value(QStringLiteral("User"));
    settings.identityFile = ExpandHome(ini.value(QStringLiteral("IdentityFile")));
    settings.hostKey = ini.value(QStringLiteral("HostKey")).trimmed();
    settings.name = ini.value(QStringLiteral("Name"), settings.host).left(255);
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

qint32 RemoteLine::driveMask() const {
    qint32 mask = 0;
    for (const auto& [letter, folder] : settings_.drives) mask |= qint32(1) << (letter.unicode() - 'A');
    return mask;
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
        shared_->tasks.push_back([work = std::move(work), serial] { work(serial); });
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
                         .arg(settings_.host)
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

// The texts of a refused connection: they name the host and say what to do.
QString UnknownKeyText(const QString& host, const QString& port, const QString& fingerprint) {
    return QStringLiteral(
               "Der Schlüssel der Gegenstelle %1 ist unbekannt (%2). Wenn er stimmt, tragen Sie ihn als "
               "HostKey=%2 in die station.ini ein oder nehmen Sie ihn mit „ssh%3 %4“ in ~/.ssh/known_hosts auf; "
               "dann wählen Sie erneut")
        .arg(host, fingerprint, port, host);
}

}  // namespace

void RemoteLine::dial(const QString& user, QString password, Done dialled) {
    Done done = [this, dialled = std::move(dialled)](qint32 code, const QString& text) {
        connected_ = code == 0;
        dialled(code, text);
    };
    const QString login = !user.isEmpty() ? user : !settings_.user.isEmpty() ? settings_.user : LocalLogin();
    QByteArray secret = password.toUtf8();
    password.fill(QChar(0));
    enqueue([shared = shared_, login, secret, done = std::move(done)](quint64 serial) mutable {
        Session& session = shared->session;
        const Settings& settings = shared->settings;
        const QString host = session.hostText();
        const auto wipe = [&secret] {
            secret.fill('\0');
            secret.clear();
        };
        const auto finish = [&](qint32 code, const QString& text) {
            wipe();
            if (code != 0) {
                shared->setSocket(-1);
                session.close();
            }
            shared->deliver(serial, [done, code, text] { done(code, text); });
        };
        shared->boundMs = settings.answerBoundMs;
        const qint64 deadline = NowMs() + settings.answerBoundMs;

        // TCP by hand, without blocking: Abort and the answer bound end it at any time.
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* addresses = nullptr;
        const QByteArray port = QByteArray::number(settings.port);
        if (::getaddrinfo(settings.host.toUtf8().constData(), port.constData(), &hints, &addresses) != 0)
            return finish(NoAnswer, QString());
        int fd = -1;
        for (addrinfo* address = addresses; address && fd < 0 && !shared->cancelled(serial); address = address->ai_next) {
            fd = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
            if (fd < 0) continue;
            if (::connect(fd, address->ai_addr, address->ai_addrlen) != 0 && errno != EINPROGRESS) {
                ::close(fd);
                fd = -1;
                continue;
            }
            int error = EINPROGRESS;
            while (error == EINPROGRESS && !shared->cancelled(serial) && NowMs() < deadline) {
                pollfd wait{fd, POLLOUT, 0};
                if (::poll(&wait, 1, 100) <= 0) continue;
                socklen_t size = sizeof error;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
            }
            if (error != 0) {
                ::close(fd);
                fd = -1;
            }
        }
        ::freeaddrinfo(addresses);
        if (shared->cancelled(serial)) {
            if (fd >= 0) ::close(fd);
            return finish(Failure(Z::Failure::Aborted), QString());
        }
        if (fd < 0) return finish(NoAnswer, QString());
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        // Requests are small and many are on their way: none may wait for the one before to be acknowledged.
        const int noDelay = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        shared->answered();

        session.ssh = ssh_new();
        ssh_session ssh = session.ssh;
        const QByteArray hostName = settings.host.toUtf8();
        const unsigned int portNumber = static_cast<unsigned int>(settings.port);
        const QByteArray loginName = login.toUtf8();
        const QByteArray sshDir = QFile::encodeName(QDir::homePath() + QStringLiteral("/.ssh"));
        const QByteArray knownHosts = sshDir + "/known_hosts";
        const long timeout = std::max<long>(1, (deadline - NowMs() + 999) / 1000);
        const int no = 0;
        ssh_options_set(ssh, SSH_OPTIONS_HOST, hostName.constData());
        ssh_options_set(ssh, SSH_OPTIONS_PORT, &portNumber);
        ssh_options_set(ssh, SSH_OPTIONS_USER, loginName.constData());
        ssh_options_set(ssh, SSH_OPTIONS_PROCESS_CONFIG, &no);
        ssh_options_set(ssh, SSH_OPTIONS_SSH_DIR, sshDir.constData());
        ssh_options_set(ssh, SSH_OPTIONS_KNOWNHOSTS, knownHosts.constData());
        ssh_options_set(ssh, SSH_OPTIONS_TIMEOUT, &timeout);
        ssh_options_set(ssh, SSH_OPTIONS_FD, &fd);
        shared->setSocket(fd);
        if (ssh_connect(ssh) != SSH_OK) {
            if (shared->cancelled(serial)) return finish(Failure(Z::Failure::Aborted), QString());
            return finish(NoAnswer, QString());
        }
        shared->answered();

        // The host key: HostKey= of the station, else the user's known_hosts. Never learnt here.
        ssh_key key = nullptr;
        QString fingerprint;
        if (ssh_get_server_publickey(ssh, &key) == SSH_OK) {
            unsigned char* hash = nullptr;
            size_t length = 0;
            if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) == 0) {
                char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
                if (text) fingerprint = QString::fromLatin1(text);
                ssh_string_free_char(text);
                ssh_clean_pubkey_hash(&hash);
            }
            ssh_key_free(key);
        }
        const QString portOption = settings.port == 22 ? QString() : QStringLiteral(" -p %1").arg(settings.port);
        const QString keyDenied = ServerTexts::FailureText(AccessDenied);
        if (fingerprint.isEmpty())
            return finish(AccessDenied, QStringLiteral("%1: die Gegenstelle %2 zeigt keinen prüfbaren Schlüssel")
                                            .arg(keyDenied, host));
        if (!settings.hostKey.isEmpty()) {
            if (fingerprint != settings.hostKey)
                return finish(AccessDenied,
                              QStringLiteral("%1: der Schlüssel der Gegenstelle %2 ist %3, nicht %4 wie in HostKey= "
                                             "der station.ini. Die Verbindung wird nicht aufgebaut; klären Sie mit "
                                             "dem Betreiber der Gegenstelle, ob sie neu eingerichtet wurde, bevor Sie "
                                             "HostKey= ändern")
                                  .arg(keyDenied, host, fingerprint, settings.hostKey));
        } else {
            switch (ssh_session_is_known_server(ssh)) {
                case SSH_KNOWN_HOSTS_OK:
                    break;
                case SSH_KNOWN_HOSTS_CHANGED:
                case SSH_KNOWN_HOSTS_OTHER:
                    return finish(AccessDenied,
                                  QStringLiteral("%1: der Schlüssel der Gegenstelle %2 hat sich geändert (jetzt %3) "
                                                 "und passt nicht zu ~/.ssh/known_hosts. Die Verbindung wird nicht "
                                                 "aufgebaut; klären Sie mit dem Betreiber der Gegenstelle, ob sie neu "
                                                 "eingerichtet wurde, bevor Sie den alten Eintrag entfernen")
                                      .arg(keyDenied, host, fingerprint));
                default:
                    return finish(AccessDenied,
                                  keyDenied + QStringLiteral(": ") + UnknownKeyText(host, portOption, fingerprint));
            }
        }
        if (shared->cancelled(serial)) return finish(Failure(Z::Failure::Aborted), QString());

        // The login: the station's key file, else the agent and the default keys;
        // a password only when the client gave one.
        ssh_userauth_none(ssh, nullptr);
        int auth = SSH_AUTH_DENIED;
        if (!settings.identityFile.isEmpty()) {
            ssh_key identity = nullptr;
            if (ssh_pki_import_privkey_file(QFile::encodeName(settings.identityFile).constData(), nullptr, nullptr,
                                            nullptr, &identity) != SSH_OK)
                return finish(LoginFailed,
                              QStringLiteral("%1: der Schlüssel %2 (IdentityFile= der Gegenstelle %3) lässt sich "
                                             "nicht lesen; prüfen Sie den Pfad und die Rechte der Datei")
                                  .arg(ServerTexts::FailureText(LoginFailed), settings.identityFile, host));
            auth = ssh_userauth_publickey(ssh, nullptr, identity);
            ssh_key_free(identity);
        } else {
            auth = ssh_userauth_publickey_auto(ssh, nullptr, nullptr);
        }
        if (auth != SSH_AUTH_SUCCESS && !secret.isEmpty())
            auth = ssh_userauth_password(ssh, nullptr, secret.constData());
        wipe();
        if (auth != SSH_AUTH_SUCCESS) {
            if (shared->cancelled(serial)) return finish(Failure(Z::Failure::Aborted), QString());
            if (!ssh_is_connected(ssh)) return finish(NoAnswer, QString());
            return finish(LoginFailed,
                          QStringLiteral("%1: die Gegenstelle %2 hat die Anmeldung als „%3“ abgelehnt. Prüfen Sie "
                                         "den Benutzernamen (User= oder Param2), den Schlüssel (IdentityFile= oder "
                                         "ssh-agent) oder das Kennwort (Param3)")
                              .arg(ServerTexts::FailureText(LoginFailed), host, login));
        }
        shared->answered();
        session.sftp = sftp_new(ssh);
        if (!session.sftp || sftp_init(session.sftp) != SSH_OK)
            return finish(NoAnswer,
                          QStringLiteral("%1: die Gegenstelle %2 bietet kein SFTP an")
                              .arg(ServerTexts::FailureText(NoAnswer), host));
        for (const auto& [letter, folder] : settings.drives) {
            QString remote = folder;
            if (remote == QLatin1String("~")) remote = QStringLiteral(".");
            else if (remote.startsWith(QLatin1String("~/"))) remote = remote.mid(2);
            char* canonical = sftp_canonicalize_path(session.sftp, remote.toUtf8().constData());
            if (!canonical) {
                const Outcome failed = session.failure(NotFound, QString());
                if (failed.lost) return finish(NoAnswer, QString());
                continue;  // a drive whose folder is not there is not reachable
            }
            session.roots[letter] = QByteArray(canonical);
            ssh_string_free_char(canonical);
        }
        shared->boundMs = SilenceMs;
        if (shared->cancelled(serial)) return finish(Failure(Z::Failure::Aborted), QString());
        finish(0, QString());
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
        while (Session::Attributes attributes{sftp_readdir(session.sftp, dir)}) {
            shared->answered();
            if (shared->cancelled(serial)) {
                cancelled = true;
                break;
            }
            const QByteArray name(attributes->name);
            if (name == "." || name == "..") continue;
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
            b.entries.push_back({QString::fromUtf8(name), shown->type == SSH_FILEXFER_TYPE_DIRECTORY,
                                 static_cast<qint64>(shown->size),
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
        Session::FoundFile found = session.findFile(place, name);
        if (found.outcome.lost || found.outcome.code) return found.outcome;
        const QByteArray path = found.path;
        state.path = path;
        state.named = found.named;
        sftp_file file = sftp_open(session.sftp, path.constData(), O_RDONLY, 0);
        if (!file) return session.failure(NotFound, shown);
        if (Session::Attributes opened{sftp_fstat(file)}) {
            state.size = opened->size;
            state.modified = opened->mtime;
            state.accessed = opened->atime;
            state.total = static_cast<qint64>(opened->size);
            state.sized = true;
        }
        // The file opened once on each channel; the pieces go to them in turn.
        std::vector<sftp_file> files{file};
        if (state.size >= ChannelsFrom) {
            session.openChannels(Channels);
            for (sftp_session channel : session.more)
                if (sftp_file more = sftp_open(channel, path.constData(), O_RDONLY, 0)) files.push_back(more);
        }
        const size_t inFlight = std::max(ReadsInFlight, files.size() * ReadsInFlight / 2);
        size_t turn = 0;

        struct Pending {
            sftp_file file;
            uint32_t id;
            uint64_t offset;
            uint32_t length;
        };
        std::deque<Pending> pending;
        QByteArray buffer(static_cast<qsizetype>(ReadSize), Qt::Uninitialized);
        uint64_t next = 0;
        bool end = false;
        Outcome outcome;
        const auto request = [&](sftp_file on, uint64_t offset, uint32_t length) {
            sftp_seek64(on, offset);
            const int id = sftp_async_read_begin(on, length);
            if (id < 0) return false;
            pending.push_back({on, static_cast<uint32_t>(id), offset, length});
            return true;
        };
        const auto stop = [&] { return end || outcome.code != 0 || outcome.lost || shared.cancelled(serial); };
        for (;;) {
            while (!stop() && pending.size() < inFlight) {
                if (!request(files[turn++ % files.size()], next, ReadSize)) {
                    outcome = session.failure(NotFound, shown);
                    if (!outcome.lost) outcome = {TransferFailed, QString(), false};
                    break;
                }
                next += ReadSize;
            }
            if (pending.empty()) break;
            const Pending read = pending.front();
            pending.pop_front();
            // Replies to requests already sent are read even when stopping, so
            // that the session holds none of them afterwards.
            const int got = sftp_async_read(read.file, buffer.data(), read.length, read.id);
            shared.answered();
            if (got < 0) {
                if (!outcome.lost) {
                    outcome = session.failure(NotFound, shown);
                    if (!outcome.lost) outcome = {TransferFailed, QString(), false};
                }
                if (outcome.lost) break;  // nothing more will come
                continue;
            }
            if (got == 0) {
                end = true;
                continue;
            }
            if (stop() && !end) continue;
            for (qint64 written = 0; written < got && outcome.code == 0;) {
                const ssize_t n = ::pwrite(target, buffer.constData() + written, static_cast<size_t>(got - written),
                                           static_cast<off_t>(read.offset + written));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    outcome = {DiskError,
                               LocalFileErrors::Text(DiskError, targetPath, errno, LocalFileErrors::Access::Write),
                               false};
                    break;
                }
                written += n;
            }
            state.done += got;
            // A short reply before the end: the rest of that piece is asked for again.
            if (static_cast<uint32_t>(got) < read.length && outcome.code == 0 &&
                !request(read.file, read.offset + static_cast<uint32_t>(got), read.length - static_cast<uint32_t>(got)))
                outcome = {TransferFailed, QString(), false};
        }
        for (sftp_file opened : files) sftp_close(opened);
        if (outcome.lost || outcome.code || shared.cancelled(serial)) return outcome;
        // The original's times, as sftp -p keeps them; one that cannot be set costs the download nothing.
        if (state.sized) {
            const timespec times[2] = {{static_cast<time_t>(state.accessed), 0}, {static_cast<time_t>(state.modified), 0}};
            ::futimens(target, times);
        }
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
