#include "BusObject.h"

#include <QDBusConnectionInterface>
#include <QFile>
#include <QFileInfo>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QEventLoop>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QXmlStreamReader>

#include "AutomationError.h"
#include "AutomationTexts.h"
#include "BusMarshalling.h"
#include "ExportedObjectAdaptor.h"
#include "ServiceFiles.h"
#include "SessionBus.h"

namespace automation::bus {
namespace {

const QString kClassFactory = QStringLiteral("Automation.ClassFactory");
const QString kObject = QStringLiteral("Automation.Object");

// The bus refuses a call to the server's unique name: that name goes only with its process.
bool IsPeerGoneError(const QString& name) {
    return name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
           name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
}

bool IsNoReplyError(const QString& name) {
    return name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
           name == QLatin1String("org.freedesktop.DBus.Error.Timeout") ||
           name == QLatin1String("org.freedesktop.DBus.Error.TimedOut");
}

QString FactoryPathOf(const QString& progId) {
    return QLatin1Char('/') + QString(progId).replace(QLatin1Char('.'), QLatin1Char('/'));
}

[[noreturn]] void CreationFailed(const QString& progId, const QString& reason) {
    throw AutomationError(ErrorName::CreateFailed,
                          Texts::ObjectNotCreated(progId, reason));
}

// The bus knows no server for progId: nobody has registered one for activation.
[[noreturn]] void NotRegistered(const QString& progId, const QString& busReason) {
    throw AutomationError(ErrorName::CreateFailed, Texts::ServerNotRegistered(progId, busReason));
}

// The bus found a registration but could not start the server: say which file
// named which program, when that program is what is missing. A bus with service
// folders of its own names neither, but says that the program could not be run.
[[noreturn]] void NotStarted(const QString& progId, const QString& busErrorName, const QString& busReason) {
    const auto service = FindServiceFile(progId);
    if (service && !QFileInfo(service->program).isExecutable())
        CreationFailed(progId, Texts::ServerProgramMissing(service->path, service->program, busReason));
    if (busErrorName == QLatin1String("org.freedesktop.DBus.Error.Spawn.ExecFailed"))
        CreationFailed(progId, Texts::RegisteredProgramMissing(busReason));
    CreationFailed(progId, Texts::ServerNotStarted(busReason));
}

// The process that holds `name` on the bus, as the bus knows it (GetConnectionUnixProcessID):
// its pid (0 when the name has no owner or the bus does not say) and its program's name.
std::pair<uint, QString> HolderOf(const QDBusConnection& bus, const QString& name) {
    QDBusMessage request = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
    request << name;
    const QDBusMessage reply = CallTurningEvents(bus, request, ReplyTimeoutMs());
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {0, QString()};
    const uint pid = reply.arguments()[0].toUInt();
    // The executable's own name; a process of another user may hide it, then its
    // command name (cut to 15 characters by the kernel) may still be readable.
    QString program = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    if (!program.isEmpty()) return {pid, QFileInfo(program).fileName()};
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (comm.open(QIODevice::ReadOnly)) program = QString::fromLocal8Bit(comm.readAll()).trimmed();
    return {pid, program};
}

}  // namespace

// Wakes the UI thread when the connection to the bus breaks: the bus sends no
// unregistration of the server then, and a caller that sleeps until the next
// event would otherwise sleep on.
class BusLossWatcher : public QObject {
    Q_OBJECT
public:
    BusLossWatcher(QDBusConnection connection, std::shared_ptr<bool> gone) : gone_(std::move(gone)) {
        connection.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"),
                           QStringLiteral("org.freedesktop.DBus.Local"), QStringLiteral("Disconnected"), this,
                           SLOT(busLost()));
    }
public slots:
    void busLost() { *gone_ = true; }

private:
    std::shared_ptr<bool> gone_;
};

