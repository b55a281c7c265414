// The automation layer's session-bus path against a peer of the test's own on a
// second connection: creation through the class factory, calls by name, variants
// and integer widths on the wire, failures, callbacks into exported objects while
// the caller waits, and a peer that goes away.
#include <gtest/gtest.h>

#include <optional>

#include <QCoreApplication>
#include <QScopeGuard>
#include <QDBusConnection>
#include <QThread>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSemaphore>

#include "AutomationError.h"
#include "ExportedObject.h"
#include "ObjectFactory.h"
#include "ScopedEnvironment.h"
#include "ScriptedServer.h"
#include "TypeLibrary.h"

using namespace automation;
using test_support::ProcessEventsUntil;

namespace {

// The bus name the peer owns and the ProgID that CreateObject is given; interfaces named below it,
// such as Test.Echo.Files, count as the object's own.
const QString kProgId = QStringLiteral("Test.Echo");
// A named connection of its own, so the peer is a separate client on the bus with its own unique
// name.
const QString kPeerConnection = QStringLiteral("echo-peer");

// Test.Echo.Files extends the ProgID's interface; Test.Other is none of its.
const char kEchoXml[] = R"(<interface name="Test.Echo.Files">
  <method name="Many"><arg type="n" direction="in"/><arg type="as" direction="in"/><arg type="u" direction="in"/>
    <arg type="i" direction="out"/></method>
  <method name="Echo"><arg type="s" direction="in"/></method>
</interface>
<interface name="Test.Other"><method name="Elsewhere"/></interface>
<interface name="Test.Echo">
  <method name="Echo"><arg type="n" direction="in"/><arg type="i" direction="in"/><arg type="s" direction="in"/>
    <arg type="v" direction="in"/><arg type="v" direction="out"/><arg type="i" direction="out"/></method>
  <method name="Fail"/>
  <method name="Sleep"/>
  <method name="CallBack"><arg type="o" direction="in"/><arg type="i" direction="out"/></method>
</interface>
<interface name="Automation.Object"><method name="Release"/></interface>)";

// What the peer saw.
struct PeerLog {
    // One entry per logged call, such as "Echo(nisv)" for a call with a 16-bit, a 32-bit, a string
    // and a variant argument.
    QStringList calls;         // "Member(signature)"
    // The logged messages themselves, in the same order as calls, for checking their interfaces
    // and arguments.
    QList<QDBusMessage> messages;
    QString callbackError;     // the error name a callback answered, if any
    // Counts the Release calls the client sends when its DispatchPtr is dropped.
    int released = 0;
};

// One object the peer created for a client.
class EchoObject : public QDBusVirtualObject {
public:
    // Holds the log by reference, so the fixture's log must outlive every EchoObject.
    EchoObject(PeerLog& log) : log_(log) {}
    QString introspect(const QString&) const override { return QString::fromLatin1(kEchoXml); }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Introspection is handed back to Qt by returning false, so it is neither logged nor
        // counted as a call.
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Introspectable")) return false;
        log_.calls.append(message.member() + QLatin1Char('(') + message.signature() + QLatin1Char(')'));
        log_.messages.append(message);
        const QString member = message.member();
        if (member == QLatin1String("Release")) {
            ++log_.released;
            connection.send(message.createReply());
        } else if (member == QLatin1String("Echo")) {
            const auto args = message.arguments();
            // Answers with the fourth argument unchanged and the sum of the first two as a 32-bit
            // integer: 2 and 3 give 5.
            connection.send(message.createReply(
                {args[3], QVariant::fromValue<qint32>(args[0].value<qint16>() + args[1].toInt())}));
        } else if (member == QLatin1String("Many")) {
            // Answers with the length of the string list: {"A.TXT", "B\C.TXT"} gives 2.
            connection.send(message.createReply(QVariant::fromValue<qint32>(message.arguments()[1].toStringList().size())));
        } else if (member == QLatin1String("Fail")) {
            connection.send(message.createErrorReply(QStringLiteral("Automation.Error.Failed"), QStringLiteral("kaputt")));
        } else if (member == QLatin1String("CallBack")) {
            // Call the client's object and answer only once it has answered.
            const QString path = message.arguments()[0].value<QDBusObjectPath>().path();
            // The destination is the caller's unique name, so Note reaches the client's own
            // connection at the path it passed.
            QDBusMessage note = QDBusMessage::createMethodCall(message.service(), path,
                                                               QStringLiteral("Test.IRecorder"), QStringLiteral("Note"));
            note << QVariant::fromValue<qint16>(7) << QVariant::fromValue(QDBusVariant(QStringLiteral("hallo")));
            // The call is asynchronous, so the peer keeps handling events. The CallBack reply is
            // sent only in the finished handler, which keeps the client's Call waiting while its
            // exported object is called.
            auto* watcher = new QDBusPendingCallWatcher(connection.asyncCall(note));
            QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [this, message, connection](auto* w) {
                const QDBusMessage reply = w->reply();
                log_.callbackError = reply.type() == QDBusMessage::ErrorMessage ? reply.errorName() : QString();
                // An error reply carries no arguments, so the answer then reads 0.
                const int answer = reply.arguments().value(0).toInt();
                // Relays the exported object's answer as CallBack's result, which is 42 from
                // Recorder.
                QDBusConnection(connection).send(message.createReply(QVariant::fromValue<qint32>(answer)));
                w->deleteLater();
            });
        }
        // Sleep: never answered.
        return true;
    }

