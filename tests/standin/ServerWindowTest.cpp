// The server's window as a person sees it: the running download with its bar,
// bytes and speed; and the numbers in the server's German texts.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QThread>

#include "LocalFileErrors.h"
#include "ServerTexts.h"
#include "ServerWindow.h"

namespace {

// Collects the text of every label and of each progress bar that is not hidden, joined by
// newlines, so one string holds what a person can read; a hidden bar's percentage text is left out
// of it.
QString Shown(const ServerWindow& window) {
    QStringList texts;
    for (const QLabel* label : window.findChildren<QLabel*>()) texts << label->text();
    for (const QProgressBar* bar : window.findChildren<QProgressBar*>())
        if (!bar->isHidden()) texts << bar->text();
    return texts.join(QLatin1Char('\n'));
}

// A transfer is seen only when showTransfers asks the source; the test walks through nothing
// running, one download at a quarter, two looks twenty milliseconds apart with a second transfer
// added, and nothing again.
TEST(ServerWindowTest, ShowsTheRunningDownloadWithItsBytesAndSpeed) {
    ServerWindow window;
    auto* bar = window.findChild<QProgressBar*>();
    ASSERT_TRUE(bar);
    std::vector<ServerWindow::Transfer> running;
    // The source captures `running` by reference, so each change to the vector is what the next
    // showTransfers call sees.
    window.setTransferSource([&] { return running; });
    EXPECT_TRUE(bar->isHidden());
    EXPECT_TRUE(Shown(window).contains(QStringLiteral("Keine Übertragung")));

    const QString name = QStringLiteral("C:\\TOOLS\\ZDATASCR\\ZARSCR32.EXE (Client :1.7)");
    running = {{name, 10240, 40960}};
    window.showTransfers();
    EXPECT_FALSE(bar->isHidden());
    // The window chooses the bar's range, so the check is a ratio: 10,240 of 40,960 is a quarter,
    // so the value times four equals the maximum.
    EXPECT_EQ(bar->value() * 4, bar->maximum());
    // The tests run in a German locale.
    EXPECT_TRUE(Shown(window).contains(name)) << qPrintable(Shown(window));
    // 10240 × 100 / 40960 gives 25, and the German locale groups thousands with a dot.
    EXPECT_TRUE(Shown(window).contains(QStringLiteral("10.240 von 40.960 Bytes (25 %)"))) << qPrintable(Shown(window));
    EXPECT_FALSE(Shown(window).contains(QStringLiteral("/s")));  // one look gives no speed yet

    // The pause gives the second look some elapsed time; from a single look no speed can be worked
    // out.
    QThread::msleep(20);
    // The bar follows the first transfer, now at 20,480 of 40,960, which is half; the second
    // transfer is only counted in the text.
    running = {{name, 20480, 40960}, {QStringLiteral("B.TXT (Client :1.9)"), 1, 2}};
    window.showTransfers();
    EXPECT_EQ(bar->value() * 2, bar->maximum());
    EXPECT_TRUE(Shown(window).contains(QStringLiteral("/s"))) << qPrintable(Shown(window));
    EXPECT_TRUE(Shown(window).contains(QStringLiteral("(und 1 weitere)")));

    running.clear();
    window.showTransfers();
    EXPECT_TRUE(bar->isHidden());
    EXPECT_TRUE(Shown(window).contains(QStringLiteral("Keine Übertragung")));
}

TEST(ServerWindowTest, TheJournalFollowsItsNewestLineAndWrapsLongOnes) {
    ServerWindow window;
    auto* log = window.findChild<QPlainTextEdit*>();
    ASSERT_TRUE(log);
    std::vector<ServerWindow::Transfer> running{{QStringLiteral("ZARSCR32.EXE"), 1, 2}};
    window.setTransferSource([&] { return running; });
    window.show();
    // Sixty lines make the journal taller than its view, so the vertical scroll bar has a range to
    // be at the bottom of.
    for (int i = 0; i < 60; ++i) window.addActivity(QStringLiteral("Zeile %1").arg(i));
    // The transfer ends: its bar goes, the list grows, and a long line follows.
    running.clear();
    window.showTransfers();
    // Hiding the bar changes the layout; events are processed so the journal has its new size
    // before the long line arrives.
    QCoreApplication::processEvents();
    // Three hundred X's are wider than the window; a horizontal maximum of 0 shows the line gets
    // no sideways scrolling.
    window.addActivity(QStringLiteral("Kopieren von „%1“ ist erledigt").arg(QString(300, QLatin1Char('X'))));
    for (int i = 0; i < 5; ++i) window.addActivity(QStringLiteral("danach %1").arg(i));
    QCoreApplication::processEvents();
    EXPECT_EQ(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum());
    EXPECT_EQ(log->horizontalScrollBar()->maximum(), 0) << "a line wider than the window is cut";
    // A person who scrolled back keeps their place.
    log->verticalScrollBar()->setValue(0);
    window.addActivity(QStringLiteral("noch eine"));
    QCoreApplication::processEvents();
    EXPECT_EQ(log->verticalScrollBar()->value(), 0);
}

// The server's texts are German whatever locale it runs in (a service's C
// locale, an English desktop): numbers grouped as "16.777.216".
class GermanNumberTest : public ::testing::TestWithParam<const char*> {
protected:
    // `saved_` is default-constructed, so it holds the default locale as it was before the test
    // changed it; restoring it keeps the next tests from inheriting "C" or "en_US".
    void TearDown() override { QLocale::setDefault(saved_); }
    QLocale saved_;
};

TEST_P(GermanNumberTest, AreGroupedTheGermanWayInAnyLocale) {
    QLocale::setDefault(QLocale(QString::fromLatin1(GetParam())));
    EXPECT_EQ(ServerTexts::Number(16777216), QStringLiteral("16.777.216"));
    EXPECT_EQ(ServerTexts::Number(999), QStringLiteral("999"));
    EXPECT_TRUE(ServerTexts::Quoted(QString(100000, QLatin1Char('x'))).endsWith(QStringLiteral("(100.000 Zeichen)")));
    // 4096 comes out as "4.096" and 23 stays ungrouped.
    EXPECT_TRUE(LocalFileErrors::ChangedReason(23, 4096).endsWith(QStringLiteral("(23 statt 4.096 Bytes)")));
    ServerWindow window;
    std::vector<ServerWindow::Transfer> running{{QStringLiteral("GROSS.BIN"), 262144, 16777216}};
    window.setTransferSource([&] { return running; });
    window.showTransfers();
    // 262,144 of 16,777,216 is 1.5625 %, and the expected text shows 1, so the percentage is cut
    // down, not rounded.
    EXPECT_TRUE(Shown(window).contains(QStringLiteral("262.144 von 16.777.216 Bytes (1 %)"))) << qPrintable(Shown(window));
}

// Each case is named by its locale string, and the German result is expected from all three.
INSTANTIATE_TEST_SUITE_P(Locales, GermanNumberTest, ::testing::Values("C", "en_US", "de_DE"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