QDBusMessage CallTurningEvents(const QDBusConnection& connection, const QDBusMessage& request, int timeoutMs) {
    QDBusPendingCall pending = connection.asyncCall(request, timeoutMs);
    if (!pending.isFinished()) {
        // Our own bound beside the bus library's: whatever happens to the request on
        // its way, the caller gets control back when the bound has passed.
        QEventLoop loop;
        QDBusPendingCallWatcher watcher(pending);
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
        bound.start(timeoutMs);
        // As QDBus::BlockWithGui does: everything but user input is handled meanwhile.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        if (!pending.isFinished())
            return request.createErrorReply(QDBusError::NoReply,
                                            Texts::NoReplyWithin(timeoutMs));
    }
    return pending.reply();
}

int ReplyTimeoutMs() {
    bool ok = false;
    const int configured = qEnvironmentVariableIntValue("ZARNIK_AUTOMATION_TIMEOUT_MS", &ok);
    return ok && configured > 0 ? configured : 5000;
}

int LivenessBoundMs() {
    bool ok = false;
    const int configured = qEnvironmentVariableIntValue("ZARNIK_AUTOMATION_LIVENESS_MS", &ok);
    return ok && configured > 0 ? configured : 3 * ReplyTimeoutMs();
}

std::shared_ptr<BusObject> BusObject::Create(const QString& progId) {
    // Read every message the bus carries, however large: see SessionBus.h.
    QDBusConnection bus = platform::SessionBus();
    if (!bus.isConnected())
        CreationFailed(progId, Texts::NoSessionBus());
    QDBusMessage request = QDBusMessage::createMethodCall(progId, FactoryPathOf(progId), kClassFactory,
                                                          QStringLiteral("CreateInstance"));
    // Starting the server by bus activation may take longer than an ordinary call.
    const int creationBoundMs = qMax(ReplyTimeoutMs(), 25000);
    const QDBusMessage reply = CallTurningEvents(bus, request, creationBoundMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        const QString reason = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
        if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
            NotRegistered(progId, reason);
        if (reply.errorName().startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn.")))
            NotStarted(progId, reply.errorName(), reason);
        // Some process holds the name but does not answer: a hanging server, or one
        // that is none. Say which process it is; it is not a server missing.
        if (IsNoReplyError(reply.errorName())) {
            const auto [pid, program] = HolderOf(bus, progId);
            if (pid != 0)
                throw AutomationError(ErrorName::NoReply,
                                      Texts::ServerNameHolderSilent(progId, creationBoundMs, pid, program));
        }
        CreationFailed(progId, Texts::BusReason(reply.errorName(), reply.errorMessage()));
    }
    if (reply.arguments().size() != 1 || !reply.arguments()[0].canConvert<QDBusObjectPath>())
        CreationFailed(progId, Texts::NoObjectPath());
    const QString path = reply.arguments()[0].value<QDBusObjectPath>().path();
    std::shared_ptr<BusObject> object(new BusObject(bus, progId, reply.service(), path));
    object->LearnSignatures();
    return object;
}

BusObject::BusObject(QDBusConnection connection, QString progId, QString peer, QString path)
    : connection_(std::move(connection)), progId_(std::move(progId)), peer_(std::move(peer)), path_(std::move(path)) {
    peerWatcher_ = std::make_unique<QDBusServiceWatcher>(peer_, connection_,
                                                          QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(peerWatcher_.get(), &QDBusServiceWatcher::serviceUnregistered,
                     [this, gone = peerGone_](const QString&) {
                         *gone = true;
                         TellUnreachable(Texts::ServerLeftBus(Describe()));
                     });
    probeTimer_ = std::make_unique<QTimer>();
    QObject::connect(probeTimer_.get(), &QTimer::timeout, [this] { SendProbe(); });
    deadline_ = std::make_unique<QTimer>();
    deadline_->setSingleShot(true);
    deadline_->setTimerType(Qt::PreciseTimer);  // a coarse timer may end up to 5 % late
    QObject::connect(deadline_.get(), &QTimer::timeout, [this] { CheckDeadline(); });
    busLossWatcher_ = std::make_unique<BusLossWatcher>(connection_, peerGone_);
}

BusObject::~BusObject() {
    unreachable_ = nullptr;
    deadline_.reset();
    probeTimer_.reset();
    if (!*peerGone_ && connection_.isConnected()) {
        QDBusMessage release = QDBusMessage::createMethodCall(peer_, path_, kObject, QStringLiteral("Release"));
        release.setAutoStartService(false);
        connection_.send(release);  // no wait: a frozen server must not hold us up
    }
    for (auto& [exportPath, adaptor] : exports_) connection_.unregisterObject(exportPath);
    // Once the reader thread has ended, nothing runs on the adaptors any more.
    if (reader_) {
        reader_->quit();
        reader_->wait();
    }
    exports_.clear();
}

void BusObject::LearnSignatures() {
    QDBusMessage request = QDBusMessage::createMethodCall(peer_, path_, QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                          QStringLiteral("Introspect"));
    const QDBusMessage reply = CallTurningEvents(connection_, request, ReplyTimeoutMs());
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        CreationFailed(progId_, Texts::ObjectNotDescribed(reply.errorMessage()));
    // The ProgID's own interface, and the further ones named below it (`P.Files`),
    // which extend it: a method is called on the interface that declares it, and
    // one of the ProgID's own interface wins over a further one of the same name.
    QXmlStreamReader xml(reply.arguments()[0].toString());
    QString itf;  // the interface being read, while it is one of ours
    QString method;
    bool own = false;  // the method is read (not one that an earlier interface declared)
    bool offered = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isEndElement() && xml.name() == QLatin1String("interface")) itf.clear();
        if (!xml.isStartElement()) continue;
        const auto attributes = xml.attributes();
        if (xml.name() == QLatin1String("interface")) {
            const QString name = attributes.value(QLatin1String("name")).toString();
            if (name == progId_ || name.startsWith(progId_ + QLatin1Char('.'))) itf = name;
        } else if (!itf.isEmpty() && xml.name() == QLatin1String("method")) {
            method = attributes.value(QLatin1String("name")).toString();
            const auto known = interfaceOf_.constFind(method);
            own = known == interfaceOf_.constEnd() || (itf == progId_ && *known != progId_);
            if (!own) continue;
            offered = offered || itf == progId_;
            interfaceOf_.insert(method, itf);
            inSignatures_.insert(method, {});
        } else if (!itf.isEmpty() && own && xml.name() == QLatin1String("arg") &&
                   attributes.value(QLatin1String("direction")) != QLatin1String("out")) {
            inSignatures_[method].append(attributes.value(QLatin1String("type")).toString());
        }
    }
    if (xml.hasError() || !offered)
        CreationFailed(progId_, Texts::InterfaceNotOffered(progId_));
}