private:
    PeerLog& log_;
};

// The class factory: a new EchoObject per CreateInstance.
class EchoFactory : public QDBusVirtualObject {
public:
    // A copy of the connection is kept because the one handed to handleMessage is const, and
    // registering an object needs a non-const connection.
    EchoFactory(QDBusConnection connection, PeerLog& log) : connection_(std::move(connection)), log_(log) {}
    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"Automation.ClassFactory\"><method name=\"CreateInstance\">"
            "<arg type=\"o\" direction=\"out\"/></method></interface>");
    }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("CreateInstance")) return false;
        // Paths count up from 1: the first instance is /Test/Echo/1 and the second /Test/Echo/2.
        const QString path = QStringLiteral("/Test/Echo/%1").arg(objects_.size() + 1);
        objects_.push_back(std::make_unique<EchoObject>(log_));
        // Registered before the reply goes out, so the path answers as soon as the client has it.
        connection_.registerVirtualObject(path, objects_.back().get());
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(path))));
        return true;
    }

private:
    QDBusConnection connection_;
    PeerLog& log_;
    // Owns every instance until the factory goes, including those a test has already released.
    std::vector<std::unique_ptr<EchoObject>> objects_;
};

// An exported object with a one-method type library.
class Recorder : public ExportedObject {
public:
    // Parsed once into a function-local static and shared by all Recorders.
    static const TypeLibrary& Library() {
        static const TypeLibrary library = TypeLibrary::Parse(
            R"(<node><interface name="Test.IRecorder"><method name="Note">
                 <annotation name="Automation.DispId" value="1"/>
                 <arg name="code" type="n" direction="in"/><arg name="value" type="v" direction="in"/>
                 <arg name="answer" type="i" direction="out"/></method></interface></node>)",
            QStringLiteral("recorder"));
        return library;
    }
    Recorder() : ExportedObject(Library()) {}
    QVariantList received;
    bool fail = false;
    bool onUiThread = false;

protected:
    // Records the arguments and the calling thread, then throws when fail is set; the test expects
    // the peer to see that as an Automation.Error.Failed reply.
    InvokeResult DoInvoke(const TypeLibraryMethod&, const QVariantList& args) override {
        received = args;
        onUiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        if (fail) throw std::runtime_error("Notiz verweigert");
        return InvokeResult::Success({42});
    }
};

using test_support::ScopedEnvironment;

// Each test gets a fresh peer: a named session-bus connection that exports the class factory at
// /Test/Echo and owns the ProgID as its service name.
class BusPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        peer_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, kPeerConnection));
        ASSERT_TRUE(peer_->isConnected());
        factory_ = std::make_unique<EchoFactory>(*peer_, log_);
        ASSERT_TRUE(peer_->registerVirtualObject(QStringLiteral("/Test/Echo"), factory_.get()));
        ASSERT_TRUE(peer_->registerService(kProgId));
    }
    // peer_ may already be gone, because APeerThatLeavesTheBusMakesEveryCallRaise resets it
    // itself.
    void TearDown() override {
        if (peer_) {
            peer_->unregisterService(kProgId);
            peer_->unregisterObject(QStringLiteral("/Test/Echo"));
        }
        peer_.reset();
        // Drops the named connection, so the next test's SetUp connects anew under the same name.
        QDBusConnection::disconnectFromBus(kPeerConnection);
    }

    // Declared before the objects that log into it, so it is destroyed after them.
    PeerLog log_;
    std::unique_ptr<QDBusConnection> peer_;
    // The peer's registration points at this factory, which is why a test that tears down the peer
    // resets peer_ before factory_.
    std::unique_ptr<EchoFactory> factory_;
};

}  // namespace

