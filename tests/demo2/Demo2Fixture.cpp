/*
 * Builds the scripted demo station behind Demo2Test. ScriptStation fills the info answers and
 * installs a beforeAnswer hook that runs on each request the component makes. The hook runs any
 * one-shot WhenCalled action, builds the listing and completion messages, and posts them through
 * SendLater so they arrive from the event loop after the call has returned. Tests steer the hook
 * through completionCode, withoutText and heldUntilAbort before RunOnce, which presses Start and
 * returns once the run ends. Lines and LinesWithAttributes then read the log back, as text or with
 * each line's bold and face.
 */
#include "Demo2Fixture.h"
#include "HangGuard.h"

#include <QTextCursor>

namespace demo2_test {

// Matches the date and time EntryLine writes, so tests can encode the same moment and compare
// listing lines.
const QDate kEntryDate(2024, 3, 5);
const QTime kEntryTime(14, 7, 9);

QString EntryLine(const QString& name, const QString& size) {
    // As a German station writes them.
    return name + QStringLiteral("\t") + size + QStringLiteral("\t05.03.2024\t14:07:09");
}

namespace {

ScriptedMessage Dir(const char* name) {
    // Directories carry size "0"; the log shows `<DIR>` for them instead.
    return {Server::Message::DirectoryEntry, 0, EntryLine(QString::fromUtf8(name), QStringLiteral("0"))};
}
ScriptedMessage File(const char* name, const char* size) {
    // Sizes use the German thousands dot, e.g. "40.960", and the log expects them back as 40960.
    return {Server::Message::FileEntry, 0, EntryLine(QString::fromUtf8(name), QString::fromLatin1(size))};
}

// What a method's completion message is, by method.
int16_t CompletionOf(const QString& method) {
    if (method == QLatin1String("Connect")) return Server::Message::ConnectFinished;
    if (method == QLatin1String("Disconnect")) return Server::Message::ConnectionEnded;
    // Any method not named here, including unknown ones, gets message 7.
    if (method == QLatin1String("Directory")) return 6;
    if (method == QLatin1String("ChangeDirectory")) return 5;
    return 7;  // Copy, Move, Abort
}

}  // namespace

void Demo2Test::SetUp() {
    // Each test gets a fresh window; the scripted server registration and the message box catcher
    // are members built before it.
    window = std::make_unique<frmMain>();
    window->show();
    ScriptStation();
}

// Destroys the window first, while the script and catcher it may still reach exist.
void Demo2Test::TearDown() { window.reset(); }

void Demo2Test::SendLater(std::vector<ScriptedMessage> messages) {
    // The timer may fire after the registration is gone; the weak pointer then yields null and
    // nothing is sent.
    std::weak_ptr<test_support::ServerScript> weak = registration.shared();
    // A zero timeout delivers the messages only once control is back in the event loop, after the
    // component's call has returned.
    QTimer::singleShot(0, [weak, messages] {
        if (auto script = weak.lock())
            for (const auto& message : messages) script->Send(message.number, message.lParam, message.vParam);
    });
}

void Demo2Test::ScriptStation() {
    remoteDirectory = QStringLiteral("C:\\");
    // The run's log expects drive C for this value and drives C and D for RemoteDrives 12.
    script.infoValue[Server::Info::LocalDrives] = 4;
    script.infoValue[Server::Info::LocalDirectory] = QStringLiteral("/");
    script.infoValue[Server::Info::RemoteName] = QStringLiteral("ZARNIK!data Demo-Station");
    script.infoValue[Server::Info::RemoteDrives] = 12;
    script.infoValue[Server::Info::LongFileNames] = true;
    script.infoValue[Server::Info::RemoteDirectory] = remoteDirectory;
    script.beforeAnswer = [this](const QString& method) {
        // The hook runs after the call was recorded, so the last recorded call is the one being
        // answered.
        const QVariantList args = script.calls.back().args;
        // GetInfo is keyed by its query in hex, so a first argument of 0x200 gives "GetInfo/200".
        const QString key = method == QLatin1String("GetInfo")
                                ? method + QLatin1Char('/') + QString::number(args.value(0).toInt(), 16)
                                : method;
        if (auto found = onCall.find(key); found != onCall.end()) {
            // The action is moved out and erased before it runs, so it fires once and may register
            // a new action for the same key without losing it.
            const auto action = std::move(found->second);
            onCall.erase(found);
            action();
        }
        // Queries and SetClientId answer synchronously and send no messages.
        if (method == QLatin1String("GetInfo") || method == QLatin1String("SetClientId")) return;
        // A request the server refuses at once sends no completion.
        if (const auto result = script.resultOf.find(method);
            result != script.resultOf.end() && result->second / 65536 >= 2)
            return;
        // Files and directories are sent mixed; the expected listings put directories first, so
        // the log's order is not the order sent.
        std::vector<ScriptedMessage> messages;
        if (method == QLatin1String("Directory")) {
            if (args.value(0).toInt() == Server::Side::ListLocal)
                messages = {File("Grüße.txt", "1.024"), Dir("home")};
            else if (remoteDirectory == QLatin1String("C:\\"))
                messages = {Dir("DATEN"), File("AUTOEXEC.BAT", "57"), Dir("TOOLS")};
            else
                messages = {File("LIESMICH.TXT", "81"), File("ZARSCR32.EXE", "40.960")};
        }
        // Only remote changes are tracked; the argument is relative to C:\, so "TOOLS\ZDATASCR"
        // gives C:\TOOLS\ZDATASCR, which later GetInfo and Directory calls see.
        if (method == QLatin1String("ChangeDirectory") && args.value(0).toInt() == Server::Side::ChangeRemote) {
            remoteDirectory = QStringLiteral("C:\\") + args.value(1).toString();
            script.infoValue[Server::Info::RemoteDirectory] = remoteDirectory;
        }
        const auto code = completionCode.find(method);
        // A method with an entry in completionCode fails with that code and, unless listed in
        // withoutText, a text like "Fehler bei Connect".
        const bool failed = code != completionCode.end();
        messages.push_back({CompletionOf(method), failed ? code->second : 0,
                            failed && !withoutText.count(method) ? QStringLiteral("Fehler bei ") + method : QString()});
        // The held request is removed from the set, so a second run's same request completes
        // normally.
        if (heldUntilAbort.count(method)) {
            heldUntilAbort.erase(method);
            heldMessages = messages;
            return;
        }
        // Abort's own completion is never sent; only the held messages go out, and with nothing
        // held the list is empty and nothing is sent.
        if (method == QLatin1String("Abort")) {
            // The request under way stops first, with its own failure.
            messages = heldMessages;
            // The last message is the held request's completion.
            if (!messages.empty()) messages.back().lParam = Server::MakeResult(4, Server::Failure::Aborted);
        }
        SendLater(messages);
    };
}

void Demo2Test::WhenCalled(const QString& method, std::function<void()> action) { onCall[method] = std::move(action); }

// The timer lives on this stack frame and keeps running through the nested event loop that the
// click blocks in.
void Demo2Test::RunOnce() {
    QTimer hangGuard;
    hangGuard.setSingleShot(true);
    QObject::connect(&hangGuard, &QTimer::timeout, [this] {
        hangGuardFired = true;
        window->cmdCancel_Click();
    });
    hangGuard.start(test_support::kHangGuardMs);
    // Start must be enabled before the click and enabled again afterwards, with Cancel disabled,
    // as signs that the run has ended.
    ASSERT_TRUE(Button("cmdStart")->isEnabled());
    Button("cmdStart")->click();  // returns when the run has ended
    EXPECT_FALSE(hangGuardFired) << "the run hung";
    EXPECT_TRUE(Button("cmdStart")->isEnabled());
    EXPECT_FALSE(Button("cmdCancel")->isEnabled());
}

QStringList Demo2Test::Lines() const {
    // A log ending in a line end splits into a trailing empty element, e.g. "a\r\nb\r\n" gives
    // "a", "b" and an empty string; that element is dropped.
    QStringList lines = window->LogText().split(QStringLiteral("\r\n"));
    EXPECT_TRUE(lines.last().isEmpty()) << "the log ends inside a line";
    lines.removeLast();
    return lines;
}

std::vector<LogLine> Demo2Test::LinesWithAttributes() const {
    // A line's attributes are those its line end was inserted with; the view keeps
    // them as the character format of the paragraph that the line end opened.
    std::vector<LogLine> lines;
    const QTextDocument* document = Log()->document();
    // Stops before the last block, the empty paragraph after the final line end, because each line
    // reads the following block's format.
    for (QTextBlock block = document->begin(); block.isValid() && block.next().isValid(); block = block.next()) {
        const QTextCharFormat format = block.next().charFormat();
        lines.push_back({block.text(), format.fontWeight() == QFont::Bold, format.fontFamilies().toStringList()});
        // Every fragment of the line must carry the same weight and faces as its line end.
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            const QTextCharFormat own = fragment.fragment().charFormat();
            EXPECT_EQ(own.fontWeight(), format.fontWeight()) << block.text().toStdString();
            EXPECT_EQ(own.fontFamilies(), format.fontFamilies()) << block.text().toStdString();
        }
    }
    return lines;
}

}  // namespace demo2_test
