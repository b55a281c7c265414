/*
 * Wraps one TZarnikDataControl behind the positional IZarnikDataComponent interface, turning the
 * control's C++ results and exceptions into Status codes and automation strings. Every entry
 * except the seven base ones and LastFailureText goes through Run. Run counts the entry in
 * entryDepth_, clears lastFailure_, checks that Init has created control_ when the entry needs it,
 * and converts escaping exceptions into failure statuses with kept text. Request, Answer and
 * AnswerText are Run shaped for entries that only start an operation, deliver a value, or deliver
 * a text. Release and EntryScope together put off deletion until the outermost entry has returned,
 * because a control call may process events and re-enter the component.
 */
#include "ZarnikDataComponent.h"

#include <new>
#include <utility>

#include "AutomationError.h"
#include "ZarnikDataControl.h"

namespace ZarnikDataComponent {
namespace {

VBool ToVBool(bool value) { return value ? VTrue : VFalse; }

// The component's own failure texts.
constexpr char kNotInitialised[] = "Die Komponente ist nicht initialisiert (Init fehlt).";
constexpr char kAlreadyInitialised[] = "Die Komponente ist bereits initialisiert.";
constexpr char kInUse[] = "Done ist nicht möglich, solange ein anderer Aufruf der Komponente läuft.";
constexpr char kNullPointer[] = "Ein Ergebnisargument fehlt.";
constexpr char kOptionsRange[] = "Options muss zwischen 0 und 255 liegen.";
constexpr char kOutOfMemory[] = "Nicht genügend Speicher.";

}  // namespace

// Counts an entry under way; frees the component at the end of the outermost
// entry when its last reference went meanwhile.
class TZarnikDataComponent::EntryScope {
public:
    // Entries can nest when a control call processes events and calls back in, so entryDepth_ can
    // climb above 1.
    explicit EntryScope(TZarnikDataComponent& component) : component_(component) { ++component_.entryDepth_; }
    // Run's status is already computed when this destructor runs, so Run returns it without
    // touching the freed object. The delete happens only here, once the outermost entry ends after
    // Release dropped the count to zero.
    ~EntryScope() {
        if (--component_.entryDepth_ == 0 && component_.releasePending_) delete &component_;
    }
    EntryScope(const EntryScope&) = delete;
    EntryScope& operator=(const EntryScope&) = delete;

private:
    TZarnikDataComponent& component_;
};

// The nothrow form makes Create answer null when memory runs out, since no exception may cross the
// interface.
TZarnikDataComponent* TZarnikDataComponent::Create() { return new (std::nothrow) TZarnikDataComponent(); }

TZarnikDataComponent::~TZarnikDataComponent() = default;

// Clearing lastFailure_ first lets LastFailureText describe only this entry. The control check
// comes before work(), so a null output argument on an uninitialised component yields
// NotInitialised, not NullPointer. The handlers are tried in order: bad_alloc must come before
// std::exception, which it derives from. The catch-all keeps any other throw from leaving the
// entry.
template <typename Work>
Status TZarnikDataComponent::Run(Needs needs, Work&& work) {
    EntryScope scope(*this);
    lastFailure_.clear();
    if (needs == Needs::Control && !control_) return Fail(StatusCode::NotInitialised, kNotInitialised);
    try {
        return work();
    } catch (const automation::AutomationError& error) {
        return Fail(StatusCode::AutomationFailure, error.message().toStdString());
    } catch (const std::bad_alloc&) {
        return Fail(StatusCode::OutOfMemory, kOutOfMemory);
    } catch (const std::exception& error) {
        return Fail(StatusCode::Failed, error.what());
    } catch (...) {
        return Fail(StatusCode::Failed, "Unbekannter Fehler in der Komponente.");
    }
}

// Keeps the text for LastFailureText and hands the status back unchanged, so callers write return
// Fail(...).
Status TZarnikDataComponent::Fail(Status status, std::string text) {
    lastFailure_ = std::move(text);
    return status;
}

// The caller of the entry owns the new string; on out of memory *out is left as it was and
// OutOfMemory is recorded.
Status TZarnikDataComponent::PutText(AutoString* out, const std::string& utf8) {
    const AutoString text = AutoStringFromQString(QString::fromStdString(utf8));
    if (!text) return Fail(StatusCode::OutOfMemory, kOutOfMemory);
    *out = text;
    return StatusCode::Ok;
}

// A null argument gives the empty text. The argument is only lent, so it is read and never freed.
std::string TZarnikDataComponent::TextOf(AutoString text) { return QStringFromAutoString(text).toStdString(); }

// The return leaves the enclosing lambda, not the entry, so it only works inside a Run body, where
// the NullPointer text is recorded.
#define ZC_REQUIRE_OUT(pointer) \
    if (!(pointer)) return Fail(StatusCode::NullPointer, kNullPointer)

// For entries that start an operation: Ok only says the control call returned without throwing.
// Any outcome shows later in the control's state, for example through ErrorOccurred.
template <typename Work>
Status TZarnikDataComponent::Request(Work&& work) {
    return Run(Needs::Control, [&] {
        work();
        return StatusCode::Ok;
    });
}

// *out is written only when read() returns; if it throws, Run maps the exception and the caller's
// variable keeps its old value.
template <typename T, typename Read>
Status TZarnikDataComponent::Answer(T* out, Read&& read) {
    return Run(Needs::Control, [&] {
        ZC_REQUIRE_OUT(out);
        *out = read();
        return StatusCode::Ok;
    });
}

// fill writes UTF-8 into value, which PutText then copies into a new automation string owned by
// the caller.
template <typename Fill>
Status TZarnikDataComponent::AnswerText(AutoString* out, Fill&& fill) {
    return Run(Needs::Control, [&] {
        ZC_REQUIRE_OUT(out);
        std::string value;
        fill(value);
        return PutText(out, value);
    });
}

// --- 0-6 ---

Status TZarnikDataComponent::QueryInterface(const InterfaceId& iid, void** object) {
    // Not routed through Run, so lastFailure_ is neither cleared nor set here. *object is nulled
    // first so that a NoInterface answer leaves it null.
    if (!object) return StatusCode::NullPointer;
    *object = nullptr;
    if (iid != UnknownInterfaceId && iid != DispatchInterfaceId && iid != ComponentInterfaceId)
        return StatusCode::NoInterface;
    *object = static_cast<IZarnikDataComponent*>(this);
    // The reference handed out belongs to the caller, who must Release it.
    AddRef();
    return StatusCode::Ok;
}

uint32_t TZarnikDataComponent::AddRef() { return ++refCount_; }

uint32_t TZarnikDataComponent::Release() {
    if (refCount_ == 0) return 0;  // already going: a surplus Release must not free twice
    const uint32_t count = --refCount_;
    if (count == 0) {
        // entryDepth_ above 0 means Release came from inside a running entry (re-entrancy);
        // deleting now would free the object under that entry.
        if (entryDepth_ > 0)
            releasePending_ = true;  // an entry of ours is still on the stack
        else
            delete this;
    }
    return count;
}

Status TZarnikDataComponent::GetTypeInfoCount(uint32_t* count) {
    if (!count) return StatusCode::NullPointer;
    *count = 0;
    return StatusCode::Ok;
}

Status TZarnikDataComponent::GetTypeInfo(uint32_t, uint32_t, void** typeInfo) {
    if (typeInfo) *typeInfo = nullptr;
    return StatusCode::NotImplemented;
}

Status TZarnikDataComponent::GetIDsOfNames(const InterfaceId&, AutoChar**, uint32_t, uint32_t, int32_t*) {
    return StatusCode::NotImplemented;
}

Status TZarnikDataComponent::Invoke(int32_t, const InterfaceId&, uint32_t, uint16_t, void*, void*, void*,
                                    uint32_t*) {
    return StatusCode::NotImplemented;
}

// --- 7-9 ---

Status TZarnikDataComponent::IsServerRunning(VBool* running) {
    // Needs::Nothing: answers before Init, since it asks the control class rather than control_.
    return Run(Needs::Nothing, [&] {
        ZC_REQUIRE_OUT(running);
        *running = ToVBool(TZarnikDataControl::IsServerRunning());
        return StatusCode::Ok;
    });
}

Status TZarnikDataComponent::Init() {
    // A second Init fails with AlreadyInitialised and keeps the existing control. After Done,
    // control_ is null again, so Init may run once more.
    return Run(Needs::Nothing, [&] {
        if (control_) return Fail(StatusCode::AlreadyInitialised, kAlreadyInitialised);
        try {
            // Only AutomationError is caught here to choose the status; bad_alloc and other
            // exceptions fall through to Run's handlers, e.g. bad_alloc becomes OutOfMemory.
            control_ = std::make_unique<TZarnikDataControl>();
        } catch (const automation::AutomationError& error) {
            // A process that holds the server's name but does not answer is no missing server.
            const bool silent = error.name() == automation::ErrorName::NoReply;
            return Fail(silent ? StatusCode::AutomationFailure : StatusCode::ServerNotInstalled,
                        error.message().toStdString());
        }
        return StatusCode::Ok;
    });
}

// Needs::Control, so Done before Init answers NotInitialised.
Status TZarnikDataComponent::Done() {
    return Run(Needs::Control, [&] {
        // Depth 1 is this Done itself; more means another entry is still waiting on control_ and
        // would lose it.
        if (entryDepth_ > 1) return Fail(StatusCode::InUse, kInUse);
        // Out of reach first: freeing the control may process events and re-enter us.
        std::unique_ptr<TZarnikDataControl> control = std::move(control_);
        control.reset();
        return StatusCode::Ok;
    });
}

// --- the control's operations ---

Status TZarnikDataComponent::GetLocalDirectory(AutoString* path) {
    return AnswerText(path, [&](std::string& value) { control_->GetLocalDirectory(value); });
}

Status TZarnikDataComponent::IsIdle(VBool* idle) {
    return Answer(idle, [&] { return ToVBool(control_->IsIdle()); });
}

Status TZarnikDataComponent::IsConnectedAndIdle(VBool* connectedAndIdle) {
    return Answer(connectedAndIdle, [&] { return ToVBool(control_->IsConnectedAndIdle()); });
}

Status TZarnikDataComponent::IsBusy(VBool* busy) {
    return Answer(busy, [&] { return ToVBool(control_->IsBusy()); });
}

Status TZarnikDataComponent::ReadLocalDirectory() {
    return Request([&] { control_->ReadLocalDirectory(); });
}

Status TZarnikDataComponent::GetNextDirEntry(TZarnikDataFileInfoRecord* info, int32_t* result) {
    // entry.Kind is seeded from the caller's Kind, so on NoEntry the record keeps whatever Kind it
    // came in with.
    return Run(Needs::Control, [&] {
        ZC_REQUIRE_OUT(info);
        ZC_REQUIRE_OUT(result);
        TZarnikDataFileInfo entry;
        entry.Kind = static_cast<uint8_t>(info->Kind);
        const uint8_t taken = control_->GetNextDirEntry(entry);
        // Name is not naturally aligned in the packed record: copy it, never bind to it.
        const AutoString oldName = info->Name;
        if (taken == DirEntryResult::NoEntry) {
            info->Name = nullptr;
            AutoStringFree(oldName);
            info->Size = 0;
            info->DateTime = 0.0;
        } else {
            // The new name is allocated before the old one is freed. On out of memory the record
            // keeps its old Name and fields, and *result is not written.
            const AutoString name = AutoStringFromQString(QString::fromStdString(entry.Name));
            if (!name) return Fail(StatusCode::OutOfMemory, kOutOfMemory);
            info->Name = name;
            AutoStringFree(oldName);
            info->Kind = entry.Kind;
            info->Size = entry.Size;
            info->DateTime = entry.DateTime;
        }
        *result = taken;
        return StatusCode::Ok;
    });
}

// The range check matches the uint8_t cast: Options 256 would otherwise wrap to 0, so it is
// refused with InvalidArgument. Null text arguments reach the control as empty strings.
Status TZarnikDataComponent::Connect(AutoString Number, AutoString Param2, AutoString Param3, int32_t Options) {
    return Run(Needs::Control, [&] {
        if (Options < 0 || Options > 255) return Fail(StatusCode::InvalidArgument, kOptionsRange);
        control_->Connect(TextOf(Number), TextOf(Param2), TextOf(Param3), static_cast<uint8_t>(Options));
        return StatusCode::Ok;
    });
}

Status TZarnikDataComponent::Disconnect() {
    return Request([&] { control_->Disconnect(); });
}

Status TZarnikDataComponent::ReadRemoteDirectory() {
    return Request([&] { control_->ReadRemoteDirectory(); });
}

Status TZarnikDataComponent::ChangeLocalDirectory(AutoString path) {
    return Request([&] { control_->ChangeLocalDirectory(TextOf(path)); });
}

Status TZarnikDataComponent::ChangeRemoteDirectory(AutoString path) {
    return Request([&] { control_->ChangeRemoteDirectory(TextOf(path)); });
}

Status TZarnikDataComponent::ClearError() {
    return Request([&] { control_->ClearError(); });
}

Status TZarnikDataComponent::CheckIdle(VBool* passed) {
    return Answer(passed, [&] { return ToVBool(control_->CheckIdle()); });
}

Status TZarnikDataComponent::CheckConnected(VBool* passed) {
    return Answer(passed, [&] { return ToVBool(control_->CheckConnected()); });
}

Status TZarnikDataComponent::EvaluateResult(int32_t resultCode, VBool* accepted) {
    return Answer(accepted, [&] { return ToVBool(control_->EvaluateResult(resultCode)); });
}

Status TZarnikDataComponent::GetErrorText(int16_t detail, AutoString* text) {
    return AnswerText(text, [&](std::string& value) { control_->GetErrorText(detail, value); });
}

Status TZarnikDataComponent::Download(AutoString FileName, VBool UseMove) {
    // Any non-zero VBool means move, not only VTrue: UseMove 1 moves the file.
    return Request([&] { control_->Download(TextOf(FileName), UseMove != VFalse); });
}

Status TZarnikDataComponent::Abort() {
    return Request([&] { control_->Abort(); });
}

Status TZarnikDataComponent::GetRemoteDirectory(AutoString* path) {
    return AnswerText(path, [&](std::string& value) { control_->GetRemoteDirectory(value); });
}

Status TZarnikDataComponent::GetLocalDrives(AutoString* drives) {
    return AnswerText(drives, [&](std::string& value) { control_->GetLocalDrives(value); });
}

Status TZarnikDataComponent::GetRemoteDrives(AutoString* drives) {
    return AnswerText(drives, [&](std::string& value) { control_->GetRemoteDrives(value); });
}

Status TZarnikDataComponent::GetRemoteName(AutoString* name) {
    return AnswerText(name, [&](std::string& value) { control_->GetRemoteName(value); });
}

Status TZarnikDataComponent::LongFileNamesSupported(VBool* supported) {
    return Answer(supported, [&] { return ToVBool(control_->LongFileNamesSupported()); });
}

Status TZarnikDataComponent::IsConnected(VBool* connected) {
    return Answer(connected, [&] { return ToVBool(control_->IsConnected()); });
}

// Needs::Control although the mode word comes from a static function, so an uninitialised
// component answers NotInitialised. The output is checked before the range, so a null modeWord
// with Options 300 gives NullPointer.
Status TZarnikDataComponent::ModeWordOf(int32_t Options, int16_t* modeWord) {
    return Run(Needs::Control, [&] {
        ZC_REQUIRE_OUT(modeWord);
        if (Options < 0 || Options > 255) return Fail(StatusCode::InvalidArgument, kOptionsRange);
        *modeWord = TZarnikDataControl::ModeWordOf(static_cast<uint8_t>(Options));
        return StatusCode::Ok;
    });
}

Status TZarnikDataComponent::ErrorOccurred(VBool* occurred) {
    return Answer(occurred, [&] { return ToVBool(control_->ErrorOccurred()); });
}

Status TZarnikDataComponent::ErrorCode(int32_t* code) {
    return Answer(code, [&] { return control_->ErrorCode(); });
}

Status TZarnikDataComponent::ErrorText(AutoString* text) {
    return AnswerText(text, [&](std::string& value) { value = control_->ErrorText(); });
}

// Skips Run: it works before Init and after Done, is not counted in entryDepth_, and records
// nothing when it fails with NullPointer or OutOfMemory.
Status TZarnikDataComponent::LastFailureText(AutoString* text) {
    if (!text) return StatusCode::NullPointer;
    // Answers about the entry called before, so it leaves the kept text alone.
    const AutoString copy = AutoStringFromQString(QString::fromStdString(lastFailure_));
    if (!copy) return StatusCode::OutOfMemory;
    *text = copy;
    return StatusCode::Ok;
}

#undef ZC_REQUIRE_OUT

}  // namespace ZarnikDataComponent
