// Binding to the server, the control's state, and result decoding.
#include "ZarnikDataControl.h"

#include "AutomationError.h"
#include "LocaleDateTime.h"
#include "ObjectFactory.h"
#include "Variant.h"
#include "WindowClass.h"
#include "ZarnikDataFailureTexts.h"
#include "ZarnikDataMessageHandler.h"
#include "ZarnikDataServer.h"
#include "ZarnikDataTexts.h"

namespace Server = ZarnikDataServer;
using namespace ZarnikDataTexts;

namespace {

// How deep server text queries may nest: a class-3 answer to the text query itself
// records its detail without asking again.
constexpr int kMaxErrorTextDepth = 1;

}  // namespace

bool TZarnikDataControl::IsServerRunning() {
    return platform::IsWindowClassPresent(QString::fromLatin1(Server::WindowClass));
}

TZarnikDataControl::TZarnikDataControl() {
    try {
        FServer = automation::CreateObject(QString::fromLatin1(Server::ProgId));
        FMessageHandler = new TZarnikDataMessageHandler();
        FMessageHandler->SetControl(this);
        {
            // The temporary reference handed over ends with this block; the server keeps its own.
            const automation::ExportedRef handler(FMessageHandler);
            FServer->Call(QString::fromLatin1(Server::Method::SetClientId), {QVariant::fromValue(handler)});
        }
        // Whatever the server sent during the binding leaves no trace.
        FBusy = false;
        FConnected = false;
        ClearError();
        FDirList = std::make_unique<EntryQueue>();
        FFileList = std::make_unique<EntryQueue>();
    } catch (...) {
        ReleaseAll();
        throw;
    }
}

TZarnikDataControl::~TZarnikDataControl() { ReleaseAll(); }

void TZarnikDataControl::ReleaseAll() {
    // First cut the callback object loose: releasing the server may process
    // events, and a message arriving then must not reach this control.
    if (FMessageHandler) {
        // Hold a reference while we detach, in case nobody else took one.
        const automation::ExportedRef handler(FMessageHandler);
        FMessageHandler->SetControl(nullptr);
        FMessageHandler = nullptr;
    }
    FDirList.reset();
    FFileList.reset();
    FServer.reset();
}

bool TZarnikDataControl::IsBusy() {
    // A server that has gone will never clear the flag: say so rather than answer from it.
    FServer->EnsureReachable();
    if (FBusy) return true;
    int32_t ignoredResult = 0;
    const QVariant status = CallGetInfo(Server::Info::Status, automation::EmptyVariant(), ignoredResult);
    return (automation::VariantToInt32(status) & Server::StatusBit::BusyMask) != 0;
}

bool TZarnikDataControl::IsConnectedAndIdle() { return FConnected && !IsBusy(); }

void TZarnikDataControl::ClearError() {
    FErrorOccurred = false;
    FErrorCode = 0;
    FErrorText.clear();
}

void TZarnikDataControl::RecordError(int32_t code, std::string text) {
    FErrorOccurred = true;
    FErrorCode = code;
    FErrorText = std::move(text);
}

bool TZarnikDataControl::CheckConnected() {
    const bool passed = IsConnectedAndIdle();
    if (!passed) RecordError(CodeBusyOrNotConnected, TextForCode(CodeBusyOrNotConnected));
    return passed;
}

bool TZarnikDataControl::CheckIdle() {
    const bool passed = IsIdle();
    if (!passed) RecordError(CodeBusyOrNotConnected, TextForCode(CodeBusyOrNotConnected));
    return passed;
}

bool TZarnikDataControl::EvaluateResult(int32_t resultCode) {
    // Class: the code divided by 65536, truncated toward zero, as an unsigned 16-bit number.
    const auto resultClass = static_cast<uint16_t>(resultCode / 65536);
    const auto detail = static_cast<uint16_t>(resultCode % 65536);
    switch (resultClass) {
        case Server::ResultClass::Accepted:
        case Server::ResultClass::AcceptedToo:
            return true;
        case Server::ResultClass::BadArguments:
            RecordError(CodeBadParameters, TextForCode(CodeBadParameters));
            FBusy = false;
            return false;
        case Server::ResultClass::ServerText:
            DecodeServerTextFailure(detail);
            return false;
        case Server::ResultClass::KnownFailure:
            RecordError(resultCode, Server::KnownFailureText(detail));
            FBusy = false;
            return false;
        case Server::ResultClass::Busy:
            RecordError(CodeBusyOrNotConnected, TextForCode(CodeBusyOrNotConnected));
            return false;  // the busy flag keeps its value
        default:
            RecordError(CodeUnknown, TextForCode(CodeUnknown));
            FBusy = false;
            return false;
    }
}

void TZarnikDataControl::DecodeServerTextFailure(uint16_t detail) {
    FBusy = false;  // so that the text query's idle test passes
    std::string text;
    if (errorTextDepth_ < kMaxErrorTextDepth) {
        struct DepthGuard {
            int& depth;
            explicit DepthGuard(int& d) : depth(d) { ++depth; }
            ~DepthGuard() { --depth; }
        } guard(errorTextDepth_);
        GetErrorText(static_cast<int16_t>(detail), text);
    }
    RecordError(detail, std::move(text));
}

void TZarnikDataControl::GetErrorText(int16_t detail, std::string& text) {
    text.clear();
    ClearError();
    if (!CheckIdle()) return;
    int32_t resultCode = 0;
    const QVariant value = CallGetInfo(Server::Info::ErrorText, QVariant::fromValue<qint16>(detail), resultCode);
    if (EvaluateResult(resultCode)) text = automation::VariantToText(value).toStdString();
}

int32_t TZarnikDataControl::CallForResult(const char* method, const QVariantList& args) {
    const QVariantList outs = FServer->Call(QString::fromLatin1(method), args);
    if (outs.isEmpty())
        throw automation::AutomationError(
            automation::ErrorName::BadReply,
            QStringLiteral("%1 des Servers lieferte keinen Ergebniscode").arg(QLatin1String(method)));
    return automation::VariantToInt32(outs.last());
}

QVariant TZarnikDataControl::CallGetInfo(int16_t infoCode, const QVariant& value, int32_t& resultCode) {
    const QVariantList outs = FServer->Call(QString::fromLatin1(Server::Method::GetInfo),
                                            {QVariant::fromValue<qint16>(infoCode), value});
    if (outs.size() != 2)
        throw automation::AutomationError(automation::ErrorName::BadReply,
                                          QStringLiteral("GetInfo des Servers lieferte %1 statt 2 Werte")
                                              .arg(outs.size()));
    resultCode = automation::VariantToInt32(outs[1]);
    return outs[0];
}

void DriveMaskToString(uint32_t Mask, std::string& Drives) {
    Drives.clear();
    for (int bit = 0; bit <= 25; ++bit)
        if (Mask & (1u << bit)) Drives += static_cast<char>('A' + bit);
}
