// Sequences of arbitrary server messages (PutMessage through the callback object's
// dispatch) interleaved with the control's operations, against a live control whose
// in-process server answers as the input says: result codes, values of any type,
// messages inside its calls and while it is released. Part-way the control may be
// destroyed, and the messages then go on to the callback object the server kept.
//
// Every message's effect is checked against the message table where the control's
// state can be seen without asking the server; the entries the control holds are
// counted and must come out with GetNextDirEntry.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include <QLocale>
#include <QVariant>

#include "AutomationError.h"
#include "FuzzApplication.h"
#include "FuzzCheck.h"
#include "FuzzServer.h"
#include "Variant.h"
#include "ZarnikDataControl.h"
#include "ZarnikDataServer.h"

namespace Msg = ZarnikDataServer::Message;

namespace {

constexpr int kMaxOperations = 64;

struct Message {
    int16_t number = 0;
    int32_t lParam = 0;
    QVariant vParam;
    int32_t pResult = 0;
};

QVariant ReadVariant(FuzzedDataProvider& input, int depth = 0) {
    switch (input.ConsumeIntegralInRange(0, depth < 2 ? 7 : 5)) {
        case 0: return QVariant();
        case 1: return QString::fromStdString(input.ConsumeRandomLengthString(64));
        case 2: return QVariant::fromValue<qint32>(input.ConsumeIntegral<int32_t>());
        case 3: {
            switch (input.ConsumeIntegralInRange(0, 3)) {
                case 0: return QVariant::fromValue<qint16>(input.ConsumeIntegral<int16_t>());
                case 1: return QVariant::fromValue<qint64>(input.ConsumeIntegral<int64_t>());
                case 2: return QVariant::fromValue<quint64>(input.ConsumeIntegral<uint64_t>());
                default: return QVariant::fromValue<uchar>(input.ConsumeIntegral<uint8_t>());
            }
        }
        case 4: {
            // Any bit pattern: infinities and NaNs included.
            const uint64_t bits = input.ConsumeIntegral<uint64_t>();
            double value = 0;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        }
        case 5: return input.ConsumeBool();
        case 6: {
            QVariantList list;
            for (int n = input.ConsumeIntegralInRange(0, 3); n > 0; --n) list.append(ReadVariant(input, depth + 1));
            return list;
        }
        default: {
            QVariantMap map;
            for (int n = input.ConsumeIntegralInRange(0, 2); n > 0; --n)
                map.insert(QString::fromStdString(input.ConsumeRandomLengthString(8)), ReadVariant(input, depth + 1));
            return map;
        }
    }
}

Message ReadMessage(FuzzedDataProvider& input) {
    static const int16_t kNumbers[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 263, 264, 0, -1, 11, 262, 265, -32768, 32767};
    Message message;
    message.number = input.ConsumeBool() ? input.PickValueInArray(kNumbers) : input.ConsumeIntegral<int16_t>();
    message.lParam = input.ConsumeBool() ? 0 : input.ConsumeIntegral<int32_t>();
    message.vParam = ReadVariant(input);
    message.pResult = input.ConsumeIntegral<int32_t>();
    return message;
}

int32_t ReadResultCode(FuzzedDataProvider& input) {
    static const int32_t kCodes[] = {0, 1, 65536, 0x1FFFF, 0x20000, 0x30007, 0x38001, 0x4001E, 0x40002,
                                     0x50000, 0x60000, -1, -65536, INT32_MIN, INT32_MAX};
    return input.ConsumeBool() ? input.PickValueInArray(kCodes) : input.ConsumeIntegral<int32_t>();
}

// What can be seen of the control without asking the server.
struct State {
    bool idle = true, connected = false, errorOccurred = false;
    int32_t errorCode = 0;
    std::string errorText;
    bool operator==(const State& o) const {
        return idle == o.idle && connected == o.connected && errorOccurred == o.errorOccurred &&
               errorCode == o.errorCode && errorText == o.errorText;
    }
};

State StateOf(const TZarnikDataControl& control) {
    return {control.IsIdle(), control.IsConnected(), control.ErrorOccurred(), control.ErrorCode(), control.ErrorText()};
}

std::optional<std::string> TextOf(const QVariant& value) {
    try {
        return automation::VariantToText(value).toStdString();
    } catch (const automation::AutomationError&) {
        return std::nullopt;
    }
}

class Harness {
public:
    explicit Harness(FuzzedDataProvider& input) : input_(input), server_(registration_.script()) {
        server_.answer = [this](const QString& method, const QVariantList&) { return Answer(method); };
        server_.duringCall = [this](const QString&) { ReactInsideCall(); };
        server_.onRelease = [this] { ReactInsideCall(); };
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }

