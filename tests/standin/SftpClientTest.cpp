// SftpClient against OpenSSH's own sftp-server, run as a child process over a
// socketpair, and once over a real SSH connection to an sshd of the test's own:
// a file read with many reads in flight, a folder listed, links looked at, and
// the requests that write, rename and remove.
#include <gtest/gtest.h>

#include <libssh/libssh.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "ScriptedSftpServer.h"
#include "SftpServerProcess.h"
#include "SshServer.h"
#include "remote/SftpChannelTransport.h"

using namespace standin_test;

namespace {

// The fixed seed makes each call of a given size yield the same bytes, which keeps the content of
// a failing run reproducible.
QByteArray RandomBytes(qsizetype size) {
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(37);
    for (qsizetype i = 0; i < size; ++i) data[i] = char(generator.generate());
    return data;
}

// Returns true only when the file opened and every byte was written.
bool WriteFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Reads the file open as `handle` to its end as a download would: `window` reads
// of `piece` bytes on their way, a short answer asked again for its rest.
struct Fetched {
    // Grows to the furthest end any answer reached; answers may arrive out of order, so gaps are
    // filled in later.
    QByteArray data;
    // Stays empty when the reads ended at Eof; otherwise it holds the client's text for a lost
    // request or the status number.
    QString failure;
    // The most requests on their way, sampled after each refill and before each pump.
    size_t peakInFlight = 0;
};
Fetched Fetch(SftpClient& client, const QByteArray& handle, size_t window = 64,
              uint32_t piece = 32 * 1024) {
    Fetched fetched;
    uint64_t next = 0;
    bool ended = false;
    // Held in a std::function so an answer's callback can call it again for the rest of a short
    // reply.
    std::function<void(uint64_t, uint32_t)> ask = [&](uint64_t offset, uint32_t length) {
        // The offset and length are copied into the callback because it runs during a later pump,
        // after this call has returned.
        client.read(handle, offset, length, [&, offset, length](SftpClient::Answer a) {
            // Eof only stops new reads from going out; answers to reads already sent past the end
            // are still pumped in.
            if (a.status == sftpwire::Eof) {
                ended = true;
                return;
            }
            if (!a.ok()) {
                fetched.failure = a.lost ? a.failure : QStringLiteral("status %1").arg(a.status);
                ended = true;
                return;
            }
            // Each answer is placed at its own offset, so the order of arrival does not matter.
            const qsizetype end = qsizetype(offset) + a.data.size();
            if (fetched.data.size() < end) fetched.data.resize(end);
            memcpy(fetched.data.data() + offset, a.data.constData(), size_t(a.data.size()));
            // A short reply asks for its remainder: of 32,768 bytes asked at 0, an answer of
            // 10,000 sends a read of 22,768 at 10,000.
            if (uint32_t(a.data.size()) < length)
                ask(offset + uint64_t(a.data.size()), length - uint32_t(a.data.size()));
        });
    };
    // The loop ends only when no new reads will go out and every request sent has been answered.
    while (!ended || client.inFlight() > 0) {
        // `next` keeps moving past the end of the file; those reads are answered with Eof.
        while (!ended && client.inFlight() < window) {
            ask(next, piece);
            next += piece;
        }
        fetched.peakInFlight = std::max(fetched.peakInFlight, client.inFlight());
        // When a pump returns nothing, the client is dead and nothing is in flight, no answer can
        // still set `ended`, so the loop stops.
        if (client.pump(1000) == 0 && client.isDead() && client.inFlight() == 0) break;
    }
    return fetched;
}

class SftpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test is skipped, not failed, on a machine without the sftp-server program.
        if (SftpServerProgram().isEmpty())
            GTEST_SKIP() << "no sftp-server (Debian: openssh-sftp-server)";
        ASSERT_TRUE(temp.isValid());
        client = server.start();
        ASSERT_TRUE(client);
        // start is bounded by the hang guard so that a server that never replies fails the test
        // instead of stalling it.
        ASSERT_TRUE(client->start(test_support::kHangGuardMs)) << qPrintable(client->failure());
    }
    // SFTP paths are bytes; the name is encoded the way the local file system stores it.
    QByteArray path(const QString& name) const { return QFile::encodeName(temp.filePath(name)); }

    QTemporaryDir temp;
    SftpServerProcess server;
    std::unique_ptr<SftpClient> client;
};

