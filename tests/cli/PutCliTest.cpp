// zarnik put onto a folder station: one file, a folder's tree in one request, a
// pattern; each arrives byte for byte with its time, complete or not at all. A
// move removes only the originals that arrived; a station folder that refuses
// writing ends with 4, naming it; a command file's put follows lcd and cd.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>

#include "LocalTree.h"
#include "StationBus.h"
#include "ZarnikRun.h"

using namespace cli_test;

// Named: in a unity build its names meet those of the other tests.
namespace put_cli_test {

const QString Number = QStringLiteral("0815-3000");
// 2001-02-03 14:05:09 UTC.
constexpr qint64 Early = 981209109;

// The station `stations/ziel` with the empty folder C:\ZIEL.
void WriteStation(const QString& stations) {
    const QString station = stations + QStringLiteral("/ziel");
    ASSERT_TRUE(WriteFile(station + QStringLiteral("/station.ini"), "Number=0815-3000\nName=Ziel\n"));
    ASSERT_TRUE(QDir().mkpath(station + QStringLiteral("/C/ZIEL")));
}

// The local folder ORDNER below `root`: files of other bytes and times over three
// folders, one empty, one hidden.
const char* const LocalFiles[] = {"F1.DAT", "F2.DAT", "LEER.DAT", ".VERSTECKT", "A/F3.DAT", "A/B/F4.DAT",
                                  "A/B/F5.TXT"};
void WriteLocal(const QString& root) {
    int i = 0;
    for (const char* name : LocalFiles) {
        const QString path = root + QStringLiteral("/ORDNER/") + QLatin1String(name);
        ++i;
        const QByteArray data = QByteArray(name) == "LEER.DAT" ? QByteArray() : QByteArray(i * 4099, char('a' + i));
        ASSERT_TRUE(WriteFile(path, data));
        ASSERT_TRUE(SetModified(path, Early + i * 3600));
    }
}

// Makes `folder` refuse writing, for root too (immutable); undone at the end.
class WriteRefusal {
public:
    bool Refuse(const QString& folder) {
        folder_ = folder;
        if (::geteuid() != 0) return QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
        immutable_ = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), folder}) == 0;
        return immutable_;
    }
    ~WriteRefusal() {
        if (immutable_) QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), folder_});
        if (!folder_.isEmpty())
            QFile::setPermissions(folder_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

private:
    QString folder_;
    bool immutable_ = false;
};

// The station as it is, with a file in the way, refusing writing; or as it is,
// with a link in the local tree (ORDNER/A/LINK, to a file outside it).
enum class Station { AsIs, Blocked, Refusing, LocalLink };

struct PutCase {
    const char* name;
    QStringList options;  // after put
    const char* local;    // LOKAL, relative to the work folder
    const char* target;   // ZIEL, empty for none
    Station station;
    int exitCode;
    // What C:\ZIEL holds afterwards (C:\ itself without ZIEL); ignored when Blocked.
    QStringList arrives;
    const char* says;     // on stderr, or empty for nothing
};
void PrintTo(const PutCase& c, std::ostream* os) { *os << c.name; }

const QStringList WholeTree{QStringLiteral("ORDNER"),          QStringLiteral("ORDNER/.VERSTECKT"),
                            QStringLiteral("ORDNER/A"),        QStringLiteral("ORDNER/A/B"),
                            QStringLiteral("ORDNER/A/B/F4.DAT"), QStringLiteral("ORDNER/A/B/F5.TXT"),
                            QStringLiteral("ORDNER/A/F3.DAT"), QStringLiteral("ORDNER/F1.DAT"),
                            QStringLiteral("ORDNER/F2.DAT"),   QStringLiteral("ORDNER/LEER.DAT")};

class PutCliTest : public ::testing::TestWithParam<PutCase> {};