    ~Harness() {
        control_.reset();
        later_.clear();
    }

    void Run() {
        Create();
        for (int i = 0; i < kMaxOperations && input_.remaining_bytes() > 0; ++i) Step();
        // However the sequence ended: destroy, then the server talks on to what it kept.
        control_.reset();
        for (int i = 0; i < 3 && input_.remaining_bytes() > 0; ++i) Send(ReadMessage(input_));
    }

private:
    void Create() {
        control_.reset();
        constructing_ = true;
        try {
            control_ = std::make_unique<TZarnikDataControl>();
        } catch (const automation::AutomationError&) {
        }
        constructing_ = false;
        queued_ = 0;
        serverLost_ = false;
        if (control_) FUZZ_CHECK(StateOf(*control_) == State());
    }

    void Step() {
        const int operation = input_.ConsumeIntegralInRange(0, 9);
        Trace("operation %d", operation);
        switch (operation) {
            case 0: case 1: Send(ReadMessage(input_)); break;
            case 2: Deliver(); break;
            case 3: Request(); break;
            case 4: Query(); break;
            case 5: TakeEntry(); break;
            case 6: AskState(); break;
            case 7: MalformedCall(); break;
            case 8: control_.reset(); break;
            default: if (!control_) Create(); else Send(ReadMessage(input_)); break;
        }
    }

    // One operation of the control, with what the server raises caught.
    template <typename Operation>
    void Run(Operation&& operation) {
        if (!control_) return;
        try {
            operation(*control_);
        } catch (const automation::AutomationError&) {
        }
    }

    void Request() {
        const int which = input_.ConsumeIntegralInRange(0, 7);
        const std::string text = input_.ConsumeRandomLengthString(32);
        if (which == 3 || which == 4) queued_ = 0;  // a directory read empties both queues first
        Run([&](TZarnikDataControl& c) {
            switch (which) {
                case 0: c.Connect(text, "", text, input_.ConsumeIntegral<uint8_t>()); break;
                case 1: c.Disconnect(); break;
                case 2: c.Abort(); break;
                case 3: c.ReadLocalDirectory(); break;
                case 4: c.ReadRemoteDirectory(); break;
                case 5: c.ChangeLocalDirectory(text); break;
                case 6: c.ChangeRemoteDirectory(text); break;
                default: c.Download(text, input_.ConsumeBool()); break;
            }
        });
        // An Abort the server leaves unanswered, or answers wrongly, has the control
        // take it for gone: from then on its callback object ignores the server.
        if (which == 2 && control_ && control_->ErrorCode() == 65531) serverLost_ = true;
    }

    void Query() {
        const int which = input_.ConsumeIntegralInRange(0, 6);
        Run([&](TZarnikDataControl& c) {
            std::string out;
            switch (which) {
                case 0: c.GetLocalDirectory(out); break;
                case 1: c.GetRemoteDirectory(out); break;
                case 2: c.GetLocalDrives(out); break;
                case 3: c.GetRemoteDrives(out); break;
                case 4: c.GetRemoteName(out); break;
                case 5: c.LongFileNamesSupported(); break;
                default: c.GetErrorText(input_.ConsumeIntegral<int16_t>(), out); break;
            }
        });
    }

