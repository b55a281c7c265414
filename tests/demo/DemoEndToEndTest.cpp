// ZarnikDemo end to end: the window, the transfer control, the bus path and the
// real stand-in server, started by bus activation on a private bus, with the
// desktop folder in a temporary home.
#include <QEventLoop>
#include <QFileInfo>

#include "DemoFixture.h"

using demo_test::ScopedUserEnvironment;

TEST(DemoEndToEnd, TheRunEndsWithFertigAndTheFileArrivesOnTheDesktop) {
    ScopedUserEnvironment user;
    TfrmMain window;
    window.show();

    // Start is pressed from inside a running event loop: the bus delivers the
    // server's calls only then.
    QEventLoop loop;
    bool completed = false;
    QObject::connect(&window, &TfrmMain::RunFinished, &loop, [&](bool done) {
        completed = done;
        loop.quit();
    });
    QTimer::singleShot(0, window.btnStart, &QPushButton::click);
    bool hung = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        hung = true;
        window.btnAbort->click();
    });
    guard.start(60000);
    loop.exec();

    const QStringList lines = window.LogText().split(QLatin1Char('\n'));
    const std::string log = lines.join(QLatin1Char('\n')).toStdString();
    ASSERT_FALSE(hung) << log;
    EXPECT_TRUE(completed) << log;
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines.mid(lines.size() - 4),
              (QStringList{QStringLiteral(">  Fertig!"), QString(), QString(), QString()}))
        << log;
    EXPECT_TRUE(lines.contains(QStringLiteral(">  Verbunden mit ZARNIK!data Demo-Station"))) << log;
    EXPECT_TRUE(lines.contains(QStringLiteral(">  Aktuelles Verzeichnis auf Server ist C:\\TOOLS\\ZDATASCR"))) << log;

    const QFileInfo downloaded(user.Desktop() + QStringLiteral("/ZARSCR32.EXE"));
    EXPECT_TRUE(downloaded.exists());
    EXPECT_GT(downloaded.size(), 0);
}