TEST_P(PutCliTest, SendsWhatIsNamedCompleteOrSaysWhyNot) {
    const PutCase& c = GetParam();
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString stations = work.filePath(QStringLiteral("stationen"));
    ASSERT_NO_FATAL_FAILURE(WriteStation(stations));
    ASSERT_NO_FATAL_FAILURE(WriteLocal(work.path()));
    const QString drive = stations + QStringLiteral("/ziel/C");
    const QString into = *c.target ? drive + QStringLiteral("/ZIEL") : drive;
    // With --move the originals go: what arrived is held against a copy made first.
    const QString before = work.filePath(QStringLiteral("vorher"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), work.filePath(QStringLiteral("ORDNER")),
                                                      before}),
              0);
    if (c.station == Station::Blocked) ASSERT_TRUE(WriteFile(into + QStringLiteral("/ORDNER/A/F3.DAT/drin"), "bleibt"));
    if (c.station == Station::LocalLink) {
        ASSERT_TRUE(WriteFile(work.filePath(QStringLiteral("draussen.txt")), "draußen"));
        ASSERT_TRUE(QFile::link(work.filePath(QStringLiteral("draussen.txt")),
                                work.filePath(QStringLiteral("ORDNER/A/LINK"))));
    }
    WriteRefusal refusal;
    if (c.station == Station::Refusing && !refusal.Refuse(into)) GTEST_SKIP() << "no folder here refuses writing";

    StationBus bus(stations, true);
    ASSERT_TRUE(bus.Start()) << qPrintable(bus.ErrorString());
    QStringList arguments{QStringLiteral("put")};
    arguments << c.options << Number << QString::fromUtf8(c.local);
    if (*c.target) arguments << QString::fromUtf8(c.target);
    const Result run = RunZarnik(arguments, bus.Environment(), work.path());
    EXPECT_EQ(run.exitCode, c.exitCode) << qPrintable(run.Report());
    EXPECT_TRUE(run.out.isEmpty()) << qPrintable(run.Report());
    if (*c.says)
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.says))) << qPrintable(run.Report());
    else
        EXPECT_TRUE(run.err.isEmpty()) << qPrintable(run.Report());

    QStringList arrived = Tree(into);
    if (!*c.target) arrived.removeAll(QStringLiteral("ZIEL"));
    if (c.station != Station::Blocked) EXPECT_EQ(arrived, c.arrives);
    const bool moving = c.options.contains(QStringLiteral("--move"));
    for (const QString& name : arrived) {
        const QString copy = into + QLatin1Char('/') + name;
        if (!QFileInfo(copy).isFile() || name.startsWith(QLatin1String("ORDNER/A/F3.DAT"))) continue;
        // Byte for byte with its time; no temporary name stays (the tree above is exact).
        const QString below = name.startsWith(QLatin1String("ORDNER/")) ? name.mid(7) : name;
        EXPECT_EQ(Contents(copy), Contents(before + QLatin1Char('/') + below)) << qPrintable(name);
        EXPECT_EQ(ModifiedSeconds(copy), ModifiedSeconds(before + QLatin1Char('/') + below)) << qPrintable(name);
    }
    // Moved: exactly the originals whose copies arrived are gone.
    const QString copies = c.options.contains(QStringLiteral("-r")) ? into + QStringLiteral("/ORDNER/") : into + QLatin1Char('/');
    for (const char* name : LocalFiles)
        EXPECT_EQ(QFile::exists(work.filePath(QStringLiteral("ORDNER/")) + QLatin1String(name)),
                  !moving || !QFileInfo(copies + QLatin1String(name)).isFile())
            << name;
    if (c.station == Station::Blocked)
        EXPECT_EQ(Contents(into + QStringLiteral("/ORDNER/A/F3.DAT/drin")), QByteArray("bleibt"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PutCliTest,
    ::testing::Values(
        PutCase{"OneFile", {}, "ORDNER/F2.DAT", "C:\\ZIEL", Station::AsIs, 0, {QStringLiteral("F2.DAT")}, ""},
        PutCase{"WhereTheStationStarts", {}, "ORDNER/F2.DAT", "", Station::AsIs, 0, {QStringLiteral("F2.DAT")}, ""},
        PutCase{"OneFileMoved", {QStringLiteral("--move")}, "ORDNER/F1.DAT", "C:\\ZIEL", Station::AsIs, 0,
                {QStringLiteral("F1.DAT")}, ""},
        PutCase{"Tree", {QStringLiteral("-r")}, "ORDNER", "C:\\ZIEL", Station::AsIs, 0, WholeTree, ""},
        PutCase{"TreeMoved", {QStringLiteral("-r"), QStringLiteral("--move")}, "ORDNER/", "C:\\ZIEL", Station::AsIs,
                0, WholeTree, ""},
        PutCase{"Pattern", {}, "ORDNER/F?.*", "C:\\ZIEL", Station::AsIs, 0,
                {QStringLiteral("F1.DAT"), QStringLiteral("F2.DAT")}, ""},
        PutCase{"PatternPassesOverAFolder", {}, "ORDNER/*", "C:\\ZIEL", Station::AsIs, 1,
                {QStringLiteral("F1.DAT"), QStringLiteral("F2.DAT"), QStringLiteral("LEER.DAT")},
                "/ORDNER/A: ist ein Ordner (mit put -r bringen)"},
        PutCase{"NothingMatches", {}, "ORDNER/*.XYZ", "C:\\ZIEL", Station::AsIs, 4, {},
                "zarnik: ORDNER/*.XYZ: kein Eintrag passt auf dieses Muster"},
        PutCase{"TreeWithALocalLink", {QStringLiteral("-r")}, "ORDNER", "C:\\ZIEL", Station::LocalLink, 1,
                WholeTree, "/ORDNER/A/LINK: ausgelassen: symbolische Verknüpfung (beim Senden nicht verfolgt)"},
        PutCase{"AFolderWithoutRecursion", {}, "ORDNER", "C:\\ZIEL", Station::AsIs, 4, {},
                "zarnik: ORDNER: ist ein Ordner (mit put -r bringen)"},
        PutCase{"NoSuchLocalFile", {}, "ORDNER/FEHLT.DAT", "C:\\ZIEL", Station::AsIs, 4, {},
                "zarnik: ORDNER/FEHLT.DAT: nicht gefunden"},
        PutCase{"NoSuchStationFolder", {}, "ORDNER/F1.DAT", "C:\\NIRGENDS", Station::AsIs, 4, {},
                "zarnik: Station 0815-3000: C:\\NIRGENDS: "},
        PutCase{"MovingOneFails", {QStringLiteral("-r"), QStringLiteral("--move")}, "ORDNER", "C:\\ZIEL",
                Station::Blocked, 4, {}, "zarnik: Station 0815-3000: C:\\ZIEL\\ORDNER\\A\\F3.DAT: "},
        PutCase{"RefusingFolder", {}, "ORDNER/F1.DAT", "C:\\ZIEL", Station::Refusing, 4, {},
                "C:\\ZIEL: keine Schreibberechtigung"},
        PutCase{"RefusingFolderATree", {QStringLiteral("-r"), QStringLiteral("--move")}, "ORDNER", "C:\\ZIEL",
                Station::Refusing, 4, {}, "C:\\ZIEL: keine Schreibberechtigung"}),
    [](const ::testing::TestParamInfo<PutCase>& info) { return std::string(info.param.name); });

// A command file's put sends from the folder lcd chose into the one cd chose, and
// cd stays in force after it.
TEST(PutBatchCliTest, FollowsLcdAndCd) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString stations = work.filePath(QStringLiteral("stationen"));
    ASSERT_NO_FATAL_FAILURE(WriteStation(stations));
    ASSERT_NO_FATAL_FAILURE(WriteLocal(work.path()));
    StationBus bus(stations, true);
    ASSERT_TRUE(bus.Start()) << qPrintable(bus.ErrorString());
    const QByteArray commands =
        "lcd ORDNER\n"
        "cd C:\\ZIEL\n"
        "put F1.DAT\n"
        "-put FEHLT.DAT\n"
        "put -r A\n"
        "put F2.DAT C:\\\n"
        "pwd\n";
    const Result run = RunZarnik({QStringLiteral("-b"), QStringLiteral("-"), Number}, bus.Environment(), work.path(),
                                 commands);
    EXPECT_EQ(run.exitCode, 0) << qPrintable(run.Report());
    EXPECT_EQ(run.out, QStringLiteral("C:\\ZIEL\n")) << qPrintable(run.Report());
    EXPECT_TRUE(run.err.startsWith(QStringLiteral("zarnik: (Standardeingabe):4: FEHLT.DAT: nicht gefunden")))
        << qPrintable(run.Report());
    const QString drive = stations + QStringLiteral("/ziel/C");
    EXPECT_EQ(Tree(drive + QStringLiteral("/ZIEL")),
              (QStringList{QStringLiteral("A"), QStringLiteral("A/B"), QStringLiteral("A/B/F4.DAT"),
                           QStringLiteral("A/B/F5.TXT"), QStringLiteral("A/F3.DAT"), QStringLiteral("F1.DAT")}));
    EXPECT_EQ(Contents(drive + QStringLiteral("/ZIEL/A/B/F5.TXT")),
              Contents(work.filePath(QStringLiteral("ORDNER/A/B/F5.TXT"))));
    EXPECT_EQ(Contents(drive + QStringLiteral("/F2.DAT")), Contents(work.filePath(QStringLiteral("ORDNER/F2.DAT"))));
}

}  // namespace put_cli_test
