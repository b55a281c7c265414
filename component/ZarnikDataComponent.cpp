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
    explicit EntryScope(TZarnikDataComponent& component) : component_(component) { ++component_.entryDepth_; }
    ~EntryScope() {
        if (--component_.entryDepth_ == 0 && component_.releasePending_) delete &component_;
    }
    EntryScope(const EntryScope&) = delete;
    EntryScope& operator=(const EntryScope&) = delete;

private:
    TZarnikDataComponent& component_;
};

TZarnikDataComponent* TZarnikDataComponent::Create() { return new (std::nothrow) TZarnikDataComponent(); }

TZarnikDataComponent::~TZarnikDataComponent() = default;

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

Status TZarnikDataComponent::Fail(Status status, std::string text) {
    lastFailure_ = std::move(text);
    return status;
}

Status TZarnikDataComponent::PutText(AutoString* out, const std::string& utf8) {
    const AutoString text = AutoStringFromQString(QString::fromStdString(utf8));
    if (!text) return Fail(StatusCode::OutOfMemory, kOutOfMemory);
    *out = text;
    return StatusCode::Ok;
}

std::string TZarnikDataComponent::TextOf(AutoString text) { return QStringFromAutoString(text).toStdString(); }

#define ZC_REQUIRE_OUT(pointer) \
    if (!(pointer)) return Fail(StatusCode::NullPointer, kNullPointer)

// --- 0-6 ---

Status TZarnikDataComponent::QueryInterface(const InterfaceId& iid, void** object) {
    if (!object) return StatusCode::NullPointer;
    *object = nullptr;
    if (iid != UnknownInterfaceId && iid != DispatchInterfaceId && iid != ComponentInterfaceId)
        return StatusCode::NoInterface;
    *object = static_cast<IZarnikDataComponent*>(this);
    AddRef();
    return StatusCode::Ok;
}

uint32_t TZarnikDataComponent::AddRef() { return ++refCount_; }

