#include "ZarnikDataMessageHandler.h"

#include <stdexcept>

#include "AutomationError.h"
#include "Variant.h"
#include "ZarnikDataControl.h"
#include "ZarnikDataServer.h"

namespace Msg = ZarnikDataServer::Message;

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

void TZarnikDataMessageHandler::PutMessage(int16_t Message, int32_t LParam, const QVariant& VParam,
                                           int32_t& pResult) {
    TZarnikDataControl* control = FControl;
    if (!control) return;
    switch (Message) {
        case Msg::DirectoryEntry:
        case Msg::FileEntry: {
            auto& queue = Message == Msg::DirectoryEntry ? control->FDirList : control->FFileList;
            if (!queue)
                throw std::runtime_error("Verzeichniseintrag vor dem Anlegen der Listen erhalten");
            const QByteArray line = automation::VariantToText(VParam).toUtf8();
            queue->Push(std::string_view(line.constData(), static_cast<size_t>(line.size())));
            break;
        }
        case Msg::ConnectFinished:
            control->FBusy = false;
            ApplyErrorRule(LParam, VParam);
            if (LParam == 0) control->FConnected = true;
            break;
        case Msg::ConnectionEnded:
            control->FBusy = false;
            control->FConnected = false;
            break;
        case 5: case 6: case 7: case 8: case 9:
            control->FBusy = false;
            ApplyErrorRule(LParam, VParam);
            break;
        case Msg::RequestFinishedNoReport:
            control->FBusy = false;
            break;
        case Msg::QuestionOverwrite:
        case Msg::QuestionOther:
            pResult = ZarnikDataServer::QuestionAnswer;
            break;
        default:
            break;  // not ours: change nothing
    }
}

void TZarnikDataMessageHandler::ApplyErrorRule(int32_t LParam, const QVariant& VParam) {
    if (LParam == 0) return;
    FControl->FErrorOccurred = true;
    FControl->FErrorCode = LParam;
    // Should the text fail to convert, the code must not keep an older error's text.
    FControl->FErrorText.clear();
    FControl->FErrorText = automation::VariantToText(VParam).toStdString();
}
