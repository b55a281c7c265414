// TZarnikDataControl drives the outside file-transfer server "ZarnikData.Document".
//
// Requests (Connect, Disconnect, Abort, Read*/Change*Directory, Download,
// DownloadFiles, Upload, UploadFiles) start work
// on the server, set the busy flag and return at once; the server's completion
// message clears it. Queries (Get*, LongFileNamesSupported) answer within the call.
// Every refusal or failure the server reports lands in one error state
// (ErrorOccurred/ErrorCode/ErrorText) for the caller to test; a request that ends
// successfully leaves it empty. Only failures of the automation facility itself
// (server gone, call not delivered, an answer of the wrong type) are raised, as
// automation::AutomationError.
//
// Which calls raise, and when: every call that asks the server (the constructor,
// the requests, the queries, IsBusy, IsConnectedAndIdle and CheckConnected while
// connected, GetErrorText, EvaluateResult for a server text) raises once the
// server has gone (left the bus, or taken for frozen: a status question or an
// Abort left unanswered), and when its call fails or its answer has the wrong
// type. WaitForCompletion raises once the server has gone, after the signals of
// its going have been delivered. Abort raises only when the server had gone
// before the call (its request had ended then). Any call from another thread
// raises. IsIdle, IsConnected, the error fields, ClearError, CheckIdle,
// GetNextDirEntry, Notifier and ModeWordOf never raise.
//
// Two ways to learn that a request has ended: poll IsBusy() while the event loop
// turns, or connect to the signals of Notifier() and, where a program must block,
// WaitForCompletion(timeoutMs). The signals are all a program needs: every request
// call is followed by exactly one RequestFinished or RequestRefused.
//
// Which calls turn the event loop: every request and every query waits for its
// bus reply while events are handled (all but user input), and so do IsBusy while
// no request runs, IsConnectedAndIdle and CheckConnected while connected,
// GetErrorText, EvaluateResult for a result whose text the server supplies, and
// the constructor. Meanwhile the server's messages are taken in, timers fire and
// other objects' queued calls run; this control's own signals wait until the call
// has returned. A request refused by a flag alone (Disconnect, Abort, the local
// ones while busy) returns without turning it. WaitForCompletion turns it until
// the request ends. IsIdle, IsConnected, the error fields, ClearError, CheckIdle,
// GetNextDirEntry and Notifier never turn it.
//
// Threads: create and use it on the thread of the QCoreApplication (or
// QApplication), which must exist first. The server's messages arrive on that
// thread whenever it processes events, including while the control waits inside a
// call to the server; every operation is safe against that re-entrancy. Any call
// from another thread raises AutomationError (ErrorName::WrongThread) before it
// touches anything; a control destroyed on another thread is released later on
// the application's thread.
// Strings are 8-bit UTF-8, the user's code page.
//
// This header needs the standard library alone; ZarnikDataControlNotifier.h,
// for the signals, needs QtCore.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <ZarnikData/ZarnikDataFileInfo.h>

class TZarnikDataControlNotifier;

class TZarnikDataControl {
public:
    // True while a window of the server's class is shown. Needs no control.
    static bool IsServerRunning();

    // Create: creates the server object, hands it the callback object and starts
    // idle and error-free. Raises AutomationError when there is no QCoreApplication,
    // or when the server cannot be created or refuses the binding; nothing
    // half-built is left behind.
    TZarnikDataControl();
    // Destroy: releases the entry queues and the server. A message that arrives
    // meanwhile or later touches nothing.
    virtual ~TZarnikDataControl();
    TZarnikDataControl(const TZarnikDataControl&) = delete;
    TZarnikDataControl& operator=(const TZarnikDataControl&) = delete;

    // --- State ---
    // True while a request waits for completion (no server call) or, when not,
    // while the server reports itself busy (one GetInfo call; may re-enter).
    // Raises AutomationError once the server has left the bus, or, while a request
    // waits, once the server's main thread has left the status question (asked every
    // third of the bound) unanswered for the liveness bound
    // (ZARNIK_AUTOMATION_LIVENESS_MS; a slow server that answers is waited for).
    bool IsBusy();
    // The busy flag is clear. Never asks the server.
    bool IsIdle() const;
    // Connected, and IsBusy false; asks the server only when connected.
    bool IsConnectedAndIdle();
    // The connection flag as the server's messages left it. Never asks the server.
    bool IsConnected() const;
    // Empties the error state.
    void ClearError();

