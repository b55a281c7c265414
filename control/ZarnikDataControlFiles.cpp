// The control's request of many files: CopyFiles on a server that takes it, each
// file's end told from its PutFiles; on one that does not, one Copy or Move per
// name, sent by the control one after another within the same request. Either way
// one FileEnded per file, then one RequestFinished.
#include <QStringList>
#include <QTimer>

#include "AutomationError.h"
#include "Variant.h"
#include "ZarnikDataControlPrivate.h"
#include "ZarnikDataFailureTexts.h"
#include "ZarnikDataServer.h"
#include "ZarnikDataTexts.h"

namespace Server = ZarnikDataServer;
using namespace ZarnikDataTexts;

namespace {

QVariant SideArgument(int16_t side) { return QVariant::fromValue<qint16>(side); }

// The separators of a side's relative paths (see IsRelativeFilePath).
const char* SeparatorsOf(int16_t side) { return side == Server::Side::Download ? "\\/" : "/"; }

}  // namespace

void TZarnikDataControl::Private::RunFiles(int16_t side, const std::vector<std::string>& names, uint32_t flags) {
    if (!AdmitRequest(Precondition::Connected)) return;
    if ((flags & ~Server::FilesFlag::All) != 0) return RefuseRequest(FilesUnknownFlags(flags));
    if (!filesOnServer) {
        // Copy and Move take a name of the current folder and nothing more: without
        // the server's walk, a folder's tree or a path below it cannot be fetched.
        if ((flags & Server::FilesFlag::Tree) != 0) return RefuseRequest(FilesTreeOneByOne());
        for (const std::string& name : names)
            if (!IsPlainFileName(name)) return RefuseRequest(FilesNameOneByOne(name));
    }
    FilesRequest& request = files.emplace();
    request.side = side;
    request.flags = flags;
    request.fileByFile = !filesOnServer;
    request.id = ++filesRequests;
    if (request.fileByFile) {
        request.names = names;
        state.RequestStarts();
        progress.start();
        SendNextFile(true);
        return;
    }
    // The server may tell files and even the end during the call: the record exists before it.
    QStringList list;
    list.reserve(static_cast<qsizetype>(names.size()));
    for (const std::string& name : names) list.append(QString::fromStdString(name));
    SendRequest(Server::Method::CopyFiles, {SideArgument(side), QVariant(list), QVariant::fromValue<quint32>(flags)});
    if (!state.Busy()) files.reset();
    else if (files && !state.ErrorOccurred()) progress.start();
}

bool TZarnikDataControl::Private::FileEnds(const std::string& name, int32_t result, const std::string& text,
                                           int64_t size) {
    // Only the server's own request of many files has files to tell, and only by
    // names within the folders it copies between.
    if (!files || files->fileByFile || size < 0 || !IsRelativeFilePath(name, SeparatorsOf(files->side))) return false;
    ++files->filesEnded;
    if (result == 0) files->bytesArrived += size;
    else if (!files->firstFailure) files->firstFailure.emplace(result, text);
    notifications.FileEnded(name, result, text, size);
    return true;
}

bool TZarnikDataControl::Private::FilesCompletionArrives(int32_t code, const std::string& text) {
    FilesRequest& request = *files;
    if (!request.fileByFile) {
        // The server's own end: after its last PutFiles, it ends as reported.
        if (code == 0) notifications.FilesProgress(request.bytesArrived, request.bytesArrived, request.filesEnded,
                                                   request.filesEnded);
        return false;
    }
    // An end with nothing of ours on the line is none of this request's.
    if (!request.onLine) return true;
    request.onLine = false;
    const std::string name = request.names[request.next - 1];
    if (code == 0) {
        FileArrivedOnLine(name);
        return true;
    }
    FileFailed(name, code, text);
    // From the event loop: this runs inside the server's message.
    QTimer::singleShot(0, &notifier, [this, id = request.id] {
        if (files && files->id == id) SendNextFile(false);
    });
    return true;
}

void TZarnikDataControl::Private::FilesProgressArrived(const TransferFigures& figures) {
    const FilesRequest& request = *files;
    if (!request.fileByFile) {
        if (figures.files)
            notifications.FilesProgress(figures.bytesDone, figures.bytesTotal, figures.files->first,
                                        figures.files->second);
        return;
    }
    // The server tells the one file on the line; the control knows the rest. With
    // none on the line it tells the file that arrived last, counted already.
    const bool current = request.onLine && !figures.files;
    notifications.FilesProgress(request.bytesArrived + (current ? figures.bytesDone : 0),
                                request.bytesArrived + (current ? figures.bytesTotal : 0), request.filesEnded,
                                request.FilesKnown());
}

bool TZarnikDataControl::Private::AbortFileByFile() {
    if (!files || !files->fileByFile) return false;
    if (!files->stop)
        files->stop.emplace(Server::MakeResult(Server::ResultClass::KnownFailure, Server::Failure::Aborted),
                            Server::KnownFailureText(Server::Failure::Aborted));
    // Between two files a step is under way (the arrived file's size, the next
    // name); it finds the request stopped and ends it.
    return !files->onLine;
}

