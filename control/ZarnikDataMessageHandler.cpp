/*
 * Receives the server's calls as an exported automation object. DoInvoke checks each call's
 * arguments against the loaded type library and dispatches it to PutMessage, PutEntries or
 * PutFiles. These decode the arguments and pass them to the control's state object, which applies
 * them. While no control or state is attached, every call is ignored. A malformed row is raised as
 * an exception only after the good rows have been applied. Calls that the exported-object layer
 * had to drop arrive through CallsDropped, which ends the running request.
 */
#include "ZarnikDataMessageHandler.h"

#include <stdexcept>

#include "Variant.h"
#include "ZarnikDataControlState.h"
#include "ZarnikDataServer.h"
#include "ZarnikDataServerMessage.h"

TZarnikDataMessageHandler::TZarnikDataMessageHandler() : ExportedObject(TypeLibrary()) {}

const automation::TypeLibrary& TZarnikDataMessageHandler::TypeLibrary() {
    // Loaded once, on first use, and shared by every handler.
    static const automation::TypeLibrary library =
        automation::TypeLibrary::Load(QStringLiteral(":/typelib/ZarnikDataMessageHandler.xml"));
    return library;
}

automation::InvokeResult TZarnikDataMessageHandler::DoInvoke(const automation::TypeLibraryMethod& method,
                                                             const QVariantList& inArgs) {
    // The library describes PutMessage(Message, LParam, VParam, pResult), PutEntries(Entries)
    // and PutFiles(Files).
    const bool entries = method.name == QLatin1String("PutEntries");
    const bool files = method.name == QLatin1String("PutFiles");
    // A PutMessage call with 3 arguments fails with expected 4, received 3; it does not reach
    // PutMessage.
    const int expected = entries || files ? 1 : 4;
    if (inArgs.size() != expected)
        return automation::InvokeResult::Failure(QStringLiteral("%1 erwartet %2 Argumente, erhalten %3")
                                                     .arg(method.name)
                                                     .arg(expected)
                                                     .arg(inArgs.size()));
    if (entries || files) {
        if (entries) PutEntries(inArgs[0]);
        else PutFiles(inArgs[0]);
        return automation::InvokeResult::Success();
    }
    const auto message = static_cast<int16_t>(automation::VariantToInt32(inArgs[0]));
    const int32_t lParam = automation::VariantToInt32(inArgs[1]);
    // pResult is in-out: the caller's value goes in and comes back as the only out-value unless
    // PutMessage sets it.
    int32_t result = automation::VariantToInt32(inArgs[3]);
    PutMessage(message, lParam, inArgs[2], result);
    return automation::InvokeResult::Success({QVariant::fromValue<qint32>(result)});
}

void TZarnikDataMessageHandler::CallsDropped(size_t) {
    // The count is ignored; any loss ends a running request.
    if (state_) state_->MessagesDropped();
}

void TZarnikDataMessageHandler::PutMessage(int16_t Message, int32_t LParam, const QVariant& VParam,
                                           int32_t& pResult) {
    // Without a control or state, the message is ignored and pResult returns as passed in.
    if (!FControl || !state_) return;
    const TZarnikDataServerMessage decoded = TZarnikDataServerMessage::Decode(Message, LParam, VParam);
    if (decoded.kind == TZarnikDataServerMessage::Kind::Question) {
        // A question always gets the fixed answer and never touches the state.
        pResult = ZarnikDataServer::QuestionAnswer;
        return;
    }
    const bool queued = state_->MessageArrives(decoded);
    // The state is applied before the text failure is raised, so its transitions have already
    // happened when the caller sees the error.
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
            // A row that is not a two-field list leaves message at 0 and is refused like any row
            // of another message.
            if (message != ZarnikDataServer::Message::DirectoryEntry && message != ZarnikDataServer::Message::FileEntry)
                throw std::runtime_error(
                    QStringLiteral("Element %1 von PutEntries ist kein Verzeichniseintrag").arg(i + 1).toStdString());
            line = automation::VariantToText(fields[1]).toUtf8();
        } catch (...) {
            // Only the first bad row is kept; with rows 1 good, 2 bad and 3 good, rows 1 and 3 are
            // queued and the error names element 2.
            if (!failure) failure = std::current_exception();
            continue;
        }
        // Missing queues stop the call at once, leaving the remaining rows unread.
        if (!state_->EntryArrives(message == ZarnikDataServer::Message::DirectoryEntry,
                                  std::string_view(line.constData(), static_cast<size_t>(line.size()))))
            throw std::runtime_error("Verzeichniseinträge vor dem Anlegen der Listen erhalten");
    }
    if (failure) std::rethrow_exception(failure);
}

void TZarnikDataMessageHandler::PutFiles(const QVariant& Files) {
    if (!FControl || !state_) return;
    if (!Files.isValid()) return;  // the empty variant: no files
    if (Files.typeId() != QMetaType::QVariantList)
        throw std::runtime_error("PutFiles erwartet eine Liste von Dateiergebnissen");
    const QVariantList rows = Files.toList();
    // The first row that was not taken: reported once the others are told.
    std::exception_ptr failure;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QVariantList fields = rows[i].toList();
        const auto refuse = [&](const char* why) {
            if (!failure)
                failure = std::make_exception_ptr(std::runtime_error(
                    QStringLiteral("Element %1 von PutFiles %2").arg(i + 1).arg(QLatin1String(why)).toStdString()));
        };
        // Path, result, error text, size: of exactly these types, as a(sisx) carries them.
        if (rows[i].typeId() != QMetaType::QVariantList || fields.size() != 4 ||
            fields[0].typeId() != QMetaType::QString || fields[1].typeId() != QMetaType::Int ||
            fields[2].typeId() != QMetaType::QString || fields[3].typeId() != QMetaType::LongLong) {
            refuse("ist kein Dateiergebnis (Pfad, Ergebnis, Fehlertext, Größe)");
            continue;
        }
        // A file outside the running request is refused by its element number, while the rows
        // after it are still told.
        if (!state_->FileEnds(fields[0].toString().toStdString(), fields[1].toInt(), fields[2].toString().toStdString(),
                              fields[3].toLongLong()))
            refuse("ist keine Datei des laufenden Auftrags");
    }
    if (failure) std::rethrow_exception(failure);
}