void BusObject::EnsureReachable() const {
    if (!connection_.isConnected())
        throw AutomationError(ErrorName::ObjectGone,
                              Texts::SessionBusLost(Describe()));
    if (*peerGone_)
        throw AutomationError(ErrorName::ObjectGone,
                              Texts::ServerLeftBus(Describe()));
    if (Frozen()) {
        const QString text = Texts::ServerFrozen(Describe(), unansweredSince_.elapsed(), LivenessBoundMs());
        TellUnreachable(text);
        throw AutomationError(ErrorName::NoReply, text);
    }
}

void BusObject::WatchLiveness(bool watching) {
    if (probeMethod_.isEmpty() || watching == probeTimer_->isActive()) return;
    probe_.reset();
    unansweredSince_.invalidate();
    deadline_->stop();
    if (!watching) {
        probeTimer_->stop();
        return;
    }
    probeTimer_->start(qMax(1, LivenessBoundMs() / 3));
    SendProbe();
}

void BusObject::SetLivenessProbe(const QString& method, const QVariantList& inArgs) {
    const auto signatures = inSignatures_.constFind(method);
    if (signatures == inSignatures_.constEnd())
        throw AutomationError(ErrorName::UnknownName, Texts::UnknownMethodOf(Describe(), method));
    probeArguments_ = ToBusArguments(method, inArgs, *signatures,
                                     [this](const ExportedRef& object) { return QDBusObjectPath(ExportForPeer(object)); });
    probeMethod_ = method;
}

