// An automation object that the client created and calls by name.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QTimer>

#include <QString>
#include <QVariantList>

namespace automation {

class DispatchObject {
public:
    virtual ~DispatchObject() = default;  // releases the object

    // Calls `method` with its positional in-arguments and returns its out-values in
    // order (what the facility passed by reference comes back here). Runs on the
    // caller's thread; incoming calls to exported objects may be dispatched
    // meanwhile (re-entrancy). Raises AutomationError when the call itself fails.
    virtual QVariantList Call(const QString& method, const QVariantList& inArgs) = 0;

    // Calls `method` without waiting for it: `done` is called later, from the
    // event loop, with the out-values, or with nothing when the call failed in any
    // way (nothing is raised), and never once this object is gone. For questions
    // that must not hold the caller up while a server is slow to answer. Objects
    // that cannot do better make the call at once and answer from the event loop.
    virtual void CallWithoutWaiting(const QString& method, const QVariantList& inArgs,
                                    std::function<void(std::optional<QVariantList> outs)> done) {
        std::optional<QVariantList> outs;
        try {
            outs = Call(method, inArgs);
        } catch (const std::exception&) {
        }
        QTimer::singleShot(0, QCoreApplication::instance(), [done = std::move(done), outs] { done(outs); });
    }

    // Raises AutomationError (ObjectGone) once the object can no longer be reached,
    // without calling it; in-process objects are always reachable.
    virtual void EnsureReachable() const {}

    // While watching, checks without blocking that the object still answers: it
    // calls the probe set below, one call at a time; EnsureReachable then also
    // raises (NoReply) once the probe has gone unanswered for the liveness bound.
    // Without a probe nothing is watched. In-process objects are always alive.
    virtual void WatchLiveness(bool watching) { (void)watching; }
    // The liveness probe: a cheap method of the object's own interface. Its answer
    // comes from the thread that serves the object, so a server whose serving
    // thread hangs counts as frozen even while its bus library still answers
    // the bus's own Peer.Ping.
    virtual void SetLivenessProbe(const QString& method, const QVariantList& inArgs) {
        (void)method;
        (void)inArgs;
    }
    // Called once, from the event loop, when the object becomes unreachable: its
    // process left the bus, or stopped answering while watched. The text says which.
    virtual void SetUnreachableHandler(const std::function<void(const QString& reason)>& handler) { (void)handler; }

    // Short text naming the object in error messages.
    virtual QString Describe() const = 0;
};

// An owned reference: resetting it releases the object.
using DispatchPtr = std::shared_ptr<DispatchObject>;

}  // namespace automation
