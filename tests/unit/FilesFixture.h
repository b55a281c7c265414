// A request of many files against the scripted server: what a program sees of
// it, as short lines, and a control bound to a server that takes the request or,
// file by file, to one that does not.
#pragma once

#include <array>
#include <vector>

#include <QCoreApplication>
#include <QObject>
#include <QStringList>

#include "ControlFixture.h"
#include "HangGuard.h"
#include "ZarnikDataControlNotifier.h"

namespace files_test {

inline constexpr int32_t kNotFound = 0x4006D;  // class 4, "Datei nicht gefunden"
inline constexpr int32_t kAborted = 0x4006F;   // class 4, "Funktion abgebrochen"
inline const QString kNotFoundText = QStringLiteral("Datei nicht gefunden");
inline const QString kAbortedText = QStringLiteral("Funktion abgebrochen");
inline const QString kBusyOrNotConnected = QStringLiteral("65532 ZARNIK!Data noch beschäftigt oder keine Verbindung");
inline const QString kGone = QStringLiteral("finished 65531 Verbindung zum ZARNIK!Data-Server verloren: scripted server left");

inline QString FileLine(const QString& name, int32_t result = 0, const QString& text = {}, qint64 size = 0) {
    return QStringLiteral("file %1 %2 %3 %4").arg(name).arg(result).arg(text).arg(size);
}
inline QString FinishedLine(int32_t code = 0, const QString& text = {}) {
    return code == 0 ? QStringLiteral("finished ok") : QStringLiteral("finished %1 %2").arg(code).arg(text);
}
inline QString ProgressLine(qint64 done, qint64 known, qint64 ended, qint64 filesKnown) {
    return QStringLiteral("progress %1 %2 %3 %4").arg(done).arg(known).arg(ended).arg(filesKnown);
}

// GetInfo 0x700's answer: two numbers, or four.
inline QVariant Figures(qlonglong a, qlonglong b) { return QVariantList{a, b}; }
inline QVariant Figures(qlonglong a, qlonglong b, qlonglong c, qlonglong d) { return QVariantList{a, b, c, d}; }

// What a program sees of a request, as short lines; the progress of many files
// apart when it depends on when the polls came. Its connections go with it.
class FilesLog {
public:
    FilesLog(TZarnikDataControlNotifier* notifier, bool withProgress) {
        using N = TZarnikDataControlNotifier;
        const auto on = [&](auto signal, auto slot) { QObject::connect(notifier, signal, &context, slot); };
        on(&N::FileEnded, [this](const QString& name, qint32 result, const QString& text, qint64 size) {
            lines << FileLine(name, result, text, size);
        });
        on(&N::FilesProgress, [this, withProgress](qint64 done, qint64 known, qint64 ended, qint64 filesKnown) {
            progress.push_back({done, known, ended, filesKnown});
            if (withProgress) lines << ProgressLine(done, known, ended, filesKnown);
        });
        on(&N::TransferProgress,
           [this](qint64 done, qint64 total) { lines << QStringLiteral("transfer %1 %2").arg(done).arg(total); });
        on(&N::RequestFinished, [this](bool ok, qint32 code, const QString& text) { lines << FinishedLine(ok ? 0 : code, text); });
        on(&N::RequestRefused,
           [this](qint32 code, const QString& text) { lines << QStringLiteral("refused %1 %2").arg(code).arg(text); });
        on(&N::ServerGone, [this](const QString&) { lines << QStringLiteral("gone"); });
    }
    QStringList lines;
    std::vector<std::array<qint64, 4>> progress;
    QObject context;
};

// Lets every posted event and zero timer run.
inline void LetEventsRun() {
    for (int turn = 0; turn < 10; ++turn) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace files_test

class FilesRequestTest : public ControlTest {
protected:
    // A fresh control, connected; `onServer` false plays a server that does not
    // know GetInfo 0x702 (the control then sends one Copy or Move per name).
    void Bind(bool onServer, bool connected = true, bool busy = false) {
        control.reset();
        script.infoResult.clear();
        if (!onServer)
            script.infoResult[ZarnikDataServer::Info::ManyFiles] = ZarnikDataServer::MakeResult(2, 0);
        control = std::make_unique<TZarnikDataControl>();
        Prime(busy, connected);
        files_test::LetEventsRun();
    }
    // Runs the event loop until the request has ended.
    void Finish() {
        ASSERT_TRUE(control->WaitForCompletion(test_support::kHangGuardMs));
        files_test::LetEventsRun();
    }
};

