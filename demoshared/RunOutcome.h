// How a demo run ended, as both demo windows report it, and the exit code an
// unattended run ends the program with. The same failure gives the same code in
// both programs.
#pragma once

namespace demoshared {

enum class RunOutcome {
    Completed,      // the script reached "Fertig!"
    Failed,         // the run ended before "Fertig!": a step failed, was aborted, or the server went away
    ServerRunning,  // the server's window was already open ("Zarnik!data läuft schon.")
    NotInstalled,   // the server (or the control component) could not be created
};

// The exit codes of an unattended run.
namespace ExitCode {
inline constexpr int Completed = 0;
inline constexpr int RunFailed = 1;
inline constexpr int Usage = 2;  // the command line could not be read
inline constexpr int ServerRunning = 3;
inline constexpr int NotInstalled = 4;
inline constexpr int PictureNotSaved = 5;  // the run completed, its picture could not be saved
inline constexpr int TimeLimit = 6;  // the run outlasted its time limit; Abbruch was pressed
}  // namespace ExitCode

inline int ExitCodeOf(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::Completed: return ExitCode::Completed;
        case RunOutcome::Failed: return ExitCode::RunFailed;
        case RunOutcome::ServerRunning: return ExitCode::ServerRunning;
        case RunOutcome::NotInstalled: return ExitCode::NotInstalled;
    }
    return ExitCode::RunFailed;
}

}  // namespace demoshared
