// Whole runs of the demo script against the scripted station: the log they
// write, where failures and aborts end them, and the run frame around them.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "AutomationError.h"
#include "DemoFixture.h"
#include "HangGuard.h"
#include "WindowClass.h"

using namespace demo_test;

namespace {

// The border drawn above and below every listing: 60 dashes.
const QString kFrame(60, QLatin1Char('-'));

// The log of a run in which every step succeeds, for the desktop folder `desktop`.
QStringList SuccessfulRunLog(const QString& desktop) {
    // Entry 13 is the dialling line and entry 14 the connected line; the failure rows count their
    // lines against this list. "Projekte" comes first although the station sends it second, and
    // "notiz.txt" shows its date alone because its time is midnight. The drive masks 0x0C and 0x04
    // become "CD" and "C". The two trailing empty strings are the lines after "Fertig!".
    return {
        QString::fromUtf8(">  Ermittle lokal verfügbare Laufwerke..."),
        QString::fromUtf8(">  Verfügbare Laufwerke: CD"),
        QString::fromUtf8(">  Wechsle lokal in Verzeichnis %1...").arg(desktop),
        QString::fromUtf8(">  Ermittle aktuelles lokales Verzeichnis"),
        QString::fromUtf8(">  Aktuelles lokales Verzeichnis ist %1").arg(desktop),
        QString::fromUtf8(">  Lese Verzeichnisinhalt von %1...").arg(desktop),
        QString(),
        kFrame,
        QString::fromUtf8("Projekte                       <DIR> 05.03.2024 09:15:00 "),
        QString::fromUtf8("Grüße an alle Mitarbeiterinn    1024 05.03.2024 12:00:00 "),
        QString::fromUtf8("notiz.txt                         12 01.01.2024          "),
        kFrame,
        QString(),
        QString::fromUtf8(">  Wähle Nr. 0815-4711..."),
        QString::fromUtf8(">  Verbunden mit ZARNIK!data Demo-Station"),
        QString::fromUtf8(">  Ermittle verfügbare Laufwerke auf Server..."),
        QString::fromUtf8(">  Verfügbare Laufwerke: C"),
        QString::fromUtf8(">  Ermittle Verfügbarkeit von langen Dateinamen..."),
        QString::fromUtf8(">  Lange Dateinamen werden unterstützt."),
        QString::fromUtf8(">  Ermittle aktuelles Verzeichnis auf Server"),
        QString::fromUtf8(">  Aktuelles Verzeichnis auf Server ist C:\\"),
        QString::fromUtf8(">  Lese Verzeichnisinhalt auf Server..."),
        QString(),
        kFrame,
        QString::fromUtf8("TOOLS                          <DIR> 02.01.2023 08:00:00 "),
        QString::fromUtf8("README.TXT                      2048 02.01.2023 08:00:00 "),
        kFrame,
        QString(),
        QString::fromUtf8(">  Wechsle in Verzeichnis TOOLS\\ZDATASCR..."),
        QString::fromUtf8(">  Ermittle aktuelles Verzeichnis auf Server"),
        QString::fromUtf8(">  Aktuelles Verzeichnis auf Server ist C:\\TOOLS\\ZDATASCR"),
        QString::fromUtf8(">  Lese Verzeichnisinhalt von TOOLS\\ZDATASCR..."),
        QString(),
        kFrame,
        QString::fromUtf8("ZARSCR32.EXE                 1234567 02.01.2023 08:00:00 "),
        kFrame,
        QString(),
        QString::fromUtf8(">  Downloade Datei ZARSCR32.EXE..."),
        QString::fromUtf8(">  Beende Verbindung..."),
        QString::fromUtf8(">  Fertig!"),
        QString(),
        QString(),
    };
}

// The first `count` lines of the successful run's log, then the bold error line.
QStringList CutAfter(const QStringList& log, int count, const QString& errorText) {
    // mid(0, count) keeps entries 0 to count - 1, the lines written before the failing step.
    QStringList cut = log.mid(0, count);
    cut << QStringLiteral("!! ") + errorText;
    return cut;
}

}  // namespace

