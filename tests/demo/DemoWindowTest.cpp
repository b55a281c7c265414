// The window as laid out: places, sizes, captions, fonts, keys and the timer.
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "DemoFixture.h"

using namespace demo_test;

TEST_F(DemoTest, TheWindowIsLaidOutAsDesigned) {
    EXPECT_EQ(window.objectName(), QStringLiteral("frmMain"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("TZarnikDataControl Demo-Applikation"));
    EXPECT_EQ(window.size(), QSize(536, 341));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    EXPECT_EQ(window.pos(), QPoint(197, 163));
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(window.font().family(), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(window.font().pixelSize(), 11);

    EXPECT_EQ(window.redLog->geometry(), QRect(24, 8, 505, 281));
    EXPECT_TRUE(window.redLog->isReadOnly());
    EXPECT_EQ(window.redLog->lineWrapMode(), QTextEdit::NoWrap);
    EXPECT_EQ(window.redLog->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(window.redLog->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_TRUE(window.redLog->toPlainText().isEmpty());

    EXPECT_EQ(window.lblTime->pos(), QPoint(24, 304));
    EXPECT_EQ(window.lblTime->height(), 13);
    EXPECT_TRUE(window.lblTime->text().isEmpty());

    EXPECT_EQ(window.btnStart->geometry(), QRect(310, 304, 100, 25));
    EXPECT_EQ(window.btnStart->text(), QStringLiteral("Start"));
    EXPECT_TRUE(window.btnStart->font().bold());
    EXPECT_TRUE(window.btnStart->isDefault());
    EXPECT_TRUE(window.btnStart->isEnabled());
    EXPECT_EQ(window.btnStart->iconSize(), QSize(16, 16));
    // Comparing the disabled and normal pixmaps checks that the Start icon has its own greyed-out
    // look, not just the same image reused.
    EXPECT_FALSE(window.btnStart->icon().pixmap(16, QIcon::Disabled).toImage() ==
                 window.btnStart->icon().pixmap(16, QIcon::Normal).toImage());

    EXPECT_EQ(window.btnAbort->geometry(), QRect(416, 304, 100, 25));
    EXPECT_EQ(window.btnAbort->text(), QStringLiteral("Abbruch"));
    EXPECT_FALSE(window.btnAbort->font().bold());
    EXPECT_FALSE(window.btnAbort->isEnabled());
    EXPECT_EQ(window.btnAbort->iconSize(), QSize(18, 18));

    EXPECT_EQ(window.Timer->interval(), 1000);
    // The timer is already active before the window is shown, so it starts when the window is
    // constructed.
    EXPECT_TRUE(window.Timer->isActive());

    // Tab order: log, Start, Abort.
    const auto nextTabStop = [](QWidget* widget) {
        // The focus chain is circular, so this loop always comes back round. It skips widgets
        // without TabFocus, such as lblTime, which means the label never becomes a tab stop.
        do widget = widget->nextInFocusChain();
        while (!(widget->focusPolicy() & Qt::TabFocus));
        return widget;
    };
    EXPECT_EQ(nextTabStop(window.redLog), window.btnStart);
    EXPECT_EQ(nextTabStop(window.btnStart), window.btnAbort);
    EXPECT_EQ(nextTabStop(window.btnAbort), window.redLog);
}

TEST_F(DemoTest, EnterFromTheLogPressesStartAndEscapeWhileIdleDoesNothing) {
    window.show();
    window.activateWindow();
    // Key clicks reach the focused widget and the default button only in an active window, so
    // without this wait the clicks could be lost.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.redLog->setFocus();
    // While the window is idle, Abbruch is disabled, so Escape must leave the log empty.
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_TRUE(LogLines().isEmpty());
    QTest::keyClick(window.redLog, Qt::Key_Return);
    // This is checked right after the click, so the run must finish before keyClick returns. If
    // the log is too short, value() gives an empty string and the check fails instead of indexing
    // out of range.
    EXPECT_EQ(LogLines().value(LogLines().size() - 3), QStringLiteral(">  Fertig!"));
}

TEST_F(DemoTest, TheDesktopFolderFallsBackToTheHomeFolder) {
    EXPECT_EQ(QString::fromStdString(GetSpecialFolder(CSIDL_DESKTOPDIRECTORY)), user.Desktop());
    QDir(user.Desktop()).removeRecursively();
    // Once the desktop folder is deleted, the lookup returns the home folder.
    EXPECT_EQ(QString::fromStdString(GetSpecialFolder(CSIDL_DESKTOPDIRECTORY)), user.Home());
    // A folder id that GetSpecialFolder does not map gives an empty string.
    EXPECT_EQ(GetSpecialFolder(0x0005), std::string());
}
