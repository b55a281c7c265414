// The transfer control against a hostile server of the test's own on the private
// session bus: a peer that owns "ZarnikData.Document", answers every call as the
// real server would, and sends the client's callback object what it likes.
#include <gtest/gtest.h>

#include <algorithm>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QStringList>

#include "EntryBatch.h"
#include "HangGuard.h"
#include "ScriptedServer.h"
#include "ZarnikDataControl.h"
#include "ZarnikDataControlNotifier.h"
#include "ZarnikDataServer.h"

using test_support::ProcessEventsUntil;
namespace Msg = ZarnikDataServer::Message;

namespace {

// Connection name for the peer that plays the server; TearDown closes the connection by this same
// name, so the name must stay unique to this test.
const QString kPeerConnection = QStringLiteral("hostile-server");
// The factory registers the document here on CreateInstance and returns this path in its reply.
const QString kObjectPath = QStringLiteral("/ZarnikData/Document/1");

// The server's interface as the real one describes it, with the request of many
// files on its further interface.
QString InterfaceXml() {
    // The file named by ZARNIK_SERVER_BUS_XML is the real server's description; if it cannot be
    // opened, an empty description is returned.
    QFile file(QStringLiteral(ZARNIK_SERVER_BUS_XML));
    if (!file.open(QIODevice::ReadOnly)) return QString();
    const QString xml = QString::fromUtf8(file.readAll());
    // Only the span from the first interface element up to the closing node tag is kept, because a
    // virtual object's introspect returns bare interface elements that Qt wraps in its own node.
    const int start = xml.indexOf(QLatin1String("<interface"));
    const int end = xml.lastIndexOf(QLatin1String("</node>"));
    QString interfaces = xml.mid(start, end - start);
    // When the description lacks the files interface, CopyFiles(n side, as names, u flags)
    // returning i is appended, so the document can still take that request.
    if (!interfaces.contains(QLatin1String(ZarnikDataServer::DocumentFilesInterface)))
        interfaces += QStringLiteral(
            "<interface name=\"ZarnikData.Document.Files\"><method name=\"CopyFiles\">"
            "<arg name=\"side\" type=\"n\" direction=\"in\"/><arg name=\"names\" type=\"as\" direction=\"in\"/>"
            "<arg name=\"flags\" type=\"u\" direction=\"in\"/><arg name=\"result\" type=\"i\" direction=\"out\"/>"
            "</method></interface>");
    return interfaces;
}

// One element of PutFiles(a(sisx)): a file of a request of many files that ended.
struct FileEndRow {
    QString path;
    qint32 result = 0;
    QString text;
    qint64 size = 0;
};

// The document object: accepts every request and answers every query with the empty value.
class HostileDocument : public QDBusVirtualObject {
public:
    // Object path taken from the first argument of SetClientId; Send and SendFiles address the
    // client's callback object here.
    QString callbackPath;
    // Unique bus name of the sender of SetClientId, used as the destination service when calling
    // back into the control.
    QString client;
    // Member names in order of arrival, so a test can check which requests the control made.
    QStringList calls;
    // Whole messages are kept so a test can read the interface, signature and arguments of the
    // last request.
    QList<QDBusMessage> messages;

    QString introspect(const QString&) const override { return InterfaceXml(); }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Returning false leaves introspection to Qt, which answers it from introspect().
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Introspectable")) return false;
        const QString member = message.member();
        calls << member;
        messages << message;
        if (member == QLatin1String("SetClientId")) {
            // Recording the callback path and sender here is what lets the fixture reach the
            // client at all; SetUp fails if this never ran.
            callbackPath = message.arguments().value(0).value<QDBusObjectPath>().path();
            client = message.service();
            connection.send(message.createReply());
        } else if (member == QLatin1String("GetInfo")) {
            // GetInfo answers a variant holding an empty list together with an int32 of 0.
            connection.send(message.createReply(
                {QVariant::fromValue(QDBusVariant(QVariant(QVariantList()))), QVariant::fromValue<qint32>(0)}));
        } else if (member == QLatin1String("Release")) {
            connection.send(message.createReply());
        } else {
            // Every other member, CopyFiles among them, gets an int32 result of 0.
            connection.send(message.createReply(QVariant::fromValue<qint32>(0)));
        }
        return true;
    }
};