// The run is synchronous: Run() returns only after the script has ended, so the log, the recorded
// calls and the button states can be checked at once.
TEST_F(DemoTest, ARunInWhichEveryStepSucceedsWritesTheWholeScript) {
    bool finishedCompleted = false;
    QObject::connect(&window, &TfrmMain::RunFinished, [&](bool completed) { finishedCompleted = completed; });
    Run();
    const QStringList expected = SuccessfulRunLog(user.Desktop());
    EXPECT_EQ(LogLines(), expected);
    EXPECT_TRUE(finishedCompleted);

    // What reached the server: the desktop folder, the number with options 5, copy not move.
    ASSERT_EQ(script.CountOf(QStringLiteral("ChangeDirectory")), 2);
    // Argument 1 of ChangeDirectory is the path, and the first of the two calls is the local
    // change into the desktop folder.
    EXPECT_EQ(script.CallsOf(QStringLiteral("ChangeDirectory"))[0].args.value(1).toString(), user.Desktop());
    const auto connects = script.CallsOf(QStringLiteral("Connect"));
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].args.value(0).toString(), QStringLiteral("0815-4711"));
    EXPECT_EQ(connects[0].args.value(1).toString(), QString());
    EXPECT_EQ(connects[0].args.value(2).toString(), QString());
    EXPECT_EQ(connects[0].args.value(3).toInt(), 0x0900);
    EXPECT_EQ(script.CountOf(QStringLiteral("Copy")), 1);
    EXPECT_EQ(script.CountOf(QStringLiteral("Move")), 0);
    EXPECT_EQ(script.CallsOf(QStringLiteral("Copy"))[0].args.value(1).toString(), QStringLiteral("ZARSCR32.EXE"));
    EXPECT_EQ(script.CountOf(QStringLiteral("Disconnect")), 1);

    // The control existed for the run alone; the window is idle again.
    EXPECT_EQ(script.created, 1);
    // One creation and one release per run show that the control was made for the run and freed at
    // its end.
    EXPECT_EQ(script.released, 1);
    EXPECT_TRUE(window.btnStart->isEnabled());
    EXPECT_FALSE(window.btnAbort->isEnabled());
    EXPECT_FALSE(window.lblTime->text().isEmpty());

    // Attributes: nothing bold; listings, from the blank line before to the one after, in "courier".
    for (int line = 0; line < expected.size(); ++line) {
        SCOPED_TRACE(expected[line].toStdString());
        const QTextCharFormat format = LineFormat(line);
        EXPECT_NE(format.fontWeight(), QFont::Bold);
        // A non-empty line is in a listing unless it is a status line starting with '>'. An empty
        // line counts only when a frame is right before or after it. This leaves out the two empty
        // lines after "Fertig!", and the bound check keeps line + 1 inside the list.
        const bool inListing = expected[line].isEmpty() ? line + 1 < expected.size() &&
                                                                   (expected[line + 1] == kFrame || expected[line - 1] == kFrame)
                                                        : !expected[line].startsWith(QLatin1Char('>'));
        EXPECT_EQ(Face(format) == QStringLiteral("courier"), inListing);
    }
    EXPECT_EQ(Face(LineFormat(13)), QStringLiteral("MS Sans Serif"));  // the status line after a listing
}

// One failing step: which call fails and how, where the log must stop, and the error text the log
// must end with.
struct FailureCase {
    const char* what;
    Failure failure;
    int linesBefore;  // lines of the successful run's log that stand before the error line
    const char* errorText;
};

// DemoTest's scripted station, run once for each FailureCase row listed below.
class DemoFailureTest : public DemoTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DemoFailureTest, AFailedStepEndsTheLogWithItsBoldErrorLine) {
    failure = GetParam().failure;
    // Starting at true means the expectation below proves that RunFinished actually reported
    // false.
    bool finishedCompleted = true;
    QObject::connect(&window, &TfrmMain::RunFinished, [&](bool completed) { finishedCompleted = completed; });
    Run();
    const QStringList expected = CutAfter(SuccessfulRunLog(user.Desktop()), GetParam().linesBefore,
                                          QString::fromUtf8(GetParam().errorText));
    ASSERT_EQ(LogLines(), expected);
    EXPECT_EQ(LineFormat(expected.size() - 1).fontWeight(), QFont::Bold);
    EXPECT_FALSE(finishedCompleted);
    EXPECT_EQ(script.released, 1);
    EXPECT_TRUE(window.btnStart->isEnabled());
    EXPECT_FALSE(window.btnAbort->isEnabled());
    // Once connected, a failure ends the run without hanging up.
    const bool failedWhileConnected = GetParam().linesBefore > 14 && GetParam().failure.method != "Disconnect";
    if (failedWhileConnected) {
        EXPECT_EQ(script.CountOf(QStringLiteral("Disconnect")), 0);
    }
}

