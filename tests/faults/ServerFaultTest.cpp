// Both demos end to end against the real stand-in server, at its dial-up timing,
// with the server killed or frozen while one waiting row of the script is under
// way. Whatever happens to the server, the run ends: with the report its demo
// gives for a failure (ZarnikDemo: the standard error box; ZarnikDemo2: silently,
// through its end step), or, after a freeze, by going on to "Fertig!". Either way
// the window knows whether the run completed, and why not (what an unattended run
// writes to stderr). The window is idle again and its next run, with a server the
// bus starts anew, succeeds.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>

#include "DemoFixture.h"
#include "DemoRun.h"
#include "DemoWindows.h"
#include "ServerFault.h"
#include "StandInServer.h"

namespace faults_test {
namespace {

// The reply bound while a server is frozen, and how long the freeze lasts: well past
// the bound of a call made when the user acts (200 ms into the freeze), yet short of
// the liveness bound (three reply bounds), even on a slow sanitizer build.
constexpr int kFreezeBoundMs = 1000;
constexpr int kFreezeMs = kFreezeBoundMs + 1000;
// How long a server may take to leave the bus once it is killed or released.
constexpr int kServerLeavesGuardMs = test_support::kHangGuardMs;

QString DriveCDownload() { return DriveC() + QStringLiteral("/ZARSCR32.EXE"); }

struct FaultCase {
    Demo demo;
    int row;
    Fault fault;
};

// When to hit a row after its status line shows. 0: stop the server at once (the
// local rows complete within milliseconds); else a point well inside the row's wait
// at dial-up timing: dialling 1 s, a request 150 ms, the download several seconds,
// hanging up 300 ms.
int ActAfterMs(int row) {
    switch (row) {
        case 5: return 200;
        case 14: return 800;
        case 15: return 60;
        case 10: case 11: case 13: return 40;
    }
    return 0;
}

const char* DemoName(Demo demo) { return demo == Demo::ZarnikDemo ? "ZarnikDemo" : "ZarnikDemo2"; }

const char* FaultName(Fault fault) {
    switch (fault) {
        case Fault::Kill: return "Kill";
        case Fault::Freeze: return "Freeze";
        case Fault::FreezeThenAbort: return "FreezeThenAbort";
        case Fault::FreezeThenClose: return "FreezeThenClose";
        case Fault::FrozenForGood: return "FrozenForGood";
    }
    return "";
}

std::string CaseName(const testing::TestParamInfo<FaultCase>& info) {
    return std::string(DemoName(info.param.demo)) + "_Row" + (info.param.row < 10 ? "0" : "") +
           std::to_string(info.param.row) + "_" + FaultName(info.param.fault);
}

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << DemoName(c.demo) << " row " << c.row << ' ' << FaultName(c.fault);
}

std::vector<FaultCase> Table() {
    std::vector<FaultCase> cases;
    for (Demo demo : {Demo::ZarnikDemo, Demo::ZarnikDemo2}) {
        for (int row : {2, 4, 5, 10, 11, 13, 14, 15})
            for (Fault fault : {Fault::Kill, Fault::Freeze}) cases.push_back({demo, row, fault});
        // Abort and closing while the server is frozen: inside a call of the row
        // (2), in the dialling's wait (5) and in the download's wait (14).
        for (int row : {2, 5, 14})
            for (Fault fault : {Fault::FreezeThenAbort, Fault::FreezeThenClose}) cases.push_back({demo, row, fault});
        // Frozen for good while the dialling (5) or the download (14) waits: the
        // liveness check ends the run as for a dead server.
        for (int row : {5, 14}) cases.push_back({demo, row, Fault::FrozenForGood});
    }
    return cases;
}

// For the report: how long after the fault the run ended.
void Report(const FaultCase& c, const ServerFault& fault, const RunRecord& run, bool completed) {
    QString when;
    if (c.fault == Fault::Kill) {
        when = QStringLiteral("%1 ms after SIGKILL").arg(run.endedAtMs - fault.FaultAtMs());
    } else {
        when = QStringLiteral("%1 ms after SIGSTOP, %2 ms after the reply bound ran out, ")
                   .arg(run.endedAtMs - fault.StopAtMs())
                   .arg(run.endedAtMs - fault.StopAtMs() - kFreezeBoundMs);
        when += fault.FaultAtMs() >= 0 && fault.FaultAtMs() <= run.endedAtMs
                    ? QStringLiteral("%1 ms after SIGCONT").arg(run.endedAtMs - fault.FaultAtMs())
                    : QStringLiteral("before SIGCONT");
        if (fault.UserAtMs() >= 0)
            when += QStringLiteral(", %1 ms after Abort/close").arg(run.endedAtMs - fault.UserAtMs());
    }
    qInfo("%s row %d %s: %s, %s%s", DemoName(c.demo), c.row, FaultName(c.fault),
          completed ? "went on to its end" : "ended by the failure", qPrintable(when),
          run.boxes.empty() ? "" : qPrintable(QStringLiteral("; box: ") + run.boxes.front().text));
}

std::string Joined(const QStringList& lines) { return lines.join(QLatin1Char('\n')).toStdString(); }

class ServerFaultTest : public testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override {
        QApplication::setQuitOnLastWindowClosed(false);  // closing the window is one of the faults
        if (GetParam().fault == Fault::Kill) qunsetenv("ZARNIK_AUTOMATION_TIMEOUT_MS");
        else qputenv("ZARNIK_AUTOMATION_TIMEOUT_MS", QByteArray::number(kFreezeBoundMs));
        // ZarnikDemo2 downloads into C:\, the stand-in's drive folder, which is this test
        // program's own (a data folder made by the test main): no other test shares it.
        ASSERT_TRUE(EndServer(kServerLeavesGuardMs)) << "a server of an earlier test stays on the bus";
        ASSERT_TRUE(SetActivationTiming(false));
        demo_ = DemoWindow::Open(GetParam().demo);
    }