// Answers CreateInstance at /ZarnikData/Document by publishing the hostile document and returning
// its path.
class HostileFactory : public QDBusVirtualObject {
public:
    // Keeps its own copy of the peer connection, because the one passed to handleMessage is const
    // and cannot register objects.
    explicit HostileFactory(QDBusConnection connection) : connection_(std::move(connection)) {}
    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"Automation.ClassFactory\"><method name=\"CreateInstance\">"
            "<arg type=\"o\" direction=\"out\"/></method></interface>");
    }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Any other member is left unhandled, so Qt answers it with an error.
        if (message.member() != QLatin1String("CreateInstance")) return false;
        // The document is registered before the reply is sent, so the returned path already
        // answers when the control calls it.
        connection_.registerVirtualObject(kObjectPath, &document);
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(kObjectPath))));
        return true;
    }
    // Public so tests reach what the client sent through factory_->document.
    HostileDocument document;

private:
    QDBusConnection connection_;
};

// A D-Bus structure (ii).
QVariant Structure(int a, int b) {
    // Wrapped in a QVariant, the structure of two int32 values travels inside PutMessage's variant
    // with signature (ii), a text of a type the client does not expect.
    QDBusArgument argument;
    argument.beginStructure();
    argument << a << b;
    argument.endStructure();
    return QVariant::fromValue(argument);
}

// A D-Bus dictionary a{ss}.
QVariant Dictionary(const QString& key, const QString& value) {
    QDBusArgument argument;
    // A map with a single entry from string to string, giving the variant signature a{ss}.
    argument.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
    argument.beginMapEntry();
    argument << key << value;
    argument.endMapEntry();
    argument.endMap();
    return QVariant::fromValue(argument);
}

class ControlHostileServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A separate, named connection lets the test own the server's service name while the
        // control uses its own connection.
        peer_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, kPeerConnection));
        ASSERT_TRUE(peer_->isConnected());
        factory_ = std::make_unique<HostileFactory>(*peer_);
        // The factory must be registered and the service name claimed before the control is built,
        // since the control's constructor looks for the server.
        ASSERT_TRUE(peer_->registerVirtualObject(QStringLiteral("/ZarnikData/Document"), factory_.get()));
        ASSERT_TRUE(peer_->registerService(QString::fromLatin1(ZarnikDataServer::ProgId)));
        control = std::make_unique<TZarnikDataControl>();
        // An empty callback path would mean the control never called SetClientId during
        // construction, so Send would have no destination.
        ASSERT_FALSE(factory_->document.callbackPath.isEmpty());
    }
    void TearDown() override {
        // The control goes first, while the peer still owns the name and answers calls.
        control.reset();
        peer_->unregisterService(QString::fromLatin1(ZarnikDataServer::ProgId));
        // UnregisterTree also removes the document registered at the child path kObjectPath.
        peer_->unregisterObject(QStringLiteral("/ZarnikData/Document"), QDBusConnection::UnregisterTree);
        peer_.reset();
        QDBusConnection::disconnectFromBus(kPeerConnection);
    }

    // Sends PutMessage to the client's callback object, as the server does; its pending reply.
    QDBusPendingCall Send(int16_t number, int32_t lParam, const QVariant& vParam) {
        // PutMessage is called on the client's callback object with signature (n, i, v, i):
        // message number, code, text in a variant, and a trailing 0.
        QDBusMessage call = QDBusMessage::createMethodCall(
            factory_->document.client, factory_->document.callbackPath,
            QStringLiteral("ZarnikDataMessageHandler.IZarnikDataMessageHandler"), QStringLiteral("PutMessage"));
        call << QVariant::fromValue<qint16>(number) << QVariant::fromValue<qint32>(lParam)
             << QVariant::fromValue(QDBusVariant(vParam.isValid() ? vParam : QVariant(QVariantList())))  // the empty one
             << QVariant::fromValue<qint32>(0);
        // The hang-guard timeout ends the pending call with an error rather than blocking forever
        // if the client never answers.
        return peer_->asyncCall(call, test_support::kHangGuardMs);
    }

    // Sends PutEntries with the given rows, as a server that was asked for batches does.
    QDBusPendingCall SendEntries(const QList<EntryMessage>& rows) {
        // The EntryMessage types must be registered before a list of them can be marshalled into
        // the call.
        RegisterEntryBatchTypes();
        QDBusMessage call = QDBusMessage::createMethodCall(factory_->document.client, factory_->document.callbackPath,
                                                           QStringLiteral("ZarnikDataMessageHandler.Entries"),
                                                           QStringLiteral("PutEntries"));
        call << QVariant::fromValue(rows);
        return peer_->asyncCall(call, test_support::kHangGuardMs);
    }

    std::unique_ptr<QDBusConnection> peer_;
    std::unique_ptr<HostileFactory> factory_;
    // Tests that set environment variables reset and rebuild this, so the control reads the
    // variable during its own construction.
    std::unique_ptr<TZarnikDataControl> control;
};

}  // namespace