namespace Side = ZarnikDataServer::Side;
// The occurrence tells which call of that method and code fails. For example, RemoteDirectoryAgain
// fails the second remote-directory query, which follows the change into TOOLS\ZDATASCR, so 30
// lines (entries 0 to 29) stand before its error. A message with no text yields the fallback
// "Unbekannter Fehler aufgetreten.".
INSTANTIATE_TEST_SUITE_P(
    EveryRow, DemoFailureTest,
    ::testing::Values(
        FailureCase{"LocalDrives", {"GetInfo", Info::LocalDrives, 1, FailBy::Result}, 1, kFailureText},
        FailureCase{"LocalChangeByResult", {"ChangeDirectory", Side::ChangeLocal, 1, FailBy::Result}, 3, kFailureText},
        FailureCase{"LocalChangeByMessage", {"ChangeDirectory", Side::ChangeLocal, 1, FailBy::Message}, 3, kFailureText},
        FailureCase{"LocalChangeWithoutText", {"ChangeDirectory", Side::ChangeLocal, 1, FailBy::MessageWithoutText}, 3,
                    "Unbekannter Fehler aufgetreten."},
        FailureCase{"LocalDirectory", {"GetInfo", Info::LocalDirectory, 1, FailBy::Result}, 4, kFailureText},
        FailureCase{"LocalListing", {"Directory", Side::ListLocal, 1, FailBy::Message}, 6, kFailureText},
        FailureCase{"Dialling", {"Connect", 0, 1, FailBy::Message}, 14, kFailureText},
        FailureCase{"RemoteDrives", {"GetInfo", Info::RemoteDrives, 1, FailBy::Result}, 16, kFailureText},
        FailureCase{"LongNames", {"GetInfo", Info::LongFileNames, 1, FailBy::Result}, 18, kFailureText},
        FailureCase{"RemoteDirectory", {"GetInfo", Info::RemoteDirectory, 1, FailBy::Result}, 20, kFailureText},
        FailureCase{"RemoteListing", {"Directory", Side::ListRemote, 1, FailBy::Result}, 22, kFailureText},
        FailureCase{"RemoteChange", {"ChangeDirectory", Side::ChangeRemote, 1, FailBy::Message}, 29, kFailureText},
        FailureCase{"RemoteDirectoryAgain", {"GetInfo", Info::RemoteDirectory, 2, FailBy::Result}, 30, kFailureText},
        FailureCase{"DemoListing", {"Directory", Side::ListRemote, 2, FailBy::Message}, 32, kFailureText},
        FailureCase{"Download", {"Copy", Side::Download, 1, FailBy::Message}, 38, kFailureText},
        FailureCase{"HangUp", {"Disconnect", 0, 1, FailBy::Result}, 39, kFailureText}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.what); });

// When the station name query fails, the connected line is written with an empty name. The run
// still goes on to "Fertig!", which is third from the end because two empty lines follow it.
TEST_F(DemoTest, AStationNameThatCannotBeHadDoesNotStopTheRun) {
    failure = Failure{QStringLiteral("GetInfo"), Info::RemoteName, 1, FailBy::Result};
    Run();
    const QStringList log = LogLines();
    EXPECT_TRUE(log.contains(QStringLiteral(">  Verbunden mit ")));
    EXPECT_EQ(log.value(log.size() - 3), QStringLiteral(">  Fertig!"));
}

TEST_F(DemoTest, AbortDuringTheDiallingEndsTheRunWithoutHangingUp) {
    stallOn = QStringLiteral("Connect");
    script.React(QStringLiteral("Connect"), {});  // nothing: the dialling goes on until aborted
    // Abort once the dialling has begun, however long the rows before it take.
    script.beforeAnswer = [this, inner = script.beforeAnswer](const QString& method) {
        inner(method);
        // The zero-delay timer queues the click until after the Connect call has returned, so
        // Abort meets a dialling that is already under way.
        if (method == QLatin1String("Connect")) QTimer::singleShot(0, window.btnAbort, &QPushButton::click);
    };
    Run();
    const QStringList log = LogLines();
    // Fourteen lines up to and including the dialling line, plus the "!! Abbruch" line.
    ASSERT_EQ(log.size(), 15);
    EXPECT_EQ(log.value(13), QString::fromUtf8(">  Wähle Nr. 0815-4711..."));
    EXPECT_EQ(log.last(), QStringLiteral("!! Abbruch"));
    EXPECT_EQ(LineFormat(14).fontWeight(), QFont::Bold);
    EXPECT_EQ(script.CountOf(QStringLiteral("Abort")), 1);
    EXPECT_EQ(script.CountOf(QStringLiteral("Disconnect")), 0);
    EXPECT_EQ(script.released, 1);
    EXPECT_TRUE(window.btnStart->isEnabled());
}

