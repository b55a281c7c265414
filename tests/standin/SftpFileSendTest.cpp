// One local file sent to a machine's folder (SftpFileSend): against a folder
// the scripted server keeps in memory, with what that server offers or refuses
// set per case; and against OpenSSH's own sftp-server. The file appears under
// its final name complete, with its time, or not at all; no temporary file is
// left but where the text names it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include "ScriptedSftpServer.h"
#include "SftpServerProcess.h"
#include "remote/SftpFileSend.h"

using namespace standin_test;

namespace file_send {

// Times that Source::make stamps on the local file. A successful send must carry them over: the
// scripted cases check mtime and atime, and the sftp-server cases check st_mtim.
constexpr uint32_t Modified = 1500000000;
constexpr uint32_t Accessed = 1600000000;
// The outcome code every cancelled send must report, in the scripted cases and in the sftp-server
// cases alike.
constexpr qint32 Aborted = ResultCodes::Failure(ZarnikDataServer::Failure::Aborted);

// Each byte depends only on its absolute position, as (offset + i) * 7 % 251, so bytes written at
// a wrong offset, reordered or dropped differ from the expected content. For offset 3 the first
// byte is 21, and position 36 gives 252 % 251 = 1.
QByteArray BytesAt(uint64_t offset, uint64_t length) {
    QByteArray bytes(qsizetype(length), Qt::Uninitialized);
    for (uint64_t i = 0; i < length; ++i) bytes[qsizetype(i)] = char((offset + i) * 7 % 251);
    return bytes;
}

// A local file holding `content`, with the times the tests look for.
struct Source {
    QTemporaryFile file;
    // Writes, flushes so the bytes reach the descriptor the send reads through handle(), then
    // stamps the times last, because a later write would move the modification time again. Returns
    // false at the first step that fails, and every caller ASSERTs on it.
    bool make(const QByteArray& content) {
        if (!file.open() || file.write(content) != content.size() || !file.flush()) return false;
        // futimens takes the access time first and the modification time second, here in whole
        // seconds.
        const timespec times[2] = {{Accessed, 0}, {Modified, 0}};
        return ::futimens(file.handle(), times) == 0;
    }
};

// Sends `source` into `folder` as X.EXE and pumps until it ends; `sent` sees each piece taken,
// `adjust` the order before it goes.
SftpFileSend::Result Send(SftpClient& client, int source, const QByteArray& folder,
                          const std::function<void(SftpFileSend&, uint64_t)>& sent = {},
                          const std::function<void(SftpFileSend::Order&)>& adjust = {}) {
    // Every case gets the same order. folder and name give the remote path, and permissions the
    // mode checked on arrival. shownFolder, shown, local and hostText are the names that the
    // expected outcome texts below quote.
    SftpFileSend::Order order;
    order.source = source;
    order.folder = folder;
    order.name = "X.EXE";
    order.permissions = 0640;
    order.shownFolder = QStringLiteral("C:\\TOOLS");
    order.shown = QStringLiteral("C:\\TOOLS\\X.EXE");
    order.local = QStringLiteral("/home/u/X.EXE");
    order.hostText = QStringLiteral("gegenstelle");
    // adjust runs after the defaults are set, so a case can override any of them; the target cases
    // use it for lookAtTarget and replace.
    if (adjust) adjust(order);
    std::optional<SftpFileSend::Result> result;
    uint64_t taken = 0;
    // Declared before it is made so the progress lambda can capture it and call cancel() through
    // *send. This works only if no piece is reported before make_unique has assigned the pointer.
    std::unique_ptr<SftpFileSend> send;
    send = std::make_unique<SftpFileSend>(
        client, order,
        [&](uint64_t length) {
            // taken is a running total, so `sent` receives the bytes taken so far, not the length
            // of the latest piece.
            taken += length;
            if (sent) sent(*send, taken);
        },
        [] { return true; }, [&](const SftpFileSend::Result& done) { result = done; });
    send->start();
    // If pumping stops with no result, the function returns an outcome with code -1 and text "no
    // end", so the case fails on its code check instead of dereferencing an empty optional.
    if (!PumpUntil(client, [&] { return result.has_value(); })) {
        SftpFileSend::Result hung;
        hung.outcome = {-1, QStringLiteral("no end"), false};
        return hung;
    }
    // The lengths reported piece by piece must add up to the length the result gives, on failure
    // as well as on success.
    EXPECT_EQ(taken, result->length);
    return *result;
}

// ---- Against a scripted folder ----

struct SendCase {
    // The instantiation below fills these fields by position, so their order must stay in step
    // with it.
    const char* name;
    bool posixRename = true;
    bool fsync = true;
    bool reverse = false;
    // Bytes the folder accepts before its writes fail; Never keeps every write working.
    uint64_t failAfter = MemoryFolder::Never;
    // Any value other than Never ends the line at that point and makes a lost outcome expected.
    uint64_t hangUpAfter = MemoryFolder::Never;
    bool refuseOpen = false;
    bool refuseRemove = false;
    bool cancel = false;  // once the first piece is taken
    qint32 code = 0;      // 0: the file arrives
    const char* text = "";
    bool leftBehind = false;  // a temporary file stays, named in the text
    bool grow = false;        // the local file grows once the first piece is taken
};

// Lets gtest print a case by its name rather than as the raw bytes of the struct.
void PrintTo(const SendCase& row, std::ostream* out) { *out << row.name; }

class SftpFileSendTest : public ::testing::TestWithParam<SendCase> {};

TEST_P(SftpFileSendTest, TheFileArrivesCompleteOrNotAtAll) {
    const SendCase& row = GetParam();
    // 1048699 bytes, an odd length well beyond the 300000-byte points at which the failing cases
    // break off, so those failures happen mid-file.
    const QByteArray content = BytesAt(0, 1024 * 1024 + 123);
    Source source;
    ASSERT_TRUE(source.make(content));
    MemoryFolder folder;
    folder.writesFailAfter = row.failAfter;
    folder.hangUpAfter = row.hangUpAfter;
    folder.refuseOpen = row.refuseOpen;
    folder.refuseRemove = row.refuseRemove;
    folder.reverseAnswers = row.reverse;
    // The old file at the final name. A failed send must leave its "alt" in place; a successful
    // one must replace it.
    folder.put("/st/tools/X.EXE", "alt");
    std::vector<std::pair<QByteArray, QByteArray>> extensions;
    // Extensions are listed in the version packet only where the case keeps them, so their absence
    // is tested too.
    if (row.posixRename) extensions.emplace_back("posix-rename@openssh.com", "1");
    if (row.fsync) extensions.emplace_back("fsync@openssh.com", "1");
    ScriptedSftpServer server(VersionPacket(3, extensions), [&](ScriptedSftpServer& s) { folder.serve(s); });
    auto client = ClientOf(server);
    ASSERT_TRUE(client->start(test_support::kHangGuardMs)) << qPrintable(client->failure());

    bool grown = false;
    // On each piece taken: cancel if the case asks for it (possibly more than once), and append
    // four bytes past the end with pwrite, only once, so the local file grows after the send has
    // begun.
    const SftpFileSend::Result result = Send(*client, source.file.handle(), "/st/tools", [&](SftpFileSend& send, uint64_t) {
        if (row.cancel) send.cancel();
        if (row.grow && !grown) grown = ::pwrite(source.file.handle(), "mehr", 4, content.size()) == 4;
    });

    EXPECT_EQ(result.outcome.code, row.code) << qPrintable(result.outcome.text);
    EXPECT_TRUE(result.outcome.text.contains(QString::fromUtf8(row.text))) << qPrintable(result.outcome.text);
    // A lost line is expected exactly when the case set a hang-up point.
    EXPECT_EQ(result.outcome.lost, row.hangUpAfter != MemoryFolder::Never);
    auto files = folder.files();
    // The final name exists in every case, holding either the new content or the old one. Erasing
    // it from the copy leaves only what else the send left behind.
    ASSERT_EQ(files.count("/st/tools/X.EXE"), 1u);
    const MemoryFolder::File arrived = files["/st/tools/X.EXE"];
    files.erase("/st/tools/X.EXE");
    if (row.code == 0) {
        EXPECT_TRUE(arrived.data == content);
        EXPECT_EQ(result.length, uint64_t(content.size()));
        EXPECT_EQ(arrived.attributes.mtime, Modified);
        EXPECT_EQ(arrived.attributes.atime, Accessed);
        // The mask drops the file-type bits, so only the permission bits are compared with the
        // order's 0640.
        EXPECT_EQ(arrived.attributes.permissions & 07777, 0640u);
    } else {
        EXPECT_EQ(arrived.data, "alt");
    }
    if (row.leftBehind) {
        ASSERT_EQ(files.size(), 1u);
        // The single leftover must be exactly the path in result.leftBehind. Its base name, after
        // the last '/', starts with ".X.EXE.", and the outcome text names it under the shown
        // folder.
        EXPECT_EQ(files.begin()->first, result.leftBehind);
        const QString name = QString::fromUtf8(result.leftBehind.mid(result.leftBehind.lastIndexOf('/') + 1));
        EXPECT_TRUE(name.startsWith(QStringLiteral(".X.EXE.")));
        EXPECT_TRUE(result.outcome.text.contains(
            QStringLiteral("; die vorläufige Datei C:\\TOOLS\\%1 ist auf der Gegenstelle geblieben").arg(name)))
            << qPrintable(result.outcome.text);
    } else {
        // gtest builds the message only when the check fails, so begin() is dereferenced only when
        // something is left.
        EXPECT_TRUE(files.empty()) << files.begin()->first.constData();
        EXPECT_TRUE(result.leftBehind.isEmpty());
    }
    // Each extension is used where the server offers it, and only there.
    if (row.code == 0) {
        // Entries are compared as extension names and as the RENAME packet type in decimal. A
        // success must have used fsync once where it was offered, and either posix-rename once or
        // plain RENAME once.
        const auto asked = folder.asked();
        const auto count = [&](const QByteArray& what) { return std::count(asked.begin(), asked.end(), what); };
        EXPECT_EQ(count("fsync@openssh.com"), row.fsync ? 1 : 0);
        EXPECT_EQ(count("posix-rename@openssh.com"), row.posixRename ? 1 : 0);
        EXPECT_EQ(count(QByteArray::number(sftpwire::Rename)), row.posixRename ? 0 : 1);
    }
}

// For example, WritesFailAfterSomeBytes sets failAfter to 300000 and expects TransferFailed.
// TemporaryNotRemovable also sets refuseRemove, so the written part stays behind as a dot-named
// temporary.
INSTANTIATE_TEST_SUITE_P(
    Cases, SftpFileSendTest,
    ::testing::Values(
        SendCase{"Arrives"},
        SendCase{"AnswersOutOfOrder", true, true, true},
        // Remove, then SFTP's own rename.
        SendCase{"WithoutPosixRename", false, true},
        SendCase{"WithoutFsync", true, false},
        // A full disk: OpenSSH's sftp would leave the part written under the final name.
        SendCase{"WritesFailAfterSomeBytes", true, true, false, 300000, MemoryFolder::Never, false, false, false,
                 sftpline::TransferFailed, "Fehler beim Dateitransfer C:\\TOOLS\\X.EXE: No space left on device"},
        SendCase{"WritesFailOutOfOrder", true, true, true, 300000, MemoryFolder::Never, false, false, false,
                 sftpline::TransferFailed, "No space left on device"},
        SendCase{"FolderRefusesWriting", true, true, false, MemoryFolder::Never, MemoryFolder::Never, true, false,
                 false, sftpline::AccessDenied, "Zugriff auf Datei/Ordner verweigert C:\\TOOLS: keine Schreibberechtigung"},
        SendCase{"TemporaryNotRemovable", true, true, false, 300000, MemoryFolder::Never, false, true, false,
                 sftpline::TransferFailed, "(Permission denied)", true},
        SendCase{"Cancelled", true, true, false, MemoryFolder::Never, MemoryFolder::Never, false, false, true, Aborted,
                 "Funktion abgebrochen"},
        SendCase{"LineLost", true, true, false, MemoryFolder::Never, 300000, false, false, false,
                 sftpline::TransferFailed, "Die Verbindung zur Gegenstelle gegenstelle ist abgebrochen", true},
        SendCase{"LocalFileChangedMeanwhile", true, true, false, MemoryFolder::Never, MemoryFolder::Never, false,
                 false, false, sftpline::TransferFailed,
                 "Fehler beim Dateitransfer /home/u/X.EXE: die Datei hat sich während der Übertragung geändert",
                 false, true}),
    [](const ::testing::TestParamInfo<SendCase>& info) { return std::string(info.param.name); });

// ---- Against OpenSSH's sftp-server ----

class SftpServerFolder : public ::testing::Test {
protected:
    // Skipped where no sftp-server program is found. The tests send into temp's path and check the
    // result on disk.
    void SetUp() override {
        if (SftpServerProgram().isEmpty()) GTEST_SKIP() << "no sftp-server (Debian: openssh-sftp-server)";
        ASSERT_TRUE(temp.isValid());
        client = server.start();
        ASSERT_TRUE(client);
        ASSERT_TRUE(client->start(test_support::kHangGuardMs)) << qPrintable(client->failure());
    }
    // Hidden entries are listed too, so a dot-named temporary left behind shows up.
    QStringList left() const { return QDir(temp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); }
    // Returns "(none)" for a missing or unreadable file, which differs from every content the
    // tests expect.
    QByteArray content(const QString& name) const {
        QFile file(temp.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
    }

    // Members are destroyed in reverse order: the client first, then the server process, then the
    // folder.
    QTemporaryDir temp;
    SftpServerProcess server;
    std::unique_ptr<SftpClient> client;
};

class SftpFileSendServerTest : public SftpServerFolder, public ::testing::WithParamInterface<bool> {};

TEST_P(SftpFileSendServerTest, ArrivesByteForByteWithItsTimeAndNoTemporaryLeft) {
    const bool replacing = GetParam();
    if (replacing) {
        QFile old(temp.filePath(QStringLiteral("X.EXE")));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly) && old.write("alt") == 3);
    }
    // 3145733 bytes starting at position 3.
    const QByteArray bytes = BytesAt(3, 3 * 1024 * 1024 + 5);
    Source source;
    ASSERT_TRUE(source.make(bytes));
    const SftpFileSend::Result result = Send(*client, source.file.handle(), QFile::encodeName(temp.path()));
    ASSERT_EQ(result.outcome.code, 0) << qPrintable(result.outcome.text);
    EXPECT_EQ(left(), QStringList{QStringLiteral("X.EXE")});
    EXPECT_TRUE(content(QStringLiteral("X.EXE")) == bytes);
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(temp.filePath(QStringLiteral("X.EXE"))).constData(), &status), 0);
    EXPECT_EQ(status.st_mtim.tv_sec, Modified);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