// The macro has to stand at global scope, so it sits between the two anonymous namespaces.
Q_DECLARE_METATYPE(FileEndRow)

namespace {

// Writes one row as the structure (sisx); qDBusRegisterMetaType needs this together with the
// reader below.
QDBusArgument& operator<<(QDBusArgument& argument, const FileEndRow& row) {
    argument.beginStructure();
    argument << row.path << row.result << row.text << row.size;
    argument.endStructure();
    return argument;
}

// Reads the fields in the same order as operator<< writes them.
const QDBusArgument& operator>>(const QDBusArgument& argument, FileEndRow& row) {
    argument.beginStructure();
    argument >> row.path >> row.result >> row.text >> row.size;
    argument.endStructure();
    return argument;
}

// Sends PutFiles with the given rows, as a server running CopyFiles does.
QDBusPendingCall SendFiles(QDBusConnection& peer, const HostileDocument& document, const QList<FileEndRow>& rows) {
    // Both the row type and the list must be registered so the argument marshals as a(sisx).
    qDBusRegisterMetaType<FileEndRow>();
    qDBusRegisterMetaType<QList<FileEndRow>>();
    QDBusMessage call = QDBusMessage::createMethodCall(document.client, document.callbackPath,
                                                       QString::fromLatin1(ZarnikDataServer::FilesInterface),
                                                       QStringLiteral("PutFiles"));
    call << QVariant::fromValue(rows);
    return peer.asyncCall(call, test_support::kHangGuardMs);
}

}  // namespace

