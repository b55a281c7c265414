#include "ScriptedServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include "AutomationError.h"
#include "HangGuard.h"
#include "DispatchObject.h"
#include "Variant.h"
#include "ZarnikDataServer.h"

namespace test_support {
namespace {

class ScriptedServer : public automation::DispatchObject {
public:
    explicit ScriptedServer(std::shared_ptr<ServerScript> script) : script_(std::move(script)) {
        ++script_->created;
    }
    // onRelease runs while this object is being destroyed, so a test can send messages during the
    // release.
    ~ScriptedServer() override {
        ++script_->released;
        if (script_->onRelease) script_->onRelease();
        // Let go of our callback object, unless a newer object's has taken its place.
        if (script_->handler == handler_) script_->handler = automation::ExportedRef();
    }

    QString Describe() const override { return QStringLiteral("scripted ZarnikData.Document"); }

    void EnsureReachable() const override {
        if (script_->gone)
            throw automation::AutomationError(automation::ErrorName::ObjectGone, QStringLiteral("scripted server gone"));
    }
    void WatchLiveness(bool watching) override { script_->watchingLiveness = watching; }
    void SetUnreachableHandler(const std::function<void(const QString&)>& handler) override {
        script_->unreachableHandler = handler;
    }

    // A gone server raises before recording, so its calls never appear in `calls`. The handler is
    // stored before React, so a DuringCall reaction to SetClientId already reaches the new
    // callback object. A throw from beforeAnswer leaves the call recorded and its reactions sent.
    QVariantList Call(const QString& method, const QVariantList& inArgs) override {
        EnsureReachable();
        script_->calls.push_back({method, inArgs});
        if (method == QLatin1String(ZarnikDataServer::Method::SetClientId) && !inArgs.isEmpty()) {
            handler_ = inArgs[0].value<automation::ExportedRef>();
            script_->handler = handler_;
        }
        React(method);
        if (script_->beforeAnswer) script_->beforeAnswer(method);
        if (method == QLatin1String(ZarnikDataServer::Method::SetClientId)) return {};
        if (method == QLatin1String(ZarnikDataServer::Method::GetInfo)) return AnswerGetInfo(inArgs);
        const auto found = script_->resultOf.find(method);
        // Every other method answers one qint32: its scripted code, or 0.
        return {QVariant::fromValue<qint32>(found != script_->resultOf.end() ? found->second : 0)};
    }

private:
    // Missing arguments read as 0 through QVariant::value. An ErrorText query whose detail is not
    // in errorTextOf falls through to the ordinary tables: an invalid value and result 0 when
    // nothing is scripted.
    QVariantList AnswerGetInfo(const QVariantList& inArgs) {
        const auto code = static_cast<int16_t>(inArgs.value(0).toInt());
        if (code == ZarnikDataServer::Info::ErrorText) {
            const auto detail = static_cast<int16_t>(inArgs.value(1).toInt());
            const auto found = script_->errorTextOf.find(detail);
            if (found != script_->errorTextOf.end())
                return {found->second.first, QVariant::fromValue<qint32>(found->second.second)};
        }
        const auto value = script_->infoValue.find(code);
        const auto result = script_->infoResult.find(code);
        return {value != script_->infoValue.end() ? value->second : QVariant(),
                QVariant::fromValue<qint32>(result != script_->infoResult.end() ? result->second : 0)};
    }

    void React(const QString& method) {
        const auto found = script_->reactions.find(method);
        if (found == script_->reactions.end()) return;
        // Copied so the timer owns its messages; a later React for the same method leaves queued
        // deliveries alone.
        const std::vector<ScriptedMessage> messages = found->second.first;
        const Delivery delivery = found->second.second;
        if (delivery == Delivery::DuringCall) {
            for (const auto& message : messages) script_->Deliver(message);
            return;
        }
        // If the script is gone by the time the timer fires, nothing is sent.
        std::weak_ptr<ServerScript> weak = script_;
        QTimer::singleShot(0, [weak, messages] {
            if (auto script = weak.lock())
                for (const auto& message : messages) script->Deliver(message);
        });
    }

