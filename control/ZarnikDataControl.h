// TZarnikDataControl drives the outside file-transfer server "ZarnikData.Document".
//
// Requests (Connect, Disconnect, Abort, Read*/Change*Directory, Download) start work
// on the server, set the busy flag and return at once; the server's completion
// message clears it. Queries (Get*, LongFileNamesSupported) answer within the call.
// Every refusal or failure the server reports lands in one error state
// (ErrorOccurred/ErrorCode/ErrorText) for the caller to test; only failures of the
// automation facility itself (server gone, call not delivered, an answer of the
// wrong type) are raised, as automation::AutomationError.
//
// Threads: use it on the UI thread only. The server's messages arrive on that thread
// whenever it processes events, including while the control waits inside a call to
// the server; every operation is safe against that re-entrancy.
// Strings are 8-bit UTF-8, the user's code page.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <QVariant>

#include "DispatchObject.h"
#include "EntryQueue.h"
#include "ZarnikDataFileInfo.h"

namespace platform { class LocaleDateTimeReader; }
class TZarnikDataMessageHandler;

class TZarnikDataControl {
public:
    // True while a window of the server's class is shown. Needs no control.
    static bool IsServerRunning();

    // Create: creates the server object, hands it the callback object and starts
    // idle and error-free. Raises AutomationError when the server cannot be created
    // or refuses the binding; nothing half-built is left behind.
    TZarnikDataControl();
    // Destroy: releases the entry queues and the server. A message that arrives
    // meanwhile or later touches nothing.
    virtual ~TZarnikDataControl();
    TZarnikDataControl(const TZarnikDataControl&) = delete;
    TZarnikDataControl& operator=(const TZarnikDataControl&) = delete;

    // --- State ---
    // True while a request waits for completion (no server call) or, when not,
    // while the server reports itself busy (one GetInfo call; may re-enter).
    bool IsBusy();
    // The busy flag is clear. Never asks the server.
    bool IsIdle() const { return !FBusy; }
    // Connected, and IsBusy false; asks the server only when connected.
    bool IsConnectedAndIdle();
    // The connection flag as the server's messages left it. Never asks the server.
    bool IsConnected() const { return FConnected; }
    // Empties the error state.
    void ClearError();

    bool ErrorOccurred() const { return FErrorOccurred; }
    int32_t ErrorCode() const { return FErrorCode; }
    const std::string& ErrorText() const { return FErrorText; }

    // --- Result decoding and preconditions ---
    // IsConnectedAndIdle, recording 65532 when it is false.
    bool CheckConnected();
    // IsIdle, recording 65532 when it is false.
    bool CheckIdle();
    // Records what a server result code says; true when the server accepted (class 0, 1).
    bool EvaluateResult(int32_t resultCode);
    // The server's text for a detail code (GetInfo 0x600); empty when it cannot be had.
    void GetErrorText(int16_t detail, std::string& text);

    // --- Requests: return at once; the completion message clears the busy flag ---
    void Connect(const std::string& Number, const std::string& Param2, const std::string& Param3,
                 uint8_t Options);
    void Disconnect();
    void Abort();
    void ReadLocalDirectory();
    void ReadRemoteDirectory();
    void ChangeLocalDirectory(const std::string& Path);
    void ChangeRemoteDirectory(const std::string& Path);
    void Download(const std::string& FileName, bool UseMove);

    // --- Queries: the out value is emptied first and stays empty on any failure ---
    void GetLocalDirectory(std::string& Path);
    void GetRemoteDirectory(std::string& Path);
    void GetLocalDrives(std::string& Drives);
    void GetRemoteDrives(std::string& Drives);
    void GetRemoteName(std::string& RemoteName);
    bool LongFileNamesSupported();

    // --- Directory entries ---
    // Takes the next queued entry, directories first: answers 0 (directory), 1 (file)
    // or 2 (none left; Name, Size and DateTime cleared, Kind kept). No server call,
    // leaves the busy flag and the error state alone.
    uint8_t GetNextDirEntry(TZarnikDataFileInfo& Info);

    // The 16-bit mode word that Connect sends for an option set.
    static int16_t ModeWordOf(uint8_t Options);

private:
    friend class TZarnikDataMessageHandler;

    // What an operation requires before it may call the server.
    enum class Precondition {
        Idle,            // CheckIdle
        Connected,       // CheckConnected
        ServerNotBusy,   // IsBusy false (Connect)
        ConnectedFlag,   // FConnected set (Disconnect)
        BusyFlag,        // FBusy set (Abort)
    };

    bool TestPrecondition(Precondition precondition);
    void RecordError(int32_t code, std::string text);
    // The request sequence: clear, test, set busy, call, decode.
    void RunRequest(Precondition precondition, const char* method, const QVariantList& args);
    // The query sequence; the answer when the server accepted, else an invalid QVariant
    // with accepted false.
    QVariant RunQuery(Precondition precondition, int16_t infoCode, bool& accepted);
    // A query delivering text, or a drive mask as its letters.
    void QueryText(Precondition precondition, int16_t infoCode, std::string& text);
    void QueryDrives(Precondition precondition, int16_t infoCode, std::string& drives);
    // Calls the server and gives the result code that comes back last.
    int32_t CallForResult(const char* method, const QVariantList& args);
    // GetInfo(code, value) -> value, result code.
    QVariant CallGetInfo(int16_t infoCode, const QVariant& value, int32_t& resultCode);
    void DecodeServerTextFailure(uint16_t detail);
    void ReleaseAll();

    bool FBusy = false;
    bool FConnected = false;
    bool FErrorOccurred = false;
    int32_t FErrorCode = 0;
    std::string FErrorText;
    automation::DispatchPtr FServer;
    TZarnikDataMessageHandler* FMessageHandler = nullptr;  // not owning
    std::unique_ptr<EntryQueue> FDirList;  // lines of directories; exist from the end of Create
    std::unique_ptr<EntryQueue> FFileList;  // lines of files

    int errorTextDepth_ = 0;  // nesting of server text queries (bounded)
    std::unique_ptr<platform::LocaleDateTimeReader> dateTimeReader_;
};

// Turns a drive bit mask (bit 0 drive A to bit 25 drive Z) into its letters in order.
void DriveMaskToString(uint32_t Mask, std::string& Drives);
