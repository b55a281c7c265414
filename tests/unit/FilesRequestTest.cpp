// A request of many files (DownloadFiles) on a server that takes it: CopyFiles,
// each file's end through PutFiles, one RequestFinished; and the one end of every
// request of many files, also one the control runs file by file.
#include <array>

#include <QCoreApplication>
#include <QStringList>

#include "AutomationError.h"
#include "FilesFixture.h"
#include "ZarnikDataControlNotifier.h"

using test_support::Delivery;
using test_support::FileRow;
using test_support::Files;
using test_support::ProcessEventsUntil;
using test_support::ScriptedMessage;
using ZarnikDataServer::MakeResult;
namespace Info = ZarnikDataServer::Info;

using namespace files_test;

TEST_F(FilesRequestTest, TheRequestGoesToTheServerAsCopyFilesWithItsNamesAndFlags) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
        uint32_t flags;
    };
    const Case cases[] = {
        {"one name", {"ZARSCR32.EXE"}, 0},
        {"paths below the folder, umlauts, every flag", {"TOOLS\\ZDATASCR\\A.TXT", "Grüße.txt", "TOOLS"}, 7},
        {"no name", {}, TZarnikDataControl::FilesGoOn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Bind(true) makes a server that takes a request of many files.
        Bind(true);
        // The names go out as given. An empty list still gives one CopyFiles.
        control->DownloadFiles(c.names, c.flags);
        const auto calls = script.CallsOf(QStringLiteral("CopyFiles"));
        ASSERT_EQ(calls.size(), 1u);
        const QVariantList& args = calls[0].args;
        // Exactly three arguments are sent: the side as a Short 6, the names as a QStringList in
        // their order, and the flags as a UInt unchanged, 7 included.
        ASSERT_EQ(args.size(), 3);
        EXPECT_EQ(args[0].typeId(), QMetaType::Short);
        EXPECT_EQ(args[0].toInt(), 6);
        QStringList names;
        for (const std::string& name : c.names) names << QString::fromStdString(name);
        EXPECT_EQ(args[1].typeId(), QMetaType::QStringList);
        EXPECT_EQ(args[1].toStringList(), names);
        EXPECT_EQ(args[2].typeId(), QMetaType::UInt);
        EXPECT_EQ(args[2].toUInt(), c.flags);
        EXPECT_EQ(script.CountOf(QStringLiteral("Copy")) + script.CountOf(QStringLiteral("Move")), 0);
        // After the call the request is running: the control is not idle and shows no error until
        // the completion.
        EXPECT_FALSE(control->IsIdle());
        EXPECT_FALSE(control->ErrorOccurred());
    }
}

