/*
 * Plays a server for the fuzz targets: the registration's factory makes FuzzServer objects that
 * all share one FuzzServerScript with the registration. Through the script a target answers each
 * call, reacts while a call runs or when an object is destroyed, and reaches the callback object
 * the client handed over in SetClientId.
 */
#include "FuzzServer.h"

#include "DispatchObject.h"
#include "ZarnikDataServer.h"

namespace fuzzing {
namespace {

class FuzzServer : public automation::DispatchObject {
public:
    explicit FuzzServer(std::shared_ptr<FuzzServerScript> script) : script_(std::move(script)) {
        ++script_->objectsAlive;
    }
    // onRelease runs while the object still counts as alive, so messages it sends still reach the
    // kept handler.
    ~FuzzServer() override {
        if (script_->onRelease) script_->onRelease();
        --script_->objectsAlive;
    }

    QString Describe() const override { return QStringLiteral("fuzz ZarnikData.Document"); }

    QVariantList Call(const QString& method, const QVariantList& inArgs) override {
        if (method == QLatin1String(ZarnikDataServer::Method::SetClientId) && !inArgs.isEmpty()) {
            handler_ = inArgs[0].value<automation::ExportedRef>();
            script_->handler = handler_;
        }
        // Runs before the answer is built, so messages sent from it arrive inside the client's
        // call.
        if (script_->duringCall) script_->duringCall(method);
        if (script_->answer) return script_->answer(method, inArgs);
        if (method == QLatin1String(ZarnikDataServer::Method::GetInfo))
            return {QVariant(), QVariant::fromValue<qint32>(0)};
        return {QVariant::fromValue<qint32>(0)};
    }

private:
    std::shared_ptr<FuzzServerScript> script_;
    automation::ExportedRef handler_;  // as a real server keeps its client's callback object
};

}  // namespace

automation::InvokeResult FuzzServerScript::Send(int16_t number, int32_t lParam, const QVariant& vParam,
                                                int32_t pResult) {
    // Without a registered callback object the message fails and nothing is invoked.
    if (!handler) return automation::InvokeResult::Failure(QStringLiteral("kein Rückrufobjekt"));
    const automation::ExportedRef target = handler;  // held for the call, as a real server does
    return target->InvokeByName(QStringLiteral("PutMessage"),
                                {QVariant::fromValue<qint16>(number), QVariant::fromValue<qint32>(lParam), vParam,
                                 QVariant::fromValue<qint32>(pResult)});
}

// The factory's lambda holds its own share of the script, so it outlives the registration's
// pointer.
FuzzServerRegistration::FuzzServerRegistration()
    : script_(std::make_shared<FuzzServerScript>()),
      factory_(QString::fromLatin1(ZarnikDataServer::ProgId),
               [script = script_]() -> automation::DispatchPtr { return std::make_shared<FuzzServer>(script); }) {}

}  // namespace fuzzing
