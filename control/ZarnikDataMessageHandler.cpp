#include "ZarnikDataMessageHandler.h"

#include <stdexcept>

#include "Variant.h"
#include "ZarnikDataControlState.h"
#include "ZarnikDataServer.h"
#include "ZarnikDataServerMessage.h"

TZarnikDataMessageHandler::TZarnikDataMessageHandler() : ExportedObject(TypeLibrary()) {}

const automation::TypeLibrary& TZarnikDataMessageHandler::TypeLibrary() {
    static const automation::TypeLibrary library =
        automation::TypeLibrary::Load(QStringLiteral(":/typelib/ZarnikDataMessageHandler.xml"));
    return library;
}

automation::InvokeResult TZarnikDataMessageHandler::DoInvoke(const automation::TypeLibraryMethod& method,
                                                             const QVariantList& inArgs) {
    // The library describes one method, PutMessage(Message, LParam, VParam, pResult).
    if (inArgs.size() != 4)
        return automation::InvokeResult::Failure(
            QStringLiteral("%1 erwartet 4 Argumente, erhalten %2").arg(method.name).arg(inArgs.size()));
    const auto message = static_cast<int16_t>(automation::VariantToInt32(inArgs[0]));
    const int32_t lParam = automation::VariantToInt32(inArgs[1]);
    int32_t result = automation::VariantToInt32(inArgs[3]);
    PutMessage(message, lParam, inArgs[2], result);
    return automation::InvokeResult::Success({QVariant::fromValue<qint32>(result)});
}

void TZarnikDataMessageHandler::CallsDropped(size_t) {
    if (state_) state_->MessagesDropped();
}

void TZarnikDataMessageHandler::PutMessage(int16_t Message, int32_t LParam, const QVariant& VParam,
                                           int32_t& pResult) {
    if (!FControl || !state_) return;
    const TZarnikDataServerMessage decoded = TZarnikDataServerMessage::Decode(Message, LParam, VParam);
    if (decoded.kind == TZarnikDataServerMessage::Kind::Question) {
        pResult = ZarnikDataServer::QuestionAnswer;
        return;
    }
    const bool queued = state_->MessageArrives(decoded);
    if (decoded.textFailure) std::rethrow_exception(decoded.textFailure);
    if (!queued) throw std::runtime_error("Verzeichniseintrag vor dem Anlegen der Listen erhalten");
}