void BusObject::SetUnreachableHandler(const std::function<void(const QString& reason)>& handler) {
    unreachable_ = handler;
}

void BusObject::SendProbe() {
    TakeProbeAnswer();
    if (Frozen()) {
        TellUnreachable(Texts::ServerFrozen(Describe(), unansweredSince_.elapsed(), LivenessBoundMs()));
        return;
    }
    if (probe_ || *peerGone_ || !connection_.isConnected()) return;  // one at a time
    // A call of the object's own interface: the server answers it from the thread
    // that serves its object, so a hanging thread stays silent even though its
    // bus library would still answer the bus's Peer.Ping.
    QDBusMessage probe = QDBusMessage::createMethodCall(peer_, path_, progId_, probeMethod_);
    probe.setAutoStartService(false);
    probe.setArguments(probeArguments_);
    probe_ = connection_.asyncCall(probe, LivenessBoundMs());
    if (!unansweredSince_.isValid()) {
        unansweredSince_.start();
        deadline_->start(LivenessBoundMs());
    }
}

void BusObject::TakeProbeAnswer() const {
    if (!probe_ || !probe_->isFinished()) return;
    const QDBusMessage answer = probe_->reply();
    probe_.reset();
    // Any answer of the server's own shows it runs, a refusal too; the bus answering
    // in its stead (no reply within the bound) does not.
    if (answer.type() == QDBusMessage::ReplyMessage || !IsNoReplyError(answer.errorName()))
        unansweredSince_.invalidate();
}

bool BusObject::Frozen() const {
    if (!probeTimer_->isActive()) return false;
    TakeProbeAnswer();
    return unansweredSince_.isValid() && unansweredSince_.elapsed() >= LivenessBoundMs();
}

void BusObject::CheckDeadline() {
    TakeProbeAnswer();
    if (!probeTimer_->isActive() || !unansweredSince_.isValid()) return;
    const qint64 left = LivenessBoundMs() - unansweredSince_.elapsed();
    if (left > 0) {
        deadline_->start(static_cast<int>(left));
        return;
    }
    TellUnreachable(Texts::ServerFrozen(Describe(), unansweredSince_.elapsed(), LivenessBoundMs()));
}

void BusObject::TellUnreachable(const QString& reason) const {
    if (unreachableTold_ || !unreachable_) return;
    unreachableTold_ = true;
    // From the event loop, never from inside a call of the caller's.
    QTimer::singleShot(0, probeTimer_.get(), [this, reason] {
        if (unreachable_) unreachable_(reason);
    });
}

QVariantList BusObject::Call(const QString& method, const QVariantList& inArgs) {
    EnsureReachable();
    const auto signatures = inSignatures_.constFind(method);
    if (signatures == inSignatures_.constEnd())
        throw AutomationError(ErrorName::UnknownName,
                              Texts::UnknownMethodOf(Describe(), method));
    QDBusMessage request = QDBusMessage::createMethodCall(peer_, path_, interfaceOf_.value(method), method);
    request.setAutoStartService(false);
    request.setArguments(ToBusArguments(method, inArgs, *signatures,
                                        [this](const ExportedRef& object) { return QDBusObjectPath(ExportForPeer(object)); }));
    const QDBusMessage reply = CallTurningEvents(connection_, request, ReplyTimeoutMs());
    if (reply.type() != QDBusMessage::ReplyMessage) RaiseForReply(reply, method);
    return FromBusArguments(reply.arguments());
}

