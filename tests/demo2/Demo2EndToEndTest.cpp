// ZarnikDemo2 end to end: the window, the built component plugin, the bus path
// and the real stand-in server, started by bus activation on a private bus.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QFileInfo>
#include <QPushButton>
#include <QTimer>

#include "frmMain.h"

namespace {

// Presses Start from inside a running event loop (the bus delivers the server's
// calls only then) and returns the log when the run has ended.
QStringList RunDemo(frmMain& window, bool& hung) {
    QEventLoop loop;
    QObject::connect(&window, &frmMain::RunFinished, &loop, &QEventLoop::quit);
    QTimer::singleShot(0, &window, [&window] { window.findChild<QPushButton*>(QStringLiteral("cmdStart"))->click(); });
    QTimer hangGuard;
    hangGuard.setSingleShot(true);
    QObject::connect(&hangGuard, &QTimer::timeout, [&] {
        hung = true;
        window.cmdCancel_Click();
    });
    hangGuard.start(60000);
    loop.exec();
    QStringList lines = window.LogText().split(QStringLiteral("\r\n"));
    lines.removeLast();  // after the last line end
    return lines;
}

TEST(Demo2EndToEnd, RunsTheWholeScriptAgainstTheStandInServer) {
    // The script downloads into C:\, the stand-in's drive folder in this run's
    // data folder (see Demo2EndToEndMain.cpp), where the user may write.
    const QString driveC = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/zarnikdata/drive_c");
    const QString downloaded = driveC + QStringLiteral("/ZARSCR32.EXE");
    QFile::remove(downloaded);

    frmMain window;
    window.show();
    bool hung = false;
    const QStringList lines = RunDemo(window, hung);
    EXPECT_EQ(QFileInfo(downloaded).size(), 40960);
    QFile::remove(downloaded);
    ASSERT_FALSE(hung) << lines.join(QLatin1Char('\n')).toStdString();

    const auto has = [&](const char* line) { return lines.contains(QString::fromUtf8(line)); };
    EXPECT_TRUE(has(">  Verfügbare Laufwerke: C"));
    EXPECT_TRUE(lines.contains(QStringLiteral(">  Aktuelles lokales Verzeichnis ist ") + driveC));
    EXPECT_TRUE(has(">  Verbunden mit ZARNIK!data Demo-Station"));
    EXPECT_TRUE(has(">  Verfügbare Laufwerke: CD"));
    EXPECT_TRUE(has(">  Lange Dateinamen werden unterstützt."));
    EXPECT_TRUE(has(">  Aktuelles Verzeichnis auf Server ist C:\\TOOLS\\ZDATASCR"));
    EXPECT_TRUE(has(">  Lese Verzeichnisinhalt von C:\\TOOLS\\ZDATASCR"));
    const bool fileListed = std::any_of(lines.begin(), lines.end(), [](const QString& line) {
        return line.startsWith(QStringLiteral("ZARSCR32.EXE")) && line.size() == 60;
    });
    EXPECT_TRUE(fileListed) << "the demo directory's listing names the file";
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines.mid(lines.size() - 3), (QStringList{QStringLiteral(">  Fertig!"), QString(), QString()}))
        << lines.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