bool TZarnikDataControl::Private::FilesLineEnds() {
    if (!files || !files->fileByFile) return false;
    // The server tells why with the file it fails first; this is for the names left.
    if (!files->stop) files->stop.emplace(CodeNotPossible, FilesLineEnded());
    if (files->onLine) {
        // The server did not end the file on the line first: it ends with the line.
        files->onLine = false;
        FileFailed(files->names[files->next - 1], files->stop->first, files->stop->second);
        QTimer::singleShot(0, &notifier, [this, id = files->id] {
            if (files && files->id == id) SendNextFile(false);
        });
    }
    // Otherwise a step is under way, which finds the request stopped and ends it.
    return true;
}

void TZarnikDataControl::Private::SendNextFile(bool firstOfRequest) {
    while (files && !files->Stopped() && files->next < files->names.size()) {
        const int id = files->id;
        const std::string name = files->names[files->next++];
        // Set before the call: its completion may arrive during it.
        files->onLine = true;
        int32_t resultCode = 0;
        try {
            resultCode = CallForResult(files->Moves() ? Server::Method::Move : Server::Method::Copy,
                                       {SideArgument(files->side), QVariant(QString::fromStdString(name))});
        } catch (const automation::AutomationError& error) {
            if (serverLost) return;  // the request has ended with the server
            if (firstOfRequest) {
                // Not delivered, as any request whose call raises: nothing told, nothing runs.
                state.RequestNotDelivered(false);
                throw;
            }
            try {
                EnsureServer();
            } catch (const automation::AutomationError& gone) {
                return ServerLost(gone.message(), gone.name());
            }
            // Whether the server still copies is not known: no further file starts.
            if (!files || files->id != id) return;
            files->onLine = false;
            FileFailed(name, CodeUnknown, FileCallFailed(error.message().toStdString()));
            files->stop = files->firstFailure;
            break;
        }
        firstOfRequest = false;
        if (serverLost || !files || files->id != id) return;  // ended while the call waited
        if (!files->onLine) return;  // its completion came during the call and went on from there
        const auto refusal = FileRefusal(resultCode);
        if (!refusal) return;  // on the line: its completion comes as a message
        if (!files || files->id != id) return;
        files->onLine = false;
        FileFailed(name, refusal->first, refusal->second);
    }
    if (files) EndFiles();
}

std::optional<std::pair<int32_t, std::string>> TZarnikDataControl::Private::FileRefusal(int32_t resultCode) {
    const auto detail = static_cast<uint16_t>(resultCode % 65536);
    switch (static_cast<uint16_t>(resultCode / 65536)) {
        case Server::ResultClass::Accepted:
        case Server::ResultClass::AcceptedToo:
            return std::nullopt;
        case Server::ResultClass::BadArguments:
            return std::make_pair(CodeBadParameters, TextForCode(CodeBadParameters));
        case Server::ResultClass::ServerText: {
            // The detail with the server's text for it, as a request's failure records it.
            std::string text;
            try {
                int32_t textResult = 0;
                const QVariant value =
                    CallGetInfo(Server::Info::ErrorText, QVariant::fromValue<qint16>(static_cast<int16_t>(detail)), textResult);
                if (static_cast<uint16_t>(textResult / 65536) <= Server::ResultClass::AcceptedToo)
                    text = automation::VariantToText(value).toStdString();
            } catch (const automation::AutomationError&) {
                // Without its text; a server that went is found out by the next step.
            }
            return std::make_pair(static_cast<int32_t>(detail), text);
        }
        case Server::ResultClass::KnownFailure:
            return std::make_pair(resultCode, Server::KnownFailureText(detail));
        case Server::ResultClass::Busy:
            return std::make_pair(CodeBusyOrNotConnected, TextForCode(CodeBusyOrNotConnected));
        default:
            return std::make_pair(CodeUnknown, TextForCode(CodeUnknown));
    }
}

void TZarnikDataControl::Private::FileFailed(const std::string& name, int32_t code, const std::string& text) {
    ++files->filesEnded;
    if (!files->firstFailure) files->firstFailure.emplace(code, text);
    notifications.FileEnded(name, code, text, 0);
}

void TZarnikDataControl::Private::FileArrivedOnLine(const std::string& name) {
    // The server keeps the figures of the download that arrived last: its size.
    const std::weak_ptr<bool> controlAlive = alive;
    AskProgress([this, controlAlive, name, id = files->id](std::optional<QVariantList> outs) {
        if (controlAlive.expired() || !files || files->id != id) return;
        const auto figures = TransferProgressPoller::FiguresOf(outs);
        const int64_t size =
            figures && *figures && (*figures)->bytesDone == (*figures)->bytesTotal ? (*figures)->bytesTotal : 0;
        ++files->filesEnded;
        files->bytesArrived += size;
        notifications.FileEnded(name, 0, std::string(), size);
        SendNextFile(false);
    });
}

void TZarnikDataControl::Private::EndFiles() {
    const FilesRequest& request = *files;
    auto failure = request.firstFailure;
    // Stopped (Abort, the line's end) with names left: those are not fetched.
    if (!failure && request.stop && request.next < request.names.size()) failure = request.stop;
    if (failure) return state.RequestEndsWithError(failure->first, failure->second);
    notifications.FilesProgress(request.bytesArrived, request.bytesArrived, request.filesEnded, request.filesEnded);
    state.RequestEnds();  // the record goes with the busy flag: touch nothing after
}
