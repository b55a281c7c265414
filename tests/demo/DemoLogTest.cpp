// The log view: appending at the end, the attributes of each kind of line, and
// the columns of a listing line.
#include <QScrollBar>
#include <QTest>

#include "DemoFixture.h"
#include "LocaleDateTime.h"

using namespace demo_test;
using platform::EncodeDateTime;

namespace {

// One padding row: the input text, the target width in characters, what PadLeft must give (text
// first, spaces after) and what PadRight must give (spaces first, text after).
struct PadCase {
    const char* what;
    const char* text;
    int width;
    const char* left;
    const char* right;
};

// One listing row: the entry handed to DirListingLine, given in the rows as kind, name, size and
// date-time, and the exact line it must become.
struct ListingCase {
    const char* what;
    TZarnikDataFileInfo entry;
    const char* line;
};

}  // namespace

// Widths count characters, not UTF-8 bytes: "Grüße" is five characters in seven bytes, so width 6
// adds exactly one space. A text longer than the width keeps its first characters in both
// directions, so both expected columns agree.
TEST(DemoPadding, CutsAndPadsByCharactersNeverInsideOne) {
    const PadCase cases[] = {
        {"shorter", "ab", 4, "ab  ", "  ab"},
        {"exact", "abcd", 4, "abcd", "abcd"},
        {"longer keeps its first characters", "abcdef", 4, "abcd", "abcd"},
        {"empty", "", 3, "   ", "   "},
        {"width zero", "abc", 0, "", ""},
        {"two-byte characters count once", "Grüße", 6, "Grüße ", " Grüße"},
        {"cut after a two-byte character", "äöüäöü", 4, "äöüä", "äöüä"},
        {"four-byte characters count once", "\xF0\x9F\x93\x81x\xF0\x9F\x93\x81", 2, "\xF0\x9F\x93\x81x",
         "\xF0\x9F\x93\x81x"},
    };
    // SCOPED_TRACE labels any failing expectation with the row's description.
    for (const PadCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PadLeft(c.text, c.width), c.left);
        EXPECT_EQ(PadRight(c.text, c.width), c.right);
    }
}

// The expected lines hold a name column of 28 characters, a space, and a size right-aligned in 7
// characters, so "BRIEF.TXT" (9) is followed by 23 spaces before "1024" (9 + 23 + 4 = 36). Then
// come the date, and either the time or eight blanks, each preceded by a space, and a trailing
// space.
TEST_F(DemoTest, AListingLineHasItsColumns) {
    // Both values fall on the same date; midnight exercises the date-only form and noon the form
    // with a time.
    const double day = EncodeDateTime(QDate(2024, 3, 5), QTime(0, 0, 0));
    const double noon = EncodeDateTime(QDate(2024, 3, 5), QTime(12, 0, 0));
    const ListingCase cases[] = {
        {"file", {1, "BRIEF.TXT", 1024, noon}, "BRIEF.TXT                       1024 05.03.2024 12:00:00 "},
        {"directory shows <DIR> whatever its size", {0, "TOOLS", 77, noon},
         "TOOLS                          <DIR> 05.03.2024 12:00:00 "},
        {"any kind but 0 is a file", {7, "X", 5, noon}, "X                                  5 05.03.2024 12:00:00 "},
        {"name longer than 28 characters", {1, "abcdefghijklmnopqrstuvwxyz0123456789", 1, noon},
         "abcdefghijklmnopqrstuvwxyz01       1 05.03.2024 12:00:00 "},
        {"UTF-8 name cut by characters", {1, "ÄÖÜäöüßÄÖÜäöüßÄÖÜäöüßÄÖÜäöüßÄÖÜ", 1, noon},
         "ÄÖÜäöüßÄÖÜäöüßÄÖÜäöüßÄÖÜäöüß       1 05.03.2024 12:00:00 "},
        {"negative size", {1, "N", -42, noon}, "N                                -42 05.03.2024 12:00:00 "},
        {"seven digits fill the column", {1, "S", 9999999, noon},
         "S                            9999999 05.03.2024 12:00:00 "},
        {"a longer size is shown whole", {1, "S", 123456789, noon},
         "S                            123456789 05.03.2024 12:00:00 "},
        {"midnight shows the date alone", {1, "M", 1, day}, "M                                  1 05.03.2024          "},
        {"date-time 0 is day zero", {1, "Z", 1, 0.0}, "Z                                  1 30.12.1899          "},
    };
    // A size of 123456789 has nine digits and so overflows the 7-character column. The date after
    // it moves two places to the right instead of the size being cut.
    for (const ListingCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TfrmMain::DirListingLine(c.entry), QString::fromUtf8(c.line));
    }
    // With a 12-hour clock the designator is not cut off.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // 11:59:58 lies before noon, so the time must end in the AM designator; either ending is
    // accepted, with or without the trailing space.
    const QString line = TfrmMain::DirListingLine({1, "A", 1, EncodeDateTime(QDate(2024, 12, 25), QTime(11, 59, 58))});
    EXPECT_TRUE(line.endsWith(QStringLiteral(" AM")) || line.endsWith(QStringLiteral(" AM "))) << line.toStdString();
}