TEST_F(BusPathTest, CreatesThroughTheClassFactoryAndReleasesWhenDropped) {
    DispatchPtr object = CreateObject(kProgId);
    EXPECT_TRUE(object->Describe().contains(kProgId));
    object.reset();
    // The peer runs in this process and handles messages only while events are processed, so the
    // Release is awaited rather than read at once.
    EXPECT_TRUE(ProcessEventsUntil([&] { return log_.released == 1; }));
}

TEST_F(BusPathTest, IntegersKeepTheirWidthAndVariantsTravelWrapped) {
    const DispatchPtr object = CreateObject(kProgId);
    QVariantList outs = object->Call(QStringLiteral("Echo"),
                                     {QVariant::fromValue<qint16>(2), QVariant::fromValue<qint32>(3),
                                      QStringLiteral("Grüße"), QVariant()});
    // qint16, qint32, QString and QVariant go out as n, i, s and v, so each integer keeps its
    // width on the wire.
    ASSERT_EQ(log_.calls.last(), QStringLiteral("Echo(nisv)"));
    // The empty variant is a variant holding an empty array of variants.
    const QDBusVariant sent = log_.messages.last().arguments()[3].value<QDBusVariant>();
    EXPECT_EQ(sent.variant().value<QDBusArgument>().currentSignature(), QStringLiteral("av"));
    EXPECT_EQ(log_.messages.last().arguments()[2].toString(), QStringLiteral("Grüße"));
    ASSERT_EQ(outs.size(), 2);
    EXPECT_FALSE(outs[0].isValid());  // and comes back as the empty variant
    EXPECT_EQ(outs[1].toInt(), 5);

    outs = object->Call(QStringLiteral("Echo"), {QVariant::fromValue<qint16>(0), QVariant::fromValue<qint32>(0),
                                                 QString(), QVariant::fromValue<qint16>(-7)});
    // A 16-bit value inside the variant comes back typed as Short rather than widened, and keeps
    // its sign: -7.
    EXPECT_EQ(outs[0].typeId(), QMetaType::Short);
    EXPECT_EQ(outs[0].toInt(), -7);
}

