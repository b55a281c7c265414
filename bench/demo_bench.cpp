// ZarnikDemo's two costs that a user could feel, measured in one run:
//
//  1. The waiting loop at rest: processor time of a 10-second wait in which
//     nothing happens (a scripted station that never completes the local change;
//     Abort pressed by a timer after 10 s). Goal: below 1% of one core.
//  2. Writing a listing of 10,000 entries into the log, line by line as the demo
//     does, against inserting the same text into the same kind of view in one
//     piece. Goal: within 2x.
//
// Run: build/bin/zarnik_demo_bench   (QT_QPA_PLATFORM=offscreen is the default)

#include <chrono>
#include <cstdio>

#include <QApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>

#include "LocaleDateTime.h"
#include "ProcessCpu.h"
#include "ScriptedServer.h"
#include "ZarnikDataServer.h"
#include "dlgMain.h"

namespace {

void IdleWait(double waitSeconds) {
    test_support::ScriptedServerRegistration registration;
    auto& script = registration.script();
    // Everything before the local change answers at once; the change never completes.
    script.React(QStringLiteral("Abort"), {{ZarnikDataServer::Message::RequestFinishedNoReport, 0, {}}});
    TfrmMain window;
    window.show();
    QCoreApplication::processEvents();

    double cpuAtWait = 0;
    QElapsedTimer wall;
    script.beforeAnswer = [&](const QString& method) {
        if (method == QLatin1String("ChangeDirectory")) {
            cpuAtWait = bench::OwnCpuSeconds();
            wall.start();
            QTimer::singleShot(static_cast<int>(waitSeconds * 1000), window.btnAbort, &QPushButton::click);
        }
    };
    window.btnStart->click();
    const double cpu = bench::OwnCpuSeconds() - cpuAtWait;
    const double elapsed = wall.elapsed() / 1000.0;
    std::printf("idle wait:   %.2f s waited, %.3f s processor time = %.3f%% of one core (goal < 1%%)\n", elapsed,
                cpu, 100.0 * cpu / elapsed);
}

QString EntryLine(int i) { return QStringLiteral("DATEI%1.TXT").arg(i, 5, 10, QLatin1Char('0')); }

double WriteListingLineByLine(int entries) {
    TfrmMain window;
    window.show();
    QCoreApplication::processEvents();
    const double dateTime = platform::EncodeDateTime(QDate(2024, 3, 5), QTime(12, 0, 0));
    QElapsedTimer timer;
    timer.start();
    window.AddLogStartDirListing();
    for (int i = 0; i < entries; ++i)
        window.AddLogDirListingItem({1, EntryLine(i).toStdString(), i * 17, dateTime});
    window.AddLogEndDirListing();
    QCoreApplication::processEvents();  // the layout and painting that follow
    return timer.nsecsElapsed() / 1e9;
}

double WriteListingInOnePiece(int entries) {
    TfrmMain window;
    window.show();
    QCoreApplication::processEvents();
    const double dateTime = platform::EncodeDateTime(QDate(2024, 3, 5), QTime(12, 0, 0));
    QElapsedTimer timer;
    timer.start();
    // The same text, built the same way, inserted at once.
    QString text = QStringLiteral("\n") + QString(60, QLatin1Char('-')) + QLatin1Char('\n');
    for (int i = 0; i < entries; ++i)
        text += TfrmMain::DirListingLine({1, EntryLine(i).toStdString(), i * 17, dateTime}) + QLatin1Char('\n');
    text += QString(60, QLatin1Char('-')) + QStringLiteral("\n\n");
    QTextCharFormat courier;
    courier.setFontFamilies({QStringLiteral("courier")});
    QTextCursor cursor = window.redLog->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text, courier);
    window.redLog->setTextCursor(cursor);
    window.redLog->ensureCursorVisible();
    QCoreApplication::processEvents();
    return timer.nsecsElapsed() / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));

    constexpr int kEntries = 10000;
    WriteListingLineByLine(200);  // warm up fonts and caches
    WriteListingInOnePiece(200);
    const double lineByLine = WriteListingLineByLine(kEntries);
    const double onePiece = WriteListingInOnePiece(kEntries);
    std::printf("listing:     %d entries line by line %.3f s, in one piece %.3f s, ratio %.2f (goal <= 2)\n",
                kEntries, lineByLine, onePiece, lineByLine / onePiece);

    IdleWait(10.0);
    return 0;
}