    bool ErrorOccurred() const;
    int32_t ErrorCode() const;
    const std::string& ErrorText() const;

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
    // Hangs up. Refused (RequestRefused) when not connected (65533) and while a
    // request runs (65532): that request goes on and ends with its own
    // RequestFinished. To stop and hang up, Abort, and Disconnect once it has ended.
    void Disconnect();
    // Ends the running request; its one RequestFinished stands for both calls
    // (refused with 65533 when none runs). Waits for the server's answer at most
    // ZARNIK_CONTROL_ABORT_MS (default 2000 ms), handling events. A server that
    // does not answer by then, or whose call fails, is taken for gone: the request
    // ends at once with RequestFinished(false, ServerGoneCode, ...), then
    // ConnectionChanged(false) and ServerGone, and Abort returns without raising.
    void Abort();
    void ReadLocalDirectory();
    void ReadRemoteDirectory();
    void ChangeLocalDirectory(const std::string& Path);
    void ChangeRemoteDirectory(const std::string& Path);
    // Fetches FileName from the station's current directory into the local current
    // directory. The server asks before it overwrites a local file and, when moving,
    // before it removes the original; the control answers every question with yes.
    // So a local file of that name is replaced, and UseMove true removes the
    // station's original once the file has arrived (UseMove false copies and leaves
    // it there). The stand-in server gives the file the original's modification
    // time, and a new file the original's permission bits (never set-id or sticky)
    // less this process's umask, which the control tells the server once as it
    // binds (GetInfo 0x703); a replaced file keeps its own. The file is read to its
    // real end, whatever size the station announced; one that changed while it was
    // read fails and leaves nothing. Progress: see TZarnikDataControlNotifier::TransferProgress.
    void Download(const std::string& FileName, bool UseMove);

    // Flags of DownloadFiles, summed.
    static constexpr uint32_t FilesMove = 1;  // each original is removed once its copy is complete and flushed
    static constexpr uint32_t FilesTree = 2;  // a name that is a folder brings its whole tree
    static constexpr uint32_t FilesGoOn = 4;  // go on after a file that failed
    // Fetches many files in one request, several on the line at once. Each of Names
    // is a path relative to the station's current folder in the station's notation
    // (TOOLS\X.EXE) and arrives under the same relative path below the local current
    // folder; folders missing there are made. Without FilesGoOn the first file that
    // fails ends the request (files already on the line finish, no further one
    // starts). A local file of the same name is replaced, and no question is asked.
    // Each file that ends is told by FileEnded and the progress by FilesProgress
    // (TZarnikDataControlNotifier), then the one RequestFinished: success when every
    // file arrived, else the code and text of the first failure. Refused as Download
    // is (65532), and with 65533 and a text saying why for other flags. Names that
    // break the rules (a drive, a root, an empty, "." or ".." element, more than
    // 1,048,576 of them) the server refuses at the call: nothing happens, and the
    // request ends at once with RequestFinished(false, 65534, ...). Abort ends it
    // (the stand-in leaves no file that was on the line), as does the server's going.
    // A server without this request (it answered GetInfo 0x702, asked once as the
    // control binds, as unknown) gets one Copy or Move per name from the control,
    // one after another within this request, with the same signals; it takes only
    // names of the current folder itself and not FilesTree (both refused with 65533
    // and why), and a file's size is what its progress query tells (else 0).
    void DownloadFiles(const std::vector<std::string>& Names, uint32_t Flags);

    // Sends FileName from the local current directory into the station's current
    // directory under the same name; the other way round, Download's twin. The file
    // appears there complete or not at all: the stand-in writes it under a
    // temporary name in that directory, flushes it where the station can, gives it
    // the local file's modification time, then renames it over a file of the same
    // name (which the server asks about first, answered yes by the control).
    // UseMove true removes the local original once the station's copy has its final
    // name. What a program sees when it fails (RequestFinished false, the error
    // state set): 65532 when not connected or busy (refused at the call); the
    // station's own code and text when it cannot take the file (a directory it
    // may not write to, a full disk, a name it cannot hold, as a station without
    // long file names takes 8.3 names only); the code and text of a local file
    // that cannot be read. A failure, an Abort or a lost line leaves no file of
    // that name on the station, nor a temporary one; a file it replaced stays as it
    // was. Progress: TZarnikDataControlNotifier::TransferProgress, as for Download.
    void Upload(const std::string& FileName, bool UseMove);
    // Sends many files in one request, DownloadFiles' twin: each of Names is a
    // path relative to the local current folder with "/" between names, and
    // arrives under the same relative path below the station's current folder
    // (in its notation); folders missing there are made. Flags, signals, refusals,
    // Abort and the fallback to one Upload per name on a server without the
    // request are as for DownloadFiles; FileEnded names each file as given here,
    // with "/". FilesMove removes each local original once the station's copy
    // has its final name.
    void UploadFiles(const std::vector<std::string>& Names, uint32_t Flags);

