// The outside file-transfer server as the transfer control sees it: its identity,
// method names, argument codes and the messages it sends back. One place, named.
#pragma once

#include <cstdint>

namespace ZarnikDataServer {

// Programmatic identifier under which the server offers its automation object.
inline constexpr char ProgId[] = "ZarnikData.Document";
// Class of the server's main window; it exists while the server runs for a person.
inline constexpr char WindowClass[] = "QXM_ZARNIK!data 2.0";

// Method names, called by name on the server object.
namespace Method {
inline constexpr char SetClientId[] = "SetClientId";
inline constexpr char Connect[] = "Connect";
inline constexpr char Disconnect[] = "Disconnect";
inline constexpr char Abort[] = "Abort";
inline constexpr char Directory[] = "Directory";
inline constexpr char ChangeDirectory[] = "ChangeDirectory";
inline constexpr char Copy[] = "Copy";
inline constexpr char Move[] = "Move";
inline constexpr char GetInfo[] = "GetInfo";
// Many files in one request, on FilesInterface.
inline constexpr char CopyFiles[] = "CopyFiles";
}  // namespace Method

// The created object's second interface: many files in one request (CopyFiles).
inline constexpr char FilesInterface[] = "ZarnikData.Document.Files";

// The flags of CopyFiles, added together.
namespace FilesFlag {
inline constexpr uint32_t Move = 1;     // each original removed once its copy is complete and flushed
inline constexpr uint32_t Walk = 2;     // a name that is a folder brings its whole tree
inline constexpr uint32_t GoOn = 4;     // a file that failed does not end the request
inline constexpr uint32_t All = Move | Walk | GoOn;
}  // namespace FilesFlag
// The most names one CopyFiles takes.
inline constexpr int32_t MaxFilesPerRequest = 1048576;

// Side codes (16-bit) of ChangeDirectory, Directory, Copy and Move.
namespace Side {
inline constexpr int16_t ChangeLocal = 1;
inline constexpr int16_t ChangeRemote = 2;
inline constexpr int16_t ListLocal = 5;
inline constexpr int16_t ListRemote = 6;
inline constexpr int16_t Download = 6;  // remote station to local
inline constexpr int16_t Upload = 5;    // local to the remote station (CopyFiles)
}  // namespace Side

// Information codes (16-bit) of GetInfo.
namespace Info {
inline constexpr int16_t Status = 0x0100;
inline constexpr int16_t RemoteName = 0x0200;
inline constexpr int16_t LocalDirectory = 0x0301;
inline constexpr int16_t RemoteDirectory = 0x0302;
inline constexpr int16_t LongFileNames = 0x0400;
inline constexpr int16_t LocalDrives = 0x0501;
inline constexpr int16_t RemoteDrives = 0x0502;
inline constexpr int16_t ErrorText = 0x0600;
// This project's extension: the running transfer's bytes done and total, as an
// array of two 64-bit integers, empty with nothing on the line. A server without
// it answers as for any unknown code.
inline constexpr int16_t TransferProgress = 0x0700;
// This project's extension: asked with `true` once after SetClientId, a server
// that answers class 0 sends the entries of every listing of that object in
// batches, PutEntries(a(ns)) on EntriesInterface, instead of one PutMessage each.
inline constexpr int16_t EntryBatches = 0x0701;
// This project's extension: asked with the empty value, a server that answers
// class 0 takes many files in one request (CopyFiles on FilesInterface) and tells
// each file's end by PutFiles(a(sisx)) on FilesHandlerInterface. While such a
// request runs, TransferProgress answers four numbers: bytes done, bytes known,
// files ended, files known.
inline constexpr int16_t ManyFiles = 0x0702;
// This project's extension: asked with the client's umask (32-bit, 0 to 0777) once
// after SetClientId, a server that answers class 0 gives every file it makes for
// that object the source's permission bits (never set-id or sticky) less that
// mask. A server that was never told uses its own umask.
inline constexpr int16_t ClientUmask = 0x0703;
// This project's extension: what the object's last listing left out (names the
// station cannot name back, links that are not followed or lead in a circle,
// special files), as an array of variants: the number left out (64-bit), then
// the first of them (at most 1,000), their names (texts, escaped where they are
// no text: \xE8, \t) and their reasons (texts), in the same order. A server
// without it answers as for any unknown code.
inline constexpr int16_t LeftOutEntries = 0x0704;
}  // namespace Info

// Bit values of the status word (GetInfo 0x100) that mean "busy".
namespace StatusBit {
inline constexpr int32_t RequestRunning = 1;
inline constexpr int32_t Dialling = 4;
inline constexpr int32_t BusyMask = RequestRunning | Dialling;
}  // namespace StatusBit

// Bits of the 16-bit mode word of Connect, named by the bit of Connect's Options
// that sends each: what they select is the server's matter, the control only maps
// them (TZarnikDataControl::ModeWordOf).
namespace Mode {
inline constexpr int16_t Option0Set = 0x0100;          // Options bit 0 set
inline constexpr int16_t Option0Clear = 0x0200;        // Options bit 0 clear
inline constexpr int16_t Option1WithOption0 = 0x0400;  // bit 1, only beside bit 0
inline constexpr int16_t Option2WithOption0 = 0x0800;  // bit 2, only beside bit 0
inline constexpr int16_t Option3 = 0x1000;             // bit 3, either way
}  // namespace Mode

// The interfaces of the client's callback object: PutMessage on the first, and
// PutEntries (a listing's entries in batches, once asked for) on the second.
inline constexpr char HandlerInterface[] = "ZarnikDataMessageHandler.IZarnikDataMessageHandler";
inline constexpr char EntriesInterface[] = "ZarnikDataMessageHandler.Entries";
// PutFiles(a(sisx)): the files of a CopyFiles request that ended, in batches.
inline constexpr char FilesHandlerInterface[] = "ZarnikDataMessageHandler.Files";

// Message numbers (16-bit) that the server sends to PutMessage.
namespace Message {
inline constexpr int16_t DirectoryEntry = 1;
inline constexpr int16_t FileEntry = 2;
inline constexpr int16_t ConnectFinished = 3;
inline constexpr int16_t ConnectionEnded = 4;
inline constexpr int16_t RequestFinishedFirst = 5;  // 5 to 9: request finished with an error report
inline constexpr int16_t RequestFinishedLast = 9;
inline constexpr int16_t RequestFinishedNoReport = 10;
inline constexpr int16_t QuestionOverwrite = 263;
inline constexpr int16_t QuestionOther = 264;
}  // namespace Message

// The answer the client writes into pResult for a question.
inline constexpr int32_t QuestionAnswer = 4;

// Result classes: the result code divided by 65536.
namespace ResultClass {
inline constexpr uint16_t Accepted = 0;
inline constexpr uint16_t AcceptedToo = 1;
inline constexpr uint16_t BadArguments = 2;
inline constexpr uint16_t ServerText = 3;
inline constexpr uint16_t KnownFailure = 4;
inline constexpr uint16_t Busy = 5;
}  // namespace ResultClass

// Builds a result code from its class and detail.
constexpr int32_t MakeResult(uint16_t resultClass, uint16_t detail) {
    return static_cast<int32_t>((static_cast<uint32_t>(resultClass) << 16) | detail);
}

// Known class-4 details.
namespace Failure {
inline constexpr uint16_t Unspecified = 0;
inline constexpr uint16_t Transfer = 1;
inline constexpr uint16_t DosAccessDenied = 30;
inline constexpr uint16_t NotFound = 31;
inline constexpr uint16_t AccessDenied = 32;
inline constexpr uint16_t OpenFailed = 33;
inline constexpr uint16_t Timeout = 34;
inline constexpr uint16_t LoginFailed = 35;
inline constexpr uint16_t AlreadyExists = 38;
inline constexpr uint16_t UserTimeout = 39;
inline constexpr uint16_t DosError = 40;
inline constexpr uint16_t NoAnswer = 100;
inline constexpr uint16_t DiskFull = 101;
inline constexpr uint16_t DiskError = 102;
inline constexpr uint16_t PeerExpectsData = 103;
inline constexpr uint16_t PeerNoAck = 104;
inline constexpr uint16_t PeerInvalid = 105;
inline constexpr uint16_t OutOfMemory = 106;
inline constexpr uint16_t PathInaccessible = 108;
inline constexpr uint16_t FileNotFound = 109;
inline constexpr uint16_t Collision = 110;
inline constexpr uint16_t Aborted = 111;
inline constexpr uint16_t Incompatible = 112;
}  // namespace Failure

}  // namespace ZarnikDataServer
