// ZarnikDemo2's log writers: column fitting, the listing line, line ends and the
// attributes that stay in the view from one writer to the next.
#include <climits>

#include "Demo2Fixture.h"

namespace demo2_test {
namespace {

namespace zc = ZarnikDataComponent;

// One padding case: the text, the target width, and the expected results of PadLeft and PadRight.
struct PadCase {
    const char* text;
    int16_t width;
    const char* left;
    const char* right;
};

// By these cases, PadLeft puts the text at the left and PadRight at the right, and both cut from
// the end, keeping the first characters.
TEST(Demo2Pad, FitsATextIntoExactlyItsWidth) {
    // Zero and negative widths give an empty string; umlauts count as one character each, so "äöü"
    // at width 4 gets one space.
    const PadCase cases[] = {
        {"abc", 5, "abc  ", "  abc"},
        {"abcdefgh", 5, "abcde", "abcde"},
        {"abcde", 5, "abcde", "abcde"},
        {"abc", 0, "", ""},
        {"abc", -3, "", ""},
        {"", 3, "   ", "   "},
        {"äöü", 4, "äöü ", " äöü"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + std::to_string(c.width));
        EXPECT_EQ(frmMain::PadLeft(QString::fromUtf8(c.text), c.width), QString::fromUtf8(c.left));
        EXPECT_EQ(frmMain::PadRight(QString::fromUtf8(c.text), c.width), QString::fromUtf8(c.right));
    }
}

// An entry record that owns its name.
struct Entry {
    // Name is allocated by AutoStringFromQString and freed in the destructor, so the record's
    // string lives as long as the Entry.
    zc::TZarnikDataFileInfoRecord info;
    Entry(int32_t kind, const QString& name, int32_t size, double dateTime) {
        info.Kind = kind;
        info.Name = zc::AutoStringFromQString(name);
        info.Size = size;
        info.DateTime = dateTime;
    }
    ~Entry() { zc::AutoStringFree(info.Name); }
};

// Columns are a 28-character name, a space, a 10-character right-aligned size, a space and a
// 20-character date, adding up to 60.
TEST_F(Demo2Test, AListingLineIsSixtyCharactersInItsColumns) {
    // Under the German locale this shows as "05.03.2024 14:07:09".
    const double when = platform::EncodeDateTime(kEntryDate, kEntryTime);
    const struct {
        Entry entry;
        const char* line;
    } cases[] = {
        {{0, QStringLiteral("TOOLS"), 4096, when},
         "TOOLS                             <DIR> 05.03.2024 14:07:09 "},
        {{2, QStringLiteral("ANY KIND BUT 0 IS A FILE"), 17, when},
         "ANY KIND BUT 0 IS A FILE             17 05.03.2024 14:07:09 "},
        {{1, QStringLiteral("Ein sehr langer Dateiname mit Ümlauten.txt"), INT_MIN, 0.0},
         "Ein sehr langer Dateiname mi -214748364 00:00:00            "},
        {{1, QString(), -5, platform::EncodeDate(kEntryDate)},
         "                                     -5 05.03.2024          "},
    };
    // Only kind 0 is shown as `<DIR>`, whatever its size. INT_MIN's eleven characters are cut to
    // ten, giving "-214748364". A date-time of 0.0 shows only "00:00:00", a date alone shows only
    // the date, and a null name fills its column with spaces.
    for (const auto& c : cases) window->AddLogDirListingItem(c.entry.info);
    const QStringList lines = Lines();
    ASSERT_EQ(lines.size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(lines[i], QString::fromUtf8(cases[i].line));
        EXPECT_EQ(lines[i].size(), 60);
    }
}

// Status lines start with ">  " and errors with "!! ". A listing start writes an empty line and a
// frame, and its end writes a frame and an empty line, giving seven lines here.
TEST_F(Demo2Test, EveryWriterEndsItsLineInCarriageReturnAndLineFeed) {
    window->AddLogStatus(QString());
    window->AddLogError(QStringLiteral("kaputt"));
    window->AddLogNewLine();
    window->AddLogStartDirListing();
    window->AddLogEndDirListing();
    const QString frame(60, QLatin1Char('-'));
    EXPECT_EQ(window->LogText(), QStringLiteral(">  \r\n!! kaputt\r\n\r\n\r\n") + frame + QStringLiteral("\r\n") +
                                     frame + QStringLiteral("\r\n\r\n"));
    // One paragraph per written line, and the empty one the caret stands in.
    EXPECT_EQ(Log()->document()->blockCount(), 7 + 1);
}

// The error turns bold on and it stays on through the listing. The next status turns bold off and
// sets "MS Sans Serif". A listing switches to courier from its opening empty line up to and
// including its closing one.
TEST_F(Demo2Test, BoldAndFaceStayUntilTheWriterThatSetsThem) {
    window->AddLogStatus(QStringLiteral("vorher"));
    window->AddLogError(QStringLiteral("Fehler"));
    window->AddLogNewLine();
    window->AddLogStartDirListing();
    Entry entry(1, QStringLiteral("A.TXT"), 1, 0.0);
    window->AddLogDirListingItem(entry.info);
    window->AddLogEndDirListing();
    window->AddLogStatus(QStringLiteral("nachher"));
    window->AddLogStartDirListing();
    window->AddLogEndDirListing();
    window->AddLogNewLine();

    // Lines written before any face was set report no face.
    const QStringList courier{QStringLiteral("courier")};
    const QStringList sans{QStringLiteral("MS Sans Serif")};
    const auto lines = LinesWithAttributes();
    // 14 lines: three single lines, two listings of four lines each plus one item, and the status
    // line.
    ASSERT_EQ(lines.size(), 14u);
    const struct {
        bool bold;
        QStringList faces;
    } expected[] = {
        {false, {}},       // >  vorher
        {true, {}},        // !! Fehler
        {true, {}},        // empty line after the error: still bold
        {true, courier},   // the listing's opening empty line, already in courier
        {true, courier},   // frame
        {true, courier},   // item
        {true, courier},   // frame
        {true, courier},   // the closing empty line, still in courier
        {false, sans},     // >  nachher: bold off, face back
        {false, courier},  {false, courier}, {false, courier}, {false, courier},  // an empty listing: frame alone
        {false, sans},     // the empty line after it
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i].bold, expected[i].bold);
        EXPECT_EQ(lines[i].faces, expected[i].faces);
    }
}

// The selection covers characters 1 to 5 of the first line; writers must ignore it and still add
// at the end.
TEST_F(Demo2Test, WritersAppendAtTheEndWhateverTheUserSelected) {
    window->AddLogStatus(QStringLiteral("eins"));
    window->AddLogStatus(QStringLiteral("zwei"));
    QTextCursor selection(Log()->document());
    selection.setPosition(1);
    selection.setPosition(5, QTextCursor::KeepAnchor);
    Log()->setTextCursor(selection);
    window->AddLogStatus(QStringLiteral("drei"));
    EXPECT_EQ(Lines(), (QStringList{">  eins", ">  zwei", ">  drei"}));
}

}  // namespace
}  // namespace demo2_test