TEST_F(DemoTest, EscapeClicksAbortDuringARun) {
    stallOn = QStringLiteral("Connect");
    window.show();
    window.activateWindow();
    // The Escape key press only reaches the window once the window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    script.beforeAnswer = [this, inner = script.beforeAnswer](const QString& method) {
        inner(method);
        if (method == QLatin1String("Connect"))
            QTimer::singleShot(0, &window, [this] { QTest::keyClick(&window, Qt::Key_Escape); });
    };
    Run();
    EXPECT_EQ(LogLines().last(), QStringLiteral("!! Abbruch"));
}

TEST_F(DemoTest, AbortPressedWhileTheCompletionIsPendingStillEndsTheRun) {
    // The completion of the local change is already queued when Abort is pressed.
    script.beforeAnswer = [this, inner = script.beforeAnswer](const QString& method) {
        inner(method);
        // The click happens inside the call, before the queued completion is delivered, so the run
        // sees the abort and the completion in that order.
        if (method == QLatin1String("ChangeDirectory")) window.btnAbort->click();
    };
    Run();
    const QStringList log = LogLines();
    // Three lines up to the local change, then "!! Abbruch".
    ASSERT_EQ(log.size(), 4);
    EXPECT_EQ(log.last(), QStringLiteral("!! Abbruch"));
    // The control was idle by then: its Abort is refused without a server call, and not logged.
    EXPECT_EQ(script.CountOf(QStringLiteral("Abort")), 0);
}

// With abortCompletion cleared, the station sends nothing after Abort, so only the 200 ms grace
// period can end the wait.
TEST_F(DemoTest, AStationThatNeverStopsAfterAbortDoesNotHoldTheRunForEver) {
    stallOn = QStringLiteral("Connect");
    abortCompletion.clear();
    window.SetAbortGracePeriod(200);
    // Abort once the dialling has begun, however long the rows before it take.
    script.beforeAnswer = [this, inner = script.beforeAnswer](const QString& method) {
        inner(method);
        if (method == QLatin1String("Connect")) QTimer::singleShot(0, window.btnAbort, &QPushButton::click);
    };
    Run();
    EXPECT_EQ(LogLines().last(), QStringLiteral("!! Abbruch"));
    EXPECT_EQ(script.released, 1);
    EXPECT_FALSE(window.IsRunning());
}

// The window is closed 100 ms after Start, while the dialling is stalled. The aboutToQuit handler
// records whether the run had already ended and the control had been released when the program
// began to quit.
TEST_F(DemoTest, ClosingTheWindowDuringARunEndsTheProgramOnlyAfterTheRunHasUnwound) {
    stallOn = QStringLiteral("Connect");
    window.show();
    bool idleAtQuit = false;
    int releasedAtQuit = -1;
    const auto quitting = QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] {
        idleAtQuit = !window.IsRunning();
        releasedAtQuit = script.released;
    });
    QTimer::singleShot(0, window.btnStart, &QPushButton::click);
    QTimer::singleShot(100, &window, &QWidget::close);
    bool hung = false;
    QTimer guard;
    guard.setSingleShot(true);
    // If the program is still running when the guard fires, the handler marks the run as hung,
    // presses Abort and forces the loop to exit with 1, so a failure shows up as a test error
    // rather than a stuck test.
    QObject::connect(&guard, &QTimer::timeout, [&] {
        hung = true;
        window.btnAbort->click();
        QCoreApplication::exit(1);
    });
    guard.start(test_support::kHangGuardMs);
    const int exitCode = QApplication::exec();
    // Disconnecting the handler keeps it, and the locals it captures, from running at any later
    // quit.
    QObject::disconnect(quitting);
    EXPECT_FALSE(hung);
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(idleAtQuit);
    EXPECT_EQ(releasedAtQuit, 1);
    EXPECT_EQ(LogLines().last(), QStringLiteral("!! Abbruch"));
    EXPECT_EQ(script.CountOf(QStringLiteral("Disconnect")), 0);
}

