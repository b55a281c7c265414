// Result decoding over all 32-bit codes: EvaluateResult on a live control whose
// server answers the text query (GetInfo 0x600) as the input says, itself possibly
// with a class-3 code, so that the bound on nested text queries is exercised.
//
// Input, from the front: the result code (4 bytes, little endian); an option byte
// (bit 1: the control is busy with a request first, bit 2: an error is recorded
// first); then one answer per text query: its result code (4 bytes), the kind of
// its value (1 byte: text, integer, double, truth value, empty, a list that is not
// text, a reply of the wrong shape), a length byte and that many bytes of text.
// Missing bytes read as zero.
#include <cstdint>
#include <string>
#include <vector>

#include "AutomationError.h"
#include "FuzzApplication.h"
#include "FuzzCheck.h"
#include "FuzzServer.h"
#include "Variant.h"
#include "ZarnikDataControl.h"
#include "ZarnikDataFailureTexts.h"
#include "ZarnikDataServer.h"

namespace {

class FrontReader {
public:
    FrontReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    int32_t Int32() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(Byte()) << (8 * i);
        return static_cast<int32_t>(value);
    }
    QByteArray Bytes(size_t count) {
        QByteArray bytes;
        while (count-- > 0 && at_ < size_) bytes += static_cast<char>(data_[at_++]);
        return bytes;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

enum ValueKind : uint8_t { Text, Integer, Double, Bool, Empty, List, WrongShape, KindCount };

struct TextAnswer {
    int32_t result = 0;
    ValueKind kind = Empty;
    QVariant value;
};

TextAnswer ReadAnswer(FrontReader& input) {
    TextAnswer answer;
    answer.result = input.Int32();
    answer.kind = static_cast<ValueKind>(input.Byte() % KindCount);
    const QByteArray bytes = input.Bytes(input.Byte());
    switch (answer.kind) {
        case Text: answer.value = QString::fromUtf8(bytes); break;
        case Integer: answer.value = QVariant::fromValue<qint32>(bytes.size() * 1000 - 7); break;
        case Double: answer.value = bytes.size() / 3.0; break;
        case Bool: answer.value = bytes.size() % 2 == 1; break;
        case Empty: break;
        case List: answer.value = QVariantList{QString::fromUtf8(bytes)}; break;
        case WrongShape: break;
        case KindCount: break;
    }
    return answer;
}

uint16_t ClassOf(int32_t code) { return static_cast<uint16_t>(code / 65536); }

const std::string kBusyText = "ZARNIK!Data noch beschäftigt oder keine Verbindung";

struct State {
    bool idle, errorOccurred;
    int32_t errorCode;
    std::string errorText;
    bool operator==(const State& other) const {
        return idle == other.idle && errorOccurred == other.errorOccurred && errorCode == other.errorCode &&
               errorText == other.errorText;
    }
};

State StateOf(const TZarnikDataControl& control) {
    return {control.IsIdle(), control.ErrorOccurred(), control.ErrorCode(), control.ErrorText()};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::EnsureApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FrontReader input(data, size);
    const int32_t code = input.Int32();
    const uint8_t options = input.Byte();

    fuzzing::FuzzServerRegistration registration;
    fuzzing::FuzzServerScript& server = registration.script();
    TZarnikDataControl control;
    if (options & 1) control.ChangeLocalDirectory("C:\\");  // accepted; no completion comes
    if (options & 2) control.CheckConnected();             // not connected: records the busy error
    const State before = StateOf(control);

    std::vector<TextAnswer> answers;
    std::vector<QVariant> detailsSent;
    server.answer = [&](const QString& method, const QVariantList& args) -> QVariantList {
        // Decoding asks the server for nothing but texts.
        FUZZ_CHECK(method == QLatin1String(ZarnikDataServer::Method::GetInfo));
        FUZZ_CHECK(args.size() == 2 && args[0] == QVariant::fromValue<qint16>(ZarnikDataServer::Info::ErrorText));
        detailsSent.push_back(args[1]);
        answers.push_back(ReadAnswer(input));
        const TextAnswer& answer = answers.back();
        if (answer.kind == WrongShape) return {answer.value};
        return {answer.value, QVariant::fromValue<qint32>(answer.result)};
    };

    bool accepted = false;
    bool raised = false;
    try {
        accepted = control.EvaluateResult(code);
    } catch (const automation::AutomationError&) {
        raised = true;
    }

    const uint16_t resultClass = ClassOf(code);
    const auto detail = static_cast<uint16_t>(code % 65536);
    const State after = StateOf(control);
    if (resultClass != 3) FUZZ_CHECK(answers.empty() && !raised);
    if (resultClass >= 2) FUZZ_CHECK(!accepted);
    switch (resultClass) {
        case 0:
        case 1:
            FUZZ_CHECK(accepted && after == before);
            break;
        case 2:
            FUZZ_CHECK(after == (State{true, true, 65534, "Falsche Parameter angegeben"}));
            break;
        case 3: {
            // One text query for the detail, as a 16-bit signed number; an answer that is
            // itself of class 3 asks no further.
            FUZZ_CHECK(answers.size() == 1);
            FUZZ_CHECK(detailsSent[0] == QVariant::fromValue<qint16>(static_cast<int16_t>(detail)));
            const TextAnswer& answer = answers[0];
            const bool answerAccepted = answer.kind != WrongShape && ClassOf(answer.result) <= 1;
            // Only a reply the facility cannot use raises: wrong shape, or an accepted non-text.
            FUZZ_CHECK(raised == (answer.kind == WrongShape || (answerAccepted && answer.kind == List)));
            FUZZ_CHECK(after.idle);
            if (raised) break;
            const std::string text =
                answerAccepted ? automation::VariantToText(answer.value).toStdString() : std::string();
            FUZZ_CHECK(after == (State{true, true, detail, text}));
            break;
        }
        case 4:
            FUZZ_CHECK(after == (State{true, true, code, ZarnikDataServer::KnownFailureText(detail)}));
            break;
        case 5:
            FUZZ_CHECK(after == (State{before.idle, true, 65532, kBusyText}));
            break;
        default:
            FUZZ_CHECK(after == (State{true, true, 65535, "Unbekannter Fehler"}));
            break;
    }
    return 0;
}