// Each case sends a completion carrying an error code together with a text the handler cannot read
// as a string.
TEST_F(ControlHostileServerTest, ACompletionWhoseTextHasAnUnexpectedTypeStillEndsTheRequest) {
    struct Case {
        const char* what;
        int16_t message;
        QVariant text;
    };
    const Case cases[] = {
        {"structure (ii)", Msg::RequestFinishedFirst, Structure(1, 2)},
        {"dictionary a{ss}", Msg::RequestFinishedLast, Dictionary(QStringLiteral("Fehler"), QStringLiteral("x"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QList<std::tuple<bool, qint32, QString>> finished;
        const auto connection = QObject::connect(
            control->Notifier(), &TZarnikDataControlNotifier::RequestFinished,
            [&](bool ok, qint32 code, const QString& text) { finished.append({ok, code, text}); });
        // Starts a request, so that a completion has something to end.
        control->ChangeLocalDirectory("/");
        ASSERT_FALSE(control->IsIdle());
        // The nonzero code 0x4001F marks the completion as failed, which makes the handler read
        // the text.
        QDBusPendingCall reply = Send(c.message, 0x4001F, c.text);
        ASSERT_TRUE(ProcessEventsUntil([&] { return reply.isFinished() && !finished.isEmpty(); }));
        // The handler acted (the request ended as failed), then answered the unreadable text as a failure.
        EXPECT_EQ(reply.error().name(), QStringLiteral("Automation.Error.Failed"));
        EXPECT_TRUE(reply.error().message().contains(QStringLiteral("Typenkonflikt")))
            << reply.error().message().toStdString();
        ASSERT_EQ(finished.size(), 1);
        EXPECT_EQ(std::get<0>(finished[0]), false);
        EXPECT_EQ(std::get<1>(finished[0]), 0x4001F);
        EXPECT_TRUE(control->IsIdle());
        EXPECT_TRUE(control->ErrorOccurred());
        EXPECT_EQ(control->ErrorCode(), 0x4001F);
        // The lambda captures this iteration's list, which goes out of scope at the end of the
        // pass, so the connection has to be dropped here.
        QObject::disconnect(connection);
    }
    // A completion without an error does not read the text: its type does not matter.
    control->ChangeLocalDirectory("/");
    // With code 0 the text is never read, so even a structure passes without an error.
    QDBusPendingCall reply = Send(Msg::RequestFinishedFirst, 0, Structure(3, 4));
    ASSERT_TRUE(ProcessEventsUntil([&] { return reply.isFinished(); }));
    EXPECT_FALSE(reply.isError()) << reply.error().message().toStdString();
    EXPECT_TRUE(control->IsIdle());
    EXPECT_FALSE(control->ErrorOccurred());
}

TEST_F(ControlHostileServerTest, AServerFloodingEntriesFillsTheQueueOnlyToItsBound) {
    // The bound applies to the control built next; the variable is removed once that control
    // exists, so later tests see the default.
    qputenv("ZARNIK_CONTROL_ENTRY_LIMIT", "100");
    control.reset();
    control = std::make_unique<TZarnikDataControl>();
    qunsetenv("ZARNIK_CONTROL_ENTRY_LIMIT");
    QList<std::pair<bool, qint32>> finished;
    QObject::connect(control->Notifier(), &TZarnikDataControlNotifier::RequestFinished,
                     [&](bool ok, qint32 code, const QString&) { finished.append({ok, code}); });
    // Without a listing under way, and then during one: the bound holds either way.
    for (const bool listing : {false, true}) {
        SCOPED_TRACE(listing ? "during a listing" : "while idle");
        if (listing) control->ReadLocalDirectory();
        QList<QDBusPendingCall> replies;
        // 2000 file entries of the form "f0\t1\t\t" up to "f1999\t1\t\t", far above the bound of
        // 100.
        for (int i = 0; i < 2000; ++i) replies.append(Send(Msg::FileEntry, 0, QStringLiteral("f%1\t1\t\t").arg(i)));
        // Only during the listing does a completion end the request, and only this ending reports
        // to the notifier.
        if (listing) replies.append(Send(Msg::RequestFinishedNoReport, 0, QVariant()));
        ASSERT_TRUE(ProcessEventsUntil([&] {
            return std::all_of(replies.begin(), replies.end(), [](const QDBusPendingCall& r) { return r.isFinished(); });
        }));
        // The flood beyond the bound is not answered as a failure; the overflow shows only in the
        // control's error state.
        EXPECT_FALSE(replies.last().isError()) << replies.last().error().message().toStdString();
        EXPECT_TRUE(control->ErrorOccurred());
        EXPECT_EQ(control->ErrorCode(), 65530);
        int queued = 0;
        TZarnikDataFileInfo info;
        while (control->GetNextDirEntry(info) != DirEntryResult::NoEntry) ++queued;
        EXPECT_EQ(queued, 100);
    }
    ASSERT_TRUE(control->WaitForCompletion(5000));
    // Only the listing pass ended a request, so exactly one RequestFinished arrives, carrying the
    // overflow code 65530.
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished[0], std::make_pair(false, qint32{65530}));
}

TEST_F(ControlHostileServerTest, MessagesThatWaitWhileTheClientIsBusyAreBoundedToo) {
    qputenv("ZARNIK_AUTOMATION_UNREAD_LIMIT", "50");
    control.reset();
    control = std::make_unique<TZarnikDataControl>();
    qunsetenv("ZARNIK_AUTOMATION_UNREAD_LIMIT");
    QList<std::pair<bool, qint32>> finished;
    QObject::connect(control->Notifier(), &TZarnikDataControlNotifier::RequestFinished,
                     [&](bool ok, qint32 code, const QString&) { finished.append({ok, code}); });
    // Starts a listing so the admitted entries have a request to belong to.
    control->ReadLocalDirectory();
    constexpr int kSent = 2000;
    QList<QDBusPendingCall> replies;
    for (int i = 0; i < kSent; ++i) replies.append(Send(Msg::FileEntry, 0, QStringLiteral("f%1\t1\t\t").arg(i)));
    // The client's thread is busy (handles no events) while the flood arrives: all
    // but the 50 admitted are answered at once, without waiting for it.
    const auto answered = [&] {
        return std::count_if(replies.begin(), replies.end(), [](const QDBusPendingCall& r) { return r.isFinished(); });
    };
    // Sixty seconds at most; the loop below never runs this thread's event loop.
    QDeadlineTimer hangGuard(60000);
    while (answered() < kSent - 50 && !hangGuard.hasExpired()) QThread::msleep(10);
    // Exactly 1950, which shows that none of the 50 admitted calls were answered early.
    ASSERT_EQ(answered(), kSent - 50);
    for (const QDBusPendingCall& reply : replies)
        if (reply.isFinished()) {
            EXPECT_EQ(reply.error().name(), QStringLiteral("Automation.Error.Failed"));
            EXPECT_TRUE(reply.error().message().startsWith(QStringLiteral("Aufruf verworfen"))) << reply.error().message().toStdString();
        }
    // Once it handles events again, the admitted ones are taken in and the drop is recorded.
    ASSERT_TRUE(ProcessEventsUntil([&] { return answered() == kSent && !finished.isEmpty(); }));
    EXPECT_EQ(control->ErrorCode(), 65529);
    // The drop is recorded with code 65529 and this text, unlike the entry-queue overflow code
    // 65530 in the previous test.
    EXPECT_EQ(control->ErrorText(), "Zu viele Nachrichten des Servers warten auf Bearbeitung; weitere wurden verworfen");
    EXPECT_TRUE(control->IsIdle());
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished[0], std::make_pair(false, qint32{65529}));
    int queued = 0;
    TZarnikDataFileInfo info;
    while (control->GetNextDirEntry(info) != DirEntryResult::NoEntry) ++queued;
    // Exactly the 50 admitted entries reached the queue.
    EXPECT_EQ(queued, 50);
    // A late completion of the request that already ended tells nothing more.
    QDBusPendingCall late = Send(Msg::RequestFinishedNoReport, 0, QVariant());
    ASSERT_TRUE(ProcessEventsUntil([&] { return late.isFinished(); }));
    // One more pass of events gives any late RequestFinished a chance to be delivered before the
    // count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(finished.size(), 1);
}

TEST_F(ControlHostileServerTest, ABatchOverTheBusIsTakenInRowByRowAndABadRowFailsItsReply) {
    // GetInfo is recorded once the control is constructed.
    EXPECT_TRUE(factory_->document.calls.contains(QStringLiteral("GetInfo")));  // the control asked for batches
    // The second row carries a completion number rather than an entry, which fails the batch; the
    // rows after it are still taken in.
    QDBusPendingCall reply = SendEntries({{Msg::FileEntry, QStringLiteral("a\t1\t\t")},
                                          {Msg::RequestFinishedFirst, QStringLiteral("kein Eintrag")},
                                          {Msg::DirectoryEntry, QStringLiteral("b\t0\t\t")},
                                          {Msg::FileEntry, QStringLiteral("Grüße\t2\t\t")}});
    ASSERT_TRUE(ProcessEventsUntil([&] { return reply.isFinished(); }));
    EXPECT_EQ(reply.error().name(), QStringLiteral("Automation.Error.Failed"));
    TZarnikDataFileInfo info;
    std::vector<std::string> names;
    while (control->GetNextDirEntry(info) != DirEntryResult::NoEntry) names.push_back(info.Name);
    // The directory b comes ahead of the files a and Grüße, and the non-ASCII name survives
    // unchanged.
    EXPECT_EQ(names, (std::vector<std::string>{"b", "a", "Grüße"}));
    EXPECT_TRUE(control->IsIdle());  // the row that was no entry ended nothing

    // A batch of another shape is refused before anything is read.
    QDBusMessage wrong = QDBusMessage::createMethodCall(factory_->document.client, factory_->document.callbackPath,
                                                        QStringLiteral("ZarnikDataMessageHandler.Entries"),
                                                        QStringLiteral("PutEntries"));
    // A single string instead of a list of rows, which does not match the method's signature.
    wrong << QStringLiteral("a\t1\t\t");
    QDBusPendingCall refused = peer_->asyncCall(wrong, 30000);
    ASSERT_TRUE(ProcessEventsUntil([&] { return refused.isFinished(); }));
    // Rejected by signature, before the client reads anything.
    EXPECT_EQ(refused.error().name(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
}

TEST_F(ControlHostileServerTest, WhatWaitsForTheClientIsCountedWithTheTextsOfEachBatch) {
    // Same pattern as above: the byte bound binds only the control built next.
    qputenv("ZARNIK_AUTOMATION_UNREAD_BYTES", "4096");
    control.reset();
    control = std::make_unique<TZarnikDataControl>();
    qunsetenv("ZARNIK_AUTOMATION_UNREAD_BYTES");
    // One batch whose texts alone hold more than the bound: dropped at once, while
    // the client's thread is busy; a small one waits and is taken in.
    QList<EntryMessage> large;
    // The number is padded to five digits, so the names run from DATEI00000.DAT to DATEI00199.DAT
    // and every row has the same length.
    for (int i = 0; i < 200; ++i) large.append({Msg::FileEntry, QStringLiteral("DATEI%1.DAT\t1\t\t").arg(i, 5, 10, QLatin1Char('0'))});
    QDBusPendingCall dropped = SendEntries(large);
    QDeadlineTimer hangGuard(test_support::kHangGuardMs);
    while (!dropped.isFinished() && !hangGuard.hasExpired()) QThread::msleep(10);
    ASSERT_TRUE(dropped.isFinished());
    EXPECT_TRUE(dropped.error().message().startsWith(QStringLiteral("Aufruf verworfen"))) << dropped.error().message().toStdString();
    // A single-row batch stays under the bound and waits until events run.
    QDBusPendingCall small = SendEntries({{Msg::FileEntry, QStringLiteral("klein\t1\t\t")}});
    ASSERT_TRUE(ProcessEventsUntil([&] { return small.isFinished(); }));
    EXPECT_FALSE(small.isError()) << small.error().message().toStdString();
    TZarnikDataFileInfo info;
    // Only klein is queued; none of the 200 dropped rows were taken in.
    ASSERT_EQ(control->GetNextDirEntry(info), DirEntryResult::File);
    EXPECT_EQ(info.Name, "klein");
    EXPECT_EQ(control->GetNextDirEntry(info), DirEntryResult::NoEntry);
    // The earlier drop is still recorded as 65529.
    EXPECT_EQ(control->ErrorCode(), 65529);
}

TEST_F(ControlHostileServerTest, ARequestOfManyFilesTravelsAsCopyFilesAndOnlyItsFilesComeBackThroughPutFiles) {
    // The control has to count as connected before the download is started.
    QDBusPendingCall connected = Send(Msg::ConnectFinished, 0, QVariant());
    ASSERT_TRUE(ProcessEventsUntil([&] { return connected.isFinished() && control->IsConnected(); }));
    QStringList told;
    QObject::connect(control->Notifier(), &TZarnikDataControlNotifier::FileEnded,
                     [&](const QString& name, qint32 result, const QString&, qint64 size) {
                         told << QStringLiteral("%1 %2 %3").arg(name).arg(result).arg(size);
                     });
    // Both signals append to the same list, so the order of file reports and completion can be
    // checked together.
    QObject::connect(control->Notifier(), &TZarnikDataControlNotifier::RequestFinished,
                     [&](bool ok, qint32 code, const QString&) { told << QStringLiteral("finished %1 %2").arg(ok).arg(code); });
    control->DownloadFiles({"A.TXT", "TOOLS\\B.TXT", "Grüße"}, TZarnikDataControl::FilesTree | TZarnikDataControl::FilesGoOn);
    ASSERT_FALSE(control->IsIdle());
    // The control's request is the last message the document received.
    const QDBusMessage request = factory_->document.messages.last();
    EXPECT_EQ(request.member(), QStringLiteral("CopyFiles"));
    EXPECT_EQ(request.interface(), QStringLiteral("ZarnikData.Document.Files"));
    EXPECT_EQ(request.signature(), QStringLiteral("nasu"));
    // Side 6 and flags 6 are checked as the values sent for FilesTree | FilesGoOn.
    EXPECT_EQ(request.arguments().value(0).value<qint16>(), 6);
    EXPECT_EQ(request.arguments().value(1).toStringList(),
              (QStringList{QStringLiteral("A.TXT"), QStringLiteral("TOOLS\\B.TXT"), QStringLiteral("Grüße")}));
    EXPECT_EQ(request.arguments().value(2).toUInt(), 6u);

    // A row whose path leaves the folders fails the batch; the others are told in order.
    QDBusPendingCall batch = SendFiles(*peer_, factory_->document,
                                       {{QStringLiteral("A.TXT"), 0, QString(), 7},
                                        {QStringLiteral("..\\..\\etc\\passwd"), 0, QString(), 1},
                                        {QStringLiteral("TOOLS\\B.TXT"), 0x4006D, QStringLiteral("Datei nicht gefunden"), 0}});
    ASSERT_TRUE(ProcessEventsUntil([&] { return batch.isFinished(); }));
    EXPECT_EQ(batch.error().name(), QStringLiteral("Automation.Error.Failed"));
    // A batch of another shape is refused before anything is read.
    QDBusMessage wrong = QDBusMessage::createMethodCall(factory_->document.client, factory_->document.callbackPath,
                                                        QString::fromLatin1(ZarnikDataServer::FilesInterface),
                                                        QStringLiteral("PutFiles"));
    // A bare string where a list of rows belongs.
    wrong << QStringLiteral("Grüße");
    QDBusPendingCall refused = peer_->asyncCall(wrong, test_support::kHangGuardMs);
    ASSERT_TRUE(ProcessEventsUntil([&] { return refused.isFinished(); }));
    EXPECT_EQ(refused.error().name(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    QDBusPendingCall last = SendFiles(*peer_, factory_->document, {{QStringLiteral("Grüße"), 0, QString(), 3}});
    // PutMessage number 7 with code 0x4006D ends the request, after the last file row has been
    // told.
    QDBusPendingCall end = Send(7, 0x4006D, QStringLiteral("Datei nicht gefunden"));
    ASSERT_TRUE(ProcessEventsUntil([&] { return last.isFinished() && end.isFinished() && control->IsIdle(); }));
    EXPECT_FALSE(last.isError()) << last.error().message().toStdString();
    ASSERT_TRUE(control->WaitForCompletion(test_support::kHangGuardMs));
    // 0x4006D is printed in decimal as 262253 (0x40000 = 262144, plus 0x6D = 109); false prints as
    // 0; the passwd row does not appear.
    EXPECT_EQ(told, (QStringList{QStringLiteral("A.TXT 0 7"), QStringLiteral("TOOLS\\B.TXT 262253 0"),
                                 QStringLiteral("Grüße 0 3"), QStringLiteral("finished 0 262253")}));
    // Once it has ended, a file is none of its.
    QDBusPendingCall late = SendFiles(*peer_, factory_->document, {{QStringLiteral("A.TXT"), 0, QString(), 7}});
    ASSERT_TRUE(ProcessEventsUntil([&] { return late.isFinished(); }));
    EXPECT_EQ(late.error().name(), QStringLiteral("Automation.Error.Failed"));
    QCoreApplication::processEvents();
    // The extra pass of events above shows that nothing was told after the four expected lines.
    EXPECT_EQ(told.size(), 4);
}

TEST_F(ControlHostileServerTest, PutFilesWaitingForTheClientIsCountedWithTheTextsOfEachBatch) {
    qputenv("ZARNIK_AUTOMATION_UNREAD_BYTES", "4096");
    control.reset();
    control = std::make_unique<TZarnikDataControl>();
    qunsetenv("ZARNIK_AUTOMATION_UNREAD_BYTES");
    QDBusPendingCall connected = Send(Msg::ConnectFinished, 0, QVariant());
    ASSERT_TRUE(ProcessEventsUntil([&] { return connected.isFinished() && control->IsConnected(); }));
    QList<std::pair<bool, qint32>> finished;
    int files = 0;
    QObject::connect(control->Notifier(), &TZarnikDataControlNotifier::RequestFinished,
                     [&](bool ok, qint32 code, const QString&) { finished.append({ok, code}); });
    QObject::connect(control->Notifier(), &TZarnikDataControlNotifier::FileEnded,
                     [&](const QString&, qint32, const QString&, qint64) { ++files; });
    // A tree download of TOOLS, so the rows below belong to a running request.
    control->DownloadFiles({"TOOLS"}, TZarnikDataControl::FilesTree);
    // One batch whose texts alone hold more than the bound, sent while the
    // client's thread is busy: dropped at once, and the request ends with the loss.
    QList<FileEndRow> large;
    // 200 rows from TOOLS\DATEI00000.DAT upward, each of the same length, so their texts together
    // exceed the 4096-byte bound.
    for (int i = 0; i < 200; ++i) large.append({QStringLiteral("TOOLS\\DATEI%1.DAT").arg(i, 5, 10, QLatin1Char('0')), 0, QString(), 1});
    QDBusPendingCall dropped = SendFiles(*peer_, factory_->document, large);
    QDeadlineTimer hangGuard(test_support::kHangGuardMs);
    while (!dropped.isFinished() && !hangGuard.hasExpired()) QThread::msleep(10);
    ASSERT_TRUE(dropped.isFinished());
    EXPECT_TRUE(dropped.error().message().startsWith(QStringLiteral("Aufruf verworfen"))) << dropped.error().message().toStdString();
    // The loss ends the request by itself: no file is reported, and the single RequestFinished
    // carries 65529.
    ASSERT_TRUE(control->WaitForCompletion(test_support::kHangGuardMs));
    EXPECT_EQ(files, 0);
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished[0], std::make_pair(false, qint32{65529}));
}
