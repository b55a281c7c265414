// A request of many files (DownloadFiles) on a server that answers GetInfo 0x702
// as unknown: the control sends one Copy or Move per name, one after another,
// within the one request, with the same signals.
#include <array>
#include <map>

#include <QTimer>

#include "AutomationError.h"
#include "FilesFixture.h"
#include "ZarnikDataFailureTexts.h"

using test_support::Delivery;
using ZarnikDataServer::MakeResult;
namespace Info = ZarnikDataServer::Info;

using namespace files_test;

// File by file: what the scripted server does with each name.
struct FilePlan {
    int32_t callResult = 0;  // Copy's result
    // Zero means the file arrived. Any other value goes out as the completion's LParam, with the
    // not-found text.
    int32_t completion = 0;  // LParam of its completion, when it took the file
    qint64 size = 0;         // what GetInfo 0x700 tells once it arrived
};

TEST_F(FilesRequestTest, WithoutTheServersRequestTheNamesAreSentOneAfterAnotherWithinTheOneRequest) {
    const QString a = QStringLiteral("A.TXT"), b = QStringLiteral("B.TXT"), c3 = QStringLiteral("C.TXT");
    // By default every name arrives, with sizes 10, 20 and 30. `with` copies that map and changes
    // the plan of one name.
    const std::map<QString, FilePlan> allArrive = {{a, {0, 0, 10}}, {b, {0, 0, 20}}, {c3, {0, 0, 30}}};
    auto with = [&](const QString& name, FilePlan plan) {
        auto plans = allArrive;
        plans[name] = plan;
        return plans;
    };
    const QStringList arrived = {FileLine(a, 0, {}, 10), FileLine(b, 0, {}, 20), FileLine(c3, 0, {}, 30)};
    // A name refused at the call is told with this text in its file line.
    const QString notFoundAtCall = QString::fromUtf8(ZarnikDataServer::KnownFailureText(31));
    struct Case {
        const char* what;
        uint32_t flags;
        std::map<QString, FilePlan> plans;
        Delivery delivery;  // of each completion
        bool progressKnown;  // the server answers GetInfo 0x700
        QStringList expected;
        QStringList order;  // the calls and completions, as the server saw them
    };
    // This is what the server sees when every name runs: each Copy followed by its completion,
    // before the next Copy is sent.
    const QStringList everyOne = {QStringLiteral("Copy A.TXT"), QStringLiteral("end A.TXT"), QStringLiteral("Copy B.TXT"),
                                  QStringLiteral("end B.TXT"), QStringLiteral("Copy C.TXT"), QStringLiteral("end C.TXT")};
    QStringList moved = everyOne;
    moved.replaceInStrings(QStringLiteral("Copy"), QStringLiteral("Move"));
    const Case cases[] = {
        {"every file arrives", 0, allArrive, Delivery::Later, true, arrived + QStringList{FinishedLine()}, everyOne},
        {"each completion inside its call", 0, allArrive, Delivery::DuringCall, true, arrived + QStringList{FinishedLine()},
         everyOne},
        {"moved", TZarnikDataControl::FilesMove, allArrive, Delivery::Later, true, arrived + QStringList{FinishedLine()}, moved},
        {"sizes unknown to a server without the progress query", 0, allArrive, Delivery::Later, false,
         {FileLine(a), FileLine(b), FileLine(c3), FinishedLine()}, everyOne},
        {"the first failure ends the request", 0, with(b, {0, kNotFound, 0}), Delivery::Later, true,
         {arrived[0], FileLine(b, kNotFound, kNotFoundText), FinishedLine(kNotFound, kNotFoundText)}, everyOne.mid(0, 4)},
        {"going on past a failure", TZarnikDataControl::FilesGoOn, with(b, {0, kNotFound, 0}), Delivery::Later, true,
         {arrived[0], FileLine(b, kNotFound, kNotFoundText), arrived[2], FinishedLine(kNotFound, kNotFoundText)}, everyOne},
        {"a name the server refuses at the call", 0, with(b, {0x4001F, 0, 0}), Delivery::Later, true,
         {arrived[0], FileLine(b, 0x4001F, notFoundAtCall), FinishedLine(0x4001F, notFoundAtCall)}, everyOne.mid(0, 3)},
        {"refused with the server's own text, going on", TZarnikDataControl::FilesGoOn, with(a, {MakeResult(3, 7), 0, 0}),
         Delivery::Later, true,
         {FileLine(a, 7, QStringLiteral("Text sieben")), arrived[1], arrived[2], FinishedLine(7, QStringLiteral("Text sieben"))},
         QStringList{everyOne[0]} + everyOne.mid(2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bind(false);
        // errorTextOf[7] is set for every case, but only the case that refuses A with
        // MakeResult(3, 7) needs it. That file is then told with result 7 and this text.
        script.errorTextOf[7] = {QStringLiteral("Text sieben"), 0};
        // GetInfo 0x700 is answered as unknown with class 2, so sizes stay 0 and the last progress
        // holds no bytes.
        if (!c.progressKnown) script.infoResult[Info::TransferProgress] = MakeResult(2, 0);
        QStringList order;
        script.beforeAnswer = [&](const QString& method) {
            if (method != QLatin1String("Copy") && method != QLatin1String("Move")) return;
            // calls.back() is the Copy or Move being answered. Its first argument is the side, 6
            // for a download, and its second is the name.
            const QString name = script.calls.back().args.value(1).toString();
            EXPECT_EQ(script.calls.back().args.value(0), QVariant::fromValue<qint16>(6));
            order << method + QLatin1Char(' ') + name;
            const FilePlan plan = c.plans.at(name);
            // The result and the figures are set per name before the script answers. GetInfo 0x700
            // then tells this file's size as both numbers.
            script.resultOf[method] = plan.callResult;
            script.infoValue[Info::TransferProgress] = Figures(plan.size, plan.size);
            // A name refused at the call gets no completion, so the control must go on or end
            // without one.
            if (plan.callResult != 0) return;
            // The lambda captures name, plan and method by value, because under Delivery::Later it
            // runs from a zero timer after this hook has returned.
            const auto end = [&, name, plan, method] {
                order << QStringLiteral("end ") + name;
                // Move completes with message 8 and Copy with 7, carrying the plan's completion as
                // LParam.
                script.Send(method == QLatin1String("Move") ? 8 : 7, plan.completion,
                            plan.completion ? QVariant(kNotFoundText) : QVariant());
            };
            if (c.delivery == Delivery::DuringCall) end();
            else QTimer::singleShot(0, end);
        };
        FilesLog log(control->Notifier(), false);
        control->DownloadFiles({"A.TXT", "B.TXT", "C.TXT"}, c.flags);
        Finish();
        EXPECT_EQ(log.lines, c.expected);
        EXPECT_EQ(order, c.order);
        // CopyFiles is never called, since this server does not take a request of many files.
        EXPECT_EQ(script.CountOf(QStringLiteral("CopyFiles")), 0);
        // The progress stays within itself, and a request that succeeds ends with all of it.
        for (const auto& [done, known, ended, filesKnown] : log.progress) {
            EXPECT_LE(done, known);
            EXPECT_LE(ended, filesKnown);
            EXPECT_EQ(filesKnown, 3);
        }
        if (c.expected.last() == FinishedLine()) {
            ASSERT_FALSE(log.progress.empty());
            // On success the last progress holds all bytes, 10 + 20 + 30 = 60, and 3 of 3 files.
            // With 0x700 unknown the bytes stay 0.
            const qint64 bytes = c.progressKnown ? 60 : 0;
            EXPECT_EQ(log.progress.back(), (std::array<qint64, 4>{bytes, bytes, 3, 3}));
        }
        // The hook, results and figures are reset so the next case's Bind starts clean.
        script.beforeAnswer = nullptr;
        script.resultOf.clear();
        script.infoValue.clear();
    }
}

TEST_F(FilesRequestTest, FileByFileAnAbortBetweenTwoFilesEndsTheRequestWithoutAskingTheServer) {
    Bind(false);
    // Each name fails at once; the slot that hears of the first one aborts.
    script.resultOf[QStringLiteral("Copy")] = 0;
    // Copy itself succeeds, and every Copy is answered by a completion 7 with kNotFound, so each
    // name fails at once.
    script.React(QStringLiteral("Copy"), {{7, kNotFound, kNotFoundText}});
    FilesLog log(control->Notifier(), false);
    // Abort is called from the FileEnded slot, between A's end and B's Copy. Nothing runs at the
    // server then, so no Abort reaches it and B is never sent.
    QObject::connect(control->Notifier(), &TZarnikDataControlNotifier::FileEnded, &log.context,
                     [&](const QString&, qint32, const QString&, qint64) { control->Abort(); });
    control->DownloadFiles({"A.TXT", "B.TXT"}, TZarnikDataControl::FilesGoOn);
    Finish();
    EXPECT_EQ(log.lines, (QStringList{FileLine(QStringLiteral("A.TXT"), kNotFound, kNotFoundText),
                                      FinishedLine(kNotFound, kNotFoundText)}));
    EXPECT_EQ(script.CountOf(QStringLiteral("Copy")), 1);
    EXPECT_EQ(script.CountOf(QStringLiteral("Abort")), 0);
}

TEST_F(FilesRequestTest, FileByFileTheFirstCallThatFailsRaisesAndLeavesNothingRunning) {
    Bind(false);
    // The first Copy throws, so DownloadFiles itself raises. No signal follows, and the control is
    // idle again.
    script.beforeAnswer = [](const QString& method) {
        if (method == QLatin1String("Copy"))
            throw automation::AutomationError(automation::ErrorName::Failed, QStringLiteral("kaputt"));
    };
    FilesLog log(control->Notifier(), false);
    EXPECT_THROW(control->DownloadFiles({"A.TXT", "B.TXT"}, TZarnikDataControl::FilesGoOn), automation::AutomationError);
    EXPECT_TRUE(control->IsIdle());
    LetEventsRun();
    EXPECT_EQ(log.lines, QStringList());
    // A later call that fails ends the request with that file, go-on or not.
    script.beforeAnswer = [&](const QString& method) {
        // After calls.clear() the first Copy counts 1 and passes, and the second counts 2 and
        // throws. So B fails inside its call.
        if (method == QLatin1String("Copy") && script.CountOf(QStringLiteral("Copy")) > 1)
            throw automation::AutomationError(automation::ErrorName::Failed, QStringLiteral("kaputt"));
    };
    script.infoValue[Info::TransferProgress] = Figures(3, 3);
    script.React(QStringLiteral("Copy"), {{7, 0, {}}});
    script.calls.clear();
    control->DownloadFiles({"A.TXT", "B.TXT", "C.TXT"}, TZarnikDataControl::FilesGoOn);
    Finish();
    const QString failed = QStringLiteral("Unbekannter Fehler: kaputt");
    // B's failure is told as 65535 with the exception's text behind "Unbekannter Fehler: ". The
    // request ends there despite FilesGoOn, and C is never sent.
    EXPECT_EQ(log.lines, (QStringList{FileLine(QStringLiteral("A.TXT"), 0, {}, 3), FileLine(QStringLiteral("B.TXT"), 65535, failed),
                                      FinishedLine(65535, failed)}));
    EXPECT_EQ(script.CountOf(QStringLiteral("Copy")), 2);
}

// UploadFiles on such a server: one Copy or Move with side 5 per name, each
// name as given (the local notation); the local side's paths with a folder are
// refused at the call, as for a download.
TEST_F(FilesRequestTest, UploadFilesFileByFileSendsEachNameWithTheUploadSide) {
    Bind(false);
    script.infoValue[Info::TransferProgress] = Figures(5, 5);
    script.React(QStringLiteral("Move"), {{8, 0, {}}});
    FilesLog log(control->Notifier(), false);
    // With FilesMove each name goes out as Move, and the reaction answers each Move with a
    // completion 8.
    control->UploadFiles({"a.txt", "b.txt"}, TZarnikDataControl::FilesMove);
    Finish();
    EXPECT_EQ(log.lines, (QStringList{FileLine(QStringLiteral("a.txt"), 0, {}, 5), FileLine(QStringLiteral("b.txt"), 0, {}, 5),
                                      FinishedLine()}));
    ASSERT_EQ(script.CountOf(QStringLiteral("Move")), 2);
    // Every Move carries side 5, where a download carries 6.
    for (const auto& call : script.calls)
        if (call.method == QLatin1String("Move")) EXPECT_EQ(call.args.value(0), QVariant::fromValue<qint16>(5));

    // A name with a folder is refused at the call with 65533 and the name quoted in the text, and
    // no Copy is sent.
    control->UploadFiles({"ordner/c.txt"}, 0);
    LetEventsRun();
    ASSERT_TRUE(log.lines.last().startsWith(QStringLiteral("refused 65533 "))) << qPrintable(log.lines.last());
    EXPECT_TRUE(log.lines.last().contains(QStringLiteral("„ordner/c.txt“"))) << qPrintable(log.lines.last());
    EXPECT_EQ(script.CountOf(QStringLiteral("Copy")), 0);
}