TEST_F(FilesRequestTest, ARequestThatCannotRunIsRefusedBeforeTheServerIsAsked) {
    const QString notPossible = QStringLiteral("65533 Aktion nicht durchführbar: ");
    // The %1 is filled with the name that is refused.
    const QString plainNamesOnly = notPossible + QStringLiteral(
        "dieser Server überträgt mehrere Dateien nur einzeln aus dem aktuellen Ordner, und „%1“ ist kein einfacher Dateiname");
    struct Case {
        const char* what;
        bool onServer, connected, busy;
        std::vector<std::string> names;
        uint32_t flags;
        QString refused;
    };
    // A flag of 9 is 8 | 1, and 8 is none of 1, 2 and 4, so the whole request is refused. File by
    // file, any name that is not a plain file name is refused: a path, "..", a drive, a path from
    // the root, or an empty name.
    const Case cases[] = {
        {"not connected", true, false, false, {"A.TXT"}, 0, kBusyOrNotConnected},
        {"another request runs", true, true, true, {"A.TXT"}, 0, kBusyOrNotConnected},
        {"file by file, not connected", false, false, false, {"A.TXT"}, 0, kBusyOrNotConnected},
        {"a flag the request does not know", true, true, false, {"A.TXT"}, 9,
         notPossible + QStringLiteral("unbekannte Flags 0x9 (erlaubt sind 1 Verschieben, 2 ganze Ordner und 4 nach "
                                      "einem Fehler weiter)")},
        {"file by file, a folder's tree", false, true, false, {"TOOLS"}, TZarnikDataControl::FilesTree,
         notPossible + QStringLiteral("dieser Server überträgt keine ganzen Ordner in einem Auftrag (Flag 2); nennen Sie die "
                                      "Dateien einzeln")},
        {"file by file, a path below the folder", false, true, false, {"A.TXT", "TOOLS\\B.TXT"}, 0,
         plainNamesOnly.arg(QStringLiteral("TOOLS\\B.TXT"))},
        {"file by file, the folder above", false, true, false, {".."}, 0, plainNamesOnly.arg(QStringLiteral(".."))},
        {"file by file, a drive", false, true, false, {"C:A.TXT"}, 0, plainNamesOnly.arg(QStringLiteral("C:A.TXT"))},
        {"file by file, a machine's path", false, true, false, {"/etc/passwd"}, 0,
         plainNamesOnly.arg(QStringLiteral("/etc/passwd"))},
        {"file by file, an empty name", false, true, false, {""}, 0, plainNamesOnly.arg(QString())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bind(c.onServer, c.connected, c.busy);
        FilesLog log(control->Notifier(), true);
        control->DownloadFiles(c.names, c.flags);
        // Each refusal happens before any of these server calls is made.
        for (const char* method : {"CopyFiles", "Copy", "Move"})
            EXPECT_EQ(script.CountOf(QLatin1String(method)), 0) << method;
        EXPECT_EQ(QStringLiteral("%1 %2").arg(control->ErrorCode()).arg(QString::fromStdString(control->ErrorText())),
                  c.refused);
        // A busy control stays not idle, since the other request keeps running after this one is
        // refused.
        EXPECT_EQ(control->IsIdle(), !c.busy);
        LetEventsRun();
        // The refusal also comes as one RequestRefused signal after the call, with the same code
        // and text as ErrorCode and ErrorText.
        EXPECT_EQ(log.lines, QStringList{QStringLiteral("refused ") + c.refused});
    }
}

TEST_F(FilesRequestTest, TheFilesThatEndedAreToldInOrderBeforeTheRequestsOneEnd) {
    // The first PutFiles holds two files of 10 and 20 bytes. Grüße.txt has no size and is counted
    // as 0.
    const ScriptedMessage first = Files({FileRow(QStringLiteral("A.TXT"), 0, {}, 10),
                                         FileRow(QStringLiteral("TOOLS\\B.TXT"), 0, {}, 20)});
    const ScriptedMessage second = Files({FileRow(QStringLiteral("Grüße.txt"))});
    const ScriptedMessage failed = Files({FileRow(QStringLiteral("C.TXT"), kNotFound, kNotFoundText)});
    const QStringList arrived = {FileLine(QStringLiteral("A.TXT"), 0, {}, 10), FileLine(QStringLiteral("TOOLS\\B.TXT"), 0, {}, 20),
                                 FileLine(QStringLiteral("Grüße.txt"))};
    struct Case {
        const char* what;
        std::vector<ScriptedMessage> messages;
        QStringList expected;
    };
    // On success one progress line follows the files, with all bytes and files: 10 + 20 + 0 = 30
    // bytes and 3 of 3. A failed request gets no such line, and a request with no file gets 0 0 0
    // 0.
    const Case cases[] = {
        {"every file arrives", {first, second, {7, 0, {}}},
         arrived + QStringList{ProgressLine(30, 30, 3, 3), FinishedLine()}},
        {"a file fails and the others go on", {first, failed, second, {7, kNotFound, kNotFoundText}},
         QStringList{arrived[0], arrived[1], FileLine(QStringLiteral("C.TXT"), kNotFound, kNotFoundText), arrived[2],
                     FinishedLine(kNotFound, kNotFoundText)}},
        {"no file at all", {{7, 0, {}}}, {ProgressLine(0, 0, 0, 0), FinishedLine()}},
    };
    for (const Delivery delivery : {Delivery::Later, Delivery::DuringCall}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (delivery == Delivery::Later ? ", later" : ", during the call"));
            Bind(true);
            script.React(QStringLiteral("CopyFiles"), c.messages, delivery);
            FilesLog log(control->Notifier(), true);
            control->DownloadFiles({"A.TXT", "TOOLS", "C.TXT"}, TZarnikDataControl::FilesTree | TZarnikDataControl::FilesGoOn);
            // Even with Delivery::DuringCall nothing is told inside DownloadFiles, because the
            // signals come from the event loop.
            EXPECT_EQ(log.lines, QStringList()) << "a signal inside the control's call";
            Finish();
            EXPECT_EQ(log.lines, c.expected);
        }
    }
}

