// Where a password comes from: a file named by --password-file (its first line,
// nothing else), or, on a terminal, a prompt with echo off. Never an argument.
#pragma once

#include <QString>
#include <optional>
#include <string>

namespace cli {

// The file's first line without its line end; nothing with a German message in
// `error` when the file cannot be read.
std::optional<std::string> ReadPasswordFile(const QString& path, QString& error);

// Whether a person can be asked: standard input is a terminal.
bool CanPrompt();

// Writes `prompt` to the terminal and reads one line with echo off (restored
// afterwards, also after Ctrl-C). Nothing when the terminal cannot be read or
// Ctrl-C came.
std::optional<std::string> PromptPassword(const QString& prompt);

// Overwrites the password's bytes before it goes.
void Wipe(std::string& secret);

}  // namespace cli