    void TakeEntry() {
        if (!control_) return;
        const State before = StateOf(*control_);
        TZarnikDataFileInfo info;
        info.Kind = 7;
        const uint8_t result = control_->GetNextDirEntry(info);
        FUZZ_CHECK(StateOf(*control_) == before);
        FUZZ_CHECK((result == DirEntryResult::NoEntry) == (queued_ == 0));
        if (result == DirEntryResult::NoEntry) {
            FUZZ_CHECK(info.Kind == 7 && info.Name.empty() && info.Size == 0 && info.DateTime == 0.0);
            return;
        }
        --queued_;
        FUZZ_CHECK(info.Kind == result && (result == DirEntryResult::File || info.Size == 0));
    }

    void AskState() {
        const int which = input_.ConsumeIntegralInRange(0, 4);
        Run([&](TZarnikDataControl& c) {
            const State before = StateOf(c);
            switch (which) {
                case 0: c.IsBusy(); break;
                case 1: c.IsConnectedAndIdle(); break;
                case 2: FUZZ_CHECK(c.CheckIdle() == before.idle); break;
                case 3: c.CheckConnected(); break;
                default: c.ClearError(); FUZZ_CHECK(!c.ErrorOccurred() && c.ErrorCode() == 0); break;
            }
        });
    }

    // A call to the callback object that need not fit its type library.
    void MalformedCall() {
        if (!server_.handler) return;
        QVariantList args;
        for (int n = input_.ConsumeIntegralInRange(0, 5); n > 0; --n) args.append(ReadVariant(input_));
        const int dispId = input_.ConsumeBool() ? 1 : input_.ConsumeIntegral<int>();
        // The batch methods (2 entries, 3 the files of a request) have rules of their
        // own; these sequences speak PutMessage alone.
        if (dispId == 2 || dispId == 3) return;
        const State before = control_ ? StateOf(*control_) : State();
        const automation::ExportedRef target = server_.handler;
        const automation::InvokeResult outcome = target->Invoke(dispId, args);
        if (args.size() != 4 || dispId != 1) {
            // Refused before it reaches PutMessage.
            FUZZ_CHECK(!outcome.succeeded);
            if (control_) FUZZ_CHECK(StateOf(*control_) == before);
            return;
        }
        if (outcome.succeeded && control_ && !serverLost_) {
            const auto number = static_cast<int16_t>(automation::VariantToInt32(args[0]));
            if (number == Msg::DirectoryEntry || number == Msg::FileEntry) ++queued_;
        }
    }

    void Deliver() {
        while (!later_.empty()) {
            const Message message = later_.front();
            later_.pop_front();
            Send(message);
        }
    }

    QVariantList Answer(const QString& method) {
        if (input_.ConsumeIntegralInRange(0, 31) == 0) return {};  // a reply of the wrong shape
        const int32_t result = ReadResultCode(input_);
        if (method == QLatin1String(ZarnikDataServer::Method::GetInfo))
            return {ReadVariant(input_), QVariant::fromValue<qint32>(result)};
        return {QVariant::fromValue<qint32>(result)};
    }

    // Inside a server call: messages now (re-entrancy) and for later.
    void ReactInsideCall() {
        for (int n = input_.ConsumeIntegralInRange(0, 2); n > 0; --n) Send(ReadMessage(input_));
        for (int n = input_.ConsumeIntegralInRange(0, 2); n > 0; --n) later_.push_back(ReadMessage(input_));
    }

