// ZarnikDemo's window, offscreen, against a scripted station: the scripted
// in-process server answering every step of the demo script, in the German
// locale, with the desktop folder in a temporary home.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <utility>

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>

#include "ScriptedServer.h"
#include "ZarnikDataServer.h"
#include "dlgMain.h"

// Readable QStrings in gtest's messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace demo_test {

namespace Msg = ZarnikDataServer::Message;
namespace Info = ZarnikDataServer::Info;

// HOME in a temporary folder (with a Desktop folder unless asked not to), the
// German locale as the user's; both restored afterwards.
class ScopedUserEnvironment {
public:
    explicit ScopedUserEnvironment(bool withDesktop = true)
        : oldHome_(qgetenv("HOME")), oldConfig_(qgetenv("XDG_CONFIG_HOME")) {
        qputenv("HOME", home_.path().toUtf8());
        qunsetenv("XDG_CONFIG_HOME");
        if (withDesktop) QDir(home_.path()).mkdir(QStringLiteral("Desktop"));
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    ~ScopedUserEnvironment() {
        qputenv("HOME", oldHome_);
        if (oldConfig_.isEmpty()) qunsetenv("XDG_CONFIG_HOME"); else qputenv("XDG_CONFIG_HOME", oldConfig_);
        QLocale::setDefault(QLocale::system());
    }
    QString Home() const { return home_.path(); }
    QString Desktop() const { return home_.path() + QStringLiteral("/Desktop"); }

private:
    QTemporaryDir home_;
    QByteArray oldHome_, oldConfig_;
};

struct SeenBox {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
};

// Watches for modal message boxes, records them and presses their default button.
class MessageBoxCatcher {
public:
    MessageBoxCatcher() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            SeenBox seen{box->windowTitle(), box->text(), box->icon(), {}};
            for (QAbstractButton* button : box->buttons()) seen.buttons << button->text();
            boxes.push_back(seen);
            if (QAbstractButton* button = box->defaultButton() ? static_cast<QAbstractButton*>(box->defaultButton())
                                                               : box->buttons().value(0))
                button->click();
        });
        timer_.start();
    }
    std::vector<SeenBox> boxes;

private:
    QTimer timer_;
};

// How the scripted station fails one call.
enum class FailBy { Result, Message, MessageWithoutText };
struct Failure {
    QString method;
    int16_t code = 0;     // side or information code (first argument)
    int occurrence = 1;   // which call of that method and code
    FailBy by = FailBy::Result;
};

inline constexpr uint16_t kFailureDetail = 7;
inline constexpr char kFailureText[] = "Die Gegenstelle antwortet nicht.";

class DemoTest : public ::testing::Test {
protected:
    using Script = test_support::ServerScript;

    void SetUp() override {
        script.beforeAnswer = [this](const QString& method) { Answer(method); };
        script.errorTextOf[kFailureDetail] = {QString::fromUtf8(kFailureText), 0};
        script.infoValue[Info::LocalDrives] = 0x0C;  // C and D
        script.infoValue[Info::LocalDirectory] = user.Desktop();
        script.infoValue[Info::RemoteName] = QStringLiteral("ZARNIK!data Demo-Station");
        script.infoValue[Info::RemoteDrives] = 0x04;
        script.infoValue[Info::LongFileNames] = true;
        script.infoValue[Info::RemoteDirectory] = QStringLiteral("C:\\");
        window.SetAbortGracePeriod(3000);
    }

    // Presses Start; the run happens inside, as it does for a user.
    void Run() { window.btnStart->click(); }

    // The log's lines, without the empty line the caret rests on.
    QStringList LogLines() {
        QStringList lines = window.LogText().split(QLatin1Char('\n'));
        if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
        return lines;
    }
    // The character format of a line's first character, or for an empty line of
    // its line break.
    QTextCharFormat LineFormat(int line) {
        window.FlushLog();
        const QTextBlock block = window.redLog->document()->findBlockByNumber(line);
        // A block's own character format is that of the line break before it.
        if (block.length() == 1) return block.next().charFormat();
        QTextCursor cursor(block);
        cursor.movePosition(QTextCursor::NextCharacter);
        return cursor.charFormat();
    }
    static QString Face(const QTextCharFormat& format) {
        const QStringList families = format.fontFamilies().toStringList();
        return families.isEmpty() ? QString() : families.first();
    }