// ---- A file read with many reads in flight ----

class SftpManyReadsTest : public SftpServerTest, public ::testing::WithParamInterface<qsizetype> {};

TEST_P(SftpManyReadsTest, EveryByteArrives) {
    const QByteArray content = RandomBytes(GetParam());
    ASSERT_TRUE(WriteFile(temp.filePath(QStringLiteral("f")), content));
    const auto opened = Call(*client, [&](auto done) {
        client->open(path(QStringLiteral("f")), sftpwire::OpenRead, {}, done);
    });
    ASSERT_TRUE(opened.ok()) << qPrintable(opened.failure) << " " << opened.status;
    const Fetched fetched = Fetch(*client, opened.handle);
    EXPECT_TRUE(fetched.failure.isEmpty()) << qPrintable(fetched.failure);
    EXPECT_EQ(fetched.data.size(), content.size());
    EXPECT_TRUE(fetched.data == content);
    // As many on their way as the window allows, while the file lasts.
    EXPECT_EQ(fetched.peakInFlight, 64u);
    const auto closed = Call(*client, [&](auto done) { client->close(opened.handle, done); });
    EXPECT_TRUE(closed.ok());
    // Reads sent past the end have all been answered as well, so nothing is left in flight.
    EXPECT_EQ(client->inFlight(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SftpManyReadsTest,
                         ::testing::Values(qsizetype(0), qsizetype(1), qsizetype(32 * 1024),
                                           qsizetype(5 * 1024 * 1024 + 123)),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param); });

// 64 reads of 64 KiB cover the 4 MiB file exactly; after abandonAll their answers must be taken
// off the line and dropped, never handed to a callback or mistaken for the FSTAT's answer.
TEST_F(SftpServerTest, AbandonedReadsLeaveTheLineServingTheNext) {
    ASSERT_TRUE(WriteFile(temp.filePath(QStringLiteral("f")), RandomBytes(4 * 1024 * 1024)));
    const auto opened = Call(*client, [&](auto done) {
        client->open(path(QStringLiteral("f")), sftpwire::OpenRead, {}, done);
    });
    ASSERT_TRUE(opened.ok());
    int calls = 0;
    for (int i = 0; i < 64; ++i)
        client->read(opened.handle, uint64_t(i) * 65536, 65536,
                     [&](SftpClient::Answer) { ++calls; });
    client->pump(0);
    client->abandonAll();
    // One pump(0) may already have delivered some answers; only calls made after abandonAll would
    // be wrong.
    const int before = calls;
    const auto looked = Call(*client, [&](auto done) { client->fstat(opened.handle, done); });
    ASSERT_TRUE(looked.ok()) << qPrintable(looked.failure);
    EXPECT_EQ(looked.attributes.size, 4u * 1024 * 1024);
    // The FSTAT's answer came while abandoned replies could still be arriving, and none of them
    // reached a callback.
    EXPECT_EQ(calls, before);
    ASSERT_TRUE(PumpUntil(*client, [&] { return client->inFlight() == 0; }));
    EXPECT_EQ(calls, before);
    EXPECT_EQ(client->bytesInFlight(), 0u);
}

// ---- A folder listed ----

