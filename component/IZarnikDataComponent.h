// The control component: the transfer control offered as a component that a program
// creates by its class identifier and calls through one dual interface, entry by
// entry in the table's positional order (early binding). This is the only header a
// program that uses the component needs.
//
// Every entry from position 3 on returns a Status (0 success, negative failure)
// and delivers its result through its last, output argument; AddRef and Release
// return the new reference count. Texts are automation strings (AutomationString.h):
// arguments are lent, results belong to the caller. Truth values are VBool: -1 true,
// 0 false. No entry lets an exception out.
//
// Threads: create and call the component on the UI thread only. An entry that talks
// to the transfer server may process events while it waits (re-entrancy), and
// that is also when the server's messages reach the component.
#pragma once

#include <cstddef>
#include <cstdint>

#include <QtPlugin>

#include "AutomationString.h"

namespace ZarnikDataComponent {

// The class identifier under which the component's plugin is found.
inline constexpr char ClassId[] = "{8175FBCA-BF1E-4108-9185-5BB4CAED1E98}";
// The identifier of IZarnikDataComponent, as text; ComponentInterfaceId below is the same.
inline constexpr char InterfaceIdText[] = "{63E59343-6697-45BB-8873-2235A9EC9E1B}";

using Status = int32_t;
using VBool = int16_t;
inline constexpr VBool VTrue = -1;
inline constexpr VBool VFalse = 0;

namespace StatusCode {
inline constexpr Status Ok = 0;
inline constexpr Status NotImplemented = static_cast<Status>(0x80004001u);
inline constexpr Status NoInterface = static_cast<Status>(0x80004002u);
inline constexpr Status NullPointer = static_cast<Status>(0x80004003u);      // an output argument is null
inline constexpr Status Failed = static_cast<Status>(0x80004005u);           // an unexpected failure
inline constexpr Status OutOfMemory = static_cast<Status>(0x8007000Eu);
inline constexpr Status InvalidArgument = static_cast<Status>(0x80070057u);
inline constexpr Status NotInitialised = static_cast<Status>(0x80040201u);   // Init has not succeeded
inline constexpr Status AlreadyInitialised = static_cast<Status>(0x80040202u);
inline constexpr Status AutomationFailure = static_cast<Status>(0x80040203u);  // server gone, call not delivered
inline constexpr Status ServerNotInstalled = static_cast<Status>(0x80040204u);  // Init could not create the server
inline constexpr Status InUse = static_cast<Status>(0x80040205u);  // Done while another entry still runs
}  // namespace StatusCode

inline constexpr bool Succeeded(Status status) { return status >= 0; }
inline constexpr bool IsFailure(Status status) { return status < 0; }

// A 128-bit interface identifier.
struct InterfaceId {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
constexpr bool operator==(const InterfaceId& a, const InterfaceId& b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.data4[i] != b.data4[i]) return false;
    return true;
}
constexpr bool operator!=(const InterfaceId& a, const InterfaceId& b) { return !(a == b); }

// The base interfaces every dispatch interface answers for, and this one.
inline constexpr InterfaceId UnknownInterfaceId = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr InterfaceId DispatchInterfaceId = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr InterfaceId ComponentInterfaceId = {
    0x63E59343, 0x6697, 0x45BB, {0x88, 0x73, 0x22, 0x35, 0xA9, 0xEC, 0x9E, 0x1B}};

// What GetNextDirEntry (position 15) delivers in its result argument.
namespace GetNextDirEntryResult {
inline constexpr int32_t Directory = 0;
inline constexpr int32_t File = 1;
inline constexpr int32_t NoEntry = 2;
}  // namespace GetNextDirEntryResult

// One directory entry in the component's record form: the control's
// TZarnikDataFileInfo with the name as an automation string. Fields in order on 4-byte
// boundaries: Kind 0, Name 4, Size 4 + pointer, DateTime 8 + pointer (20 bytes in a
// 32-bit build, 24 in a 64-bit one). The record owns Name: start it null, let
// GetNextDirEntry replace it (it frees the one it finds), free the last one yourself.
// Never take the address of Name: in a 64-bit build it is not 8-byte aligned.
#pragma pack(push, 4)
struct TZarnikDataFileInfoRecord {
    int32_t Kind = 0;              // 0 directory, otherwise a file
    AutoString Name = nullptr;     // owned
    int32_t Size = 0;              // bytes; 0 for a directory
    double DateTime = 0.0;         // days since 1899-12-30, the fraction the time of day
};
#pragma pack(pop)
static_assert(offsetof(TZarnikDataFileInfoRecord, Kind) == 0);
static_assert(offsetof(TZarnikDataFileInfoRecord, Name) == 4);
static_assert(offsetof(TZarnikDataFileInfoRecord, Size) == 4 + sizeof(AutoString));
static_assert(offsetof(TZarnikDataFileInfoRecord, DateTime) == 8 + sizeof(AutoString));
static_assert(sizeof(TZarnikDataFileInfoRecord) == 16 + sizeof(AutoString));
static_assert(alignof(TZarnikDataFileInfoRecord) == 4);

// The component's dual interface. The order of the virtual functions is the
// interface's table: never reorder, insert or remove, only append after 38. There
// is no virtual destructor (it would take table places): Release frees the object.
class IZarnikDataComponent {
public:
    // --- 0-6: what every dispatch interface begins with ---
    // the component itself for UnknownInterfaceId, DispatchInterfaceId and ComponentInterfaceId (one reference added); NoInterface otherwise.
    /* 0 */ virtual Status QueryInterface(const InterfaceId& iid, void** object) = 0;
    // adds a reference; answers the new count.
    /* 1 */ virtual uint32_t AddRef() = 0;
    // drops a reference; at zero the component goes, and with it a control that Done has not freed.
    /* 2 */ virtual uint32_t Release() = 0;
    // 0: the component offers no type information.
    /* 3 */ virtual Status GetTypeInfoCount(uint32_t* count) = 0;
    // NotImplemented: there is no type information.
    /* 4 */ virtual Status GetTypeInfo(uint32_t index, uint32_t localeId, void** typeInfo) = 0;
    // NotImplemented: the interface is bound early, by position.
    /* 5 */ virtual Status GetIDsOfNames(const InterfaceId& iid, AutoChar** names, uint32_t count,
                                         uint32_t localeId, int32_t* dispatchIds) = 0;
    // NotImplemented: the interface is bound early, by position.
    /* 6 */ virtual Status Invoke(int32_t dispatchId, const InterfaceId& iid, uint32_t localeId, uint16_t flags,
                                  void* arguments, void* result, void* exceptionInfo, uint32_t* argumentError) = 0;

