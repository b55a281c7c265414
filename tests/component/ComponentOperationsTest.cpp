// The control's operations through the component: what reaches the server, what
// comes back (texts as UTF-16, truth values as -1/0, the entry record), and how
// failures of the automation facility become failure statuses.
#include <functional>
#include <utility>

#include <QLocale>

#include "AutomationError.h"
#include "ComponentFixture.h"
#include "LocaleDateTime.h"

namespace {

namespace Server = ZarnikDataServer;
using zc::IZarnikDataComponent;

// The server's arguments are compared by type too (see the typeId check below), so small numbers
// have to be qint16 rather than a plain int.
QVariant I16(int v) { return QVariant::fromValue<qint16>(static_cast<qint16>(v)); }

// An automation string for an argument, freed by its owner.
zc::OwnedAutoString Arg(const QString& text) { return zc::OwnedAutoString(zc::AutoStringFromQString(text)); }

TEST(AutomationString, KeepsItsLengthAndUtf16TextAndFreesNull) {
    const QString text = QStringLiteral("Grüße aus Köln ß");
    zc::OwnedAutoString owned = Arg(text);
    ASSERT_NE(owned.get(), nullptr);
    // The length counts UTF-16 units; every character here is a single unit, so it equals
    // QString::size, which is 16.
    EXPECT_EQ(zc::AutoStringLength(owned.get()), static_cast<uint32_t>(text.size()));
    // A terminating zero follows the last unit even though the stored length defines the text.
    EXPECT_EQ(owned.get()[text.size()], u'\0');
    EXPECT_EQ(owned.toQString(), text);
    EXPECT_EQ(zc::AutoStringLength(nullptr), 0u);
    EXPECT_EQ(zc::QStringFromAutoString(nullptr), QString());
    // AutoStringLength, QStringFromAutoString and AutoStringFree all accept null without failing.
    zc::AutoStringFree(nullptr);
    const QString withNul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");  // the length, not a NUL, ends it
    EXPECT_EQ(Arg(withNul).toQString(), withNul);
}

struct RequestCase {
    const char* name;
    std::function<zc::Status(IZarnikDataComponent&)> run;
    const char* method;
    QVariantList args;
};

TEST_F(ComponentTest, RequestsReachTheServerWithTheirArgumentsAndUmlauts) {
    const auto number = Arg(QStringLiteral("0815-4711"));
    const auto empty = Arg(QString());
    const auto path = Arg(QStringLiteral("C:\\Übungen\\Grüße"));
    const auto file = Arg(QStringLiteral("ZÄRSCR32.EXE"));
    // Each case pairs an entry with the one server method and argument list it must produce. For
    // Connect, the null third text arrives as an empty QString and option 5 becomes 0x0900. For
    // Download, VFalse selects Copy, and VTrue or any other non-zero value selects Move.
    const RequestCase requests[] = {
        {"Connect", [&](auto& c) { return c.Connect(number.get(), empty.get(), nullptr, 5); }, "Connect",
         {QStringLiteral("0815-4711"), QString(), QString(), I16(0x0900)}},
        {"ReadLocalDirectory", [](auto& c) { return c.ReadLocalDirectory(); }, "Directory", {I16(5)}},
        {"ReadRemoteDirectory", [](auto& c) { return c.ReadRemoteDirectory(); }, "Directory", {I16(6)}},
        {"ChangeLocalDirectory", [&](auto& c) { return c.ChangeLocalDirectory(path.get()); }, "ChangeDirectory",
         {I16(1), QStringLiteral("C:\\Übungen\\Grüße")}},
        {"ChangeRemoteDirectory", [&](auto& c) { return c.ChangeRemoteDirectory(path.get()); }, "ChangeDirectory",
         {I16(2), QStringLiteral("C:\\Übungen\\Grüße")}},
        {"Download copy", [&](auto& c) { return c.Download(file.get(), zc::VFalse); }, "Copy",
         {I16(6), QStringLiteral("ZÄRSCR32.EXE")}},
        {"Download move", [&](auto& c) { return c.Download(file.get(), zc::VTrue); }, "Move",
         {I16(6), QStringLiteral("ZÄRSCR32.EXE")}},
        {"Download, any non-zero flag moves", [&](auto& c) { return c.Download(file.get(), 1); }, "Move",
         {I16(6), QStringLiteral("ZÄRSCR32.EXE")}},
        {"Disconnect", [](auto& c) { return c.Disconnect(); }, "Disconnect", {}},
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(request.name);
        // Each case uses a fresh component, so CallsOf sees only this request and no busy state
        // carries over; InitAndConnect clears the connect calls.
        component->Release();
        component = NewComponent();
        InitAndConnect();
        ASSERT_EQ(request.run(*component), zc::StatusCode::Ok);
        const auto calls = script.CallsOf(QString::fromLatin1(request.method));
        ASSERT_EQ(calls.size(), 1u);
        ASSERT_EQ(calls[0].args.size(), request.args.size());
        for (int i = 0; i < request.args.size(); ++i) {
            EXPECT_EQ(calls[0].args[i].typeId(), request.args[i].typeId()) << "argument " << i;
            EXPECT_EQ(calls[0].args[i], request.args[i]) << "argument " << i;
        }
        // An accepted request leaves the component busy, not idle and without error until the
        // server reports its end.
        EXPECT_EQ(FlagOf(&IZarnikDataComponent::IsBusy), zc::VTrue);
        EXPECT_EQ(FlagOf(&IZarnikDataComponent::IsIdle), zc::VFalse);
        EXPECT_EQ(FlagOf(&IZarnikDataComponent::ErrorOccurred), zc::VFalse);
    }
}

TEST_F(ComponentTest, ConnectOptionsOutsideAByteAreRefusedBeforeTheServer) {
    InitAndConnect();
    // Options must fit in 0..255: -1, 256 and 0x10005 are refused by both Connect and ModeWordOf.
    for (const int32_t options : {-1, 256, 0x10005}) {
        EXPECT_EQ(component->Connect(nullptr, nullptr, nullptr, options), zc::StatusCode::InvalidArgument);
        int16_t word = 0;
        EXPECT_EQ(component->ModeWordOf(options, &word), zc::StatusCode::InvalidArgument);
    }
    EXPECT_EQ(script.CountOf(QStringLiteral("Connect")), 0);
    int16_t word = 0;
    // The same option 5 that Connect turned into 0x0900 gives that word here.
    ASSERT_EQ(component->ModeWordOf(5, &word), zc::StatusCode::Ok);
    EXPECT_EQ(word, 0x0900);
}

TEST_F(ComponentTest, QueriesDeliverTextsAndTruthValues) {
    InitAndConnect();
    script.infoValue[Server::Info::LocalDirectory] = QStringLiteral("/home/jürgen/Übung");
    script.infoValue[Server::Info::RemoteDirectory] = QStringLiteral("C:\\TOOLS");
    script.infoValue[Server::Info::RemoteName] = QStringLiteral("Zarnik Demo-Station Köln");
    script.infoValue[Server::Info::LocalDrives] = 5;
    script.infoValue[Server::Info::RemoteDrives] = 12;
    script.infoValue[Server::Info::LongFileNames] = true;
    // Texts come back as UTF-16 automation strings, umlauts included.
    EXPECT_EQ(TextOf(&IZarnikDataComponent::GetLocalDirectory), QStringLiteral("/home/jürgen/Übung"));
    EXPECT_EQ(TextOf(&IZarnikDataComponent::GetRemoteDirectory), QStringLiteral("C:\\TOOLS"));
    EXPECT_EQ(TextOf(&IZarnikDataComponent::GetRemoteName), QStringLiteral("Zarnik Demo-Station Köln"));
    // The numeric drive values 5 and 12 come back as the letter texts "AC" and "CD".
    EXPECT_EQ(TextOf(&IZarnikDataComponent::GetLocalDrives), QStringLiteral("AC"));
    EXPECT_EQ(TextOf(&IZarnikDataComponent::GetRemoteDrives), QStringLiteral("CD"));
    EXPECT_EQ(FlagOf(&IZarnikDataComponent::LongFileNamesSupported), zc::VTrue);
    EXPECT_EQ(FlagOf(&IZarnikDataComponent::IsConnected), zc::VTrue);
    EXPECT_EQ(FlagOf(&IZarnikDataComponent::IsConnectedAndIdle), zc::VTrue);
    script.infoValue[Server::Info::LongFileNames] = false;
    // Each query asks the server again rather than keeping the earlier answer.
    EXPECT_EQ(FlagOf(&IZarnikDataComponent::LongFileNamesSupported), zc::VFalse);
    EXPECT_EQ(component->GetLocalDirectory(nullptr), zc::StatusCode::NullPointer);
}

TEST_F(ComponentTest, TheErrorStateCrossesAsTruthValueCodeAndUmlautText) {
    ASSERT_EQ(component->Init(), zc::StatusCode::Ok);  // not connected
    EXPECT_EQ(FlagOf(&IZarnikDataComponent::ErrorOccurred), zc::VFalse);
    EXPECT_EQ(TextOf(&IZarnikDataComponent::ErrorText), QString());

    // Without a connection the component refuses the query itself: it still returns Ok with an
    // empty text, but records error code 65532 and a German message.
    EXPECT_EQ(TextOf(&IZarnikDataComponent::GetRemoteName), QString());  // refused: a status of Ok, an empty text
    EXPECT_EQ(FlagOf(&IZarnikDataComponent::ErrorOccurred), zc::VTrue);
    int32_t code = 0;
    ASSERT_EQ(component->ErrorCode(&code), zc::StatusCode::Ok);
    EXPECT_EQ(code, 65532);
    EXPECT_EQ(TextOf(&IZarnikDataComponent::ErrorText),
              QStringLiteral("ZARNIK!Data noch beschäftigt oder keine Verbindung"));
    // Not connected, yet idle: the two checks answer independently.
    EXPECT_EQ(FlagOf(&IZarnikDataComponent::CheckConnected), zc::VFalse);
    EXPECT_EQ(FlagOf(&IZarnikDataComponent::CheckIdle), zc::VTrue);

    ASSERT_EQ(component->ClearError(), zc::StatusCode::Ok);
    EXPECT_EQ(FlagOf(&IZarnikDataComponent::ErrorOccurred), zc::VFalse);

    // Starting at 1, which is neither truth value, proves that EvaluateResult writes the flag.
    zc::VBool accepted = 1;
    ASSERT_EQ(component->EvaluateResult(0x40000 + Server::Failure::NotFound, &accepted), zc::StatusCode::Ok);
    EXPECT_EQ(accepted, zc::VFalse);
    ASSERT_EQ(component->ErrorCode(&code), zc::StatusCode::Ok);
    // The evaluated code becomes the recorded error code.
    EXPECT_EQ(code, 0x40000 + Server::Failure::NotFound);

    // The script answers error code 42 with this text; GetErrorText passes it through as UTF-16.
    script.errorTextOf[42] = {QStringLiteral("Übertragung gestört"), 0};
    zc::OwnedAutoString text;
    ASSERT_EQ(component->GetErrorText(42, text.out()), zc::StatusCode::Ok);
    EXPECT_EQ(text.toQString(), QStringLiteral("Übertragung gestört"));
}

TEST_F(ComponentTest, ARequestEndsThroughTheServersMessagesAndAbortGoesThrough) {
    InitAndConnect();
    ASSERT_EQ(component->ReadRemoteDirectory(), zc::StatusCode::Ok);
    ASSERT_EQ(component->Abort(), zc::StatusCode::Ok);
    EXPECT_EQ(script.CountOf(QStringLiteral("Abort")), 1);
    // Abort reaches the server at once, but the component stays busy until the finish message
    // arrives.
    EXPECT_EQ(FlagOf(&IZarnikDataComponent::IsBusy), zc::VTrue);
    // The finish message carries a failure code and text, which become the error state and
    // ErrorText.
    script.Send(Server::Message::RequestFinishedFirst, 0x40000 + Server::Failure::Aborted, QStringLiteral("Abgebrochen"));
    script.infoValue[Server::Info::Status] = 0;
    EXPECT_EQ(FlagOf(&IZarnikDataComponent::IsBusy), zc::VFalse);
    EXPECT_EQ(FlagOf(&IZarnikDataComponent::ErrorOccurred), zc::VTrue);
    EXPECT_EQ(TextOf(&IZarnikDataComponent::ErrorText), QStringLiteral("Abgebrochen"));
    // The connection-ended message alone turns IsConnected false.
    script.Send(Server::Message::ConnectionEnded);
    EXPECT_EQ(FlagOf(&IZarnikDataComponent::IsConnected), zc::VFalse);
}

TEST_F(ComponentTest, GetNextDirEntryFillsTheRecordAndOwnsItsName) {
    // Dates as a German desktop writes them; restored afterwards.
    struct GermanLocale {
        // The destructor restores the system locale even if an assertion ends the test early.
        GermanLocale() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
        ~GermanLocale() { QLocale::setDefault(QLocale::system()); }
    } german;
    InitAndConnect();
    const QDate date(2024, 3, 5);
    const QTime time(14, 7, 9);
    // Date and time are formatted with the platform functions under the German default, so the
    // entries carry that form.
    const QString when = platform::FormatShortDate(platform::EncodeDate(date)) + QLatin1Char('\t') +
                         platform::FormatLongTime(platform::EncodeTime(time));
    ASSERT_EQ(component->ReadLocalDirectory(), zc::StatusCode::Ok);
    // The file is sent before the directory, and the size is written as "1.024" with a German
    // thousands separator.
    script.Send(Server::Message::FileEntry, 0, QStringLiteral("Grüße.txt\t1.024\t") + when);
    script.Send(Server::Message::DirectoryEntry, 0, QStringLiteral("Ordner ä\t0\t") + when);
    script.Send(Server::Message::RequestFinishedNoReport);

    zc::TZarnikDataFileInfoRecord info;
    int32_t result = -1;
    // The directory comes back first, and its size 0 and date match what was sent.
    ASSERT_EQ(component->GetNextDirEntry(&info, &result), zc::StatusCode::Ok);
    EXPECT_EQ(result, zc::GetNextDirEntryResult::Directory);
    EXPECT_EQ(info.Kind, 0);
    EXPECT_EQ(zc::QStringFromAutoString(info.Name), QStringLiteral("Ordner ä"));
    EXPECT_EQ(info.Size, 0);
    EXPECT_DOUBLE_EQ(info.DateTime, platform::EncodeDateTime(date, time));

    ASSERT_EQ(component->GetNextDirEntry(&info, &result), zc::StatusCode::Ok);  // replaces (and frees) the name
    EXPECT_EQ(result, zc::GetNextDirEntryResult::File);
    EXPECT_EQ(info.Kind, 1);
    EXPECT_EQ(zc::QStringFromAutoString(info.Name), QStringLiteral("Grüße.txt"));
    // "1.024" is read as 1024.
    EXPECT_EQ(info.Size, 1024);
    EXPECT_DOUBLE_EQ(info.DateTime, platform::EncodeDateTime(date, time));

    // Once the entries run out, NoEntry repeats. Kind keeps its last value, while Name, Size and
    // DateTime are cleared.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(component->GetNextDirEntry(&info, &result), zc::StatusCode::Ok);
        EXPECT_EQ(result, zc::GetNextDirEntryResult::NoEntry);
        EXPECT_EQ(info.Kind, 1);  // kept
        const zc::AutoString name = info.Name;  // copied: the packed field cannot be bound to
        EXPECT_EQ(name, nullptr);
        EXPECT_EQ(info.Size, 0);
        EXPECT_EQ(info.DateTime, 0.0);
    }
    // Either null pointer is refused with NullPointer.
    EXPECT_EQ(component->GetNextDirEntry(nullptr, &result), zc::StatusCode::NullPointer);
    EXPECT_EQ(component->GetNextDirEntry(&info, nullptr), zc::StatusCode::NullPointer);
}