INSTANTIATE_TEST_SUITE_P(Targets, SftpFileSendServerTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ReplacingAnOldFile" : "New"; });

TEST_F(SftpFileSendServerTest, CancelledMidFileLeavesTheOldFileAndNoTemporary) {
    {
        QFile old(temp.filePath(QStringLiteral("X.EXE")));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly) && old.write("alt") == 3);
    }
    Source source;
    // 16 MiB, so a cancel at the first piece lands long before the end, and fewer bytes than that
    // must be reported.
    ASSERT_TRUE(source.make(BytesAt(0, 16 * 1024 * 1024)));
    const SftpFileSend::Result result = Send(*client, source.file.handle(), QFile::encodeName(temp.path()),
                                             [](SftpFileSend& send, uint64_t) { send.cancel(); });
    EXPECT_EQ(result.outcome.code, Aborted) << qPrintable(result.outcome.text);
    EXPECT_LT(result.length, 16u * 1024 * 1024);
    EXPECT_EQ(left(), QStringList{QStringLiteral("X.EXE")});
    EXPECT_EQ(content(QStringLiteral("X.EXE")), "alt");
}

// What stands at the final name, looked at with the OPEN: a file there keeps
// its own bits; a link (wherever it leads) or a folder is never replaced nor
// written through; a file that came without `replace` stays.
struct TargetCase {
    const char* name;
    // What the test places at X.EXE before the send: a plain file, a symlink to GEHEIM in another
    // folder, or a directory.
    enum { File, Link, Folder } there;
    bool replace;
    qint32 code;
};