    // --- 7-9: life of the transfer control ---
    // whether the transfer server already runs (its window is shown); needs no Init.
    /* 7 */ virtual Status IsServerRunning(VBool* running) = 0;
    // creates the transfer control (and so the server object); ServerNotInstalled when that fails,
    // AutomationFailure when a process holds the server's name but does not answer.
    /* 8 */ virtual Status Init() = 0;
    // frees the transfer control; InUse while another entry of this component is still running.
    /* 9 */ virtual Status Done() = 0;

    // --- 10-38: the transfer control's operations ---
    // the local current directory; empty on failure, which the error state records.
    /* 10 */ virtual Status GetLocalDirectory(AutoString* path) = 0;
    // the control's busy flag is clear; never asks the server.
    /* 11 */ virtual Status IsIdle(VBool* idle) = 0;
    // connected and not busy; asks the server only when connected.
    /* 12 */ virtual Status IsConnectedAndIdle(VBool* connectedAndIdle) = 0;
    // a request is under way, or the server reports itself busy; may re-enter.
    /* 13 */ virtual Status IsBusy(VBool* busy) = 0;
    // starts listing the local current directory; entries via GetNextDirEntry once idle.
    /* 14 */ virtual Status ReadLocalDirectory() = 0;
    // takes the next entry, directories first: 0 directory, 1 file, 2 none left (Name null, Size and DateTime 0, Kind kept).
    /* 15 */ virtual Status GetNextDirEntry(TZarnikDataFileInfoRecord* info, int32_t* result) = 0;
    // starts dialling; Options 0 to 255 (InvalidArgument otherwise), as the control maps them to the mode word.
    /* 16 */ virtual Status Connect(AutoString Number, AutoString Param2, AutoString Param3, int32_t Options) = 0;
    // starts hanging up.
    /* 17 */ virtual Status Disconnect() = 0;
    // starts listing the remote current directory.
    /* 18 */ virtual Status ReadRemoteDirectory() = 0;
    // starts changing the local current directory.
    /* 19 */ virtual Status ChangeLocalDirectory(AutoString path) = 0;
    // starts changing the remote current directory.
    /* 20 */ virtual Status ChangeRemoteDirectory(AutoString path) = 0;
    // empties the error state.
    /* 21 */ virtual Status ClearError() = 0;
    // the busy flag is clear; records 65532 when it is not.
    /* 22 */ virtual Status CheckIdle(VBool* passed) = 0;
    // connected and not busy; records 65532 when not.
    /* 23 */ virtual Status CheckConnected(VBool* passed) = 0;
    // records what a server result code says; true when the server accepted it.
    /* 24 */ virtual Status EvaluateResult(int32_t resultCode, VBool* accepted) = 0;
    // the server's text for a detail code; empty when it cannot be had.
    /* 25 */ virtual Status GetErrorText(int16_t detail, AutoString* text) = 0;
    // starts downloading a remote file; UseMove true moves it, false copies it.
    /* 26 */ virtual Status Download(AutoString FileName, VBool UseMove) = 0;
    // asks the request under way to stop; refused (error state) while none runs.
    /* 27 */ virtual Status Abort() = 0;
    // the remote current directory; empty on failure.
    /* 28 */ virtual Status GetRemoteDirectory(AutoString* path) = 0;
    // the local drive letters, e.g. "C"; empty on failure.
    /* 29 */ virtual Status GetLocalDrives(AutoString* drives) = 0;
    // the remote drive letters; empty on failure.
    /* 30 */ virtual Status GetRemoteDrives(AutoString* drives) = 0;
    // the connected station's name; empty on failure.
    /* 31 */ virtual Status GetRemoteName(AutoString* name) = 0;
    // whether the connection supports long file names; false on failure.
    /* 32 */ virtual Status LongFileNamesSupported(VBool* supported) = 0;
    // the connection flag as the server's messages left it; never asks the server.
    /* 33 */ virtual Status IsConnected(VBool* connected) = 0;
    // the 16-bit mode word that Connect sends for Options 0 to 255.
    /* 34 */ virtual Status ModeWordOf(int32_t Options, int16_t* modeWord) = 0;
    // the last operation (or a message since) failed.
    /* 35 */ virtual Status ErrorOccurred(VBool* occurred) = 0;
    // the failure's code; 0 when clear.
    /* 36 */ virtual Status ErrorCode(int32_t* code) = 0;
    // the failure's text; may be empty.
    /* 37 */ virtual Status ErrorText(AutoString* text) = 0;
    // the text of the last failure status this component returned (any entry); empty when none.
    /* 38 */ virtual Status LastFailureText(AutoString* text) = 0;

protected:
    ~IZarnikDataComponent() = default;
};

// What the component's plugin offers as its root object: a class factory that
// makes a new component per call.
class IZarnikDataComponentFactory {
public:
    // A new component in *component with one reference that the caller holds.
    // UI thread only; does not re-enter.
    virtual Status CreateInstance(IZarnikDataComponent** component) = 0;

protected:
    ~IZarnikDataComponentFactory() = default;
};

}  // namespace ZarnikDataComponent

#define ZARNIK_COMPONENT_FACTORY_IID "ZarnikData.IZarnikDataComponentFactory/{870EA42F-69B6-4DCA-B035-2B52F9CD1295}"
Q_DECLARE_INTERFACE(ZarnikDataComponent::IZarnikDataComponentFactory, ZARNIK_COMPONENT_FACTORY_IID)
