// The Qt face of a TZarnikDataControl: signals for programs that embed the control
// and would rather be told than poll. Obtain it from TZarnikDataControl::Notifier();
// the control owns it, and it lives exactly as long as the control.
//
// Signals are delivered from the event loop, never from inside one of the control's
// own calls: a completion that arrives while a request is still being handed to the
// server is signalled once that call has returned. They come in the order in which
// the server's messages arrived, each state change once. A slot may call the
// control (start the next request, take entries, even delete the control). But a
// call that asks the server (a request, a query, IsBusy: see the list in
// ZarnikDataControl.h) raises automation::AutomationError once the server has
// gone, and Qt lets no exception through its event loop (it ends the program):
// a slot catches it around every such call, for example
//
//   connect(notifier, &TZarnikDataControlNotifier::RequestFinished, [&](bool ok, qint32, const QString&) {
//       try {
//           if (ok) control.ReadRemoteDirectory();
//       } catch (const automation::AutomationError& error) {
//           failed = error.message();  // told after the event loop has returned
//           QCoreApplication::exit(4);
//       }
//   });
//
// The calls that never raise (GetNextDirEntry, the error fields, IsIdle,
// IsConnected, ClearError, CheckIdle, Notifier, ModeWordOf) need no such guard.
#pragma once

#include <cstdint>

#include <QObject>
#include <QString>

class TZarnikDataControlNotifier : public QObject {
    Q_OBJECT
public:
    explicit TZarnikDataControlNotifier(QObject* parent = nullptr) : QObject(parent) {}

signals:
    // Every request call (Connect, Disconnect, Abort, Read*/Change*Directory,
    // Download, DownloadFiles, Upload, UploadFiles) that returns normally is
    // followed by exactly one RequestFinished or RequestRefused, in the order in
    // which the calls ended: a call refused while another request runs is told at
    // once, the running one when it ends. An accepted Abort ends the running
    // request: its one RequestFinished stands for both calls. Disconnect while a request runs is refused (65532). Queries send
    // nothing, and neither does a call that raises AutomationError. When a signal
    // comes, the control's state (IsIdle, IsConnected, the error state) already
    // agrees with it.

    // A request that was handed to the server has ended: by the server's completion
    // message, at once because the server refused it, or because the server went
    // (TZarnikDataControl::ServerGoneCode, before ServerGone). On failure
    // `errorCode` and `errorText` are what the error state records for it; on
    // success they are 0 and empty.
    void RequestFinished(bool succeeded, qint32 errorCode, const QString& errorText);
    // A request that a precondition refused (65532 busy or not connected, 65533 not
    // possible): it never reached the server. The code and text are those the error
    // state records.
    void RequestRefused(qint32 errorCode, const QString& errorText);
    // The connection flag changed (the server's connect or hang-up message).
    void ConnectionChanged(bool connected);
    // Listing entries have been queued since the last of these signals: at most one
    // per turn of the event loop, so a long listing comes in batches while it streams
    // in. Take them with GetNextDirEntry (directories first).
    void EntriesQueued(int directories, int files);
    // The server has left the bus or no longer answers. Told last: a request that was
    // running has ended before with RequestFinished(false, ServerGoneCode, ...), and
    // a standing connection with ConnectionChanged(false). The control is then idle
    // and not connected, and every further call that needs the server raises
    // AutomationError.
    void ServerGone(const QString& reason);
    // How far the running transfer is (Download, Upload; DownloadFiles and
    // UploadFiles tell FilesProgress instead): while it runs the control asks the
    // server about four times a second and tells each change, the first time from
    // 0, and (when the transfer succeeds) with bytesDone equal to bytesTotal right
    // before its RequestFinished. When the server reports success, the control asks
    // once more before it tells the end, so that every transfer that arrives gets at
    // least (0, size) and (size, size), an empty file (0, 0), from a server that
    // answers for the arrived transfer (the stand-in does). A server that cannot
    // tell (any answer but a pair of 64-bit integers) gives no progress at all,
    // and no error.
    void TransferProgress(qint64 bytesDone, qint64 bytesTotal);

    // One file of the running DownloadFiles or UploadFiles request has ended, in
    // the order in which the files ended, every one of them before the request's
    // RequestFinished (none after it, and none for a request refused at the call).
    // `name` is its path relative to the source side's current folder in that
    // side's notation (a name the request gave, or with flag 2 a file below a
    // named folder: TOOLS\X.EXE on the station, tools/x.exe here); `result` 0 when it arrived, else its error code with
    // `errorText` (German; empty on success); `size` its bytes (for a file that
    // failed, what the server knew; a server without the request of many files
    // tells it through its progress query, else 0).
    void FileEnded(const QString& name, qint32 result, const QString& errorText, qint64 size);
    // How far the running DownloadFiles or UploadFiles request is: bytes done and
    // known, files ended and known (the known totals grow while a folder is walked). While it
    // runs the control asks the server about four times a second and tells each
    // change; a request that succeeds tells last, right before its RequestFinished,
    // every file ended and every byte done, counted from its FileEnded signals.
    // A server that cannot tell gives none but that last one, and no error.
    void FilesProgress(qint64 bytesDone, qint64 bytesKnown, qint64 filesEnded, qint64 filesKnown);
};
