/*
 * Adapts the two demo windows to the DemoWindow interface, so one fault table can drive both. Each
 * adapter owns its window as a member, shows it on construction and forwards the window's
 * RunFinished as its own signal. Open picks the adapter. The remaining accessors reach the buttons
 * and log, either through the window's members or by object name. StatusLine rebuilds, from each
 * demo's own texts, the exact line a waiting row writes, and gives an empty string for any other
 * row. EndsWithFertig judges a run's split lines without touching either window.
 */
#include "DemoWindows.h"

#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include "Demo2Texts.h"
#include "DemoTexts.h"
#include "dlgMain.h"
#include "frmMain.h"

namespace faults_test {

namespace {

QString Utf8(const char* text) { return QString::fromUtf8(text); }

// Walks the blocks backwards from the last and skips empty ones. An empty document gives an empty
// QString.
QString LastNonEmptyBlock(const QTextDocument* document) {
    for (QTextBlock block = document->lastBlock(); block.isValid(); block = block.previous())
        if (!block.text().isEmpty()) return block.text();
    return QString();
}

class ZarnikDemoWindow : public DemoWindow {
public:
    // The desktop path is read once, here, so StatusLine keeps reporting the folder that was
    // current when the window opened.
    ZarnikDemoWindow() : desktop_(QString::fromStdString(GetSpecialFolder(CSIDL_DESKTOPDIRECTORY))) {
        // The forwarding lets RunOnce wait on DemoWindow::RunFinished whichever demo is open.
        connect(&window_, &TfrmMain::RunFinished, this, &DemoWindow::RunFinished);
        window_.show();
    }
    // Window() is const but hands out a mutable pointer into the owned member, hence the cast.
    QWidget* Window() const override { return const_cast<TfrmMain*>(&window_); }
    QPushButton* StartButton() const override { return window_.btnStart; }
    QPushButton* AbortButton() const override { return window_.btnAbort; }
    QTextDocument* Log() const override { return window_.redLog->document(); }
    // Split on '\n' here, while the other demo splits on its own line-end text. Either way the
    // element after the last line end is empty, which RunOnce's "size() - 1" relies on.
    QStringList Lines() override { return window_.LogText().split(QLatin1Char('\n')); }
    QString LastLine() override {
        // Flushing first makes lines still gathered for the view show in the document before it is
        // read. Because this writes to the view, LastLine must stay out of a contents-changed
        // handler.
        window_.FlushLog();
        return LastShownLine();
    }
    demoshared::RunOutcome Outcome() const override { return window_.LastRunOutcome(); }
    QString Failure() const override { return window_.LastRunFailure(); }
    QString StatusLine(int row) const override {
        namespace T = DemoTexts;
        // Fills the format's %1 with the value, e.g. row 2 becomes the prefix plus ChangeLocalDir
        // with the desktop path inserted. Texts without an argument use the empty default.
        const auto status = [](const char* format, const QString& value = QString()) {
            return Utf8(T::StatusPrefix) + Utf8(format).arg(value);
        };
        // Only the rows that wait have a line; any other row falls through to an empty string.
        switch (row) {
            case 2: return status(T::ChangeLocalDir, desktop_);
            case 4: return status(T::ReadDirOf, desktop_);
            case 5: return status(T::Dialling, Utf8(T::DemoNumber));
            case 10: return status(T::ReadRemoteDir);
            case 11: return status(T::ChangeRemoteDir, Utf8(T::RemoteDemoDirectory));
            case 13: return status(T::ReadDirOf, Utf8(T::RemoteDemoDirectory));
            case 14: return status(T::Downloading, Utf8(T::DemoFile));
            case 15: return status(T::Disconnecting);
        }
        return QString();
    }

private:
    QString desktop_;
    TfrmMain window_;
};

class ZarnikDemo2Window : public DemoWindow {
public:
    ZarnikDemo2Window() {
        connect(&window_, &frmMain::RunFinished, this, &DemoWindow::RunFinished);
        window_.show();
    }
    QWidget* Window() const override { return const_cast<frmMain*>(&window_); }
    QPushButton* StartButton() const override { return Button("cmdStart"); }
    QPushButton* AbortButton() const override { return Button("cmdCancel"); }
    QTextDocument* Log() const override {
        // The controls are reached by object name, so renaming them in the window breaks these
        // lookups.
        return window_.findChild<QTextEdit*>(QStringLiteral("redLog"))->document();
    }
    QStringList Lines() override { return window_.LogText().split(Utf8(Demo2Texts::LineEnd)); }
    // Nothing to flush here: the last shown line already is the last line.
    QString LastLine() override { return LastShownLine(); }
    demoshared::RunOutcome Outcome() const override { return window_.LastRunOutcome(); }
    QString Failure() const override { return window_.LastRunFailure(); }
    QString StatusLine(int row) const override {
        namespace T = Demo2Texts;
        // Unlike the other demo, the texts are concatenated after the prefix rather than
        // formatted.
        const auto status = [](QString text) { return Utf8(T::StatusPrefix) + text; };
        switch (row) {
            case 2: return status(Utf8(T::ChangeLocal));
            // The local directory that step 3 reports: the server's drive C:.
            case 4: return status(Utf8(T::ReadDirectoryOf) + DriveC());
            case 5: return status(Utf8(T::Dial) + Utf8(T::DemoNumber));
            case 10: return status(Utf8(T::ReadRemote));
            case 11: return status(Utf8(T::ChangeRemote) + Utf8(T::RemoteFolder));
            // The remote directory that step 12 reports.
            case 13: return status(Utf8(T::ReadDirectoryOf) + QStringLiteral("C:\\TOOLS\\ZDATASCR"));
            case 14: return status(Utf8(T::DownloadFile) + Utf8(T::FileToDownload) + Utf8(T::DownloadNote));
            case 15: return status(Utf8(T::Hangup));
        }
        return QString();
    }

private:
    QPushButton* Button(const char* name) const {
        return window_.findChild<QPushButton*>(QLatin1String(name));
    }
    frmMain window_;
};

}  // namespace

// Shared by both adapters through the virtual Log(), so it reads only the view's document.
QString DemoWindow::LastShownLine() const { return LastNonEmptyBlock(Log()); }

// Any value other than ZarnikDemo yields the second demo's window.
std::unique_ptr<DemoWindow> DemoWindow::Open(Demo demo) {
    if (demo == Demo::ZarnikDemo) return std::make_unique<ZarnikDemoWindow>();
    return std::make_unique<ZarnikDemo2Window>();
}

// Example: "X\nDone\n\n" splits into {"X", "Done", "", ""}. Two trailing empties are removed, and
// "Done" must equal the prefix plus Done.
bool EndsWithFertig(const QStringList& runLines) {
    // Both demos write the same words; the line end is the caller's split.
    const QString last = QString::fromUtf8(DemoTexts::StatusPrefix) + QString::fromUtf8(DemoTexts::Done);
    QStringList lines = runLines;
    while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    // The size difference counts the stripped trailing empty elements. At least two are required,
    // so a final line without its blank lines after it fails.
    return !lines.isEmpty() && lines.last() == last && runLines.size() - lines.size() >= 2;
}

}  // namespace faults_test