TEST_F(FilesRequestTest, PutFilesWithRowsThatAreNoFileOfTheRequestTellsTheOthersAndFails) {
    Bind(true);
    // One request runs for the folder TOOLS with its tree, and every case sends its rows into it.
    control->DownloadFiles({"TOOLS"}, TZarnikDataControl::FilesTree);
    struct Case {
        const char* what;
        QVariant row;
    };
    // The rows either name no file of the request (they escape the folder, name a root or drive,
    // or hold an empty element, the folder itself or a NUL), or they have fields of the wrong type
    // or number. The size must be a qlonglong, so an int 1 is refused.
    const Case cases[] = {
        {"the folder above", FileRow(QStringLiteral("..\\X.TXT"))},
        {"a way through the folder above", FileRow(QStringLiteral("TOOLS\\..\\..\\X.TXT"))},
        {"the same with slashes", FileRow(QStringLiteral("TOOLS/../../x"))},
        {"the station's root", FileRow(QStringLiteral("\\X.TXT"))},
        {"a machine's root", FileRow(QStringLiteral("/etc/passwd"))},
        {"a drive", FileRow(QStringLiteral("C:\\X.TXT"))},
        {"an empty element", FileRow(QStringLiteral("TOOLS\\\\X.TXT"))},
        {"the folder itself", FileRow(QStringLiteral("TOOLS\\."))},
        {"an empty path", FileRow(QString())},
        {"a NUL inside the name", FileRow(QString::fromUtf8("B.TXT\0C", 7))},
        {"a negative size", FileRow(QStringLiteral("X.TXT"), 0, {}, -1)},
        {"a result that is text", QVariant(QVariantList{QStringLiteral("X.TXT"), QStringLiteral("0"), QString(), qlonglong(1)})},
        {"a size of 32 bits", QVariant(QVariantList{QStringLiteral("X.TXT"), 0, QString(), 1})},
        {"three fields", QVariant(QVariantList{QStringLiteral("X.TXT"), 0, QString()})},
        {"a row that is no list", QVariant(QStringLiteral("X.TXT"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FilesLog log(control->Notifier(), true);
        // The bad row sits second. The first and third rows are still told in order, and the
        // request keeps running.
        const automation::InvokeResult answer = script.SendFiles(
            {FileRow(QStringLiteral("TOOLS\\A.TXT"), 0, {}, 1), c.row, FileRow(QStringLiteral("TOOLS\\B.TXT"), kNotFound, kNotFoundText)});
        EXPECT_FALSE(answer.succeeded);
        // The error text numbers the bad row from one.
        EXPECT_TRUE(answer.errorText.startsWith(QStringLiteral("Element 2 von PutFiles"))) << answer.errorText.toStdString();
        LetEventsRun();
        EXPECT_EQ(log.lines, (QStringList{FileLine(QStringLiteral("TOOLS\\A.TXT"), 0, {}, 1),
                                          FileLine(QStringLiteral("TOOLS\\B.TXT"), kNotFound, kNotFoundText)}));
        EXPECT_FALSE(control->IsIdle());
        EXPECT_FALSE(control->ErrorOccurred());
    }
    // Neither a list of rows nor the empty variant; and the empty batch.
    EXPECT_FALSE(script.handler->InvokeByName(QStringLiteral("PutFiles"), {QStringLiteral("X.TXT")}).succeeded);
    // A call with no rows succeeds.
    EXPECT_TRUE(script.SendFiles({}).succeeded);
}

TEST_F(FilesRequestTest, PutFilesIsRefusedWhereNoRequestOfTheServersOwnRunsAndTellsNothing) {
    struct Case {
        const char* what;
        bool onServer;
        std::function<void(TZarnikDataControl&)> start;  // what runs when PutFiles comes
    };
    // PutFiles is taken only while a CopyFiles request runs. A single download, a listing, or a
    // request run file by file each refuse it.
    const Case cases[] = {
        {"nothing runs", true, [](TZarnikDataControl&) {}},
        {"a download of one file runs", true, [](TZarnikDataControl& c) { c.Download("A.TXT", false); }},
        {"a listing runs", true, [](TZarnikDataControl& c) { c.ReadRemoteDirectory(); }},
        {"a request of many files runs file by file", false,
         [](TZarnikDataControl& c) { c.DownloadFiles({"A.TXT"}, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bind(c.onServer);
        c.start(*control);
        FilesLog log(control->Notifier(), true);
        // The call fails and, as the log shows afterwards, no signal is sent.
        EXPECT_FALSE(script.SendFiles({FileRow(QStringLiteral("A.TXT"))}).succeeded);
        LetEventsRun();
        EXPECT_EQ(log.lines, QStringList());
    }
    // After the request's end: a late file is none of it.
    Bind(true);
    control->DownloadFiles({"A.TXT"}, 0);
    // Completion 7 ends the request, so a PutFiles after it belongs to no request.
    script.Send(7);
    Finish();
    FilesLog log(control->Notifier(), true);
    EXPECT_FALSE(script.SendFiles({FileRow(QStringLiteral("A.TXT"))}).succeeded);
    LetEventsRun();
    EXPECT_EQ(log.lines, QStringList());
}

TEST_F(FilesRequestTest, EveryRequestEndsOnceWhateverEndsIt) {
    struct Case {
        const char* what;
        bool onServer;
        std::function<void(test_support::ServerScript&, TZarnikDataControl&)> act;
        QStringList expected;
        int copies;  // file by file: how many names were sent
    };
    // A Disconnect during a request is refused with the text a busy control gives.
    const QString refusedBusy = QStringLiteral("refused ") + kBusyOrNotConnected;
    const QString arrivedA = FileLine(QStringLiteral("A.TXT"), 0, {}, 10);
    const QString lineEnded =
        QStringLiteral("Aktion nicht durchführbar: die Verbindung zur Station wurde beendet, weitere Dateien werden nicht übertragen");
    const Case cases[] = {
        {"Abort", true,
         [](test_support::ServerScript& s, TZarnikDataControl& c) {
             // The server answers Abort with B's row as aborted and then the completion, and both
             // are told.
             s.React(QStringLiteral("Abort"), {Files({FileRow(QStringLiteral("B.TXT"), kAborted, kAbortedText)}),
                                               {7, kAborted, kAbortedText}});
             c.Abort();
         },
         {arrivedA, FileLine(QStringLiteral("B.TXT"), kAborted, kAbortedText), FinishedLine(kAborted, kAbortedText)}, 0},
        {"Abort while a file is on the line, file by file", false,
         [](test_support::ServerScript& s, TZarnikDataControl& c) {
             // File by file, Abort gets the completion for A as aborted. B is never sent, so one
             // Copy is counted.
             s.React(QStringLiteral("Abort"), {{7, kAborted, kAbortedText}});
             c.Abort();
         },
         {FileLine(QStringLiteral("A.TXT"), kAborted, kAbortedText), FinishedLine(kAborted, kAbortedText)}, 1},
        {"Disconnect is refused and the request ends on its own", true,
         [](test_support::ServerScript& s, TZarnikDataControl& c) {
             // Disconnect is refused and the request ends normally: B arrives, and progress shows
             // 10 + 5 = 15 bytes of 2 files.
             c.Disconnect();
             s.Deliver(Files({FileRow(QStringLiteral("B.TXT"), 0, {}, 5)}));
             s.Send(7);
         },
         {arrivedA, refusedBusy, FileLine(QStringLiteral("B.TXT"), 0, {}, 5), ProgressLine(15, 15, 2, 2), FinishedLine()}, 0},
        {"Disconnect is refused, file by file", false,
         [](test_support::ServerScript& s, TZarnikDataControl& c) {
             // The first completion ends A. The event loop then sends B's Copy, and the second
             // completion ends B. Each file is told with size 10 from the figures set below.
             c.Disconnect();
             s.Send(7);
             LetEventsRun();
             s.Send(7);
         },
         {refusedBusy, FileLine(QStringLiteral("A.TXT"), 0, {}, 10), FileLine(QStringLiteral("B.TXT"), 0, {}, 10),
          ProgressLine(20, 20, 2, 2), FinishedLine()},
         2},
        {"the server leaves", true, [](test_support::ServerScript& s, TZarnikDataControl&) { s.Leave(); },
         {arrivedA, kGone, QStringLiteral("connection 0"), QStringLiteral("gone")}, 0},
        {"the server leaves, file by file", false,
         [](test_support::ServerScript& s, TZarnikDataControl&) { s.Leave(); },
         {kGone, QStringLiteral("connection 0"), QStringLiteral("gone")}, 1},
        {"the server is taken for frozen and wakes up later", true,
         [](test_support::ServerScript& s, TZarnikDataControl&) {
             // The unreachable handler is called as if the server had frozen. What the server
             // sends after it wakes, B's row and a completion, is no longer told.
             s.unreachableHandler(QStringLiteral("scripted server left"));
             LetEventsRun();
             s.Deliver(Files({FileRow(QStringLiteral("B.TXT"))}));
             s.Send(7);
         },
         {arrivedA, kGone, QStringLiteral("connection 0"), QStringLiteral("gone")}, 0},
        {"the line ends, file by file", false,
         [](test_support::ServerScript& s, TZarnikDataControl&) { s.Send(ZarnikDataServer::Message::ConnectionEnded); },
         {QStringLiteral("connection 0"), FileLine(QStringLiteral("A.TXT"), 65533, lineEnded), FinishedLine(65533, lineEnded)},
         1},
        {"the line ends right after the file on it failed, file by file", false,
         [](test_support::ServerScript& s, TZarnikDataControl&) {
             // A's completion fails first, then the line ends. The request ends with A's failure,
             // not with the line's text.
             s.Send(7, 0x40064, QStringLiteral("Gegenstelle antwortet nicht"));
             s.Send(ZarnikDataServer::Message::ConnectionEnded);
         },
         {FileLine(QStringLiteral("A.TXT"), 0x40064, QStringLiteral("Gegenstelle antwortet nicht")),
          QStringLiteral("connection 0"), FinishedLine(0x40064, QStringLiteral("Gegenstelle antwortet nicht"))},
         1},
        {"taken for frozen, file by file", false,
         [](test_support::ServerScript& s, TZarnikDataControl&) {
             // After being taken for frozen, a completion for A is not told.
             s.unreachableHandler(QStringLiteral("scripted server left"));
             LetEventsRun();
             s.Send(7);
         },
         {kGone, QStringLiteral("connection 0"), QStringLiteral("gone")}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The flag and reactions are reset so a previous case's leaving or Abort reaction does not
        // carry over.
        script.gone = false;
        script.reactions.clear();
        Bind(c.onServer);
        script.infoValue[Info::TransferProgress] = Figures(10, 10);  // file by file: the size of the one that arrived
        FilesLog log(control->Notifier(), true);
        QObject::connect(control->Notifier(), &TZarnikDataControlNotifier::ConnectionChanged, &log.context,
                         [&](bool connected) { log.lines << QStringLiteral("connection %1").arg(connected); });
        control->DownloadFiles({"A.TXT", "B.TXT"}, TZarnikDataControl::FilesGoOn);
        // On a server that takes the request, A's row arrives before each case acts.
        if (c.onServer) script.Deliver(Files({FileRow(QStringLiteral("A.TXT"), 0, {}, 10)}));
        LetEventsRun();
        // File by file, A.TXT is on the line: its completion is the case's to send.
        c.act(script, *control);
        LetEventsRun();
        QStringList seen = log.lines;
        // File by file, the progress lines depend on when the polls came. Only one equal to the
        // expected second-to-last line is kept, so cases that expect no progress line drop them
        // all.
        seen.removeIf([&](const QString& line) {
            // File by file, what the polls told depends on when they came.
            return !c.onServer && line.startsWith(QLatin1String("progress")) && line != c.expected.value(c.expected.size() - 2);
        });
        EXPECT_EQ(seen, c.expected);
        // Whatever ended the request, the control is idle.
        EXPECT_TRUE(control->IsIdle());
        if (!c.onServer) EXPECT_EQ(script.CountOf(QStringLiteral("Copy")), c.copies);
        // Nothing more comes, whatever the server still sends.
        const int told = static_cast<int>(log.lines.size());
        // A further completion, sent when the server has not left, must add no line: the request
        // ended once.
        if (!script.gone) script.Send(7);
        LetEventsRun();
        EXPECT_EQ(log.lines.size(), told);
    }
}

TEST_F(FilesRequestTest, TheProgressTellsBytesAndFilesAndEndsWithEverythingThatArrived) {
    struct Case {
        const char* what;
        int32_t infoResult;           // the result of GetInfo 0x700
        std::vector<QVariant> answers;  // its answers in turn; the last one repeats
        int32_t completion;
        QStringList expected;
    };
    // The three files hold 40, 60 and 50 bytes, 150 in all.
    const QVariantList files = {FileRow(QStringLiteral("A.TXT"), 0, {}, 40), FileRow(QStringLiteral("B.TXT"), 0, {}, 60),
                                FileRow(QStringLiteral("C\\D.TXT"), 0, {}, 50)};
    const QStringList told = {FileLine(QStringLiteral("A.TXT"), 0, {}, 40), FileLine(QStringLiteral("B.TXT"), 0, {}, 60),
                              FileLine(QStringLiteral("C\\D.TXT"), 0, {}, 50)};
    // The first answer, an empty value, is told as no line. A failed request is not filled up to
    // its totals. In the last case no answer is told: (1, 2, 3, 2) ends 3 of 2 files, (3, 2, 1, 2)
    // has 3 of 2 bytes, and the other answers are not four numbers.
    const Case cases[] = {
        {"as the server tells it, the totals growing", 0,
         {QVariant(), Figures(0, 100, 0, 2), Figures(40, 100, 1, 2), Figures(40, 150, 1, 3)}, 0,
         QStringList{ProgressLine(0, 100, 0, 2), ProgressLine(40, 100, 1, 2), ProgressLine(40, 150, 1, 3)} + told +
             QStringList{ProgressLine(150, 150, 3, 3), FinishedLine()}},
        {"a failed request is not filled up", 0, {Figures(0, 100, 0, 2), Figures(40, 100, 1, 2)}, kNotFound,
         QStringList{ProgressLine(0, 100, 0, 2), ProgressLine(40, 100, 1, 2)} + told + QStringList{FinishedLine(kNotFound, kNotFoundText)}},
        {"a server that does not know the code", MakeResult(2, 0), {QVariant()}, 0,
         told + QStringList{ProgressLine(150, 150, 3, 3), FinishedLine()}},
        {"answers of other forms, two numbers among them", 0,
         {Figures(5, 10), Figures(1, 2, 3, 2), Figures(3, 2, 1, 2), QVariant(QVariantList{1, 2, 3}), QStringLiteral("50 %")},
         0, told + QStringList{ProgressLine(150, 150, 3, 3), FinishedLine()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bind(true);
        script.infoResult[Info::TransferProgress] = c.infoResult;
        size_t asked = 0;
        script.beforeAnswer = [&](const QString& method) {
            // Only GetInfo 0x700 questions count, and each takes the next answer.
            if (method != QLatin1String("GetInfo") || script.calls.back().args.value(0).toInt() != Info::TransferProgress)
                return;
            // std::min keeps the last answer once they run out. With four answers, questions 0 to
            // 3 take them in turn and every later one takes the fourth.
            script.infoValue[Info::TransferProgress] = c.answers[std::min(asked, c.answers.size() - 1)];
            ++asked;
        };
        FilesLog log(control->Notifier(), true);
        control->DownloadFiles({"A.TXT", "B.TXT", "C"}, TZarnikDataControl::FilesTree);
        // Every answer taken in (one question more shows that the last was told);
        // a server that does not know the code is asked no more.
        const size_t wanted = c.infoResult == 0 ? c.answers.size() + 1 : 1;
        // The files are sent only after the answers are taken in, so the progress lines come
        // before the file lines.
        ASSERT_TRUE(ProcessEventsUntil([&] { return asked >= wanted; }));
        script.SendFiles(files);
        script.Send(7, c.completion, c.completion ? QVariant(kNotFoundText) : QVariant());
        Finish();
        EXPECT_EQ(log.lines, c.expected);
        script.beforeAnswer = nullptr;
        script.infoValue.clear();
    }
}