    void TearDown() override {
        demo_.reset();
        if (GetParam().demo == Demo::ZarnikDemo2) QFile::remove(DriveCDownload());
        qunsetenv("ZARNIK_AUTOMATION_TIMEOUT_MS");
    }

    // A run that got to the end of its script.
    bool ReachedTheEnd(const QStringList& lines) const { return EndsWithFertig(lines); }

    void ExpectIdle(const RunRecord& run, const char* which) {
        EXPECT_TRUE(run.startEnabled) << which << ": Start stays disabled";
        EXPECT_FALSE(run.abortEnabled) << which << ": Abort stays enabled";
        EXPECT_FALSE(demo_->Window()->isHidden() && GetParam().fault != Fault::FreezeThenClose)
            << which << ": the window went away";
    }

    demo_test::ScopedUserEnvironment user_;  // the desktop folder in a temporary home
    std::unique_ptr<DemoWindow> demo_;
};

TEST_P(ServerFaultTest, TheRunEndsAndTheNextRunSucceeds) {
    const FaultCase& c = GetParam();
    const QString rowLine = demo_->StatusLine(c.row);
    const bool killed = c.fault == Fault::Kill;
    const bool frozenForGood = c.fault == Fault::FrozenForGood;
    const bool userActs = c.fault == Fault::FreezeThenAbort || c.fault == Fault::FreezeThenClose;

    ServerFault fault(*demo_, rowLine, c.fault, ActAfterMs(c.row), kFreezeMs);
    const RunRecord first = RunOnce(*demo_, &fault);
    const std::string log = Joined(first.lines);
    ASSERT_FALSE(first.hung) << "the run hung; " << fault.Trace().toStdString() << "\n" << log;
    ASSERT_TRUE(fault.Fired()) << "the row's line never showed: " << rowLine.toStdString() << "\n" << log;
    ASSERT_FALSE(fault.Missed()) << "the row was over before it could be hit\n" << log;
    ExpectIdle(first, "after the fault");

    const bool completed = ReachedTheEnd(first.lines);
    Report(c, fault, first, completed);
    // A killed or stopped server cannot finish the row; Abort and closing end the run.
    if (killed || frozenForGood || userActs) {
        EXPECT_FALSE(completed) << log;
    }
    if (completed) {
        EXPECT_TRUE(first.boxes.empty()) << first.boxes.front().text.toStdString();
    } else {
        // Both demos know the run failed, and why: the cause an unattended run
        // writes to stderr. The window of ZarnikDemo2 shows nothing of it.
        EXPECT_EQ(demo_->Outcome(), demoshared::RunOutcome::Failed) << log;
        if (killed) {
            EXPECT_TRUE(demo_->Failure().contains(QStringLiteral("nicht mehr erreichbar")))
                << demo_->Failure().toStdString();
        } else {
            EXPECT_FALSE(demo_->Failure().isEmpty()) << log;
        }
        EXPECT_FALSE(first.lines.contains(QStringLiteral(">  Fertig!"))) << log;
        // The run ended in the row it was hit in; after Abort, with the abort's line.
        const QString last = LastLineOf(first.lines);
        if (userActs && last.startsWith(QStringLiteral("!! "))) {
            EXPECT_EQ(last, QStringLiteral("!! Abbruch")) << log;
            EXPECT_EQ(LastLineOf(first.lines.mid(0, first.lines.lastIndexOf(last))), rowLine) << log;
        } else {
            EXPECT_EQ(last, rowLine) << log;
        }
        if (c.demo == Demo::ZarnikDemo) {
            // The standard error box, naming why the server failed the run.
            ASSERT_EQ(first.boxes.size(), 1u) << log;
            EXPECT_EQ(first.boxes.front().icon, QMessageBox::Critical);
            const QString text = first.boxes.front().text;
            const char* why = killed ? "nicht mehr erreichbar" : "antwortet nicht";
            EXPECT_TRUE(text.contains(QString::fromUtf8(why))) << text.toStdString();
        } else {
            EXPECT_TRUE(first.boxes.empty()) << first.boxes.front().text.toStdString();
        }
    }
    // The next run, with a server the bus starts anew, this time completing every
    // request at once: one that lingers after a freeze is ended first.
    fault.Finish();
    ASSERT_TRUE(EndServer(kServerLeavesGuardMs));
    ASSERT_TRUE(SetActivationTiming(true));
    if (c.fault == Fault::FreezeThenClose) demo_->Window()->show();
    const RunRecord second = RunOnce(*demo_);
    ASSERT_FALSE(second.hung) << Joined(second.lines);
    EXPECT_TRUE(ReachedTheEnd(second.lines)) << Joined(second.lines);
    if (EndsWithFertig(second.lines)) {
        EXPECT_EQ(demo_->Outcome(), demoshared::RunOutcome::Completed);
    }
    EXPECT_TRUE(second.boxes.empty()) << second.boxes.front().text.toStdString();
    ExpectIdle(second, "after the next run");
}

INSTANTIATE_TEST_SUITE_P(DemoRows, ServerFaultTest, testing::ValuesIn(Table()), CaseName);

}  // namespace
}  // namespace faults_test
