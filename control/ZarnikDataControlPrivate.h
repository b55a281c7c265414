// What a TZarnikDataControl holds: the server, the callback object, the state owner
// and the notifier. Shared by the control's source files only; its own code is in
// ZarnikDataControlPrivate.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QTimer>
#include <QVariant>

#include "AutomationError.h"
#include "DirEntryReader.h"
#include "DispatchObject.h"
#include "FilesRequest.h"
#include "TransferProgressPoller.h"
#include "ZarnikDataControl.h"
#include "ZarnikDataControlNotifier.h"
#include "ZarnikDataControlState.h"
#include "ZarnikDataNotifications.h"

class QEventLoop;
class QThread;
class TZarnikDataMessageHandler;

class TZarnikDataControl::Private {
public:
    explicit Private(TZarnikDataControl& control);

    // What an operation requires before it may call the server.
    enum class Precondition {
        Idle,           // CheckIdle
        Connected,      // CheckConnected
        ServerNotBusy,  // IsBusy false (Connect)
        ConnectedIdleFlag,  // FConnected set and FBusy clear (Disconnect)
        BusyFlag,           // FBusy set (Abort)
    };

    // Raises (WrongThread) unless called on the thread the control was created on,
    // the application's: everything it holds belongs to that thread.
    void RequireOwnThread(const char* call) const;
    // What a call on the wrong thread is refused with.
    static QString WrongThreadText(const char* call);

    bool TestPrecondition(Precondition precondition);
    // The control's checks and result decoding (its public methods of these
    // names, without their thread check).
    bool IsBusy();
    bool IsConnectedAndIdle();
    bool CheckConnected();
    bool CheckIdle();
    bool EvaluateResult(int32_t resultCode);
    void GetErrorText(int16_t detail, std::string& text);
    // The request sequence: clear, test, set busy, call, decode.
    void RunRequest(Precondition precondition, const char* method, const QVariantList& args);
    // Its first half: clear, test; a refusal is told. True when the request may go on.
    bool AdmitRequest(Precondition precondition);
    // Its second half: set busy, call, decode.
    void SendRequest(const char* method, const QVariantList& args);
    // A refusal found after the precondition (CodeNotPossible with its own text), told.
    void RefuseRequest(std::string text);
    // Decodes a request's result code. A server that answers busy (class 5) has
    // not taken the request: the flag is as it was, and the call is told refused.
    void RequestAnswered(int32_t resultCode, bool busyBefore);
    // Abort: the server's answer is waited for at most AbortBoundMs(); a server
    // that does not answer by then, or whose call fails, is taken for gone, which
    // ends the running request at once.
    void RunAbort();
    // ZARNIK_CONTROL_ABORT_MS, else 2000 ms.
    static int AbortBoundMs();
    // The running request lost lines: a listing is told to stop, without waiting
    // (true). Its end comes as the request's own message; if the server does not
    // answer, the liveness watch that runs while busy ends the request.
    bool StopOverflowingListing();
    // ReadLocalDirectory and ReadRemoteDirectory: the request, marked as a listing while it runs.
    void RunListing(Precondition precondition, int16_t side);
    // Download and Upload: Copy or Move of one file to `side`, its progress told while it runs.
    void RunTransfer(int16_t side, const std::string& fileName, bool move);
    // For the waits: raises once the server is gone, after the signals of its
    // going have been told (which may delete the control).
    void RaiseIfServerGone();
    // The query sequence; the answer when the server accepted, else an invalid
    // QVariant with accepted false.
    QVariant RunQuery(Precondition precondition, int16_t infoCode, bool& accepted);
    void QueryText(Precondition precondition, int16_t infoCode, std::string& text);
    void QueryDrives(Precondition precondition, int16_t infoCode, std::string& drives);
    // Calls the server; no signal is delivered while the call runs.
    QVariantList CallServer(const char* method, const QVariantList& args);
    // Calls the server and gives the result code that comes back last.
    int32_t CallForResult(const char* method, const QVariantList& args);
    // GetInfo(code, value) -> value, result code.
    QVariant CallGetInfo(int16_t infoCode, const QVariant& value, int32_t& resultCode);
    void DecodeServerTextFailure(uint16_t detail);
    // Asks the server once, after SetClientId, to send listings in batches (GetInfo
    // 0x701), whether it takes many files in one request (0x702), and tells it this
    // process's umask for the files it makes (0x703).
    void AskForExtensions();
    // Raises once the server is gone (kept from when it went: a frozen server is no
    // longer watched once its request has ended), or when it cannot be reached now.
    void EnsureServer() const;
    // The server has gone: end what runs, tell the program, wake the waiters.
    // `errorName` is what later calls raise when the server's object still
    // seems reachable (it stopped answering).
    void ServerLost(const QString& reason, const QString& errorName = automation::ErrorName::ObjectGone);
    // Ends every WaitForCompletion under way (the request ended, or the server is gone).
    void WakeWaiters();
    void ReleaseAll();
    // GetInfo 0x700 without waiting, for the progress poller: `answer` gets the
    // out-values, or nothing when there is no server or the call failed.
    void AskProgress(std::function<void(std::optional<QVariantList> outs)> answer);
    // The server has reported the download's success: its last progress is asked
    // once more, told, and then the request ends.
    void AskFinalProgress();
    // The poller's answer: told as the running transfer's progress.
    void ProgressArrived(const TransferFigures& figures);

