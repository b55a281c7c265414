/*
 * Implements the test's client side of the server protocol over raw QtDBus. MessageReceiver is
 * exported at one path on one connection. It records every PutMessage call, every entry of a
 * PutEntries batch and one marker per PutFiles call into a single ordered `messages` list, and it
 * answers or holds messages 263 and 264. ServerSession gets an object from the class factory,
 * points it at the receiver with SetClientId, and sends every later call to the unique name of the
 * server that answered. nextCompletion scans `messages` from a cursor, so completions are consumed
 * in arrival order and the entries before each one are kept aside.
 */
#include "ServerClient.h"

#include <algorithm>
#include <climits>

#include <gtest/gtest.h>

#include <QDBusObjectPath>
#include <QTest>

namespace standin_test {
namespace {
const QString ProgId = QStringLiteral("ZarnikData.Document");
// Completions are the numbers 3 to 10 inclusive. Entries (1 and 2) and the PutFiles marker (0)
// never count as completions.
bool IsCompletion(qint16 message) { return message >= 3 && message <= 10; }
}  // namespace

MessageReceiver::MessageReceiver(QDBusConnection bus, const QString& path) : bus_(std::move(bus)), path_(path) {
    // This runs before the adaptors are made and the object is registered, because the adaptors'
    // slots take the batch types as arguments.
    RegisterEntryBatchTypes();
    RegisterFileBatchTypes();
    // The adaptors get this object as parent, so Qt deletes them with it. ExportAdaptors below
    // publishes their interfaces on the same path.
    new EntriesReceiver(this);
    new FilesReceiver(this);
    bus_.registerObject(path_, this, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAdaptors);
}

MessageReceiver::~MessageReceiver() {
    // Unregistering is skipped on a closed connection, as when a test disconnects a named bus
    // before its session ends.
    if (bus_.isConnected()) bus_.unregisterObject(path_);
}

// Every call is recorded first, so failed and held calls still show in `messages` and in count().
// Other messages echo the caller's pResult; 263 and 264 get answers[message], or 0 when it is
// absent.
int MessageReceiver::PutMessage(short message, int lParam, const QDBusVariant& vParam, int pResult,
                                const QDBusMessage& call) {
    messages.push_back({message, lParam, vParam.variant()});
    if (message == 1 || message == 2) ++singleEntries;
    if (failEverything) {
        bus_.send(call.createErrorReply(QStringLiteral("Automation.Error.Failed"), QStringLiteral("Absichtlich")));
        // With a delayed reply, QtDBus does not send the return value as a second reply after the
        // error already sent.
        call.setDelayedReply(true);
        return 0;
    }
    if (message != 263 && message != 264) return pResult;
    if (holdQuestions) {
        call.setDelayedReply(true);
        // The call stays unanswered until answerHeld replies to it.
        held_.push_back(call);
        return 0;
    }
    const auto answer = answers.find(message);
    return answer == answers.end() ? 0 : answer->second;
}

void MessageReceiver::putEntries(const QList<EntryMessage>& entries, const QDBusMessage& call) {
    ++batches;
    // Each entry becomes its own message, with lParam 0 and the line as vParam. Batched and single
    // entries therefore mix in arrival order, and `batches` tells them apart.
    for (const EntryMessage& entry : entries) messages.push_back({entry.message, 0, entry.line});
    if (failEverything) {
        call.setDelayedReply(true);
        bus_.send(call.createErrorReply(QStringLiteral("Automation.Error.Failed"), QStringLiteral("Absichtlich")));
    }
}

void MessageReceiver::putFiles(const QList<FileEnded>& ended) {
    ++fileBatches;
    // A message 0 whose lParam is the file count marks where this call fell among the others.
    // nextCompletion neither returns it nor keeps it as an entry.
    messages.push_back({0, static_cast<qint32>(ended.size()), QVariant()});
    files.insert(files.end(), ended.begin(), ended.end());
}

void MessageReceiver::answerHeld(qint32 answer) {
    // Every held question gets the same answer, in the order held. The list is then emptied so a
    // later call cannot answer them twice.
    for (const QDBusMessage& call : held_) bus_.send(call.createReply(QVariant::fromValue<qint32>(answer)));
    held_.clear();
}

int MessageReceiver::count(qint16 message) const {
    // Counts over all recorded messages, including those a session has already taken and each
    // entry of a batch.
    return static_cast<int>(std::count_if(messages.begin(), messages.end(),
                                          [message](const ReceivedMessage& m) { return m.message == message; }));
}

ServerSession::ServerSession(QDBusConnection connection, const QString& handlerPath)
    : bus(connection), receiver(connection, handlerPath) {}

ServerSession::~ServerSession() { release(); }

bool ServerSession::create() {
    // The factory is reached by its well-known name. Its reply carries the new object's path as
    // its single argument.
    const QDBusMessage reply = bus.call(QDBusMessage::createMethodCall(
        ProgId, QStringLiteral("/ZarnikData/Document"), QStringLiteral("Automation.ClassFactory"),
        QStringLiteral("CreateInstance")));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
        ADD_FAILURE() << "CreateInstance: " << qPrintable(reply.errorMessage());
        return false;
    }
    // Further calls go to the server that made the object, by its unique name.
    service = reply.service();
    // call() needs both `service` and `path`, so both are set before SetClientId goes out.
    path = reply.arguments().first().value<QDBusObjectPath>().path();
    // This hands over the receiver's path, where the server is to deliver its messages.
    const QDBusMessage set = call(QStringLiteral("SetClientId"),
                                  {QVariant::fromValue(QDBusObjectPath(receiver.path()))});
    if (set.type() != QDBusMessage::ReplyMessage) {
        ADD_FAILURE() << "SetClientId: " << qPrintable(set.errorMessage());
        return false;
    }
    return true;
}

