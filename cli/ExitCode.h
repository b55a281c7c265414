// The exit codes of `zarnik`, one for each kind of outcome, so that a script can
// tell them apart (also listed in --help and in the manual page).
#pragma once

#include <QString>
#include <cstdint>

namespace cli {

enum class ExitCode : int {
    Done = 0,  // everything asked for was done
    // A listing or download broke off, or this machine refused: a local file or
    // folder could not be written, or a link or a folder stands in the way.
    TransferFailed = 1,
    Usage = 2,  // the command line or a command file is wrong, or a file it names unreadable
    ConnectionFailed = 3,   // dialling, the host key or the login failed
    NotFoundOrRefused = 4,  // the station has no such file or folder, or refuses it
    ServerGone = 5,         // the ZARNIK!data server cannot be reached, or went away
    Interrupted = 130,      // Ctrl-C (SIGINT): the running request was aborted
};

constexpr int ToInt(ExitCode code) { return static_cast<int>(code); }

// What a failed request (its error code as the control records it) means for the
// exit code, once the station is connected. `upload`: what stands in the way of
// a file is the station's, not this machine's.
ExitCode ExitCodeOfRequestFailure(int32_t errorCode, bool upload = false);

// Whether a download failed because this machine's disk is full (the server's
// reason for it closes the text).
bool IsLocalDiskFull(int32_t errorCode, const QString& text);

}  // namespace cli
