#include "BusObject.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QEventLoop>
#include <QTimer>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QXmlStreamReader>

#include "AutomationError.h"
#include "AutomationTexts.h"
#include "BusMarshalling.h"
#include "ExportedObjectAdaptor.h"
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
    const QDBusMessage reply = CallTurningEvents(bus, request, qMax(ReplyTimeoutMs(), 25000));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        const QString reason = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
        if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
            NotRegistered(progId, reason);
        CreationFailed(progId, reason);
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
    pingTimer_ = std::make_unique<QTimer>();
    QObject::connect(pingTimer_.get(), &QTimer::timeout, [this] { SendPing(); });
    busLossWatcher_ = std::make_unique<BusLossWatcher>(connection_, peerGone_);
}

BusObject::~BusObject() {
    unreachable_ = nullptr;
    pingTimer_.reset();
    if (!*peerGone_ && connection_.isConnected()) {
        QDBusMessage release = QDBusMessage::createMethodCall(peer_, path_, kObject, QStringLiteral("Release"));
        release.setAutoStartService(false);
        connection_.send(release);  // no wait: a frozen server must not hold us up
    }
    for (auto& [exportPath, adaptor] : exports_) connection_.unregisterObject(exportPath);
}

void BusObject::LearnSignatures() {
    QDBusMessage request = QDBusMessage::createMethodCall(peer_, path_, QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                          QStringLiteral("Introspect"));
    const QDBusMessage reply = CallTurningEvents(connection_, request, ReplyTimeoutMs());
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        CreationFailed(progId_, Texts::ObjectNotDescribed(reply.errorMessage()));
    QXmlStreamReader xml(reply.arguments()[0].toString());
    bool inInterface = false;
    QString method;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isEndElement() && xml.name() == QLatin1String("interface")) inInterface = false;
        if (!xml.isStartElement()) continue;
        const auto attributes = xml.attributes();
        if (xml.name() == QLatin1String("interface")) {
            inInterface = attributes.value(QLatin1String("name")) == progId_;
        } else if (inInterface && xml.name() == QLatin1String("method")) {
            method = attributes.value(QLatin1String("name")).toString();
            inSignatures_.insert(method, {});
        } else if (inInterface && xml.name() == QLatin1String("arg") &&
                   attributes.value(QLatin1String("direction")) != QLatin1String("out")) {
            inSignatures_[method].append(attributes.value(QLatin1String("type")).toString());
        }
    }
    if (xml.hasError() || inSignatures_.isEmpty())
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
    if (watching == pingTimer_->isActive()) return;
    ping_.reset();
    unansweredSince_.invalidate();
    if (!watching) {
        pingTimer_->stop();
        return;
    }
    pingTimer_->start(qMax(1, LivenessBoundMs() / 3));
    SendPing();
}

void BusObject::SetUnreachableHandler(const std::function<void(const QString& reason)>& handler) {
    unreachable_ = handler;
}

void BusObject::SendPing() {
    TakePingAnswer();
    if (Frozen()) {
        TellUnreachable(Texts::ServerFrozen(Describe(), unansweredSince_.elapsed(), LivenessBoundMs()));
        return;
    }
    if (ping_ || *peerGone_ || !connection_.isConnected()) return;  // one at a time
    // The bus library of the server's process answers this itself, whatever the
    // server is busy with; only a process that no longer runs stays silent.
    QDBusMessage ping = QDBusMessage::createMethodCall(peer_, QStringLiteral("/"),
                                                       QStringLiteral("org.freedesktop.DBus.Peer"),
                                                       QStringLiteral("Ping"));
    ping.setAutoStartService(false);
    ping_ = connection_.asyncCall(ping, LivenessBoundMs());
    if (!unansweredSince_.isValid()) unansweredSince_.start();
}

void BusObject::TakePingAnswer() const {
    if (!ping_ || !ping_->isFinished()) return;
    const QDBusMessage answer = ping_->reply();
    ping_.reset();
    // Any answer of the process's own shows it runs; the bus answering in its
    // stead (no reply within the bound) does not.
    if (answer.type() == QDBusMessage::ReplyMessage || !IsNoReplyError(answer.errorName()))
        unansweredSince_.invalidate();
}

bool BusObject::Frozen() const {
    if (!pingTimer_->isActive()) return false;
    TakePingAnswer();
    return unansweredSince_.isValid() && unansweredSince_.elapsed() >= LivenessBoundMs();
}

void BusObject::TellUnreachable(const QString& reason) const {
    if (unreachableTold_ || !unreachable_) return;
    unreachableTold_ = true;
    // From the event loop, never from inside a call of the caller's.
    QTimer::singleShot(0, pingTimer_.get(), [this, reason] {
        if (unreachable_) unreachable_(reason);
    });
}

QVariantList BusObject::Call(const QString& method, const QVariantList& inArgs) {
    EnsureReachable();
    const auto signatures = inSignatures_.constFind(method);
    if (signatures == inSignatures_.constEnd())
        throw AutomationError(ErrorName::UnknownName,
                              Texts::UnknownMethodOf(Describe(), method));
    QDBusMessage request = QDBusMessage::createMethodCall(peer_, path_, progId_, method);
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
    QDBusMessage request = QDBusMessage::createMethodCall(peer_, path_, progId_, method);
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
                              Texts::NoAnswerTo(Describe(), method, ReplyTimeoutMs(), reply.errorMessage()));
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
                              Texts::UnreachableDuring(Describe(), method, reply.errorMessage()));
    throw AutomationError(ErrorName::CallFailed,
                          Texts::CallFailed(method, Describe(), name, reply.errorMessage()));
}

}  // namespace automation::bus

#include "BusObject.moc"