    // Sends one message and checks its effect against the message table.
    void Send(const Message& m) {
        TZarnikDataControl* control = constructing_ ? nullptr : control_.get();
        const State before = control ? StateOf(*control) : State();
        const int sendsBefore = ++sends_;
        const automation::InvokeResult outcome = server_.Send(m.number, m.lParam, m.vParam, m.pResult);
        // Messages the server sent while this one was handled (the control asked it
        // something meanwhile) were checked on their own; what they changed is theirs.
        const bool nested = sends_ != sendsBefore;
        Trace("  message %d, LParam %d: %s", m.number, m.lParam, outcome.succeeded ? "succeeded" : "failed");
        if (constructing_) return;  // the half-built control's state is reset after the binding
        if (!server_.handler) {
            FUZZ_CHECK(!outcome.succeeded);
            return;
        }
        const bool question = m.number == Msg::QuestionOverwrite || m.number == Msg::QuestionOther;
        if (outcome.succeeded)
            FUZZ_CHECK(outcome.outArgs == QVariantList{QVariant::fromValue<qint32>(question && control && !serverLost_ ? 4 : m.pResult)});
        if (!control || serverLost_) {
            FUZZ_CHECK(outcome.succeeded);  // a callback object without its control ignores everything
            if (control) FUZZ_CHECK(StateOf(*control) == before);
            return;
        }
        const State after = StateOf(*control);
        const std::optional<std::string> text = TextOf(m.vParam);
        State expected = before;
        bool fails = false;
        // A running request that ends with success empties the error state.
        const auto endsRequest = [&](bool succeeded) {
            expected.idle = true;
            if (!before.idle && succeeded) expected.errorOccurred = false, expected.errorCode = 0, expected.errorText.clear();
        };
        const auto errorRule = [&] {
            if (m.lParam == 0) return;
            expected.errorOccurred = true;
            expected.errorCode = m.lParam;
            // A text that cannot be converted leaves it empty beside the new code.
            expected.errorText = text ? *text : std::string();
            fails = !text;
        };
        switch (m.number) {
            case Msg::DirectoryEntry:
            case Msg::FileEntry:
                fails = !text;
                if (!fails) ++queued_;
                break;
            case Msg::ConnectFinished:
                endsRequest(m.lParam == 0);
                errorRule();
                if (m.lParam == 0) expected.connected = true;
                break;
            case Msg::ConnectionEnded:
                endsRequest(true);
                expected.connected = false;
                break;
            case 5: case 6: case 7: case 8: case 9:
                // A download's success is told once its last progress question is
                // answered, from the event loop: the request may still run.
                if (m.lParam == 0 && !before.idle && !after.idle) break;
                endsRequest(m.lParam == 0);
                errorRule();
                break;
            case Msg::RequestFinishedNoReport:
                endsRequest(true);
                break;
            default:
                break;
        }
        FUZZ_CHECK(outcome.succeeded == !fails);
        if (!nested) FUZZ_CHECK(after == expected);
    }

    // With ZARNIK_FUZZ_TRACE set, what a reproducer does, step by step.
    template <typename... Args>
    void Trace(const char* format, Args... args) const {
        static const bool enabled = qEnvironmentVariableIsSet("ZARNIK_FUZZ_TRACE");
        if (!enabled) return;
        std::fprintf(stderr, format, args...);
        if (control_)
            std::fprintf(stderr, "  [%s%s error %d \"%s\", %zu entries]\n", control_->IsIdle() ? "idle" : "busy",
                         control_->IsConnected() ? ", connected," : ",", control_->ErrorCode(),
                         control_->ErrorText().c_str(), queued_);
        else
            std::fprintf(stderr, "  [no control]\n");
    }

    FuzzedDataProvider& input_;
    fuzzing::FuzzServerRegistration registration_;
    fuzzing::FuzzServerScript& server_;
    std::unique_ptr<TZarnikDataControl> control_;
    std::deque<Message> later_;
    size_t queued_ = 0;  // entries the control holds
    bool serverLost_ = false;  // the control has taken the server for gone
    int sends_ = 0;            // messages sent so far, nested ones included
    bool constructing_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::EnsureApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    Harness harness(input);
    harness.Run();
    return 0;
}