    // --- A request of many files (ZarnikDataControlFiles.cpp) ---
    // DownloadFiles: CopyFiles on the server, or one Copy or Move per name where the
    // server lacks it.
    void RunFiles(int16_t side, const std::vector<std::string>& names, uint32_t flags);
    // A file of PutFiles: told when it is one of the running request's (on the server).
    bool FileEnds(const std::string& name, int32_t result, const std::string& text, int64_t size);
    // The server's completion while a request of many files runs: true when the
    // control goes on (file by file: the next file) and ends the request itself.
    bool FilesCompletionArrives(int32_t code, const std::string& text);
    void FilesProgressArrived(const TransferFigures& figures);
    // Abort of a request run file by file: true when nothing is on the line, so that
    // the step under way ends the request and the server need not be asked.
    bool AbortFileByFile();
    // The line ended (the server's message 4) while a request runs: true when it
    // runs file by file, which then ends (its file on the line failing with it).
    bool FilesLineEnds();
    // File by file: sends the next names until one is on the line, or ends the
    // request. Only the first call of a request raises (as RunRequest does when its
    // call is not delivered); later failures end the request.
    void SendNextFile(bool firstOfRequest);
    // What a Copy or Move's result says of its file: nothing when the server took it.
    std::optional<std::pair<int32_t, std::string>> FileRefusal(int32_t resultCode);
    void FileFailed(const std::string& name, int32_t code, const std::string& text);
    // File by file: the file on the line arrived; its size is asked, then it is told.
    void FileArrivedOnLine(const std::string& name);
    void EndFiles();

    TZarnikDataControl& control;
    QThread* const ownerThread;  // the application's thread
    TZarnikDataControlNotifier notifier;
    TZarnikDataNotifications notifications{notifier};
    TZarnikDataControlState state{notifications};
    automation::DispatchPtr FServer;
    TZarnikDataMessageHandler* FMessageHandler = nullptr;  // not owning
    TDirEntryReader entryReader;
    std::optional<automation::AutomationError> serverLost;  // what every call raises once the server went
    int errorTextDepth = 0;                // nesting of server text queries (bounded)
    std::vector<QEventLoop*> waitLoops;    // WaitForCompletion calls under way, innermost last
    // Expires when the control goes: a slot may delete it while WaitForCompletion sleeps.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    // The running transfer's progress, told through the notifier.
    TransferProgressPoller progress;
    bool transferRunning = false;  // the running request is a Download or an Upload
    bool listingRunning = false;   // the running request is a listing
    bool filesOnServer = false;    // the server takes many files in one request (GetInfo 0x702)
    std::optional<FilesRequest> files;  // the running request of many files
    int filesRequests = 0;              // numbers them
};
