// Where a password comes from: a file named by --password-file (its first line,
// nothing else; "-" is standard input), or, on the terminal, a prompt with echo
// off. Never an argument. A process that holds one is not dumpable (no core dump,
// no other process of the user reads its memory), and wipes its copies after use.
#pragma once

#include <QString>
#include <optional>
#include <string>

namespace cli {

// The file's first line without its line end, read no further than that line;
// nothing with a German message in `error` when the file cannot be read or the
// line holds a NUL or bytes that are no UTF-8 (they could not be sent as they stand).
std::optional<std::string> ReadPasswordFile(const QString& path, QString& error);

// Whether a person can be asked: the process has a terminal (/dev/tty), wherever
// its standard input comes from.
bool CanPrompt();

// Makes this process not dumpable, from the moment it holds a password.
void KeepSecret();

// Writes `prompt` to the terminal and reads one line with echo off (restored
// afterwards, also after Ctrl-C). Nothing when the terminal cannot be read or
// Ctrl-C came.
std::optional<std::string> PromptPassword(const QString& prompt);

// Overwrites the password's bytes before it goes.
void Wipe(std::string& secret);

}  // namespace cli
