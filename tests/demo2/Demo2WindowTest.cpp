// The window as it first shows: places and sizes from twips, captions, fonts, tab
// order, the default and cancel keys, and the centring.
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QTest>

#include "Demo2Fixture.h"

namespace demo2_test {
namespace {

// The window is checked right after the fixture shows it, before any run.
TEST_F(Demo2Test, ShowsItsControlsWhereTheTwipsSay) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Zarnik Demo"));
    EXPECT_EQ(window->size(), QSize(595, 320));
    // Equal minimum and maximum sizes mean the user cannot resize the window.
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "fixed border";
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(window->windowIcon().isNull());
    EXPECT_EQ(Log()->geometry(), QRect(16, 16, 569, 241));
    EXPECT_TRUE(Log()->isReadOnly());
    EXPECT_TRUE(Log()->toPlainText().isEmpty());
    // The read-only log takes the window's button colour as its background.
    EXPECT_EQ(Log()->palette().color(QPalette::Base), window->palette().color(QPalette::Button));

    QPushButton* start = Button("cmdStart");
    QPushButton* cancel = Button("cmdCancel");
    auto* time = window->findChild<QLabel*>(QStringLiteral("lblTime"));
    EXPECT_EQ(start->geometry(), QRect(304, 272, 133, 33));
    EXPECT_EQ(cancel->geometry(), QRect(456, 272, 133, 33));
    EXPECT_EQ(time->geometry(), QRect(16, 264, 169, 33));
    EXPECT_EQ(start->text(), QStringLiteral("Start"));
    EXPECT_EQ(cancel->text(), QStringLiteral("Abbrechen"));
    EXPECT_TRUE(start->font().bold());
    EXPECT_EQ(start->font().family(), QStringLiteral("MS Sans Serif"));
    EXPECT_DOUBLE_EQ(start->font().pointSizeF(), 8.25);
    EXPECT_TRUE(start->isEnabled());
    // As the default button, Start is what Enter triggers, which the second test relies on.
    EXPECT_TRUE(start->isDefault());
    EXPECT_FALSE(cancel->isEnabled());
    EXPECT_TRUE(time->text().isEmpty());

    // The tab order among the controls that take focus by Tab.
    QList<QWidget*> order;
    // Goes once around the focus chain from the log, collecting only the three controls in the
    // order met. Order and membership are then checked in one comparison.
    QWidget* widget = Log();
    do {
        if (widget == Log() || widget == start || widget == cancel) order << widget;
        widget = widget->nextInFocusChain();
    } while (widget != Log());
    EXPECT_EQ(order, (QList<QWidget*>{Log(), start, cancel}));
    // Tab inside the log moves focus instead of inserting a tab character.
    EXPECT_TRUE(Log()->tabChangesFocus());

    const QPoint centre = window->screen()->availableGeometry().center();
    // Centred, give or take what the platform adds as the window's frame.
    EXPECT_LE((window->frameGeometry().center() - centre).manhattanLength(), 8);
}

TEST_F(Demo2Test, EnterPressesStartAndEscDoesNothingWhileIdle) {
    int started = 0;
    QObject::connect(window.get(), &frmMain::RunFinished, [&] { ++started; });
    window->activateWindow();
    // Key clicks reach the widgets only once the window is active, so waiting avoids a flaky miss.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    Log()->setFocus();
    // While idle, Cancel is disabled, and Escape must not start a run.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_EQ(started, 0);
    QTest::keyClick(Log(), Qt::Key_Return);
    ASSERT_EQ(started, 1);
    // The log's text ends with a line end, so the last split element is empty after a complete
    // run.
    EXPECT_EQ(Lines().last(), QString()) << "a whole run took place";
}

}  // namespace
}  // namespace demo2_test