void ServerSession::release() {
    // There is nothing to send before create() succeeds, after an earlier release, or when a test
    // has cleared `path` on purpose. Clearing `path` afterwards makes the destructor's second call
    // do nothing.
    if (path.isEmpty() || !bus.isConnected()) return;
    call(QStringLiteral("Release"), {}, QStringLiteral("Automation.Object"));
    path.clear();
}

QDBusMessage ServerSession::call(const QString& method, const QVariantList& args, const QString& interface,
                                 int timeoutMs) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(args);
    // Blocks until the reply arrives or timeoutMs passes; a timeout comes back as an error
    // message.
    return bus.call(message, QDBus::Block, timeoutMs);
}

int ServerSession::request(const QString& method, const QVariantList& args, int timeoutMs) {
    const QDBusMessage reply = call(method, args, QStringLiteral("ZarnikData.Document"), timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        ADD_FAILURE() << qPrintable(method) << ": " << qPrintable(reply.errorMessage());
        return INT_MIN;
    }
    // The result code is the last out argument, so methods with other out values before it work
    // too.
    return reply.arguments().last().toInt();
}

std::pair<QVariant, int> ServerSession::info(int code, const QVariant& valueIn) {
    const QDBusMessage reply = call(QStringLiteral("GetInfo"), {Short(code), valueIn});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
        ADD_FAILURE() << "GetInfo: " << qPrintable(reply.errorMessage());
        return {QVariant(), INT_MIN};
    }
    // GetInfo replies with the value wrapped as a variant first and the result code second.
    return {reply.arguments().at(0).value<QDBusVariant>().variant(), reply.arguments().at(1).toInt()};
}

std::optional<ReceivedMessage> ServerSession::nextCompletion(int timeoutMs) {
    // The search starts at taken_, the first message not yet consumed, so each completion is
    // returned once.
    auto findNext = [this]() -> std::optional<size_t> {
        for (size_t i = taken_; i < receiver.messages.size(); ++i)
            if (IsCompletion(receiver.messages[i].message)) return i;
        return std::nullopt;
    };
    // qWaitFor spins the event loop, which lets the receiver's slots run and fill `messages` while
    // waiting.
    if (!QTest::qWaitFor([&] { return findNext().has_value(); }, timeoutMs)) {
        ADD_FAILURE() << "no completion message arrived";
        return std::nullopt;
    }
    const size_t at = *findNext();
    lastEntries_.clear();
    // Example: with messages [1, 2, 0, 5] and taken_ 0, the completion is at 3. lastEntries_ holds
    // the two entries, the 0 marker is dropped, and taken_ becomes 4.
    for (size_t i = taken_; i < at; ++i)
        if (receiver.messages[i].message == 1 || receiver.messages[i].message == 2)
            lastEntries_.push_back(receiver.messages[i]);
    taken_ = at + 1;
    return receiver.messages[at];
}

std::optional<ReceivedMessage> ServerSession::run(const QString& method, const QVariantList& args) {
    const int result = request(method, args);
    // A nonzero result, including INT_MIN from request(), means no completion is awaited; the
    // failure shows the result in hex.
    if (result != 0) {
        ADD_FAILURE() << qPrintable(method) << " refused with 0x" << std::hex << result;
        return std::nullopt;
    }
    return nextCompletion();
}

}  // namespace standin_test