// The 11 lines of this log are: status, error, the empty line from AddLogNewLine, an empty status,
// an empty error, status, then blank, frame, frame, blank for the empty listing, and finally a
// status.
TEST_F(DemoTest, LinesCarryTheirAttributes) {
    window.AddLogStatus(QStringLiteral("eins"));
    window.AddLogError(QStringLiteral("kaputt"));
    window.AddLogNewLine();                 // carries the bold style
    window.AddLogStatus(QString());         // not bold again
    window.AddLogError(QString());
    window.AddLogStatus(QStringLiteral("zwei"));
    window.AddLogStartDirListing();
    window.AddLogEndDirListing();           // an empty listing
    window.AddLogStatus(QStringLiteral("drei"));
    // An empty listing is just its two 60-dash borders with nothing between them.
    const QString frame(60, QLatin1Char('-'));
    EXPECT_EQ(LogLines(), (QStringList{">  eins", "!! kaputt", "", ">  ", "!! ", ">  zwei", "", frame, frame, "",
                                       ">  drei"}));
    // Bold marks the two error lines and the empty line right after the first one. The empty
    // status line after that is plain again.
    const bool bold[] = {false, true, true, false, true, false, false, false, false, false, false};
    for (int line = 0; line < 11; ++line) {
        SCOPED_TRACE(line);
        EXPECT_EQ(LineFormat(line).fontWeight() == QFont::Bold, bold[line]);
    }
    for (int line = 6; line <= 9; ++line) EXPECT_EQ(Face(LineFormat(line)), QStringLiteral("courier")) << line;
    EXPECT_EQ(Face(LineFormat(10)), QStringLiteral("MS Sans Serif"));
}

// The user's selection covers characters 1 to 4 of the first line. A new line must still go at the
// end and clear the selection, and it must not take on the bold of the error line before it.
TEST_F(DemoTest, AUserSelectionDoesNotMoveWhereLinesGo) {
    window.AddLogStatus(QStringLiteral("eins"));
    window.AddLogError(QStringLiteral("zwei"));
    QTextCursor cursor(window.redLog->document());
    cursor.setPosition(1);
    cursor.setPosition(4, QTextCursor::KeepAnchor);
    window.redLog->setTextCursor(cursor);
    window.AddLogStatus(QStringLiteral("drei"));
    EXPECT_EQ(LogLines(), (QStringList{">  eins", "!! zwei", ">  drei"}));
    EXPECT_FALSE(window.redLog->textCursor().hasSelection());
    EXPECT_TRUE(window.redLog->textCursor().atEnd());
    EXPECT_NE(LineFormat(2).fontWeight(), QFont::Bold);
}

// A hundred lines overflow the view, so the scroll bar gets a range. A value above 0 with the
// caret's rectangle inside the viewport shows that the end is in sight.
TEST_F(DemoTest, TheEndOfTheLogIsScrolledIntoView) {
    window.show();
    for (int i = 0; i < 100; ++i) window.AddLogStatus(QString::number(i));
    QCoreApplication::processEvents();  // the lines reach the view before it is next painted
    // Without a scroll range the checks below would prove nothing, so the test stops here.
    ASSERT_GT(window.redLog->verticalScrollBar()->maximum(), 0);
    EXPECT_GT(window.redLog->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(window.redLog->viewport()->rect().contains(window.redLog->cursorRect()));
}
