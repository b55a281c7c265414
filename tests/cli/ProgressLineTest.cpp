// The figures of zarnik's progress line: German, in range for any size, and no
// rate made up for a file that arrived within a moment.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringList>

#include "ProgressLine.h"

namespace {

struct FiguresCase {
    const char* name;
    qint64 done;
    qint64 total;
    double seconds;
    QStringList shows;  // parts of the figures, in order
};

void PrintTo(const FiguresCase& c, std::ostream* os) { *os << c.name; }

class ProgressFiguresTest : public ::testing::TestWithParam<FiguresCase> {};

TEST_P(ProgressFiguresTest, ShowWhatIsTrue) {
    const QString figures = cli::ProgressLine::Figures(GetParam().done, GetParam().total, GetParam().seconds);
    qsizetype at = 0;
    for (const QString& part : GetParam().shows) {
        const qsizetype found = figures.indexOf(part, at);
        EXPECT_GE(found, 0) << "\"" << qPrintable(part) << "\" not in \"" << qPrintable(figures) << "\"";
        if (found >= 0) at = found + part.size();
    }
    // No figure is negative.
    EXPECT_FALSE(figures.contains(QRegularExpression(QStringLiteral("-\\d")))) << qPrintable(figures);
}

INSTANTIATE_TEST_SUITE_P(
    Figures, ProgressFiguresTest,
    ::testing::Values(
        FiguresCase{"Half", 500, 1000, 1.0, {"50%", "500 Bytes", "500 Bytes/s", "00:01"}},
        FiguresCase{"ALargestFile", 92233720368547759, 92233720368547759, 3.0, {"100%"}},
        FiguresCase{"HalfOfALargestFile", 46116860184273879, 92233720368547758, 3.0, {" 50%"}},
        FiguresCase{"MoreThanAnnounced", 2000, 1000, 1.0, {"100%", "2,0 kB"}},
        FiguresCase{"GermanDecimals", 1536 * 1024, 3 * 1024 * 1024, 1.0, {"50%", "1,5 MB", "1,5 MB/s"}},
        FiguresCase{"ArrivedAtOnce", 4096, 4096, 0.0, {"100%", "4,0 kB", "--/s", "00:00"}}),
    [](const ::testing::TestParamInfo<FiguresCase>& info) { return std::string(info.param.name); });

struct FileCountCase {
    const char* name;
    qint64 ended;
    qint64 known;
    const char* shows;
};

void PrintTo(const FileCountCase& c, std::ostream* os) { *os << c.name; }

class ProgressFileCountTest : public ::testing::TestWithParam<FileCountCase> {};

// A request of many files: ended of known, German, never fewer known than ended.
TEST_P(ProgressFileCountTest, ShowsFilesEndedOfKnown) {
    EXPECT_EQ(cli::ProgressLine::FileCount(GetParam().ended, GetParam().known), QString::fromUtf8(GetParam().shows));
}

INSTANTIATE_TEST_SUITE_P(
    FileCount, ProgressFileCountTest,
    ::testing::Values(FileCountCase{"NoneYet", 0, 0, " 0/0 Dateien"},
                      FileCountCase{"GermanThousands", 1234, 3000, " 1.234/3.000 Dateien"},
                      FileCountCase{"KnownBehindEnded", 5, 3, " 5/5 Dateien"}),
    [](const ::testing::TestParamInfo<FileCountCase>& info) { return std::string(info.param.name); });

}  // namespace
