// An object of a local server on the session bus, called by name: the methods of
// the ProgID's interface `P` and of the interfaces named below it (`P.Files`).
//
// Calls block with the event loop still turning (as QDBus::BlockWithGui), so the
// server's calls into exported callback objects are handled meanwhile; each call
// waits at most ReplyTimeoutMs() and then raises. The server's process is watched:
// once it has left the bus every call raises at once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QElapsedTimer>
#include <QHash>
#include <QStringList>

#include "DispatchObject.h"
#include "ExportedObject.h"

class QDBusServiceWatcher;
class QThread;
class QTimer;

namespace automation::bus {

class BusLossWatcher;
class ExportedObjectAdaptor;

// The bound on every reply: ZARNIK_AUTOMATION_TIMEOUT_MS, else 5000 ms.
int ReplyTimeoutMs();
// How long a watched server may leave its liveness probe unanswered before it
// counts as frozen: ZARNIK_AUTOMATION_LIVENESS_MS, else three times
// ReplyTimeoutMs(). A probe goes out every third of it, one at a time, so a
// server that freezes is reported at most a bound and a third after it froze.
int LivenessBoundMs();

// Sends `request` and handles events but user input until its reply arrives or
// `timeoutMs` has passed; then an error reply (NoReply). UI thread.
QDBusMessage CallTurningEvents(const QDBusConnection& connection, const QDBusMessage& request, int timeoutMs);

class BusObject : public DispatchObject {
public:
    // Creates a new object of the local server for progId (bus activation starts the
    // server when it is not running). Raises AutomationError (CreateFailed) naming the
    // ProgID and the reason. UI thread; processes events while it waits.
    static std::shared_ptr<BusObject> Create(const QString& progId);

    // Releases the object (without waiting for the server) and withdraws every object
    // exported for it.
    ~BusObject() override;

    QVariantList Call(const QString& method, const QVariantList& inArgs) override;
    void CallWithoutWaiting(const QString& method, const QVariantList& inArgs,
                            std::function<void(std::optional<QVariantList> outs)> done) override;
    QString Describe() const override;
    void EnsureReachable() const override;
    void WatchLiveness(bool watching) override;
    void SetLivenessProbe(const QString& method, const QVariantList& inArgs) override;
    void SetUnreachableHandler(const std::function<void(const QString& reason)>& handler) override;

private:
    BusObject(QDBusConnection connection, QString progId, QString peer, QString path);
    void LearnSignatures();
    QString ExportForPeer(const ExportedRef& object);
    [[noreturn]] void RaiseForReply(const QDBusMessage& reply, const QString& method) const;
    void SendProbe();
    // Takes the answer to the probe under way, if it has come (also when the event
    // loop has not yet told us).
    void TakeProbeAnswer() const;
    bool Frozen() const;
    // Once the bound has passed since the first unanswered probe: tells the handler.
    void CheckDeadline();
    void TellUnreachable(const QString& reason) const;

    QDBusConnection connection_;
    QString progId_;
    QString peer_;  // the unique name of the server's connection
    QString path_;
    QHash<QString, QStringList> inSignatures_;  // by method name
    QHash<QString, QString> interfaceOf_;       // the interface each method is called on
    // Adaptors live on the reader thread while it runs and are deleted here after it.
    std::vector<std::pair<QString, std::unique_ptr<ExportedObjectAdaptor>>> exports_;
    std::unique_ptr<QThread> reader_;  // started with the first export
    std::unique_ptr<QDBusServiceWatcher> peerWatcher_;
    std::unique_ptr<BusLossWatcher> busLossWatcher_;  // marks the peer gone when the bus goes
    std::shared_ptr<bool> peerGone_ = std::make_shared<bool>(false);

    // Liveness while watched: one probe at a time; the time since the first
    // probe that has gone unanswered, and a timer for the moment it reaches the bound.
    QString probeMethod_;
    QVariantList probeArguments_;  // as they go on the wire
    std::unique_ptr<QTimer> probeTimer_;
    std::unique_ptr<QTimer> deadline_;
    // Owns the watchers of calls made without waiting: they go with this object.
    std::unique_ptr<QObject> pendingCalls_ = std::make_unique<QObject>();
    mutable std::optional<QDBusPendingCall> probe_;
    mutable QElapsedTimer unansweredSince_;
    std::function<void(const QString&)> unreachable_;
    mutable bool unreachableTold_ = false;
};

}  // namespace automation::bus
