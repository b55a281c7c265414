// TZarnikDataComponent: the transfer control TZarnikDataControl behind the
// component interface IZarnikDataComponent. Init creates the control, Done frees
// it; every control entry answers NotInitialised while there is none. A control
// call that raises becomes a failure status (AutomationFailure, OutOfMemory or
// Failed) whose text LastFailureText gives; nothing is raised across the interface.
//
// Threads: UI thread only. Entries that talk to the server may process events and
// be re-entered; Done refuses (InUse) while another entry is under way, and a
// Release to zero during an entry frees the component only once that entry ends.
#pragma once

#include <memory>
#include <string>

#include "IZarnikDataComponent.h"

class TZarnikDataControl;

namespace ZarnikDataComponent {

class TZarnikDataComponent final : public IZarnikDataComponent {
public:
    // A new component holding one reference for the caller; null when memory runs out.
    static TZarnikDataComponent* Create();

    Status QueryInterface(const InterfaceId& iid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    Status GetTypeInfoCount(uint32_t* count) override;
    Status GetTypeInfo(uint32_t index, uint32_t localeId, void** typeInfo) override;
    Status GetIDsOfNames(const InterfaceId& iid, AutoChar** names, uint32_t count, uint32_t localeId,
                         int32_t* dispatchIds) override;
    Status Invoke(int32_t dispatchId, const InterfaceId& iid, uint32_t localeId, uint16_t flags, void* arguments,
                  void* result, void* exceptionInfo, uint32_t* argumentError) override;

    Status IsServerRunning(VBool* running) override;
    Status Init() override;
    Status Done() override;

    Status GetLocalDirectory(AutoString* path) override;
    Status IsIdle(VBool* idle) override;
    Status IsConnectedAndIdle(VBool* connectedAndIdle) override;
    Status IsBusy(VBool* busy) override;
    Status ReadLocalDirectory() override;
    Status GetNextDirEntry(TZarnikDataFileInfoRecord* info, int32_t* result) override;
    Status Connect(AutoString Number, AutoString Param2, AutoString Param3, int32_t Options) override;
    Status Disconnect() override;
    Status ReadRemoteDirectory() override;
    Status ChangeLocalDirectory(AutoString path) override;
    Status ChangeRemoteDirectory(AutoString path) override;
    Status ClearError() override;
    Status CheckIdle(VBool* passed) override;
    Status CheckConnected(VBool* passed) override;
    Status EvaluateResult(int32_t resultCode, VBool* accepted) override;
    Status GetErrorText(int16_t detail, AutoString* text) override;
    Status Download(AutoString FileName, VBool UseMove) override;
    Status Abort() override;
    Status GetRemoteDirectory(AutoString* path) override;
    Status GetLocalDrives(AutoString* drives) override;
    Status GetRemoteDrives(AutoString* drives) override;
    Status GetRemoteName(AutoString* name) override;
    Status LongFileNamesSupported(VBool* supported) override;
    Status IsConnected(VBool* connected) override;
    Status ModeWordOf(int32_t Options, int16_t* modeWord) override;
    Status ErrorOccurred(VBool* occurred) override;
    Status ErrorCode(int32_t* code) override;
    Status ErrorText(AutoString* text) override;
    Status LastFailureText(AutoString* text) override;

private:
    class EntryScope;
    enum class Needs { Nothing, Control };

    TZarnikDataComponent() = default;
    ~TZarnikDataComponent();

    // Runs one entry: counts it, clears the last failure, checks the control when
    // needed, and turns what `work` raises into a failure status with its text.
    template <typename Work>
    Status Run(Needs needs, Work&& work);
    // The three shapes of a control entry, each run by Run with the control needed:
    // a request (`work` returns nothing, the entry answers Ok), a value that `read`
    // returns into *out, and a text that `fill` writes, put into *out. A null out
    // answers NullPointer without calling the control.
    template <typename Work>
    Status Request(Work&& work);
    template <typename T, typename Read>
    Status Answer(T* out, Read&& read);
    template <typename Fill>
    Status AnswerText(AutoString* out, Fill&& fill);
    // A failure status with its text, kept for LastFailureText.
    Status Fail(Status status, std::string text);
    // Stores a copy of a UTF-8 text as a new automation string in *out.
    Status PutText(AutoString* out, const std::string& utf8);
    // The UTF-8 text of a lent automation string.
    static std::string TextOf(AutoString text);

    uint32_t refCount_ = 1;
    int entryDepth_ = 0;          // entries under way (re-entrancy)
    bool releasePending_ = false; // the last reference went while an entry ran
    std::unique_ptr<TZarnikDataControl> control_;
    std::string lastFailure_;
};

}  // namespace ZarnikDataComponent