TEST_F(BusPathTest, AMethodOfAFurtherInterfaceOfTheProgIdIsCalledOnThatInterface) {
    const DispatchPtr object = CreateObject(kProgId);
    const QVariantList many = {QVariant::fromValue<qint16>(6), QStringList{QStringLiteral("A.TXT"), QStringLiteral("B\\C.TXT")},
                               QVariant::fromValue<quint32>(5)};
    // Many is declared only on Test.Echo.Files, so the call goes out on that interface; 6, two
    // names and 5 arrive as n, as and u.
    EXPECT_EQ(object->Call(QStringLiteral("Many"), many).value(0).toInt(), 2);
    EXPECT_EQ(log_.calls.last(), QStringLiteral("Many(nasu)"));
    EXPECT_EQ(log_.messages.last().interface(), QStringLiteral("Test.Echo.Files"));
    std::optional<QVariantList> answer;
    // The non-waiting form picks the interface the same way, and its callback runs while events
    // are processed.
    object->CallWithoutWaiting(QStringLiteral("Many"), many, [&](std::optional<QVariantList> outs) { answer = outs; });
    ASSERT_TRUE(ProcessEventsUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(answer->value(0).toInt(), 2);
    EXPECT_EQ(log_.messages.last().interface(), QStringLiteral("Test.Echo.Files"));
    // A name that both declare is the ProgID's own, whichever comes first.
    object->Call(QStringLiteral("Echo"), {QVariant::fromValue<qint16>(1), 2, QString(), QVariant()});
    EXPECT_EQ(log_.calls.last(), QStringLiteral("Echo(nisv)"));
    EXPECT_EQ(log_.messages.last().interface(), kProgId);
    // An interface not named below the ProgID is not the object's to call.
    EXPECT_THROW(object->Call(QStringLiteral("Elsewhere"), {}), AutomationError);
}

TEST_F(BusPathTest, FailuresOfTheCallRaiseWithAClearText) {
    const DispatchPtr object = CreateObject(kProgId);
    // Calls the method and requires an AutomationError with the given name and a non-empty
    // message; returning normally counts as a failure.
    const auto expectRaise = [&](const QString& method, const QVariantList& args, const QString& name) {
        try {
            object->Call(method, args);
            ADD_FAILURE() << method.toStdString() << " did not raise";
        } catch (const AutomationError& error) {
            EXPECT_EQ(error.name(), name) << method.toStdString() << ": " << error.what();
            EXPECT_FALSE(error.message().isEmpty());
        }
    };
    // The peer's error reply becomes Failed.
    expectRaise(QStringLiteral("Fail"), {}, ErrorName::Failed);
    {
        // A peer that never answers is found out at the bound: a short one here.
        const ScopedEnvironment bound("ZARNIK_AUTOMATION_TIMEOUT_MS", "500");
        // Sleep is never answered, so the client gives up after the 500 ms bound and raises
        // NoReply.
        expectRaise(QStringLiteral("Sleep"), {}, ErrorName::NoReply);
    }
    // A name found in no interface of the object raises UnknownName.
    expectRaise(QStringLiteral("NoSuchMethod"), {}, ErrorName::UnknownName);
    // Echo takes four arguments, so passing one is a mismatch.
    expectRaise(QStringLiteral("Echo"), {1}, ErrorName::TypeMismatch);
    expectRaise(QStringLiteral("CallBack"), {42}, ErrorName::TypeMismatch);  // not an object
}

TEST_F(BusPathTest, AnExportedObjectIsCalledWhileTheCallerWaits) {
    const DispatchPtr object = CreateObject(kProgId);
    // The raw pointer is handed to ExportedRef, which holds the reference the test counts as its
    // own.
    auto* recorder = new Recorder;
    const ExportedRef ref(recorder);
    // The ref goes out as an object path. While this Call waits, the peer calls Note on it with 7
    // and the string "hallo".
    const QVariantList outs = object->Call(QStringLiteral("CallBack"), {QVariant::fromValue(ref)});
    ASSERT_EQ(recorder->received.size(), 2);
    // The peer sent 7 as a qint16, so it arrives typed as Short.
    EXPECT_EQ(recorder->received[0].typeId(), QMetaType::Short);
    EXPECT_EQ(recorder->received[1].toString(), QStringLiteral("hallo"));
    EXPECT_EQ(outs.value(0).toInt(), 42);
    EXPECT_TRUE(recorder->onUiThread);  // calls into exported objects run on the UI thread
    EXPECT_EQ(recorder->RefCount(), 2u);  // ours and the export's, kept while the peer holds it

    recorder->fail = true;
    object->Call(QStringLiteral("CallBack"), {QVariant::fromValue(ref)});
    // The exception thrown in DoInvoke reaches the peer as an error reply with this name.
    EXPECT_EQ(log_.callbackError, QStringLiteral("Automation.Error.Failed"));
}

TEST_F(BusPathTest, TheExportGoesWithTheObjectItWasHandedTo) {
    auto* recorder = new Recorder;
    const ExportedRef ref(recorder);
    DispatchPtr object = CreateObject(kProgId);
    object->Call(QStringLiteral("CallBack"), {QVariant::fromValue(ref)});
    object.reset();
    // Dropping the object it was handed to gives up the export's reference, leaving only the
    // test's one.
    EXPECT_EQ(recorder->RefCount(), 1u);
}

TEST_F(BusPathTest, OnlyThePeerMayCallAnExportedObject) {
    const DispatchPtr object = CreateObject(kProgId);
    const ExportedRef ref(new Recorder);
    object->Call(QStringLiteral("CallBack"), {QVariant::fromValue(ref)});
    const QString exportedPath = log_.messages.last().arguments()[0].value<QDBusObjectPath>().path();
    // Cleared so that only a call from the stranger could fill it again.
    static_cast<Recorder*>(ref.get())->received.clear();
    // A third connection tries the same object.
    QDBusConnection stranger = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("stranger"));
    // Addressed to the client's unique name and the exported path the peer was given, which is the
    // same target the peer's callbacks use.
    QDBusMessage note = QDBusMessage::createMethodCall(QDBusConnection::sessionBus().baseService(), exportedPath,
                                                       QStringLiteral("Test.IRecorder"), QStringLiteral("Note"));
    note << QVariant::fromValue<qint16>(1) << QVariant::fromValue(QDBusVariant(1));
    QDBusPendingCall pending = stranger.asyncCall(note);  // refused at once; the bus's own bound is a hang guard
    ASSERT_TRUE(ProcessEventsUntil([&] { return pending.isFinished(); }));
    // The export answers only the peer it was handed to; the stranger gets AccessDenied, and
    // Recorder is never invoked.
    EXPECT_EQ(pending.error().name(), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
    EXPECT_EQ(static_cast<Recorder*>(ref.get())->received.size(), 0);
    QDBusConnection::disconnectFromBus(QStringLiteral("stranger"));
}

TEST_F(BusPathTest, CreatingWhatNobodyServesRaisesNamingIt) {
    try {
        CreateObject(QStringLiteral("No.Such.Server"));
        FAIL() << "no exception";
    } catch (const AutomationError& error) {
        EXPECT_EQ(error.name(), ErrorName::CreateFailed);
        // The message names the ProgID, so the failure can be traced back to it.
        EXPECT_TRUE(error.message().contains(QStringLiteral("No.Such.Server"))) << error.what();
    }
}

TEST_F(BusPathTest, ARegistrationWhoseProgramIsMissingIsToldInGermanOnABusWithItsOwnServiceFolder) {
    // Only this bus's own folder holds the registration: the standard folders know nothing of it.
    const QString name = QStringLiteral("ZarnikTest.Missing%1").arg(QCoreApplication::applicationPid());
    QFile service(QStringLiteral(ZARNIK_TEST_SERVICE_DIR "/") + name + QStringLiteral(".service"));
    ASSERT_TRUE(service.open(QIODevice::WriteOnly));
    // The Exec program does not exist, so activation fails when the bus tries to start it.
    service.write("[D-BUS Service]\nName=" + name.toUtf8() + "\nExec=/gone/build/bin/zarnikdata-server --activated\n");
    service.close();
    // Set up only after the file is open, and removes it on every way out of the test, failed
    // assertions included.
    const auto removeFile = qScopeGuard([&] { service.remove(); });
    try {
        CreateObject(name);
        FAIL() << "no exception";
    } catch (const AutomationError& error) {
        EXPECT_EQ(error.name(), ErrorName::CreateFailed);
        // The German text says that the program named by a service file in one of the bus's
        // service folders does not exist.
        EXPECT_TRUE(error.message().contains(QStringLiteral("das Programm, das seine Dienstdatei in einem Dienstordner "
                                                            "des Busses nennt, gibt es nicht")))
            << error.what();
        // The bus's English words only in parentheses behind the German.
        EXPECT_TRUE(error.message().contains(QStringLiteral("(Bus: Failed to execute"))) << error.what();
    }
}

TEST_F(BusPathTest, APeerThatLeavesTheBusMakesEveryCallRaise) {
    const DispatchPtr object = CreateObject(kProgId);
    // The peer connection goes first, then the factory it points at, then the named connection
    // itself.
    peer_.reset();
    factory_.reset();
    QDBusConnection::disconnectFromBus(kPeerConnection);
    // The departure reaches the client asynchronously, so EnsureReachable is polled until it
    // raises.
    EXPECT_TRUE(ProcessEventsUntil([&] {
        try {
            object->EnsureReachable();
            return false;
        } catch (const AutomationError&) {
            return true;
        }
    }));
    // Once the peer is found gone, every call raises, whatever its arguments.
    EXPECT_THROW(object->Call(QStringLiteral("Echo"), {}), AutomationError);
}

TEST_F(BusPathTest, AMessageAboveTheBusLibrarysReceiveLimitLeavesTheConnectionReadable) {
    // Above about 63 MiB the bus library stops reading a connection while the
    // message is held; the client's connection must go on being read.
    const DispatchPtr object = CreateObject(kProgId);
    const ExportedRef ref(new Recorder);
    // A first CallBack, made only to get the exported path the peer was handed.
    object->Call(QStringLiteral("CallBack"), {QVariant::fromValue(ref)});
    const QString exportedPath = log_.messages.last().arguments()[0].value<QDBusObjectPath>().path();
    // The peer sends it; the size alone must do no harm.
    QDBusMessage huge = QDBusMessage::createMethodCall(QDBusConnection::sessionBus().baseService(), exportedPath,
                                                       QStringLiteral("Test.IRecorder"), QStringLiteral("Note"));
    // 64 × 1024 × 1024 characters, which is 67,108,864 bytes in UTF-8 and above the limit.
    huge << QVariant::fromValue<qint16>(1) << QVariant::fromValue(QDBusVariant(QString(64 * 1024 * 1024, u'a')));
    // Carrying 64 MiB takes seconds on a quiet machine and many times that on a loaded
    // one or a sanitizer build (2.4 s quiet, 7 s with eight busy loops): the call's
    // bound is a hang guard only, and the wait one of its own.
    QDBusPendingCall pending = peer_->asyncCall(huge, 300000);
    QDBusPendingCallWatcher watcher(pending);
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    // Skips the loop when the reply is already in.
    if (!pending.isFinished()) loop.exec();
    EXPECT_EQ(pending.reply().type(), QDBusMessage::ReplyMessage) << qPrintable(pending.error().message());
    // The whole string reached Recorder.
    EXPECT_EQ(static_cast<Recorder*>(ref.get())->received.value(1).toString().size(), 64 * 1024 * 1024);
    const QVariantList outs = object->Call(QStringLiteral("Echo"), {QVariant::fromValue<qint16>(1),
                                                                    QVariant::fromValue<qint32>(1), QString(), 0});
    // A normal call after the big one still gets its answer, 1 + 1 = 2, so the client's connection
    // is still being read.
    EXPECT_EQ(outs.value(1).toInt(), 2);
}

TEST_F(BusPathTest, AnObjectWhoseServingThreadHangsCountsAsFrozenThoughItsBusLibraryAnswers) {
    // The client counts the peer as frozen after 1.5 s without an answer to its probe.
    const ScopedEnvironment bound("ZARNIK_AUTOMATION_LIVENESS_MS", "1500");
    // The peer's objects are served by a thread of their own, as a server's main thread
    // serves its objects while its bus library reads on a thread of the library's.
    QThread serving;
    serving.start();
    // The factory, and every EchoObject it creates there, are now served on the serving thread.
    factory_->moveToThread(&serving);
    const DispatchPtr object = CreateObject(kProgId);
    // The probe is an Echo with zeros and an empty variant, which the peer answers at once
    // whenever its thread runs.
    object->SetLivenessProbe(QStringLiteral("Echo"), {QVariant::fromValue<qint16>(0), QVariant::fromValue<qint32>(0),
                                                      QString(), QVariant()});
    QString reason;
    object->SetUnreachableHandler([&](const QString& text) { reason = text; });
    object->WatchLiveness(true);

    QSemaphore hang;
    // Queues a blocking wait onto the serving thread, which then handles no calls until hang is
    // released.
    QMetaObject::invokeMethod(factory_.get(), [&] { hang.acquire(); });
    // The bus library still answers Peer.Ping for the hanging process.
    QDBusMessage ping = QDBusMessage::createMethodCall(peer_->baseService(), QStringLiteral("/"),
                                                       QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    const QDBusPendingCall pong = QDBusConnection::sessionBus().asyncCall(ping, 60000);
    // Hang guards only, far above the liveness bound.
    QDeadlineTimer guard(60000);
    while (!pong.isFinished() && !guard.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(pong.reply().type(), QDBusMessage::ReplyMessage) << qPrintable(pong.error().message());

    while (reason.isEmpty() && !guard.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // The unreachable handler must have run with a reason before the guard ran out.
    EXPECT_FALSE(reason.isEmpty()) << "the hanging server was never reported";
    try {
        object->EnsureReachable();
        ADD_FAILURE() << "a hanging server counts as reachable";
    } catch (const AutomationError& error) {
        // A frozen peer raises NoReply, just as a silent one does.
        EXPECT_EQ(error.name(), ErrorName::NoReply) << error.what();
    }
    // Released before quitting, because otherwise the thread never returns to its loop and wait()
    // never ends.
    hang.release();
    serving.quit();
    serving.wait();
}