TEST_F(ComponentTest, AFailingAutomationCallBecomesAFailureStatusWithItsText) {
    InitAndConnect();
    // Every scripted server call now throws, as an automation facility would when its object
    // disappears.
    script.beforeAnswer = [](const QString&) {
        throw automation::AutomationError(automation::ErrorName::ObjectGone, QStringLiteral("Server verschwunden"));
    };
    zc::OwnedAutoString name;
    // The exception becomes AutomationFailure, and the out text is left null.
    EXPECT_EQ(component->GetRemoteName(name.out()), zc::StatusCode::AutomationFailure);
    EXPECT_EQ(name.get(), nullptr);
    EXPECT_EQ(TextOf(&IZarnikDataComponent::LastFailureText), QStringLiteral("Server verschwunden"));
    EXPECT_EQ(component->ReadRemoteDirectory(), zc::StatusCode::AutomationFailure);
    EXPECT_EQ(FlagOf(&IZarnikDataComponent::IsIdle), zc::VTrue);  // the request never got through

    script.beforeAnswer = nullptr;
    EXPECT_EQ(FlagOf(&IZarnikDataComponent::IsBusy), zc::VFalse);
    // LastFailureText describes only the latest entry; the IsBusy call before it succeeded, so it
    // is empty.
    EXPECT_EQ(TextOf(&IZarnikDataComponent::LastFailureText), QString());  // the entry before succeeded
    // Done still succeeds after the failed calls.
    EXPECT_EQ(component->Done(), zc::StatusCode::Ok);
}