TEST_F(SftpServerTest, ListsAFolderOverManySlices) {
    ASSERT_TRUE(QDir(temp.path()).mkdir(QStringLiteral("ordner")));
    std::map<QByteArray, int> sizes;
    std::set<QByteArray> expected{"ordner"};
    for (int i = 0; i < 250; ++i) {
        const QByteArray name =
            "datei " + QByteArray::number(i) + (i % 50 == 0 ? "\nzeile" : "") + "\xc3\xa4";
        // Decoding the encoded folder joined with the raw name gives the file system those same
        // bytes back.
        ASSERT_TRUE(WriteFile(QFile::decodeName(QFile::encodeName(temp.path()) + "/" + name),
                              QByteArray(i, 'x')));
        expected.insert(name);
        sizes[name] = i;
    }
    const auto opened =
        Call(*client, [&](auto done) { client->opendir(QFile::encodeName(temp.path()), done); });
    ASSERT_TRUE(opened.ok()) << qPrintable(opened.failure);
    std::set<QByteArray> listed;
    int slices = 0;
    for (;;) {
        const auto slice = Call(*client, [&](auto done) { client->readdir(opened.handle, done); });
        if (slice.status == sftpwire::Eof) break;
        ASSERT_TRUE(slice.ok()) << qPrintable(slice.failure);
        ++slices;
        for (const auto& entry : slice.names) {
            if (entry.name == "." || entry.name == "..") continue;
            // A name seen twice would mean two slices overlapped.
            EXPECT_TRUE(listed.insert(entry.name).second) << entry.name.constData();
            if (entry.name == "ordner")
                EXPECT_TRUE(entry.attributes.isDirectory());
            else
                EXPECT_EQ(entry.attributes.size, uint64_t(sizes[entry.name]));
        }
    }
    EXPECT_EQ(listed, expected);
    // 251 entries plus "." and ".." must not fit in one READDIR answer.
    EXPECT_GT(slices, 1);
    EXPECT_TRUE(Call(*client, [&](auto done) { client->close(opened.handle, done); }).ok());
}

// ---- Links ----

struct LinkCase {
    const char* name;
    // A relative target, resolved in the folder that holds the link.
    const char* target;  // what the link leads to, within the folder
    uint8_t statType;    // 0: stat finds nothing
};

class SftpLinkTest : public SftpServerTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(SftpLinkTest, LstatSeesTheLinkStatWhatItLeadsTo) {
    ASSERT_TRUE(WriteFile(temp.filePath(QStringLiteral("datei")), "12345"));
    ASSERT_TRUE(QDir(temp.path()).mkdir(QStringLiteral("ordner")));
    // The link's name is encoded the same way the client's path is, so both refer to the same
    // file.
    ASSERT_EQ(::symlink(GetParam().target, path(QStringLiteral("link")).constData()), 0);
    const auto linked =
        Call(*client, [&](auto done) { client->lstat(path(QStringLiteral("link")), done); });
    ASSERT_TRUE(linked.ok()) << qPrintable(linked.failure);
    EXPECT_TRUE(linked.attributes.isLink());
    const auto led =
        Call(*client, [&](auto done) { client->stat(path(QStringLiteral("link")), done); });
    // A dangling link still has lstat attributes; only stat fails, with NoSuchFile.
    if (!GetParam().statType) {
        EXPECT_EQ(led.status, uint32_t(sftpwire::NoSuchFile));
        return;
    }
    ASSERT_TRUE(led.ok()) << qPrintable(led.failure);
    EXPECT_EQ(led.attributes.type(), GetParam().statType);
    // "12345" is five bytes, so a link to the file reports the file's size, not the link's.
    if (led.attributes.isRegular()) EXPECT_EQ(led.attributes.size, 5u);
}