    // The listings the station answers, in order: local, remote root, demo directory.
    std::vector<std::vector<std::pair<int16_t, QString>>> listings = {
        {{Msg::FileEntry, QString::fromUtf8("Grüße an alle Mitarbeiterinnen.txt\t1.024\t05.03.2024\t12:00:00")},
         {Msg::DirectoryEntry, QStringLiteral("Projekte\t\t05.03.2024\t09:15:00")},
         {Msg::FileEntry, QStringLiteral("notiz.txt\t12\t01.01.2024\t00:00:00")}},
        {{Msg::DirectoryEntry, QStringLiteral("TOOLS\t0\t02.01.2023\t08:00:00")},
         {Msg::FileEntry, QStringLiteral("README.TXT\t2.048\t02.01.2023\t08:00:00")}},
        {{Msg::FileEntry, QStringLiteral("ZARSCR32.EXE\t1.234.567\t02.01.2023\t08:00:00")}},
    };
    std::optional<Failure> failure;
    QString stallOn;  // a method whose completion never comes
    std::vector<std::pair<int16_t, int32_t>> abortCompletion = {{Msg::RequestFinishedNoReport, 0}};

    ScopedUserEnvironment user;
    test_support::ScriptedServerRegistration registration;
    Script& script = registration.script();
    TfrmMain window;

private:
    void Post(std::vector<test_support::ScriptedMessage> messages) {
        std::weak_ptr<Script> weak = registration.shared();
        QTimer::singleShot(0, [weak, messages] {
            if (auto shared = weak.lock())
                for (const auto& m : messages) shared->Send(m.number, m.lParam, m.vParam);
        });
    }

    void Answer(const QString& method) {
        const test_support::RecordedCall& call = script.calls.back();
        const auto code = static_cast<int16_t>(call.args.value(0).toInt());
        const int occurrence = ++seen_[{method, code}];
        const bool fails = failure && failure->method == method && failure->code == code &&
                           failure->occurrence == occurrence;
        script.resultOf.erase(method);
        if (method == QLatin1String("GetInfo")) script.infoResult.erase(code);
        if (fails && failure->by == FailBy::Result) {
            const int32_t result = ZarnikDataServer::MakeResult(ZarnikDataServer::ResultClass::ServerText, kFailureDetail);
            if (method == QLatin1String("GetInfo")) script.infoResult[code] = result;
            else script.resultOf[method] = result;
            return;
        }
        if (method == stallOn) return;

        std::vector<test_support::ScriptedMessage> messages;
        int16_t completion = 0;
        if (method == QLatin1String("ChangeDirectory") || method == QLatin1String("Copy")) {
            completion = Msg::RequestFinishedNoReport;
            if (code == ZarnikDataServer::Side::ChangeRemote)
                script.infoValue[Info::RemoteDirectory] = QStringLiteral("C:\\TOOLS\\ZDATASCR");
        } else if (method == QLatin1String("Directory")) {
            for (const auto& [number, line] : listings.at(listingsTaken_++)) messages.push_back({number, 0, line});
            completion = Msg::RequestFinishedNoReport;
        } else if (method == QLatin1String("Connect")) {
            completion = Msg::ConnectFinished;
        } else if (method == QLatin1String("Disconnect")) {
            completion = Msg::ConnectionEnded;
        } else if (method == QLatin1String("Abort")) {
            for (const auto& [number, lParam] : abortCompletion) messages.push_back({number, lParam, QVariant()});
        }
        if (completion != 0) {
            test_support::ScriptedMessage done{completion, 0, QVariant()};
            if (fails) {
                // An error report: message 5 (or, for the dialling, its own message) with a code.
                if (completion != Msg::ConnectFinished) done.number = Msg::RequestFinishedFirst;
                done.lParam = kFailureDetail;
                done.vParam = failure->by == FailBy::Message ? QVariant(QString::fromUtf8(kFailureText)) : QVariant();
            }
            messages.push_back(done);
        }
        if (!messages.empty()) Post(std::move(messages));
    }

    std::map<std::pair<QString, int16_t>, int> seen_;
    size_t listingsTaken_ = 0;
};

}  // namespace demo_test
