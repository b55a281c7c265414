// What the station leaves out of a folder's copy reaches the user: each entry named
// on stderr with why, and the run ends with 1, on both kinds of station, also when
// moving (what was left out stays on the station). A link that would lead a walk in
// a circle is one of them: get -r ends with the files and names the link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <memory>

#include "LocalTree.h"
#include "SshServer.h"
#include "StationBus.h"
#include "ZarnikRun.h"

using namespace cli_test;

namespace {

const QString Number = QStringLiteral("0815-2000");
const QString Circle =
    QStringLiteral("von der Station ausgelassen: symbolische Verknüpfung auf einen Ordner, in dem sie selbst liegt");

bool MakeFile(const QByteArray& path, const QByteArray& data) {
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = ::write(fd, data.constData(), static_cast<size_t>(data.size())) == data.size();
    return ::close(fd) == 0 && written;
}

// Whether the station still has it (a link, too).
bool Exists(const QByteArray& path) {
    struct stat status {};
    return ::lstat(path.constData(), &status) == 0;
}

// A station of the test's own, its drive C: the folder `drive`: a folder station,
// or a machine reached over SSH (an sshd of the test's own).
class StationOfItsOwn {
public:
    bool Start(bool overSsh, QString* error) {
        if (!work_.isValid()) return false;
        drive_ = overSsh ? work_.filePath(QStringLiteral("maschine")) : work_.filePath(QStringLiteral("stationen/s/C"));
        if (!QDir().mkpath(drive_) || !QDir().mkpath(Target()) || !QDir().mkpath(work_.filePath(QStringLiteral("home"))))
            return false;
        const QString phoneBook = work_.filePath(overSsh ? QStringLiteral("telefonbuch") : QStringLiteral("stationen"));
        QStringList more;
        if (overSsh) {
            if (!sshd_.start(error)) return false;
            const QString keys =
                QStringLiteral("HostKey=%1\nIdentityFile=%2\n").arg(sshd_.hostFingerprint(), sshd_.clientKey());
            if (!sshd_.writeStation(phoneBook + QStringLiteral("/maschine"), Number, drive_, keys)) return false;
            more << QStringLiteral("HOME=") + work_.filePath(QStringLiteral("home")) << QStringLiteral("SSH_AUTH_SOCK=");
        } else if (!WriteFile(phoneBook + QStringLiteral("/s/station.ini"), "Number=0815-2000\nName=Eigene\n")) {
            return false;
        }
        bus_ = std::make_unique<StationBus>(phoneBook, true, more);
        if (bus_->Start()) return true;
        *error = bus_->ErrorString();
        return false;
    }
    QString Drive() const { return drive_; }
    QString Target() const { return work_.filePath(QStringLiteral("lokal")); }
    Result Zarnik(const QStringList& arguments) const {
        return RunZarnik(arguments, bus_->Environment(), work_.path());
    }

private:
    QTemporaryDir work_;
    standin_test::SshServer sshd_;
    std::unique_ptr<StationBus> bus_;
    QString drive_;
};

struct LeftOutCase {
    const char* name;
    bool overSsh;
    bool move;
};
void PrintTo(const LeftOutCase& c, std::ostream* os) { *os << c.name; }

class LeftOutCliTest : public ::testing::TestWithParam<LeftOutCase> {};

TEST_P(LeftOutCliTest, NamesEveryEntryTheStationLeftOutAndEndsWithOne) {
    const LeftOutCase& c = GetParam();
    if (c.overSsh) {
        if (const QString missing = standin_test::SshServer::MissingTools(); !missing.isEmpty())
            GTEST_SKIP() << qPrintable(missing);
    }
    StationOfItsOwn station;
    QString error;
    ASSERT_TRUE(station.Start(c.overSsh, &error)) << qPrintable(error);
    const QByteArray mix = QFile::encodeName(station.Drive() + QStringLiteral("/MIX"));
    ASSERT_TRUE(WriteFile(station.Drive() + QStringLiteral("/MIX/OK.TXT"), "ok\n"));
    ASSERT_TRUE(WriteFile(station.Drive() + QStringLiteral("/MIX/SUB/FEIN.TXT"), "fein\n"));
    // Each name as the station has it, and as zarnik shows it.
    QList<std::pair<QByteArray, QString>> odd{
        {"what?.txt", QStringLiteral("what?.txt")},   {"a:b.txt", QStringLiteral("a:b.txt")},
        {"a\\b.txt", QStringLiteral("a\\b.txt")},     {"tab\t.txt", QStringLiteral("tab\\t.txt")},
        {"neue\nzeile.txt", QStringLiteral("neue\\nzeile.txt")}, {"x\xE8.txt", QStringLiteral("x\\xE8.txt")},
        {"SUB/st\"ern*.txt", QStringLiteral("SUB\\st\"ern*.txt")}};
    // Names that are no text are beyond QTemporaryDir's reach: gone by their bytes.
    const auto removeOdd = qScopeGuard([&] {
        for (const auto& [name, shown] : odd) ::unlink((mix + '/' + name).constData());
    });
    for (const auto& [name, shown] : odd) ASSERT_TRUE(MakeFile(mix + '/' + name, "bleibt\n")) << name.constData();
    // A folder station follows no link, wherever it leads.
    if (!c.overSsh) {
        ASSERT_EQ(::symlink("OK.TXT", (mix + "/VERWEIS.TXT").constData()), 0);
        odd.append({"VERWEIS.TXT", QStringLiteral("VERWEIS.TXT")});
    }

    // A listing shows what it can and names the rest; that is no failure.
    if (!c.move) {
        const Result listed = station.Zarnik({QStringLiteral("ls"), Number, QStringLiteral("C:\\MIX")});
        EXPECT_EQ(listed.exitCode, 0) << qPrintable(listed.Report());
        EXPECT_EQ(listed.out.count(QLatin1Char('\n')), 2) << qPrintable(listed.Report());  // SUB and OK.TXT
        for (const auto& [name, shown] : odd)
            if (!shown.startsWith(QLatin1String("SUB\\")))
                EXPECT_TRUE(listed.err.contains(QStringLiteral("C:\\MIX\\%1: von der Station ausgelassen: ").arg(shown)))
                    << qPrintable(shown) << "\n" << qPrintable(listed.Report());
    }

    QStringList arguments{QStringLiteral("get"), QStringLiteral("-r")};
    if (c.move) arguments << QStringLiteral("--move");
    const Result run = station.Zarnik(arguments << Number << QStringLiteral("C:\\MIX") << station.Target());

    EXPECT_EQ(run.exitCode, 1) << qPrintable(run.Report());
    for (const auto& [name, shown] : odd) {
        EXPECT_TRUE(run.err.contains(QStringLiteral("zarnik: Station 0815-2000: C:\\MIX\\%1: von der Station ausgelassen: ")
                                         .arg(shown)))
            << qPrintable(shown) << "\n" << qPrintable(run.Report());
        // Left out, a moved folder's original stays.
        EXPECT_TRUE(Exists(mix + '/' + name)) << name.constData();
    }
    EXPECT_TRUE(run.err.contains(QStringLiteral("nicht alles geholt, Einträge ausgelassen"))) << qPrintable(run.Report());
    const QString copy = station.Target() + QStringLiteral("/MIX");
    EXPECT_EQ(Tree(copy), (QStringList{QStringLiteral("OK.TXT"), QStringLiteral("SUB"), QStringLiteral("SUB/FEIN.TXT")}));
    EXPECT_EQ(Contents(copy + QStringLiteral("/SUB/FEIN.TXT")), QByteArray("fein\n"));
    EXPECT_EQ(QFile::exists(station.Drive() + QStringLiteral("/MIX/OK.TXT")), !c.move);
    EXPECT_EQ(QFile::exists(station.Drive() + QStringLiteral("/MIX/SUB/FEIN.TXT")), !c.move);
}

INSTANTIATE_TEST_SUITE_P(Stations, LeftOutCliTest,
                         ::testing::Values(LeftOutCase{"FolderStation", false, false},
                                           LeftOutCase{"FolderStationMoving", false, true},
                                           LeftOutCase{"Machine", true, false},
                                           LeftOutCase{"MachineMoving", true, true}),
                         [](const ::testing::TestParamInfo<LeftOutCase>& info) { return std::string(info.param.name); });

struct CircleCase {
    const char* name;
    QList<std::pair<const char*, const char*>> links;  // where, what it names
    QStringList files;                                 // under T, each holding its own name
    QStringList arrives;                               // the copy's tree
    QStringList named;                                 // the links named, from T
};
void PrintTo(const CircleCase& c, std::ostream* os) { *os << c.name; }

class LinkCircleCliTest : public ::testing::TestWithParam<CircleCase> {};

// OpenSSH's server follows every link: the walk must not.
TEST_P(LinkCircleCliTest, GetRecursiveEndsWithTheFilesAndNamesTheLink) {
    if (const QString missing = standin_test::SshServer::MissingTools(); !missing.isEmpty())
        GTEST_SKIP() << qPrintable(missing);
    const CircleCase& c = GetParam();
    StationOfItsOwn station;
    QString error;
    ASSERT_TRUE(station.Start(true, &error)) << qPrintable(error);
    const QString tree = station.Drive() + QStringLiteral("/T");
    for (const QString& file : c.files)
        ASSERT_TRUE(WriteFile(tree + QLatin1Char('/') + file, QFileInfo(file).fileName().toUtf8()));
    for (const auto& [where, target] : c.links) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(tree + QLatin1Char('/') + QLatin1String(where)).path()));
        ASSERT_EQ(::symlink(target, QFile::encodeName(tree + QLatin1Char('/') + QLatin1String(where)).constData()), 0);
    }

    const Result run =
        station.Zarnik({QStringLiteral("get"), QStringLiteral("-r"), Number, QStringLiteral("C:\\T"), station.Target()});

    EXPECT_EQ(run.exitCode, 1) << qPrintable(run.Report());
    const QString copy = station.Target() + QStringLiteral("/T");
    EXPECT_EQ(Tree(copy), c.arrives) << qPrintable(run.Report());
    for (const QString& file : Tree(copy))
        if (QFileInfo(copy + QLatin1Char('/') + file).isFile())
            EXPECT_EQ(Contents(copy + QLatin1Char('/') + file), QFileInfo(file).fileName().toUtf8());
    for (const QString& link : c.named)
        EXPECT_TRUE(run.err.contains(QStringLiteral("C:\\T\\%1: %2").arg(link, Circle))) << qPrintable(run.Report());
    EXPECT_EQ(run.err.count(Circle), c.named.size()) << qPrintable(run.Report());
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkCircleCliTest,
    ::testing::Values(
        CircleCase{"ToItsOwnFolder",
                   {{"inner/loop", "."}},
                   {QStringLiteral("A.TXT"), QStringLiteral("inner/B.TXT")},
                   {QStringLiteral("A.TXT"), QStringLiteral("inner"), QStringLiteral("inner/B.TXT")},
                   {QStringLiteral("inner\\loop")}},
        CircleCase{"ToTheFolderAbove",
                   {{"sub/a", ".."}},
                   {QStringLiteral("A.TXT"), QStringLiteral("sub/B.TXT")},
                   {QStringLiteral("A.TXT"), QStringLiteral("sub"), QStringLiteral("sub/B.TXT")},
                   {QStringLiteral("sub\\a")}},
        // Each link alone leads elsewhere, and is followed once: the second time round it is the circle.
        CircleCase{"IntoEachOther",
                   {{"p/q", "../r"}, {"r/s", "../p"}},
                   {QStringLiteral("p/X.TXT"), QStringLiteral("r/Y.TXT")},
                   {QStringLiteral("p"), QStringLiteral("p/X.TXT"), QStringLiteral("p/q"), QStringLiteral("p/q/Y.TXT"),
                    QStringLiteral("r"), QStringLiteral("r/Y.TXT"), QStringLiteral("r/s"), QStringLiteral("r/s/X.TXT")},
                   {QStringLiteral("p\\q\\s"), QStringLiteral("r\\s\\q")}}),
    [](const ::testing::TestParamInfo<CircleCase>& info) { return std::string(info.param.name); });

}  // namespace
