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
    // The script downloads into C:\, which the stand-in maps to "/".
    const QString downloaded = QStringLiteral("/ZARSCR32.EXE");
    const bool existedBefore = QFileInfo::exists(downloaded);
    const bool rootWritable = QFileInfo(QStringLiteral("/")).isWritable();

    frmMain window;
    window.show();
    bool hung = false;
    const QStringList lines = RunDemo(window, hung);
    if (rootWritable && !existedBefore) QFile::remove(downloaded);
    ASSERT_FALSE(hung) << lines.join(QLatin1Char('\n')).toStdString();

    const auto has = [&](const char* line) { return lines.contains(QString::fromUtf8(line)); };
    EXPECT_TRUE(has(">  Verfügbare Laufwerke: C"));
    EXPECT_TRUE(has(">  Aktuelles lokales Verzeichnis ist /"));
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
    if (rootWritable) {
        EXPECT_EQ(lines.mid(lines.size() - 3), (QStringList{QStringLiteral(">  Fertig!"), QString(), QString()}))
            << lines.join(QLatin1Char('\n')).toStdString();
    } else {
        // Nobody but root may write into "/": the download fails, and says so.
        EXPECT_EQ(lines.at(lines.size() - 2), QStringLiteral(">  Downloade Datei ZARSCR32.EXE (Dauert > 1 Min)"));
        EXPECT_TRUE(lines.last().startsWith(QStringLiteral("!! ")));
    }
}

}  // namespace
