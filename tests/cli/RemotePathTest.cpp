// A station's paths split and joined in the notation of its machine: DOS as ever,
// and `/` where the path (or, for a relative one, the current folder) begins with it.
#include <gtest/gtest.h>

#include "RemotePath.h"

namespace {

// One split case: the path, the current folder it is relative to, and the expected folder part and
// last name.
struct SplitCase {
    const char* name;
    const char* path;
    const char* current;  // the current folder, for a relative path
    const char* folder;
    const char* last;
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class RemotePathSplitTest : public ::testing::TestWithParam<SplitCase> {};

// FolderOf and NameOf must split the path at the same separator, so each case checks both.
TEST_P(RemotePathSplitTest, SplitsAtTheLastSeparatorOfItsNotation) {
    const SplitCase& c = GetParam();
    const QString path = QString::fromUtf8(c.path), current = QString::fromUtf8(c.current);
    EXPECT_EQ(cli::RemotePath::FolderOf(path, current), QString::fromUtf8(c.folder));
    EXPECT_EQ(cli::RemotePath::NameOf(path, current), QString::fromUtf8(c.last));
}

// The notation comes from the path's own start or, for a relative path, from the current folder's.
// For example, `log/x\y` under `/home/user` splits at `/` and keeps `x\y` as one name. `C:X.EXE`
// splits after the drive's colon, while `a:b.txt` under a slash folder has no folder part at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemotePathSplitTest,
    ::testing::Values(
        SplitCase{"DriveFile", "C:\\TOOLS\\X.EXE", "", "C:\\TOOLS", "X.EXE"},
        SplitCase{"DriveRootFile", "C:\\X.EXE", "", "C:\\", "X.EXE"},
        SplitCase{"DriveRelative", "C:X.EXE", "", "C:", "X.EXE"},
        SplitCase{"RootFile", "\\X.EXE", "", "\\", "X.EXE"},
        SplitCase{"RelativeDos", "TOOLS\\X.EXE", "C:\\", "TOOLS", "X.EXE"},
        SplitCase{"BareName", "X.EXE", "", "", "X.EXE"},
        SplitCase{"SlashFile", "/var/log/syslog", "", "/var/log", "syslog"},
        SplitCase{"SlashRootFile", "/x", "", "/", "x"},
        SplitCase{"SlashFolderEnds", "/var/log/", "", "/var/log", ""},
        SplitCase{"BackslashAndColonAreNames", "/d/x\\y", "C:\\", "/d", "x\\y"},
        SplitCase{"ColonInName", "/d/a:b.txt", "", "/d", "a:b.txt"},
        SplitCase{"RelativeInSlashFolder", "log/x\\y", "/home/user", "log", "x\\y"},
        SplitCase{"RelativeNameWithColon", "a:b.txt", "/home/user", "", "a:b.txt"},
        SplitCase{"DrivePathOnSlashMachine", "C:\\TOOLS\\X.EXE", "/home/user", "C:\\TOOLS", "X.EXE"}));

// One join case: a folder, an entry and the expected joined path.
struct JoinCase {
    const char* name;
    const char* folder;
    const char* entry;
    const char* joined;
};
void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

class RemotePathJoinTest : public ::testing::TestWithParam<JoinCase> {};

// A separator is added only where the folder lacks one: not after `C:\` or `/`, not after a
// drive-relative `C:`, and not when the folder is empty.
TEST_P(RemotePathJoinTest, JoinsWithTheFoldersSeparator) {
    const JoinCase& c = GetParam();
    EXPECT_EQ(cli::RemotePath::Join(QString::fromUtf8(c.folder), QString::fromUtf8(c.entry)),
              QString::fromUtf8(c.joined));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemotePathJoinTest,
    ::testing::Values(JoinCase{"DriveRoot", "C:\\", "X", "C:\\X"}, JoinCase{"DriveFolder", "C:\\TOOLS", "X", "C:\\TOOLS\\X"},
                      JoinCase{"DriveRelative", "C:", "X", "C:X"}, JoinCase{"NoFolder", "", "X", "X"},
                      JoinCase{"SlashFolder", "/var", "log", "/var/log"}, JoinCase{"SlashRoot", "/", "x", "/x"},
                      JoinCase{"SlashBackslashName", "/d", "x\\y", "/d/x\\y"}));

// One case for the last name of a folder.
struct LastCase {
    const char* name;
    const char* folder;
    const char* last;
};
void PrintTo(const LastCase& c, std::ostream* os) { *os << c.name; }

class RemotePathLastNameTest : public ::testing::TestWithParam<LastCase> {};

TEST_P(RemotePathLastNameTest, NamesTheFoldersLastName) {
    const LastCase& c = GetParam();
    EXPECT_EQ(cli::RemotePath::LastName(QString::fromUtf8(c.folder)), QString::fromUtf8(c.last));
}

// A trailing separator is ignored, so `/var/log/` and `/var/log` both give `log`. A drive root
// gives its drive letter, the slash root gives an empty name, and a backslash inside a slash path
// stays part of the name.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemotePathLastNameTest,
    ::testing::Values(LastCase{"DriveFolder", "C:\\TOOLS\\", "TOOLS"}, LastCase{"DriveRoot", "C:\\", "C"},
                      LastCase{"SlashFolder", "/var/log/", "log"}, LastCase{"SlashPlain", "/var/log", "log"},
                      LastCase{"SlashRoot", "/", ""}, LastCase{"SlashBackslashName", "/d/x\\y", "x\\y"}));

}  // namespace