    std::shared_ptr<ServerScript> script_;
    automation::ExportedRef handler_;
};

}  // namespace

automation::InvokeResult ServerScript::Send(int16_t number, int32_t lParam, const QVariant& vParam,
                                            int32_t pResult) {
    // Each Send variant fails without calling anything until a SetClientId has supplied a handler.
    if (!handler) return automation::InvokeResult::Failure(QStringLiteral("no handler"));
    // The server keeps its reference for the call, like a real one would.
    const automation::ExportedRef target = handler;
    return target->InvokeByName(QStringLiteral("PutMessage"),
                                {QVariant::fromValue<qint16>(number), QVariant::fromValue<qint32>(lParam),
                                 vParam, QVariant::fromValue<qint32>(pResult)});
}

automation::InvokeResult ServerScript::SendEntries(const QVariantList& rows) {
    if (!handler) return automation::InvokeResult::Failure(QStringLiteral("no handler"));
    const automation::ExportedRef target = handler;
    // An empty row list goes out as an invalid QVariant, not as an empty list.
    return target->InvokeByName(QStringLiteral("PutEntries"), {rows.isEmpty() ? QVariant() : QVariant(rows)});
}

automation::InvokeResult ServerScript::SendFiles(const QVariantList& rows) {
    if (!handler) return automation::InvokeResult::Failure(QStringLiteral("no handler"));
    const automation::ExportedRef target = handler;
    return target->InvokeByName(QStringLiteral("PutFiles"), {rows.isEmpty() ? QVariant() : QVariant(rows)});
}

automation::InvokeResult ServerScript::Deliver(const ScriptedMessage& message) {
    // A batch takes precedence over files, and files over a single message; the single message
    // goes out with pResult 0.
    if (!message.batch.isEmpty()) return SendEntries(message.batch);
    if (!message.files.isEmpty()) return SendFiles(message.files);
    return Send(message.number, message.lParam, message.vParam);
}

QVariant EntryRow(int16_t number, const QVariant& line) {
    return QVariant(QVariantList{QVariant::fromValue<qint16>(number), line});
}

ScriptedMessage Batch(QVariantList rows) {
    ScriptedMessage message;
    message.batch = std::move(rows);
    return message;
}

QVariant FileRow(const QString& path, int32_t result, const QString& text, qint64 size) {
    return QVariant(QVariantList{path, QVariant::fromValue<qint32>(result), text, QVariant::fromValue<qlonglong>(size)});
}

ScriptedMessage Files(QVariantList rows) {
    ScriptedMessage message;
    message.files = std::move(rows);
    return message;
}

void ServerScript::Leave() {
    gone = true;
    // Looked up when it fires: the control may have let go of it meanwhile.
    QTimer::singleShot(0, [this] {
        if (unreachableHandler) unreachableHandler(QStringLiteral("scripted server left"));
    });
}

int ServerScript::CountOf(const QString& method) const { return static_cast<int>(CallsOf(method).size()); }

std::vector<RecordedCall> ServerScript::CallsOf(const QString& method) const {
    std::vector<RecordedCall> matching;
    // Calls keep their recorded order.
    for (const auto& call : calls)
        if (call.method == method) matching.push_back(call);
    return matching;
}

void ServerScript::React(const QString& method, std::vector<ScriptedMessage> messages, Delivery delivery) {
    // Replaces any earlier reaction to the same method.
    reactions[method] = {std::move(messages), delivery};
}

ScriptedServerRegistration::ScriptedServerRegistration()
    : script_(std::make_shared<ServerScript>()),
      factory_(QString::fromLatin1(ZarnikDataServer::ProgId), [script = script_]() -> automation::DispatchPtr {
          // Throwing before an object is made leaves `created` unchanged, so created and released
          // stay equal.
          if (script->failCreation)
              throw automation::AutomationError(automation::ErrorName::CreateFailed,
                                                QStringLiteral("scripted creation failure"));
          // The lambda's own shared_ptr keeps the script alive as long as the factory is
          // registered.
          return std::make_shared<ScriptedServer>(script);
      }) {}

bool ProcessEventsUntil(const std::function<bool()>& done) {
    QDeadlineTimer guard(kHangGuardMs);
    // `done` is checked first, so a condition that already holds returns without processing
    // events; each pass handles events for up to 50 ms.
    while (!done()) {
        if (guard.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

}  // namespace test_support
