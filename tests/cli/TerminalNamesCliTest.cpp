// A station's names with characters that act on a terminal (U+009B starts an
// escape sequence, U+202E turns the text around): on a terminal zarnik shows them
// escaped, on stdout and stderr alike; into a pipe it writes them as they are.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "LocalTree.h"
#include "StationBus.h"
#include "ZarnikRun.h"

using namespace cli_test;

namespace {

// The single character U+009B, placed inside the station's names below.
const QString Csi = QString(QChar(0x9B));
// The single character U+202E, placed at the start of a name below.
const QString Override = QString(QChar(0x202E));

struct NamesCase {
    const char* name;
    bool terminal;
    // Zarnik's command and path; the station's number is inserted between them before the run.
    QStringList arguments;  // after the number
    QStringList shown;      // as the output must show them
    // Any of these found in the output fails the case.
    QStringList never;      // what it must not hold
};
void PrintTo(const NamesCase& c, std::ostream* os) { *os << c.name; }

// Each test builds its own station and bus, so no shared fixture is used.
class TerminalNamesCliTest : public ::testing::TestWithParam<NamesCase> {};

TEST_P(TerminalNamesCliTest, AreEscapedOnATerminalAlone) {
    const NamesCase& c = GetParam();
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    // The station folder: its station.ini gives the number 0815-7000, and its C folder holds two
    // files with such characters in their names.
    const QString station = work.filePath(QStringLiteral("stationen/s"));
    ASSERT_TRUE(WriteFile(station + QStringLiteral("/station.ini"), "Number=0815-7000\nName=Namen\n"));
    ASSERT_TRUE(WriteFile(station + QStringLiteral("/C/N/a") + Csi + QStringLiteral("2Jb.txt"), "x"));
    ASSERT_TRUE(WriteFile(station + QStringLiteral("/C/N/") + Override + QStringLiteral("txt.exe"), "x"));
    StationBus bus(work.filePath(QStringLiteral("stationen")), true);
    ASSERT_TRUE(bus.Start()) << qPrintable(bus.ErrorString());
    QStringList arguments = c.arguments;
    // Index 1 places the number right after the command, as in "ls 0815-7000 C:\N".
    arguments.insert(1, QStringLiteral("0815-7000"));

    QString output;
    // On a terminal, stdout and stderr are read together as one output, and in a pipe they are
    // joined, so each check covers both streams.
    if (c.terminal) {
        TerminalRun run;
        ASSERT_TRUE(run.Start(arguments, bus.Environment(), work.path()));
        run.Finish();
        output = QString::fromUtf8(run.Output());
    } else {
        const Result run = RunZarnik(arguments, bus.Environment(), work.path());
        output = run.out + run.err;
    }
    for (const QString& shown : c.shown) EXPECT_TRUE(output.contains(shown)) << qPrintable(shown) << "\n" << qPrintable(output);
    for (const QString& never : c.never) EXPECT_FALSE(output.contains(never)) << qPrintable(output);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalNamesCliTest,
    ::testing::Values(
        NamesCase{"ListOnATerminal", true, {QStringLiteral("ls"), QStringLiteral("C:\\N")},
                  {QStringLiteral(" a\\u009b2Jb.txt"), QStringLiteral(" \\u202etxt.exe")}, {Csi, Override}},
        NamesCase{"ListIntoAPipe", false, {QStringLiteral("ls"), QStringLiteral("C:\\N")},
                  {QStringLiteral(" a") + Csi + QStringLiteral("2Jb.txt\n"), QStringLiteral(" ") + Override + QStringLiteral("txt.exe\n")},
                  {QStringLiteral("\\u")}},
        NamesCase{"ErrorOnATerminal", true, {QStringLiteral("get"), QStringLiteral("C:\\N\\x") + Csi + QStringLiteral("2J.txt")},
                  {QStringLiteral("C:\\N\\x\\u009b2J.txt: Datei/Ordner nicht gefunden")}, {Csi}},
        NamesCase{"ErrorIntoAPipe", false, {QStringLiteral("get"), QStringLiteral("C:\\N\\x") + Csi + QStringLiteral("2J.txt")},
                  {QStringLiteral("C:\\N\\x") + Csi + QStringLiteral("2J.txt: Datei/Ordner nicht gefunden")}, {QStringLiteral("\\u")}}),
    [](const ::testing::TestParamInfo<NamesCase>& info) { return std::string(info.param.name); });

}  // namespace
