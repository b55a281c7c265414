/*
 * Turns one PutMessage call of the server into a TZarnikDataServerMessage. KindOf maps the message
 * number to a Kind, and Decode then copies LParam and converts VParam only for the kinds that use
 * them. Every conversion goes through ReadText, which catches any failure and stores it in the
 * message, so a bad VParam never escapes Decode as an exception.
 */
#include "ZarnikDataServerMessage.h"

#include <QVariant>

#include "Variant.h"
#include "ZarnikDataServer.h"

namespace Msg = ZarnikDataServer::Message;

namespace {

using Kind = TZarnikDataServerMessage::Kind;

// The range test runs before the switch, so every number from RequestFinishedFirst to
// RequestFinishedLast is RequestFinished, and any number neither in that range nor listed below is
// NotOurs.
Kind KindOf(int16_t message) {
    if (message >= Msg::RequestFinishedFirst && message <= Msg::RequestFinishedLast) return Kind::RequestFinished;
    switch (message) {
        case Msg::DirectoryEntry: return Kind::DirectoryEntry;
        case Msg::FileEntry: return Kind::FileEntry;
        case Msg::ConnectFinished: return Kind::ConnectFinished;
        case Msg::ConnectionEnded: return Kind::ConnectionEnded;
        case Msg::RequestFinishedNoReport: return Kind::RequestFinishedNoReport;
        case Msg::QuestionOverwrite:
        case Msg::QuestionOther: return Kind::Question;
        default: return Kind::NotOurs;
    }
}

// Any exception from the conversion is caught. The text is emptied and the exception kept, so the
// caller can still apply the message and report the failure afterwards.
void ReadText(const QVariant& VParam, TZarnikDataServerMessage& message) {
    try {
        message.text = automation::VariantToText(VParam).toStdString();
    } catch (...) {
        message.text.clear();
        message.textFailure = std::current_exception();
    }
}

}  // namespace

TZarnikDataServerMessage TZarnikDataServerMessage::Decode(int16_t Message, int32_t LParam, const QVariant& VParam) {
    TZarnikDataServerMessage message;
    message.kind = KindOf(Message);
    switch (message.kind) {
        case Kind::DirectoryEntry:
        case Kind::FileEntry:
            ReadText(VParam, message);
            break;
        case Kind::ConnectFinished:
        case Kind::RequestFinished:
            // The error rule reads the text only when LParam reports an error.
            message.errorCode = LParam;
            if (LParam != 0) ReadText(VParam, message);
            break;
        default:
            break;
    }
    return message;
}