void BusObject::CallWithoutWaiting(const QString& method, const QVariantList& inArgs,
                                   std::function<void(std::optional<QVariantList> outs)> done) {
    const auto signatures = inSignatures_.constFind(method);
    if (*peerGone_ || signatures == inSignatures_.constEnd()) {
        QTimer::singleShot(0, pendingCalls_.get(), [done = std::move(done)] { done(std::nullopt); });
        return;
    }
    QDBusMessage request = QDBusMessage::createMethodCall(peer_, path_, interfaceOf_.value(method), method);
    request.setAutoStartService(false);
    try {
        request.setArguments(ToBusArguments(method, inArgs, *signatures, [this](const ExportedRef& object) {
            return QDBusObjectPath(ExportForPeer(object));
        }));
    } catch (const AutomationError&) {
        QTimer::singleShot(0, pendingCalls_.get(), [done = std::move(done)] { done(std::nullopt); });
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(request, ReplyTimeoutMs()), pendingCalls_.get());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, pendingCalls_.get(),
                     [done = std::move(done)](QDBusPendingCallWatcher* self) {
                         self->deleteLater();
                         const QDBusMessage reply = self->reply();
                         std::optional<QVariantList> outs;
                         if (reply.type() == QDBusMessage::ReplyMessage) {
                             try {
                                 outs = FromBusArguments(reply.arguments());
                             } catch (const AutomationError&) {
                             }
                         }
                         done(outs);
                     });
}

QString BusObject::Describe() const {
    return Texts::ObjectDescription(progId_, path_, peer_);
}

QString BusObject::ExportForPeer(const ExportedRef& object) {
    for (const auto& [exportPath, adaptor] : exports_)
        if (adaptor->object() == object) return exportPath;
    static int exportCounter = 0;
    const QString exportPath = QStringLiteral("/Automation/Exported/%1").arg(++exportCounter);
    auto adaptor = std::make_unique<ExportedObjectAdaptor>(object, peer_);
    if (!reader_) {
        reader_ = std::make_unique<QThread>();
        reader_->setObjectName(QStringLiteral("bus callbacks"));
        reader_->start();
    }
    adaptor->moveToThread(reader_.get());
    if (!connection_.registerVirtualObject(exportPath, adaptor.get()))
        throw AutomationError(ErrorName::CallFailed,
                              Texts::CallbackNotRegistered(exportPath));
    exports_.emplace_back(exportPath, std::move(adaptor));
    return exportPath;
}

void BusObject::RaiseForReply(const QDBusMessage& reply, const QString& method) const {
    const QString name = reply.errorName();
    if (name == ErrorName::Failed) throw AutomationError(ErrorName::Failed, reply.errorMessage());
    // A server that dies during the call also leaves the call without a reply; say
    // which it was, the bus knows whether the server is still there.
    if (IsNoReplyError(name) && (*peerGone_ || !connection_.interface() ||
                                 !connection_.interface()->isServiceRegistered(peer_).value()))
        throw AutomationError(ErrorName::ObjectGone,
                              Texts::ServerLeftBusDuring(Describe(), method));
    if (IsNoReplyError(name))
        throw AutomationError(ErrorName::NoReply,
                              Texts::NoAnswerTo(Describe(), method, ReplyTimeoutMs(),
                                                reply.errorMessage() == Texts::NoReplyWithin(ReplyTimeoutMs())
                                                    ? QString()
                                                    : Texts::BusReason(name, reply.errorMessage())));
    // The bus library may answer a call with Disconnected before its own signal of the
    // lost connection has arrived: the cause is the same, and so is the text.
    if (name == QLatin1String("org.freedesktop.DBus.Error.Disconnected") || !connection_.isConnected())
        throw AutomationError(ErrorName::ObjectGone, Texts::SessionBusLost(Describe()));
    // Likewise the bus may refuse a call to the server's vanished name before the news
    // that its owner left has arrived.
    if (IsPeerGoneError(name))
        throw AutomationError(ErrorName::ObjectGone, Texts::ServerLeftBusDuring(Describe(), method));
    if (name == QLatin1String("org.freedesktop.DBus.Error.UnknownObject"))
        throw AutomationError(ErrorName::ObjectGone,
                              Texts::UnreachableDuring(Describe(), method, Texts::BusReason(name, reply.errorMessage())));
    throw AutomationError(ErrorName::CallFailed,
                          Texts::CallFailed(method, Describe(), name, reply.errorMessage()));
}

}  // namespace automation::bus

#include "BusObject.moc"
