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
    // The library describes PutMessage(Message, LParam, VParam, pResult) and PutEntries(Entries).
    const bool entries = method.name == QLatin1String("PutEntries");
    const int expected = entries ? 1 : 4;
    if (inArgs.size() != expected)
        return automation::InvokeResult::Failure(QStringLiteral("%1 erwartet %2 Argumente, erhalten %3")
                                                     .arg(method.name)
                                                     .arg(expected)
                                                     .arg(inArgs.size()));
    if (entries) {
        PutEntries(inArgs[0]);
        return automation::InvokeResult::Success();
    }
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

void TZarnikDataMessageHandler::PutEntries(const QVariant& Entries) {
    if (!FControl || !state_) return;
    if (!Entries.isValid()) return;  // the empty variant: no entries
    if (Entries.typeId() != QMetaType::QVariantList)
        throw std::runtime_error("PutEntries erwartet eine Liste von Verzeichniseinträgen");
    const QVariantList rows = Entries.toList();
    // The first row that could not be taken in: reported once the others are queued.
    std::exception_ptr failure;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QVariantList fields = rows[i].toList();
        int32_t message = 0;
        QByteArray line;
        try {
            if (fields.size() == 2) message = automation::VariantToInt32(fields[0]);
            if (message != ZarnikDataServer::Message::DirectoryEntry && message != ZarnikDataServer::Message::FileEntry)
                throw std::runtime_error(
                    QStringLiteral("Element %1 von PutEntries ist kein Verzeichniseintrag").arg(i + 1).toStdString());
            line = automation::VariantToText(fields[1]).toUtf8();
        } catch (...) {
            if (!failure) failure = std::current_exception();
            continue;
        }
        if (!state_->EntryArrives(message == ZarnikDataServer::Message::DirectoryEntry,
                                  std::string_view(line.constData(), static_cast<size_t>(line.size()))))
            throw std::runtime_error("Verzeichniseinträge vor dem Anlegen der Listen erhalten");
    }
    if (failure) std::rethrow_exception(failure);
}