void PrintTo(const TargetCase& row, std::ostream* out) { *out << row.name; }

class SftpFileSendTargetTest : public SftpServerFolder,
                               public ::testing::WithParamInterface<TargetCase> {};

TEST_P(SftpFileSendTargetTest, WhatStandsAtTheNameIsLookedAt) {
    const TargetCase& row = GetParam();
    const QString target = temp.filePath(QStringLiteral("X.EXE"));
    QTemporaryDir outside;
    const QString elsewhere = outside.filePath(QStringLiteral("GEHEIM"));
    {
        // "alt" goes into X.EXE itself for a file; otherwise it goes into GEHEIM, outside the
        // served folder.
        QFile file(row.there == TargetCase::File ? target : elsewhere);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("alt") == 3);
    }
    // 0604 differs from the order's 0640, so a success shows that the existing file's mode was
    // kept.
    if (row.there == TargetCase::File) ASSERT_EQ(::chmod(qPrintable(target), 0604), 0);
    if (row.there == TargetCase::Link) ASSERT_EQ(::symlink(qPrintable(elsewhere), qPrintable(target)), 0);
    if (row.there == TargetCase::Folder) ASSERT_TRUE(QDir().mkdir(target));
    const QByteArray bytes = BytesAt(1, 200000);
    Source source;
    ASSERT_TRUE(source.make(bytes));
    const SftpFileSend::Result result =
        Send(*client, source.file.handle(), QFile::encodeName(temp.path()), {}, [&](SftpFileSend::Order& order) {
            order.lookAtTarget = true;
            order.replace = row.replace;
        });
    EXPECT_EQ(result.outcome.code, row.code) << qPrintable(result.outcome.text);
    EXPECT_EQ(left(), QStringList{QStringLiteral("X.EXE")});
    struct stat status {};
    // lstat rather than stat, so a link is examined as itself and not as GEHEIM.
    ASSERT_EQ(::lstat(qPrintable(target), &status), 0);
    if (row.code == 0) {
        EXPECT_TRUE(content(QStringLiteral("X.EXE")) == bytes);
        EXPECT_EQ(status.st_mode & 07777, 0604u);
    } else if (row.there == TargetCase::File) {
        EXPECT_EQ(content(QStringLiteral("X.EXE")), "alt");
    }
    EXPECT_EQ(S_ISLNK(status.st_mode), row.there == TargetCase::Link);
    EXPECT_EQ(S_ISDIR(status.st_mode), row.there == TargetCase::Folder);
    // GEHEIM must not have been written through the link; it is either gone or still holds "alt".
    if (row.there != TargetCase::File) {
        QFile kept(elsewhere);
        EXPECT_TRUE(!kept.exists() || (kept.open(QIODevice::ReadOnly) && kept.readAll() == "alt"));
    }
}

// The code expected whenever whatever stands at the name is left in place.
constexpr qint32 Kept = ResultCodes::Failure(ZarnikDataServer::Failure::AlreadyExists);

INSTANTIATE_TEST_SUITE_P(
    Targets, SftpFileSendTargetTest,
    ::testing::Values(TargetCase{"AFileKeepsItsBits", TargetCase::File, true, 0},
                      TargetCase{"AFileThatCameStaysWithoutReplace", TargetCase::File, false, Kept},
                      TargetCase{"ALinkIsNeverReplaced", TargetCase::Link, true, Kept},
                      TargetCase{"AFolderIsNeverReplaced", TargetCase::Folder, true, Kept}),
    [](const ::testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.name); });

}  // namespace file_send
