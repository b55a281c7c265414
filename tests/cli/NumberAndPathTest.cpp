// A number and a path as one argument, as scp writes a host and its path: where
// the argument is split, and how the command line takes it in each place.
#include <gtest/gtest.h>

#include "CommandLine.h"
#include "NumberAndPath.h"

namespace {

struct SplitCase {
    const char* name;
    const char* argument;
    bool split;
    const char* number;
    const char* path;
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

// Asserting on has_value() stops the case as soon as the split disagrees with the table. When no
// split is expected, the test returns before the number and path fields are ever read.
TEST_P(SplitTest, SplitsAtTheFirstColonThatNoDriveOrSlashOwns) {
    const SplitCase& c = GetParam();
    const std::optional<cli::NumberAndPath> split = cli::SplitNumberAndPath(QString::fromUtf8(c.argument));
    ASSERT_EQ(split.has_value(), c.split);
    if (!split) return;
    EXPECT_EQ(split->number, QString::fromUtf8(c.number));
    EXPECT_EQ(split->path, QString::fromUtf8(c.path));
}

// The table's expectations work like this. "user@host:C:\X" splits at its first colon, and the
// drive's colon stays in the path. "C:\X" and "c:X.EXE" alone stay whole, because their colon
// follows a drive letter. In "./a:b" and "\DATEN\A:B" a slash or backslash comes before the colon,
// so they also stay whole. "archiv:" gives an empty path, and ":x" has no number to split off. The
// last argument names each case by its `name` field, so every name must be unique and a valid
// gtest name.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitTest,
    ::testing::Values(
        SplitCase{"HostAndRootPath", "host:/x", true, "host", "/x"},
        SplitCase{"UserHostAndDrivePath", "user@host:C:\\X", true, "user@host", "C:\\X"},
        SplitCase{"NumberAndDrivePath", "0815-4711:C:\\TOOLS", true, "0815-4711", "C:\\TOOLS"},
        SplitCase{"HostAndNoPath", "archiv:", true, "archiv", ""},
        SplitCase{"HostAndRelativePathWithColons", "archiv:log/12:00.txt", true, "archiv", "log/12:00.txt"},
        SplitCase{"DrivePathAlone", "C:\\X", false, "", ""},
        SplitCase{"DriveRelativePathAlone", "c:X.EXE", false, "", ""},
        SplitCase{"DriveAlone", "C:", false, "", ""},
        SplitCase{"SshUrlWithPort", "ssh://u@h:22", false, "", ""},
        SplitCase{"LocalPathWithColon", "./a:b", false, "", ""},
        SplitCase{"BackslashBeforeColon", "\\DATEN\\A:B", false, "", ""},
        SplitCase{"BracketedAddress", "[::1]:/x", false, "", ""},
        SplitCase{"NothingBeforeColon", ":x", false, "", ""},
        SplitCase{"NumberAlone", "0815-4711", false, "", ""},
        SplitCase{"UserHostAlone", "root@archiv", false, "", ""}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// ---- Where the command line takes it ----

struct LineCase {
    // `arguments` begins with the command word or an option, with no program name. Every expected
    // field is compared, so an empty string asserts that the field stays empty.
    const char* name;
    QStringList arguments;
    cli::Invocation::Command command;
    const char* number;
    const char* remotePath;
    const char* localPath;
    const char* target;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class LineTest : public ::testing::TestWithParam<LineCase> {};

// If parsing fails, the parser's message is printed before the comparisons are skipped. The five
// fields are checked even when the case expects them empty.
TEST_P(LineTest, TakesTheNumberAndThePathFromOneArgumentOrTwo) {
    const LineCase& c = GetParam();
    cli::Invocation invocation;
    QString error;
    ASSERT_TRUE(cli::ParseCommandLine(c.arguments, invocation, error)) << qPrintable(error);
    EXPECT_EQ(invocation.command, c.command);
    EXPECT_EQ(invocation.number, QString::fromUtf8(c.number));
    EXPECT_EQ(invocation.remotePath, QString::fromUtf8(c.remotePath));
    EXPECT_EQ(invocation.localPath, QString::fromUtf8(c.localPath));
    EXPECT_EQ(invocation.target, QString::fromUtf8(c.target));
}

using Command = cli::Invocation::Command;
// These are command words shared by the two tables below.
const QString Get = QStringLiteral("get"), Put = QStringLiteral("put"), Ls = QStringLiteral("ls");

INSTANTIATE_TEST_SUITE_P(
    Cases, LineTest,
    ::testing::Values(
        LineCase{"GetUserHostRootPath", {Get, "root@host:/var/log/syslog", "."}, Command::Get, "root@host",
                 "/var/log/syslog", "", "."},
        LineCase{"GetRecursiveNumberDrivePath", {Get, "-r", "0815-4711:C:\\TOOLS"}, Command::Get, "0815-4711",
                 "C:\\TOOLS", "", ""},
        LineCase{"GetNumberThenDrivePath", {Get, "0815-4711", "C:\\X", "y"}, Command::Get, "0815-4711", "C:\\X",
                 "", "y"},
        LineCase{"GetPathThatLooksLikeAnOption", {Get, "host:-x"}, Command::Get, "host", "-x", "", ""},
        LineCase{"ListHostFolder", {Ls, "host:dir"}, Command::List, "host", "dir", "", ""},
        LineCase{"ListWhereTheMachineStarts", {Ls, "host:"}, Command::List, "host", "", "", ""},
        LineCase{"ListSshUrlAlone", {Ls, "ssh://u@h:22"}, Command::List, "ssh://u@h:22", "", "", ""},
        LineCase{"ListSshUrlThenPath", {Ls, "ssh://u@h:22", "/x"}, Command::List, "ssh://u@h:22", "/x", "", ""},
        LineCase{"PutFileToHostTarget", {Put, "datei", "host:ZIEL"}, Command::Put, "host", "", "datei", "ZIEL"},
        LineCase{"PutFileToHostStart", {Put, "-r", "ordner", "u@host:"}, Command::Put, "u@host", "", "ordner", ""},
        LineCase{"PutNumberFileTarget", {Put, "0815-4711", "datei", "C:\\DATEN"}, Command::Put, "0815-4711", "",
                 "datei", "C:\\DATEN"},
        LineCase{"PutNumberAndDrivePath", {Put, "0815-4711", "C:\\X"}, Command::Put, "0815-4711", "", "C:\\X",
                 ""},
        LineCase{"PutLocalNameWithColon", {Put, "0815-4711", "./a:b"}, Command::Put, "0815-4711", "", "./a:b",
                 ""},
        LineCase{"CommandFileNumberAlone", {"-b", "-", "root@host"}, Command::Batch, "root@host", "", "", ""},
        LineCase{"Stations", {"stations"}, Command::Stations, "", "", "", ""}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// `error` is a prefix that the parser's message must start with.
struct RefusedCase {
    const char* name;
    QStringList arguments;
    const char* error;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedLineTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedLineTest, RefusesWhatNamesTheStationTwiceOrNotAtAll) {
    cli::Invocation invocation;
    QString error;
    EXPECT_FALSE(cli::ParseCommandLine(GetParam().arguments, invocation, error));
    EXPECT_TRUE(error.startsWith(QString::fromUtf8(GetParam().error))) << qPrintable(error);
}

// "host:dir" followed by "dir2" names the path twice. "host:" is accepted for ls (see the table
// above) but refused for get, which needs a path after the colon. For put, a station written as
// one argument must come last, so "host:ZIEL" placed before "datei" is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedLineTest,
    ::testing::Values(RefusedCase{"ListWithPathTwice", {Ls, "host:dir", "dir2"}, "ls erwartet"},
                      RefusedCase{"GetWithTooManyOperands", {Get, "host:x", "a", "b"}, "get erwartet"},
                      RefusedCase{"GetWithoutPath", {Get, "0815-4711"}, "get erwartet"},
                      RefusedCase{"GetWithNothingAfterTheColon", {Get, "host:", "."}, "get erwartet"},
                      RefusedCase{"PutStationFirstAsOneArgument", {Put, "host:ZIEL", "datei"}, "put erwartet"},
                      RefusedCase{"StationsWithOperand", {"stations", "x"}, "stations erwartet"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

}  // namespace