uint32_t TZarnikDataComponent::Release() {
    if (refCount_ == 0) return 0;  // already going: a surplus Release must not free twice
    const uint32_t count = --refCount_;
    if (count == 0) {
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
    return Run(Needs::Nothing, [&] {
        ZC_REQUIRE_OUT(running);
        *running = ToVBool(TZarnikDataControl::IsServerRunning());
        return StatusCode::Ok;
    });
}

Status TZarnikDataComponent::Init() {
    return Run(Needs::Nothing, [&] {
        if (control_) return Fail(StatusCode::AlreadyInitialised, kAlreadyInitialised);
        try {
            control_ = std::make_unique<TZarnikDataControl>();
        } catch (const automation::AutomationError& error) {
            return Fail(StatusCode::ServerNotInstalled, error.message().toStdString());
        }
        return StatusCode::Ok;
    });
}

Status TZarnikDataComponent::Done() {
    return Run(Needs::Control, [&] {
        if (entryDepth_ > 1) return Fail(StatusCode::InUse, kInUse);
        // Out of reach first: freeing the control may process events and re-enter us.
        std::unique_ptr<TZarnikDataControl> control = std::move(control_);
        control.reset();
        return StatusCode::Ok;
    });
}

// --- the control's operations ---

Status TZarnikDataComponent::GetLocalDirectory(AutoString* path) {
    return Run(Needs::Control, [&] {
        ZC_REQUIRE_OUT(path);
        std::string value;
        control_->GetLocalDirectory(value);
        return PutText(path, value);
    });
}

Status TZarnikDataComponent::IsIdle(VBool* idle) {
    return Run(Needs::Control, [&] {
        ZC_REQUIRE_OUT(idle);
        *idle = ToVBool(control_->IsIdle());
        return StatusCode::Ok;
    });
}

Status TZarnikDataComponent::IsConnectedAndIdle(VBool* connectedAndIdle) {
    return Run(Needs::Control, [&] {
        ZC_REQUIRE_OUT(connectedAndIdle);
        *connectedAndIdle = ToVBool(control_->IsConnectedAndIdle());
        return StatusCode::Ok;
    });
}

Status TZarnikDataComponent::IsBusy(VBool* busy) {
    return Run(Needs::Control, [&] {
        ZC_REQUIRE_OUT(busy);
        *busy = ToVBool(control_->IsBusy());
        return StatusCode::Ok;
    });
}

Status TZarnikDataComponent::ReadLocalDirectory() {
    return Run(Needs::Control, [&] {
        control_->ReadLocalDirectory();
        return StatusCode::Ok;
    });
}

Status TZarnikDataComponent::GetNextDirEntry(TZarnikDataFileInfoRecord* info, int32_t* result) {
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

Status TZarnikDataComponent::Connect(AutoString Number, AutoString Param2, AutoString Param3, int32_t Options) {
    return Run(Needs::Control, [&] {
        if (Options < 0 || Options > 255) return Fail(StatusCode::InvalidArgument, kOptionsRange);
        control_->Connect(TextOf(Number), TextOf(Param2), TextOf(Param3), static_cast<uint8_t>(Options));
        return StatusCode::Ok;
    });
}

Status TZarnikDataComponent::Disconnect() {
    return Run(Needs::Control, [&] {
        control_->Disconnect();
        return StatusCode::Ok;
    });
}

Status TZarnikDataComponent::ReadRemoteDirectory() {
    return Run(Needs::Control, [&] {
        control_->ReadRemoteDirectory();
        return StatusCode::Ok;
    });
}

Status TZarnikDataComponent::ChangeLocalDirectory(AutoString path) {
    return Run(Needs::Control, [&] {
        control_->ChangeLocalDirectory(TextOf(path));
        return StatusCode::Ok;
    });
}

Status TZarnikDataComponent::ChangeRemoteDirectory(AutoString path) {
    return Run(Needs::Control, [&] {
        control_->ChangeRemoteDirectory(TextOf(path));
        return StatusCode::Ok;
    });
}

Status TZarnikDataComponent::ClearError() {
    return Run(Needs::Control, [&] {
        control_->ClearError();
        return StatusCode::Ok;
    });
}

Status TZarnikDataComponent::CheckIdle(VBool* passed) {
    return Run(Needs::Control, [&] {
        ZC_REQUIRE_OUT(passed);
        *passed = ToVBool(control_->CheckIdle());
        return StatusCode::Ok;
    });
}

Status TZarnikDataComponent::CheckConnected(VBool* passed) {
    return Run(Needs::Control, [&] {
        ZC_REQUIRE_OUT(passed);
        *passed = ToVBool(control_->CheckConnected());
        return StatusCode::Ok;
    });
}

Status TZarnikDataComponent::EvaluateResult(int32_t resultCode, VBool* accepted) {
    return Run(Needs::Control, [&] {
        ZC_REQUIRE_OUT(accepted);
        *accepted = ToVBool(control_->EvaluateResult(resultCode));
        return StatusCode::Ok;
    });
}

Status TZarnikDataComponent::GetErrorText(int16_t detail, AutoString* text) {
    return Run(Needs::Control, [&] {
        ZC_REQUIRE_OUT(text);
        std::string value;
        control_->GetErrorText(detail, value);
        return PutText(text, value);
    });
}

Status TZarnikDataComponent::Download(AutoString FileName, VBool UseMove) {
    return Run(Needs::Control, [&] {
        control_->Download(TextOf(FileName), UseMove != VFalse);
        return StatusCode::Ok;
    });
}

Status TZarnikDataComponent::Abort() {
    return Run(Needs::Control, [&] {
        control_->Abort();
        return StatusCode::Ok;
    });
}

Status TZarnikDataComponent::GetRemoteDirectory(AutoString* path) {
    return Run(Needs::Control, [&] {
        ZC_REQUIRE_OUT(path);
        std::string value;
        control_->GetRemoteDirectory(value);
        return PutText(path, value);
    });
}

Status TZarnikDataComponent::GetLocalDrives(AutoString* drives) {
    return Run(Needs::Control, [&] {
        ZC_REQUIRE_OUT(drives);
        std::string value;
        control_->GetLocalDrives(value);
        return PutText(drives, value);
    });
}

Status TZarnikDataComponent::GetRemoteDrives(AutoString* drives) {
    return Run(Needs::Control, [&] {
        ZC_REQUIRE_OUT(drives);
        std::string value;
        control_->GetRemoteDrives(value);
        return PutText(drives, value);
    });
}

Status TZarnikDataComponent::GetRemoteName(AutoString* name) {
    return Run(Needs::Control, [&] {
        ZC_REQUIRE_OUT(name);
        std::string value;
        control_->GetRemoteName(value);
        return PutText(name, value);
    });
}

Status TZarnikDataComponent::LongFileNamesSupported(VBool* supported) {
    return Run(Needs::Control, [&] {
        ZC_REQUIRE_OUT(supported);
        *supported = ToVBool(control_->LongFileNamesSupported());
        return StatusCode::Ok;
    });
}

Status TZarnikDataComponent::IsConnected(VBool* connected) {
    return Run(Needs::Control, [&] {
        ZC_REQUIRE_OUT(connected);
        *connected = ToVBool(control_->IsConnected());
        return StatusCode::Ok;
    });
}

Status TZarnikDataComponent::ModeWordOf(int32_t Options, int16_t* modeWord) {
    return Run(Needs::Control, [&] {
        ZC_REQUIRE_OUT(modeWord);
        if (Options < 0 || Options > 255) return Fail(StatusCode::InvalidArgument, kOptionsRange);
        *modeWord = TZarnikDataControl::ModeWordOf(static_cast<uint8_t>(Options));
        return StatusCode::Ok;
    });
}

Status TZarnikDataComponent::ErrorOccurred(VBool* occurred) {
    return Run(Needs::Control, [&] {
        ZC_REQUIRE_OUT(occurred);
        *occurred = ToVBool(control_->ErrorOccurred());
        return StatusCode::Ok;
    });
}

Status TZarnikDataComponent::ErrorCode(int32_t* code) {
    return Run(Needs::Control, [&] {
        ZC_REQUIRE_OUT(code);
        *code = control_->ErrorCode();
        return StatusCode::Ok;
    });
}

Status TZarnikDataComponent::ErrorText(AutoString* text) {
    return Run(Needs::Control, [&] {
        ZC_REQUIRE_OUT(text);
        return PutText(text, control_->ErrorText());
    });
}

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