    // --- Queries: the out value is emptied first and stays empty on any failure ---
    void GetLocalDirectory(std::string& Path);
    void GetRemoteDirectory(std::string& Path);
    void GetLocalDrives(std::string& Drives);
    void GetRemoteDrives(std::string& Drives);
    void GetRemoteName(std::string& RemoteName);
    bool LongFileNamesSupported();

    // --- Directory entries ---
    // The queues hold at most 16,777,216 entries and 4 GiB of their text together
    // (ZARNIK_CONTROL_ENTRY_LIMIT and ZARNIK_CONTROL_ENTRY_BYTES change the two
    // bounds). Past either, further entries are dropped until some are taken, the
    // error state records 65530 "Zu viele Verzeichniseinträge warten auf Abholung;
    // weitere wurden verworfen", the server is told to stop the running listing (as
    // Abort does, without waiting), and that listing ends with
    // RequestFinished(false, 65530, ...) whatever its end reports.
    // Messages of the server that wait to be taken in (while this thread is busy)
    // are bounded too: 16,777,216 calls or 4 GiB of their text
    // (ZARNIK_AUTOMATION_UNREAD_LIMIT, ZARNIK_AUTOMATION_UNREAD_BYTES). Past that,
    // further messages are dropped unread, the error state records 65529 "Zu viele
    // Nachrichten des Servers warten auf Bearbeitung; weitere wurden verworfen", and a
    // running request ends with that failure (its own end may have been among them).
    // Takes the next queued entry, directories first: answers 0 (directory), 1 (file)
    // or 2 (none left; Name, Size, FullSize and DateTime cleared, Kind kept). No server call,
    // leaves the busy flag and the error state alone.
    uint8_t GetNextDirEntry(TZarnikDataFileInfo& Info);
    // What the last listing (ReadLocalDirectory or ReadRemoteDirectory, ended),
    // or the last walk of a request of many files with FilesTree, left out:
    // entries the station cannot name back (a TAB, a line break or a wildcard in
    // the name, bytes that are no UTF-8), links it does not follow or that would
    // lead in a circle (to the folder they lie in, or one above it), and files
    // that are neither folders nor regular files. Their number, and the first
    // 1,000 of them with why; a walk's named by their path relative to its
    // current folder in the source side's notation (DATEN\X.TXT from the
    // station, daten/x.txt from here). A query (GetInfo 0x704, answered by the
    // server until its next listing or walk starts); false, LeftOut empty and the error state set
    // as for any query when it fails, also by a server that does not know the
    // question (class 2, 65534).
    bool GetLeftOutEntries(TZarnikDataLeftOut& LeftOut);

    // The error code with which a running request ends when the server goes (leaves
    // the bus, or stops answering while watched): RequestFinished(false,
    // ServerGoneCode, "Verbindung zum ZARNIK!Data-Server verloren: " and the cause).
    static constexpr int32_t ServerGoneCode = 0xFFFB;  // 65531

    // The 16-bit mode word that Connect sends for an option set.
    static int16_t ModeWordOf(uint8_t Options);

    // --- For programs that embed the control ---
    // The control's signals (request finished, connection changed, entries queued,
    // server gone, progress, the files of a request of many files). Owned by the
    // control; valid as long as it lives.
    TZarnikDataControlNotifier* Notifier() const;
    // Sleeps in the event loop (handling all events, without spinning) until the
    // running request has ended or `timeoutMs` has passed (-1: no bound). Answers
    // whether it has ended; true at once when none runs. On false the request goes
    // on (Abort it, or wait again). Pending signals are delivered before it answers
    // true. Raises AutomationError as IsBusy does when the server is gone or frozen,
    // once the signals of its going (RequestFinished(false, ServerGoneCode, ...),
    // ConnectionChanged(false), ServerGone) have been delivered. A slot that
    // deletes the control meanwhile ends the wait with false (or, the server
    // gone, with the raise).
    bool WaitForCompletion(int timeoutMs);

private:
    class Private;
    std::unique_ptr<Private> d_;
};

// Turns a drive bit mask (bit 0 drive A to bit 25 drive Z) into its letters in order.
void DriveMaskToString(uint32_t Mask, std::string& Drives);