TEST_F(ComponentTest, DoneIsRefusedWhileAnotherEntryRunsAndAReleaseWaitsForIt) {
    InitAndConnect();
    zc::Status doneInside = zc::StatusCode::Ok;
    script.beforeAnswer = [&](const QString& method) {
        // beforeAnswer runs inside the ChangeDirectory server call, so this Done is re-entrant.
        if (method == QLatin1String("ChangeDirectory")) doneInside = component->Done();
    };
    const auto path = Arg(QStringLiteral("/"));
    EXPECT_EQ(component->ChangeLocalDirectory(path.get()), zc::StatusCode::Ok);
    // The re-entrant Done is refused with InUse and does not release the server.
    EXPECT_EQ(doneInside, zc::StatusCode::InUse);
    EXPECT_EQ(script.released, 0);
    // Ends the pending request before the next part.
    script.Send(Server::Message::RequestFinishedNoReport);

    // The last reference goes during a call: the component ends after it.
    script.beforeAnswer = [&](const QString& method) {
        // std::exchange drops the fixture's pointer so TearDown will not release the component a
        // second time.
        if (method == QLatin1String("GetInfo") && component) std::exchange(component, nullptr)->Release();
    };
    zc::OwnedAutoString text;
    // `held` keeps the pointer so the call can go through after the fixture's copy is cleared.
    zc::IZarnikDataComponent* const held = component;
    EXPECT_EQ(held->GetRemoteName(text.out()), zc::StatusCode::Ok);
    EXPECT_EQ(component, nullptr);
    // The call still answers Ok, and the server is released only once, after the call returns.
    EXPECT_EQ(script.released, 1);
}

}  // namespace
