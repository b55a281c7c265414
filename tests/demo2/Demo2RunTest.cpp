// A run of ZarnikDemo2 through the real control component against a scripted
// station: the log line by line, each way a run can end, abort and closing.
#include <QLabel>
#include <QTest>
#include <QWidget>

#include "AutomationError.h"
#include "Demo2Fixture.h"
#include "WindowClass.h"

namespace demo2_test {
namespace {

// Same frame width as a listing line, 60 characters.
const QString kFrame(60, QLatin1Char('-'));
const QString kWhen = QStringLiteral("05.03.2024 14:07:09");

// A listing line built with Qt's own padding, as an independent check.
QString Item(const char* name, const char* size) {
    // Uses the same 28, 10 and 20 widths with truncation as the window's listing line, but built
    // with Qt's justification, for comparison.
    return QString::fromUtf8(name).leftJustified(28, QLatin1Char(' '), true) + QLatin1Char(' ') +
           QString::fromLatin1(size).rightJustified(10, QLatin1Char(' '), true) + QLatin1Char(' ') +
           kWhen.leftJustified(20, QLatin1Char(' '), true);
}
// A listing as the log holds it: empty line, frame, items, frame, empty line.
QStringList Listing(QStringList items) { return QStringList{QString(), kFrame} + items + QStringList{kFrame, QString()}; }

// Directories come before files in each listing, and the German sizes "1.024" and "40.960" from
// the station appear as 1024 and 40960.
QStringList SuccessfulRun() {
    return QStringList{
               QStringLiteral(">  Ermittle lokal verfügbare Laufwerke..."),
               QStringLiteral(">  Verfügbare Laufwerke: C"),
               QStringLiteral(">  Wechsle lokal in Verzeichnis C:\\..."),
               QStringLiteral(">  Ermittle aktuelles lokales Verzeichnis"),
               QStringLiteral(">  Aktuelles lokales Verzeichnis ist /"),
               QStringLiteral(">  Lese Verzeichnisinhalt von /"),
           } +
           Listing({Item("home", "<DIR>"), Item("Grüße.txt", "1024")}) +
           QStringList{
               QStringLiteral(">  Wähle Nr. 0815-4711"),
               QStringLiteral(">  Verbunden mit ZARNIK!data Demo-Station"),
               QStringLiteral(">  Ermittle verfügbare Laufwerke auf Server..."),
               QStringLiteral(">  Verfügbare Laufwerke: CD"),
               QStringLiteral(">  Ermittle Verfügbarkeit von langen Dateinamen..."),
               QStringLiteral(">  Lange Dateinamen werden unterstützt."),
               QStringLiteral(">  Ermittle aktuelles Verzeichnis auf Server"),
               QStringLiteral(">  Aktuelles Verzeichnis auf Server ist C:\\"),
               QStringLiteral(">  Lese Verzeichnisinhalt auf Server..."),
           } +
           Listing({Item("DATEN", "<DIR>"), Item("TOOLS", "<DIR>"), Item("AUTOEXEC.BAT", "57")}) +
           QStringList{
               QStringLiteral(">  Wechsle in Verzeichnis TOOLS\\ZDATASCR"),
               QStringLiteral(">  Ermittle aktuelles Verzeichnis auf Server"),
               QStringLiteral(">  Aktuelles Verzeichnis auf Server ist C:\\TOOLS\\ZDATASCR"),
               QStringLiteral(">  Lese Verzeichnisinhalt von C:\\TOOLS\\ZDATASCR"),
           } +
           Listing({Item("LIESMICH.TXT", "81"), Item("ZARSCR32.EXE", "40960")}) +
           QStringList{
               QStringLiteral(">  Downloade Datei ZARSCR32.EXE (Dauert > 1 Min)"),
               QStringLiteral(">  Beende Verbindung..."),
               QStringLiteral(">  Fertig!"),
               QString(),
               QString(),
           };
}

// The first lines of a successful run, up to and including `last`.
QStringList UpTo(const QString& last) {
    // The first match is used, so a line that appears twice, such as the remote directory query,
    // cuts at its first place.
    const QStringList all = SuccessfulRun();
    const qsizetype at = all.indexOf(last);
    // A missing line gives -1 and an empty prefix, besides failing this check.
    EXPECT_GE(at, 0) << last.toStdString();
    return all.mid(0, at + 1);
}

TEST_F(Demo2Test, ASuccessfulRunWritesTheWholeScriptLineByLine) {
    RunOnce();
    EXPECT_EQ(Lines(), SuccessfulRun());
    EXPECT_TRUE(boxes.shown.isEmpty());
    // What reached the station, in the script's order.
    QStringList requests;
    // GetInfo queries are left out; they are neither waited on nor completed.
    for (const auto& call : script.calls)
        if (call.method != QLatin1String("GetInfo")) requests << call.method;
    EXPECT_EQ(requests, (QStringList{"SetClientId", "ChangeDirectory", "Directory", "Connect", "Directory",
                                     "ChangeDirectory", "Directory", "Copy", "Disconnect"}));
    // The first change is the local one, to C:\; the second is the remote one, relative to C:\.
    const auto changes = script.CallsOf(QStringLiteral("ChangeDirectory"));
    EXPECT_EQ(changes.at(0).args.value(1).toString(), QStringLiteral("C:\\"));
    EXPECT_EQ(changes.at(1).args.value(1).toString(), QStringLiteral("TOOLS\\ZDATASCR"));
    const auto connect = script.CallsOf(QStringLiteral("Connect")).at(0).args;
    EXPECT_EQ(connect, (QVariantList{QStringLiteral("0815-4711"), QString(), QString(),
                                     QVariant::fromValue<qint16>(0x0900)}));
    EXPECT_EQ(script.CallsOf(QStringLiteral("Copy")).at(0).args.value(1).toString(), QStringLiteral("ZARSCR32.EXE"));
    EXPECT_EQ(script.released, 1) << "Done frees the control and with it the server object";
    // The elapsed time is a time of day in the long format.
    EXPECT_TRUE(QTime::fromString(window->findChild<QLabel*>(QStringLiteral("lblTime"))->text(),
                                  QStringLiteral("HH:mm:ss"))
                    .isValid());
}

// Each way a run can end, as the user and the log see it.
struct EndCase;
void PrintTo(const EndCase& endCase, std::ostream* out);

// One row of the failure table. `arrange` changes the station or fixture before the run, and
// serverCreated says whether the script server was made.
struct EndCase {
    const char* name;
    std::function<void(Demo2Test&, test_support::ServerScript&)> arrange;
    QStringList boxes;     // "title|text"
    QStringList logTail;   // the lines after the successful run's lines up to `lastGood`
    const char* lastGood;  // the last line of a successful run still written; null: the log stays empty
    bool serverCreated;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const EndCase& endCase, std::ostream* out) { *out << endCase.name; }

class Demo2EndTest : public Demo2Test, public ::testing::WithParamInterface<EndCase> {};

const QString kNotInstalled = QStringLiteral(
    "ZarnikDemo|Zarnik!data ab Version 2.02 Revision 1.26 ist auf diesem PC nicht (korrekt) installiert.");

// Each row starts from the fixture's default station and changes one thing.
const EndCase kEndCases[] = {
    {"InitFails", [](auto&, auto& s) { s.failCreation = true; }, {kNotInstalled}, {}, nullptr, false},
    {"LocalChangeRefusedAtOnce",
     [](auto&, auto& s) { s.resultOf[QStringLiteral("ChangeDirectory")] = Server::MakeResult(4, 109); },
     {},
     {QStringLiteral("!! Datei nicht gefunden")},
     ">  Wechsle lokal in Verzeichnis C:\\...",
     true},
    {"ConnectFailsLater",
     [](auto& t, auto&) { t.completionCode[QStringLiteral("Connect")] = Server::MakeResult(4, 100); },
     {},
     {QStringLiteral("!! Fehler bei Connect")},
     ">  Wähle Nr. 0815-4711",
     true},
    {"ErrorWithoutText",
     [](auto& t, auto&) {
         // With withoutText, the completion carries no text and the window falls back to its own
         // generic line.
         t.completionCode[QStringLiteral("Copy")] = Server::MakeResult(4, 1);
         t.withoutText.insert(QStringLiteral("Copy"));
     },
     {},
     {QStringLiteral("!! Unbekannter Fehler aufgetreten.")},
     ">  Downloade Datei ZARSCR32.EXE (Dauert > 1 Min)",
     true},
    {"RemoteDrivesQueryFails",
     [](auto&, auto& s) { s.infoResult[Server::Info::RemoteDrives] = Server::MakeResult(4, 112); },
     {},
     {QStringLiteral("!! Gegenstelle ist nicht kompatibel")},
     ">  Ermittle verfügbare Laufwerke auf Server...",
     true},
    {"ComponentCallFailsAfterInit",
     [](auto&, auto& s) {
         // The earlier hook is captured by value, so the wrapper calls the fixture's hook rather
         // than itself.
         s.beforeAnswer = [inner = s.beforeAnswer](const QString& method) {
             // This failure produces neither a box nor an error line; the log stops at the
             // dialling line.
             if (method == QLatin1String("Connect"))  // the server has gone
                 throw automation::AutomationError(automation::ErrorName::ObjectGone, QStringLiteral("weg"));
             inner(method);
         };
     },
     {},
     {},
     ">  Wähle Nr. 0815-4711",
     true},
};

// A run that fails never reaches Disconnect, and the server is released exactly when it was
// created.
TEST_P(Demo2EndTest, EndsTheRunAsTheUserShouldSeeIt) {
    const EndCase& endCase = GetParam();
    // Arranged before RunOnce, because the hook and the answers are read while the run is under
    // way.
    endCase.arrange(*this, script);
    RunOnce();
    EXPECT_EQ(boxes.shown, endCase.boxes);
    const QStringList expected = endCase.lastGood ? UpTo(QString::fromUtf8(endCase.lastGood)) + endCase.logTail
                                                  : QStringList{};
    EXPECT_EQ(Lines(), expected);
    // Only cases that write an error line check that the last line is bold.
    if (!endCase.logTail.isEmpty()) {
        const auto lines = LinesWithAttributes();
        EXPECT_TRUE(lines.back().bold) << "the error line is bold";
    }
    EXPECT_EQ(script.created, endCase.serverCreated ? 1 : 0);
    EXPECT_EQ(script.released, script.created) << "Done ran whenever Init had succeeded";
    EXPECT_EQ(script.CountOf(QStringLiteral("Disconnect")), 0);
}

INSTANTIATE_TEST_SUITE_P(FailureTable, Demo2EndTest, ::testing::ValuesIn(kEndCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

TEST_F(Demo2Test, AComponentThatCannotBeCreatedShowsNothing) {
    // Built with a class id whose component the run cannot create; the run then neither shows a
    // box, writes to the log nor creates the script server.
    window = std::make_unique<frmMain>(QStringLiteral("{00000000-0000-0000-0000-00000000D2D2}"));
    window->show();
    RunOnce();
    EXPECT_TRUE(boxes.shown.isEmpty());
    EXPECT_TRUE(Lines().isEmpty());
    EXPECT_EQ(script.created, 0);
}

TEST_F(Demo2Test, AServerAlreadyRunningShowsOnlyItsMessage) {
    // The server's window, as another program would show it, on the tests' private bus.
    QWidget serverWindow;
    // Declares the server's window class on a plain widget, which the run detects before creating
    // anything.
    platform::WindowClassDeclaration declaration(&serverWindow, QString::fromLatin1(Server::WindowClass));
    serverWindow.show();
    ASSERT_TRUE(declaration.isDeclared());
    RunOnce();
    EXPECT_EQ(boxes.shown, QStringList{QStringLiteral("ZarnikDemo|Zarnik!data läuft schon.")});
    EXPECT_TRUE(Lines().isEmpty());
    EXPECT_EQ(script.created, 0) << "neither Init nor Done";
    // The elapsed time label stays empty, so the run stops before any timing is shown.
    EXPECT_TRUE(window->findChild<QLabel*>(QStringLiteral("lblTime"))->text().isEmpty());
}

TEST_F(Demo2Test, AbbrechenDuringAWaitStopsTheRequestAndLogsAbbruch) {
    heldUntilAbort.insert(QStringLiteral("Connect"));
    // The click is posted rather than made inside the hook, so it lands while the run waits for
    // Connect's completion, which is held until Abort.
    WhenCalled(QStringLiteral("Connect"), [this] { QTimer::singleShot(0, Button("cmdCancel"), &QPushButton::click); });
    RunOnce();
    EXPECT_EQ(Lines(), UpTo(QStringLiteral(">  Wähle Nr. 0815-4711")) + QStringList{QStringLiteral("!! Abbruch")});
    EXPECT_TRUE(LinesWithAttributes().back().bold);
    // One Abort is sent; it releases the held Connect completion marked as aborted, and the log
    // ends in "!! Abbruch".
    EXPECT_EQ(script.CountOf(QStringLiteral("Abort")), 1);
    EXPECT_EQ(script.CountOf(QStringLiteral("Disconnect")), 0);
    EXPECT_EQ(script.released, 1);
}

TEST_F(Demo2Test, EscClicksAbbrechenDuringARun) {
    heldUntilAbort.insert(QStringLiteral("Connect"));
    WhenCalled(QStringLiteral("Connect"), [this] {
        // The key press is posted so it reaches the window during the wait; activateWindow gives
        // the window the focus that the key needs.
        QTimer::singleShot(0, window.get(), [this] { QTest::keyClick(window.get(), Qt::Key_Escape); });
    });
    window->activateWindow();
    RunOnce();
    EXPECT_EQ(Lines().last(), QStringLiteral("!! Abbruch"));
}

TEST_F(Demo2Test, AnAbortRequestedOutsideAWaitActsInTheNextWait) {
    // Clicked while the station's name is asked (no wait follows that query):
    // the queries up to the next request still run, and that request's wait stops.
    WhenCalled(QStringLiteral("GetInfo/200"), [this] { Button("cmdCancel")->click(); });
    // The Directory request after the query is posted its completion before the run waits, so that
    // wait ends with the pending abort instead.
    RunOnce();
    EXPECT_EQ(Lines(), UpTo(QStringLiteral(">  Lese Verzeichnisinhalt auf Server...")) +
                           QStringList{QStringLiteral("!! Abbruch")});
    // The listing had already completed in that wait, so the control refused the
    // abort itself; its listing is not printed.
    EXPECT_EQ(script.CountOf(QStringLiteral("Abort")), 0);
}

TEST_F(Demo2Test, ClosingTheWindowDuringARunAbortsItAndLetsTheWindowClose) {
    // The first Directory request is the local listing, so the close comes while the run waits for
    // it.
    heldUntilAbort.insert(QStringLiteral("Directory"));
    WhenCalled(QStringLiteral("Directory"), [this] { QTimer::singleShot(0, window.get(), &QWidget::close); });
    RunOnce();
    // The run ends with "!! Abbruch" and the component is released, and only then does the window
    // close.
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(Lines(), UpTo(QStringLiteral(">  Lese Verzeichnisinhalt von /")) + QStringList{QStringLiteral("!! Abbruch")});
    EXPECT_EQ(script.released, 1);
}

TEST_F(Demo2Test, ClosingTheWindowWhileIdleClosesIt) {
    // While idle, close is accepted right away and nothing is written to the log.
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(Lines().isEmpty());
}

TEST_F(Demo2Test, ASecondRunAfterAnAbortedOneCreatesANewComponentAndRunsToTheEnd) {
    heldUntilAbort.insert(QStringLiteral("Connect"));
    // The click happens synchronously inside the Connect call, before its wait starts;
    // heldUntilAbort is emptied by this first Connect, so the second run's Connect completes
    // normally.
    WhenCalled(QStringLiteral("Connect"), [this] { Button("cmdCancel")->click(); });
    RunOnce();
    const QStringList first = Lines();
    ASSERT_EQ(first.last(), QStringLiteral("!! Abbruch"));

    RunOnce();
    // Each run creates and releases its own component.
    EXPECT_EQ(script.created, 2);
    EXPECT_EQ(script.released, 2);
    EXPECT_EQ(Lines(), first + SuccessfulRun()) << "the second run writes right below the first";
    const auto lines = LinesWithAttributes();
    // The bold set by the first run's error line does not carry over into the second run's status
    // lines.
    EXPECT_FALSE(lines.at(first.size()).bold) << "the first status line of the second run is not bold";
}

}  // namespace demo2_test