INSTANTIATE_TEST_SUITE_P(Links, SftpLinkTest,
                         ::testing::Values(LinkCase{"ToAFile", "datei", 1},
                                           LinkCase{"ToAFolder", "ordner", 2},
                                           LinkCase{"Dangling", "fehlt", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Writing, renaming, removing ----

TEST_F(SftpServerTest, WritesRenamesAndRemoves) {
    // These extensions are announced in the server's version reply, which start() has already
    // read.
    EXPECT_TRUE(client->hasExtension("posix-rename@openssh.com"));
    EXPECT_TRUE(client->hasExtension("fsync@openssh.com"));
    const auto ok = [](const SftpClient::Answer& a) {
        return a.ok() ? ::testing::AssertionSuccess()
                      : ::testing::AssertionFailure()
                            << "status " << a.status << " " << qPrintable(a.failure);
    };
    sftpwire::Attributes folder;
    folder.flags = sftpwire::Attributes::HasPermissions;
    folder.permissions = 0750;
    ASSERT_TRUE(ok(Call(
        *client, [&](auto done) { client->mkdir(path(QStringLiteral("neu")), folder, done); })));
    EXPECT_TRUE(QFileInfo(temp.filePath(QStringLiteral("neu"))).isDir());
    const auto opened = Call(*client, [&](auto done) {
        client->open(path(QStringLiteral("neu/x.part")),
                     sftpwire::OpenWrite | sftpwire::OpenCreate | sftpwire::OpenTruncate, {}, done);
    });
    ASSERT_TRUE(ok(opened));
    // Two writes on their way at once, the later piece first.
    const QByteArray content = RandomBytes(100000);
    int written = 0;
    // The second half, 40,000 bytes at offset 60,000, is sent before the first 60,000, so the
    // server gets writes out of order.
    client->write(opened.handle, 60000, QByteArrayView(content).sliced(60000),
                  [&](SftpClient::Answer a) { written += a.ok(); });
    client->write(opened.handle, 0, QByteArrayView(content).first(60000),
                  [&](SftpClient::Answer a) { written += a.ok(); });
    // Both payloads count while they are unanswered: 40,000 + 60,000.
    EXPECT_EQ(client->bytesInFlight(), 100000u);
    ASSERT_TRUE(PumpUntil(*client, [&] { return client->inFlight() == 0; }));
    EXPECT_EQ(written, 2);
    // The times are set through the handle before closing; mtime 1200000000 is checked later
    // through stat.
    ASSERT_TRUE(ok(Call(*client, [&](auto done) { client->fsync(opened.handle, done); })));
    sftpwire::Attributes times;
    times.flags = sftpwire::Attributes::HasTimes;
    times.atime = 1000000000;
    times.mtime = 1200000000;
    ASSERT_TRUE(
        ok(Call(*client, [&](auto done) { client->fsetstat(opened.handle, times, done); })));
    ASSERT_TRUE(ok(Call(*client, [&](auto done) { client->close(opened.handle, done); })));
    // posix-rename replaces a target; SFTP's own RENAME does not.
    ASSERT_TRUE(WriteFile(temp.filePath(QStringLiteral("neu/x")), "alt"));
    ASSERT_TRUE(ok(Call(*client, [&](auto done) {
        client->posixRename(path(QStringLiteral("neu/x.part")), path(QStringLiteral("neu/x")),
                            done);
    })));
    ASSERT_TRUE(WriteFile(temp.filePath(QStringLiteral("neu/y")), "alt"));
    const auto refused = Call(*client, [&](auto done) {
        client->rename(path(QStringLiteral("neu/x")), path(QStringLiteral("neu/y")), done);
    });
    EXPECT_EQ(refused.status, uint32_t(sftpwire::Failure));
    ASSERT_TRUE(ok(Call(*client, [&](auto done) {
        client->rename(path(QStringLiteral("neu/x")), path(QStringLiteral("neu/z")), done);
    })));
    QFile arrived(temp.filePath(QStringLiteral("neu/z")));
    ASSERT_TRUE(arrived.open(QIODevice::ReadOnly));
    EXPECT_TRUE(arrived.readAll() == content);
    const auto looked =
        Call(*client, [&](auto done) { client->stat(path(QStringLiteral("neu/z")), done); });
    ASSERT_TRUE(ok(looked));
    EXPECT_EQ(looked.attributes.size, 100000u);
    EXPECT_EQ(looked.attributes.mtime, 1200000000u);
    sftpwire::Attributes rights;
    rights.flags = sftpwire::Attributes::HasPermissions;
    rights.permissions = 0600;
    ASSERT_TRUE(ok(Call(*client, [&](auto done) {
        client->setstat(path(QStringLiteral("neu/z")), rights, done);
    })));
    struct stat status {};
    ASSERT_EQ(::stat(path(QStringLiteral("neu/z")).constData(), &status), 0);
    // Only the permission bits are compared; the file-type bits of st_mode are masked off.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    const auto real = Call(
        *client, [&](auto done) { client->realpath(path(QStringLiteral("neu/../neu/z")), done); });
    ASSERT_TRUE(ok(real));
    // realpath removes the "neu/.." detour, and the result matches the canonical local path.
    EXPECT_EQ(
        real.names.front().name,
        QFile::encodeName(QFileInfo(temp.filePath(QStringLiteral("neu/z"))).canonicalFilePath()));
    for (const char* name : {"neu/y", "neu/z"})
        ASSERT_TRUE(ok(Call(
            *client, [&](auto done) { client->remove(path(QString::fromLatin1(name)), done); })));
    ASSERT_TRUE(
        ok(Call(*client, [&](auto done) { client->rmdir(path(QStringLiteral("neu")), done); })));
    // After rmdir nothing is left, so lstat reports NoSuchFile.
    EXPECT_EQ(
        Call(*client, [&](auto done) { client->lstat(path(QStringLiteral("neu")), done); }).status,
        uint32_t(sftpwire::NoSuchFile));
}

// ---- Over SSH ----

TEST(SftpOverSshTest, ReadsAFileOverTheConnectionsChannel) {
    if (const QString missing = SshServer::MissingTools(); !missing.isEmpty())
        GTEST_SKIP() << qPrintable(missing);
    QTemporaryDir temp;
    const QByteArray content = RandomBytes(3 * 1024 * 1024 + 5);
    ASSERT_TRUE(WriteFile(temp.filePath(QStringLiteral("f")), content));
    SshServer sshd;
    QString error;
    ASSERT_TRUE(sshd.start(&error)) << qPrintable(error);
    // The deleter disconnects and frees the session on every way out of the test, including a
    // failed ASSERT.
    const std::unique_ptr<ssh_session_struct, void (*)(ssh_session)> session(ssh_new(),
                                                                             [](ssh_session s) {
                                                                                 ssh_disconnect(s);
                                                                                 ssh_free(s);
                                                                             });
    ssh_session ssh = session.get();
    const int port = sshd.port();
    const QByteArray user = SshServer::Login().toLocal8Bit();
    ssh_options_set(ssh, SSH_OPTIONS_HOST, "127.0.0.1");
    // libssh takes the port option as a pointer to an int.
    ssh_options_set(ssh, SSH_OPTIONS_PORT, &port);
    ssh_options_set(ssh, SSH_OPTIONS_USER, user.constData());
    ASSERT_EQ(ssh_connect(ssh), SSH_OK) << ssh_get_error(ssh);
    ssh_key key = nullptr;
    ASSERT_EQ(ssh_pki_import_privkey_file(QFile::encodeName(sshd.clientKey()).constData(), nullptr,
                                          nullptr, nullptr, &key),
              SSH_OK);
    // The key is imported without a passphrase, so it must be stored unencrypted.
    ASSERT_EQ(ssh_userauth_publickey(ssh, nullptr, key), SSH_AUTH_SUCCESS) << ssh_get_error(ssh);
    ssh_key_free(key);
    {
        QString why;
        auto transport = SftpChannelTransport::Open(ssh, &why);
        ASSERT_TRUE(transport) << qPrintable(why);
        // The client takes ownership of the transport, which runs over the authenticated session.
        SftpClient client(std::move(transport));
        ASSERT_TRUE(client.start(test_support::kHangGuardMs)) << qPrintable(client.failure());
        const auto opened = Call(client, [&](auto done) {
            client.open(QFile::encodeName(temp.filePath(QStringLiteral("f"))), sftpwire::OpenRead,
                        {}, done);
        });
        ASSERT_TRUE(opened.ok()) << qPrintable(opened.failure);
        // More on their way than libssh's window for the channel holds.
        const Fetched fetched = Fetch(client, opened.handle, 64, 64 * 1024);
        EXPECT_TRUE(fetched.failure.isEmpty()) << qPrintable(fetched.failure);
        EXPECT_TRUE(fetched.data == content);
        // The machine gone mid-read: every read still on its way is answered once, as lost.
        std::vector<int> calls(64);
        for (size_t i = 0; i < calls.size(); ++i)
            client.read(opened.handle, i * 65536, 65536, [&, i](SftpClient::Answer a) {
                ++calls[i];
                EXPECT_TRUE(a.lost || a.status == sftpwire::Ok || a.status == sftpwire::Eof);
            });
        // Stopping sshd mid-read cuts the connection while these 64 reads are on their way.
        sshd.stop();
        ASSERT_TRUE(PumpUntil(client, [&] { return client.inFlight() == 0; }));
        // One more pump after the last answer; the client must then report itself dead with a
        // failure text.
        client.pump(0);
        EXPECT_TRUE(client.isDead());
        EXPECT_FALSE(client.failure().isEmpty());
        EXPECT_EQ(calls, std::vector<int>(64, 1));
    }
}

}  // namespace
