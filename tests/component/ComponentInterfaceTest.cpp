// The component's interface itself: table positions, finding it by class
// identifier, reference counting, and what every entry answers before Init.
#include <cstdint>
#include <cstring>
#include <functional>

#include <QRegularExpression>

#include "AutomationError.h"
#include "ComponentFixture.h"

namespace {

using Entry = std::function<zc::Status(zc::IZarnikDataComponent&)>;

#if defined(__x86_64__) || defined(__i386__)
// The table slot of a virtual member function under the Itanium C++ ABI: its
// pointer-to-member holds 1 + the slot's byte offset in the table.
template <typename MemberFunction>
std::ptrdiff_t SlotOf(MemberFunction entry) {
    // This mirrors the Itanium pointer-to-member layout: a code word, then a this-adjustment.
    struct Representation {
        std::uintptr_t pointer;
        std::ptrdiff_t adjustment;
    } representation{};
    static_assert(sizeof(MemberFunction) == sizeof(Representation));
    std::memcpy(&representation, &entry, sizeof representation);
    // A virtual entry's code word is 1 plus a multiple of the pointer size. For example, slot 3 on
    // a 64-bit target is 1 + 24 = 25, and 25 % 8 = 1.
    EXPECT_EQ(representation.pointer % sizeof(void*), 1u) << "not a virtual entry";
    // Undoes that encoding: (25 - 1) / 8 = 3.
    return static_cast<std::ptrdiff_t>((representation.pointer - 1) / sizeof(void*));
}

// Slots are counted from the table start, so a member that is added, moved or reordered shifts
// every later position and breaks callers that index the table.
TEST(ComponentInterface, EntriesStandAtTheirTablePositions) {
    using I = zc::IZarnikDataComponent;
    EXPECT_EQ(SlotOf(&I::QueryInterface), 0);
    EXPECT_EQ(SlotOf(&I::AddRef), 1);
    EXPECT_EQ(SlotOf(&I::Release), 2);
    EXPECT_EQ(SlotOf(&I::GetTypeInfoCount), 3);
    EXPECT_EQ(SlotOf(&I::GetTypeInfo), 4);
    EXPECT_EQ(SlotOf(&I::GetIDsOfNames), 5);
    EXPECT_EQ(SlotOf(&I::Invoke), 6);
    EXPECT_EQ(SlotOf(&I::IsServerRunning), 7);
    EXPECT_EQ(SlotOf(&I::Init), 8);
    EXPECT_EQ(SlotOf(&I::Done), 9);
    EXPECT_EQ(SlotOf(&I::GetLocalDirectory), 10);
    EXPECT_EQ(SlotOf(&I::IsBusy), 13);
    EXPECT_EQ(SlotOf(&I::ReadLocalDirectory), 14);
    EXPECT_EQ(SlotOf(&I::GetNextDirEntry), 15);
    EXPECT_EQ(SlotOf(&I::Connect), 16);
    EXPECT_EQ(SlotOf(&I::Disconnect), 17);
    EXPECT_EQ(SlotOf(&I::ReadRemoteDirectory), 18);
    EXPECT_EQ(SlotOf(&I::ChangeLocalDirectory), 19);
    EXPECT_EQ(SlotOf(&I::ChangeRemoteDirectory), 20);
    EXPECT_EQ(SlotOf(&I::Download), 26);
    EXPECT_EQ(SlotOf(&I::Abort), 27);
    EXPECT_EQ(SlotOf(&I::GetRemoteDirectory), 28);
    EXPECT_EQ(SlotOf(&I::GetLocalDrives), 29);
    EXPECT_EQ(SlotOf(&I::GetRemoteDrives), 30);
    EXPECT_EQ(SlotOf(&I::GetRemoteName), 31);
    EXPECT_EQ(SlotOf(&I::LongFileNamesSupported), 32);
    EXPECT_EQ(SlotOf(&I::ErrorOccurred), 35);
    EXPECT_EQ(SlotOf(&I::ErrorText), 37);
    // The places the demo does not call, filled with further operations.
    EXPECT_EQ(SlotOf(&I::IsIdle), 11);
    EXPECT_EQ(SlotOf(&I::IsConnectedAndIdle), 12);
    EXPECT_EQ(SlotOf(&I::ClearError), 21);
    EXPECT_EQ(SlotOf(&I::CheckIdle), 22);
    EXPECT_EQ(SlotOf(&I::CheckConnected), 23);
    EXPECT_EQ(SlotOf(&I::EvaluateResult), 24);
    EXPECT_EQ(SlotOf(&I::GetErrorText), 25);
    EXPECT_EQ(SlotOf(&I::IsConnected), 33);
    EXPECT_EQ(SlotOf(&I::ModeWordOf), 34);
    EXPECT_EQ(SlotOf(&I::ErrorCode), 36);
    EXPECT_EQ(SlotOf(&I::LastFailureText), 38);
}
#endif

// The braced identifier uses a valid form that no component is registered under, so creation must
// fail and the error must name the failing identifier.
TEST(ComponentInterface, AMissingClassIdRaisesAnErrorNamingIt) {
    const QString missing = QStringLiteral("{00000000-1111-2222-3333-444444444444}");
    try {
        automation::CreateComponent(missing);
        FAIL() << "no error raised";
    } catch (const automation::AutomationError& error) {
        EXPECT_EQ(error.name(), automation::ErrorName::CreateFailed);
        EXPECT_TRUE(error.message().contains(missing)) << error.message().toStdString();
    }
    // An empty identifier must also throw rather than return null.
    EXPECT_THROW(automation::CreateComponent(QString()), automation::AutomationError);
}

TEST(ComponentInterface, TheClassIdIsFoundWhateverItsCaseAndBraces) {
    QObject* exact = automation::CreateComponent(QString::fromLatin1(zc::ClassId));
    // For example "{AbC-…}" becomes "abc-…": lower case, no braces. It must still find the same
    // object.
    const QString bare = QString::fromLatin1(zc::ClassId).toLower().remove(QRegularExpression(QStringLiteral("[{}]")));
    // Comparing with `exact` shows that both forms reach one registered factory object.
    EXPECT_EQ(automation::CreateComponent(bare), exact);
    EXPECT_NE(qobject_cast<zc::IZarnikDataComponentFactory*>(exact), nullptr);
}

TEST_F(ComponentTest, EachCreationGivesANewComponent) {
    zc::IZarnikDataComponent* second = NewComponent();
    ASSERT_NE(second, nullptr);
    // The factory hands out a fresh instance per CreateInstance call; releasing `second` here
    // keeps the fixture's count untouched.
    EXPECT_NE(second, component);
    second->Release();
}

// Each supported interface identifier returns the component's own pointer and adds one reference,
// which the Release below takes back to 1.
TEST_F(ComponentTest, AnswersForItsInterfacesAndCountsReferences) {
    for (const zc::InterfaceId& iid : {zc::UnknownInterfaceId, zc::DispatchInterfaceId, zc::ComponentInterfaceId}) {
        void* object = nullptr;
        ASSERT_EQ(component->QueryInterface(iid, &object), zc::StatusCode::Ok);
        EXPECT_EQ(object, static_cast<void*>(component));
        EXPECT_EQ(component->Release(), 1u);  // QueryInterface added one
    }
    // The pointer starts at its own address, so finding null afterwards proves that a failed
    // QueryInterface clears it.
    void* object = &object;
    // An identifier matching none of the three supported ones.
    EXPECT_EQ(component->QueryInterface({1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, &object), zc::StatusCode::NoInterface);
    EXPECT_EQ(object, nullptr);
    // A null result pointer is refused with NullPointer before the identifier is looked at.
    EXPECT_EQ(component->QueryInterface(zc::UnknownInterfaceId, nullptr), zc::StatusCode::NullPointer);
    EXPECT_EQ(component->AddRef(), 2u);
    EXPECT_EQ(component->Release(), 1u);

    // Starting at 7 shows that the count of 0 was written.
    uint32_t count = 7;
    EXPECT_EQ(component->GetTypeInfoCount(&count), zc::StatusCode::Ok);
    EXPECT_EQ(count, 0u);
    void* typeInfo = &typeInfo;
    EXPECT_EQ(component->GetTypeInfo(0, 0, &typeInfo), zc::StatusCode::NotImplemented);
    EXPECT_EQ(typeInfo, nullptr);
    // Only the status is checked, so the null arguments are never read.
    EXPECT_EQ(component->GetIDsOfNames(zc::UnknownInterfaceId, nullptr, 0, 0, nullptr), zc::StatusCode::NotImplemented);
    EXPECT_EQ(component->Invoke(7, zc::UnknownInterfaceId, 0, 1, nullptr, nullptr, nullptr, nullptr),
              zc::StatusCode::NotImplemented);
}

// The fixture's reference is the only one, so this Release frees the component, and with it the
// server created by Init.
TEST_F(ComponentTest, ReleasingTheLastReferenceWithoutDoneFreesTheControlAndTheServer) {
    ASSERT_EQ(component->Init(), zc::StatusCode::Ok);
    EXPECT_EQ(script.created, 1);
    EXPECT_EQ(component->Release(), 0u);
    // Cleared so TearDown does not release a freed component.
    component = nullptr;
    EXPECT_EQ(script.released, 1);
}

TEST_F(ComponentTest, EveryControlEntryFailsBeforeInitAndAfterDone) {
    zc::OwnedAutoString text;
    zc::VBool flag = 0;
    int32_t number = 0;
    int16_t word = 0;
    zc::TZarnikDataFileInfoRecord info;
    // Several entries get null or bogus arguments, yet must still answer NotInitialised, so the
    // initialisation check comes before any argument check.
    const std::pair<const char*, Entry> entries[] = {
        {"Done", [](auto& c) { return c.Done(); }},
        {"GetLocalDirectory", [&](auto& c) { return c.GetLocalDirectory(text.out()); }},
        {"IsIdle", [&](auto& c) { return c.IsIdle(&flag); }},
        {"IsConnectedAndIdle", [&](auto& c) { return c.IsConnectedAndIdle(&flag); }},
        {"IsBusy", [&](auto& c) { return c.IsBusy(&flag); }},
        {"ReadLocalDirectory", [](auto& c) { return c.ReadLocalDirectory(); }},
        {"GetNextDirEntry", [&](auto& c) { return c.GetNextDirEntry(&info, &number); }},
        {"Connect", [](auto& c) { return c.Connect(nullptr, nullptr, nullptr, 5); }},
        {"Disconnect", [](auto& c) { return c.Disconnect(); }},
        {"ReadRemoteDirectory", [](auto& c) { return c.ReadRemoteDirectory(); }},
        {"ChangeLocalDirectory", [](auto& c) { return c.ChangeLocalDirectory(nullptr); }},
        {"ChangeRemoteDirectory", [](auto& c) { return c.ChangeRemoteDirectory(nullptr); }},
        {"ClearError", [](auto& c) { return c.ClearError(); }},
        {"CheckIdle", [&](auto& c) { return c.CheckIdle(&flag); }},
        {"CheckConnected", [&](auto& c) { return c.CheckConnected(&flag); }},
        {"EvaluateResult", [&](auto& c) { return c.EvaluateResult(0, &flag); }},
        {"GetErrorText", [&](auto& c) { return c.GetErrorText(1, text.out()); }},
        {"Download", [](auto& c) { return c.Download(nullptr, zc::VFalse); }},
        {"Abort", [](auto& c) { return c.Abort(); }},
        {"GetRemoteDirectory", [&](auto& c) { return c.GetRemoteDirectory(text.out()); }},
        {"GetLocalDrives", [&](auto& c) { return c.GetLocalDrives(text.out()); }},
        {"GetRemoteDrives", [&](auto& c) { return c.GetRemoteDrives(text.out()); }},
        {"GetRemoteName", [&](auto& c) { return c.GetRemoteName(text.out()); }},
        {"LongFileNamesSupported", [&](auto& c) { return c.LongFileNamesSupported(&flag); }},
        {"IsConnected", [&](auto& c) { return c.IsConnected(&flag); }},
        {"ModeWordOf", [&](auto& c) { return c.ModeWordOf(5, &word); }},
        {"ErrorOccurred", [&](auto& c) { return c.ErrorOccurred(&flag); }},
        {"ErrorCode", [&](auto& c) { return c.ErrorCode(&number); }},
        {"ErrorText", [&](auto& c) { return c.ErrorText(text.out()); }},
    };
    // The first pass runs on a fresh component; the second runs after Init and Done. In that
    // second pass, Done's own entry is a second Done.
    for (const bool afterDone : {false, true}) {
        if (afterDone) {
            ASSERT_EQ(component->Init(), zc::StatusCode::Ok);
            ASSERT_EQ(component->Done(), zc::StatusCode::Ok);
        }
        for (const auto& [name, entry] : entries) {
            SCOPED_TRACE(std::string(name) + (afterDone ? " after Done" : " before Init"));
            // Every refusal must also leave a non-empty LastFailureText behind.
            EXPECT_EQ(entry(*component), zc::StatusCode::NotInitialised);
            zc::OwnedAutoString why;
            ASSERT_EQ(component->LastFailureText(why.out()), zc::StatusCode::Ok);
            EXPECT_FALSE(why.toQString().isEmpty());
        }
    }
    // No refused entry may have written a text, even into a non-null out pointer.
    EXPECT_EQ(text.get(), nullptr);
    // None of them reached the server: the only questions are the binding's, for
    // batches, many files and the umask.
    for (const auto& call : script.CallsOf(QStringLiteral("GetInfo")))
        EXPECT_TRUE(call.args.value(0).toInt() == ZarnikDataServer::Info::EntryBatches ||
                    call.args.value(0).toInt() == ZarnikDataServer::Info::ManyFiles ||
                    call.args.value(0).toInt() == ZarnikDataServer::Info::ClientUmask)
            << call.args.value(0).toInt();
    // Only the Init of the second pass created a server; no entry made another.
    EXPECT_EQ(script.created, 1);
}

TEST_F(ComponentTest, EveryEntryWithAResultRefusesANullResultWithoutAskingTheServer) {
    ASSERT_EQ(component->Init(), zc::StatusCode::Ok);
    // Clears Init's calls, so the empty check below sees only what the entries did.
    script.calls.clear();
    zc::TZarnikDataFileInfoRecord info;
    const std::pair<const char*, Entry> entries[] = {
        {"GetLocalDirectory", [](auto& c) { return c.GetLocalDirectory(nullptr); }},
        {"IsIdle", [](auto& c) { return c.IsIdle(nullptr); }},
        {"IsConnectedAndIdle", [](auto& c) { return c.IsConnectedAndIdle(nullptr); }},
        {"IsBusy", [](auto& c) { return c.IsBusy(nullptr); }},
        {"GetNextDirEntry", [&](auto& c) { return c.GetNextDirEntry(&info, nullptr); }},
        {"CheckIdle", [](auto& c) { return c.CheckIdle(nullptr); }},
        {"CheckConnected", [](auto& c) { return c.CheckConnected(nullptr); }},
        {"EvaluateResult", [](auto& c) { return c.EvaluateResult(0x30007, nullptr); }},
        {"GetErrorText", [](auto& c) { return c.GetErrorText(1, nullptr); }},
        {"GetRemoteDirectory", [](auto& c) { return c.GetRemoteDirectory(nullptr); }},
        {"GetLocalDrives", [](auto& c) { return c.GetLocalDrives(nullptr); }},
        {"GetRemoteDrives", [](auto& c) { return c.GetRemoteDrives(nullptr); }},
        {"GetRemoteName", [](auto& c) { return c.GetRemoteName(nullptr); }},
        {"LongFileNamesSupported", [](auto& c) { return c.LongFileNamesSupported(nullptr); }},
        {"IsConnected", [](auto& c) { return c.IsConnected(nullptr); }},
        {"ModeWordOf", [](auto& c) { return c.ModeWordOf(5, nullptr); }},
        {"ErrorOccurred", [](auto& c) { return c.ErrorOccurred(nullptr); }},
        {"ErrorCode", [](auto& c) { return c.ErrorCode(nullptr); }},
        {"ErrorText", [](auto& c) { return c.ErrorText(nullptr); }},
    };
    for (const auto& [name, entry] : entries) {
        SCOPED_TRACE(name);
        // Every entry with an out pointer checks it before asking the server; GetNextDirEntry is
        // tested with a valid record and a null result.
        EXPECT_EQ(entry(*component), zc::StatusCode::NullPointer);
        zc::OwnedAutoString why;
        ASSERT_EQ(component->LastFailureText(why.out()), zc::StatusCode::Ok);
        EXPECT_FALSE(why.toQString().isEmpty());
    }
    EXPECT_TRUE(script.calls.empty());
    // The null result also stops EvaluateResult from recording the code it was given.
    EXPECT_EQ(FlagOf(&zc::IZarnikDataComponent::ErrorOccurred), zc::VFalse);  // EvaluateResult recorded nothing
}

TEST_F(ComponentTest, IsServerRunningAnswersBeforeInit) {
    // No window of the server's class is shown here (no bus at all in unit tests).
    EXPECT_EQ(FlagOf(&zc::IZarnikDataComponent::IsServerRunning), zc::VFalse);
    EXPECT_EQ(component->IsServerRunning(nullptr), zc::StatusCode::NullPointer);
    // Answering IsServerRunning does not create a server.
    EXPECT_EQ(script.created, 0);
}

TEST_F(ComponentTest, InitCreatesTheServerOnceAndRefusesASecondTime) {
    ASSERT_EQ(component->Init(), zc::StatusCode::Ok);
    EXPECT_EQ(script.created, 1);
    EXPECT_EQ(script.CountOf(QStringLiteral("SetClientId")), 1);
    // A second Init refuses with AlreadyInitialised and does not create another server.
    EXPECT_EQ(component->Init(), zc::StatusCode::AlreadyInitialised);
    EXPECT_EQ(script.created, 1);
    ASSERT_EQ(component->Done(), zc::StatusCode::Ok);
    EXPECT_EQ(script.released, 1);
    // After Done, the same component can be initialised again, which creates a second server.
    ASSERT_EQ(component->Init(), zc::StatusCode::Ok);  // a component can be initialised again
    EXPECT_EQ(script.created, 2);
}

TEST_F(ComponentTest, InitThatCannotCreateTheServerSaysSo) {
    script.failCreation = true;
    // failCreation makes the scripted creation fail. Init reports ServerNotInstalled, and
    // LastFailureText carries the script's own text.
    EXPECT_EQ(component->Init(), zc::StatusCode::ServerNotInstalled);
    EXPECT_EQ(TextOf(&zc::IZarnikDataComponent::LastFailureText), QStringLiteral("scripted creation failure"));
    zc::VBool flag = 0;
    // A failed Init leaves the component uninitialised, so control entries still refuse.
    EXPECT_EQ(component->IsBusy(&flag), zc::StatusCode::NotInitialised);
}

}  // namespace