// With creation failing, the run reports only a critical message box. The log, the time label and
// the buttons stay exactly as they were before Start.
TEST_F(DemoTest, ServerNotInstalledShowsItsBoxAndLeavesTheLogAlone) {
    window.AddLogStatus(QStringLiteral("vorher"));
    script.failCreation = true;
    MessageBoxCatcher catcher;
    Run();
    ASSERT_EQ(catcher.boxes.size(), 1u);
    EXPECT_EQ(catcher.boxes[0].title, QStringLiteral("Fehler"));
    EXPECT_EQ(catcher.boxes[0].text, QString::fromUtf8("Zarnik!data ab Version 2.02 Revision 1.26 ist auf diesem "
                                                       "PC nicht (korrekt) installiert."));
    EXPECT_EQ(catcher.boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(catcher.boxes[0].buttons, QStringList{QStringLiteral("OK")});
    EXPECT_EQ(LogLines(), QStringList{QStringLiteral(">  vorher")});
    EXPECT_TRUE(window.lblTime->text().isEmpty());
    EXPECT_TRUE(window.btnStart->isEnabled());
    EXPECT_FALSE(window.btnAbort->isEnabled());
}

// Registering the bus name derived from the server's window class makes the server look as if it
// is already running. Without a session bus the test cannot set that up, so it is skipped.
TEST_F(DemoTest, ServerAlreadyRunningShowsItsBoxAndCreatesNoControl) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) GTEST_SKIP() << "no session bus to declare the server's window on";
    const QString name = platform::WindowClassBusName(QString::fromLatin1(ZarnikDataServer::WindowClass));
    ASSERT_TRUE(bus.registerService(name));
    MessageBoxCatcher catcher;
    Run();
    // The name is released before the assertions, so a failing ASSERT cannot leave it registered
    // for later tests.
    bus.unregisterService(name);
    ASSERT_EQ(catcher.boxes.size(), 1u);
    EXPECT_EQ(catcher.boxes[0].title, QStringLiteral("Fehler"));
    EXPECT_EQ(catcher.boxes[0].text, QString::fromUtf8("Zarnik!data läuft schon."));
    EXPECT_EQ(catcher.boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(script.created, 0);
    EXPECT_TRUE(LogLines().isEmpty());
    EXPECT_TRUE(window.lblTime->text().isEmpty());
    EXPECT_TRUE(window.btnStart->isEnabled());
    EXPECT_FALSE(window.btnAbort->isEnabled());
}

TEST_F(DemoTest, AnAutomationFailureMidRunShowsTheStandardErrorBoxAndTheWindowIsIdleAgain) {
    // Throwing before inner(method) means Connect gets no scripted answer at all. The exception's
    // text must reach the standard error box, and the run must still unwind.
    script.beforeAnswer = [inner = script.beforeAnswer](const QString& method) {
        if (method == QLatin1String("Connect"))
            throw automation::AutomationError(automation::ErrorName::NoReply, QStringLiteral("Server antwortet nicht"));
        inner(method);
    };
    MessageBoxCatcher catcher;
    bool finished = false;
    QObject::connect(&window, &TfrmMain::RunFinished, [&] { finished = true; });
    Run();
    ASSERT_EQ(catcher.boxes.size(), 1u);
    EXPECT_EQ(catcher.boxes[0].text, QStringLiteral("Server antwortet nicht"));
    EXPECT_EQ(catcher.boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(LogLines().last(), QString::fromUtf8(">  Wähle Nr. 0815-4711..."));
    EXPECT_TRUE(finished);
    EXPECT_EQ(script.released, 1);
    EXPECT_TRUE(window.btnStart->isEnabled());
    EXPECT_FALSE(window.btnAbort->isEnabled());
}

TEST_F(DemoTest, ASecondRunAppendsAfterTheFirst) {
    // Only the first LocalDrives query fails, so the second run meets occurrence 2 and succeeds.
    failure = Failure{QStringLiteral("GetInfo"), Info::LocalDrives, 1, FailBy::Result};
    Run();
    ASSERT_EQ(LogLines().size(), 2);
    Run();  // the second call of the query succeeds
    QStringList expected = {QString::fromUtf8(">  Ermittle lokal verfügbare Laufwerke..."),
                            QStringLiteral("!! ") + QString::fromUtf8(kFailureText)};
    expected << SuccessfulRunLog(user.Desktop());
    EXPECT_EQ(LogLines(), expected);
    // The first line of the second run is not bold although the error line before it is.
    EXPECT_NE(LineFormat(2).fontWeight(), QFont::Bold);
    // Two runs mean two controls, each created and released once.
    EXPECT_EQ(script.created, 2);
    EXPECT_EQ(script.released, 2);
}
