/*
 * Builds and sends the D-Bus calls that carry messages back to one client's handler: PutMessage
 * for single messages, questions and unbatched entries, PutEntries for entry batches, and PutFiles
 * for ended files. Every outgoing text passes through Bounded, either directly or by copying a
 * list in which some member is too long. Sends that want no answer use bus_.send; those that do go
 * through await, which parents the pending-call watcher to the caller's context. Until setHandler
 * gives a non-empty path, sends are dropped and askers get a default answer on the next event-loop
 * turn.
 */
#include "ClientLink.h"

#include <algorithm>
#include <optional>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QObject>
#include <QTimer>

#include "ProcessUmask.h"
#include "ZarnikDataServer.h"

namespace {

using ZarnikDataServer::EntriesInterface;
using ZarnikDataServer::FilesInterface;
using ZarnikDataServer::HandlerInterface;

// The empty variant travels as a variant holding an empty array of variants.
QDBusVariant ToWire(const QVariant& value) {
    // A string is cut first. Any other valid value goes as it is, and an invalid (null) QVariant
    // becomes an empty QVariantList, so the variant still carries a value.
    if (value.typeId() == QMetaType::QString) return QDBusVariant(ClientLink::Bounded(value.toString()));
    return QDBusVariant(value.isValid() ? value : QVariant::fromValue(QVariantList()));
}

// PutMessage's answer: its pResult, when the reply is one.
std::optional<qint32> AnswerOf(const QDBusMessage& reply) {
    // Only a method reply with exactly one int argument counts. An error reply, a reply with zero
    // or two arguments, or a pResult of another type such as uint gives nothing, which callers
    // turn into 0 or false.
    const QVariantList args = reply.arguments();
    if (reply.type() != QDBusMessage::ReplyMessage || args.size() != 1 ||
        args.first().metaType() != QMetaType::fromType<int>())
        return std::nullopt;
    return args.first().toInt();
}

}  // namespace

QString ClientLink::Bounded(const QString& text) {
    // Length is counted in QString units: 65536 units pass unchanged, and 65537 lose their last
    // one.
    return text.size() <= MaxTextLength ? text : text.left(MaxTextLength);
}

mode_t ClientLink::fileMask() const {
    // The process umask is read once, on the first call, and kept in a function-local static. A
    // mask the client set through setFileMask (already ANDed with 0777) takes precedence over it.
    static const mode_t own = platform::ProcessUmask();
    return fileMask_.value_or(own);
}

void ClientLink::setHandler(const QString& service, const QString& path) {
    // An empty path leaves hasHandler() false, so every later send is dropped again.
    service_ = service;
    path_ = path;
}

void ClientLink::post(qint16 message, qint32 lParam, const QVariant& vParam) const {
    if (!hasHandler()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(service_, path_,
                                                       QString::fromLatin1(HandlerInterface),
                                                       QStringLiteral("PutMessage"));
    // The explicit qint16 and qint32 fix the call's signature as (n, i, v, i). The last argument
    // is the pResult slot, sent as 0 because post never reads an answer.
    call << QVariant::fromValue<qint16>(message) << QVariant::fromValue<qint32>(lParam)
         << QVariant::fromValue(ToWire(vParam)) << QVariant::fromValue<qint32>(0);
    bus_.send(call);
}

void ClientLink::ask(qint16 message, const QVariant& vParam, QObject* context,
                     std::function<void(qint32)> answered) const {
    if (!hasHandler()) {
        // Even with no handler the callback runs asynchronously, through a zero-delay timer owned
        // by context. If context is destroyed first, the timer never fires.
        QTimer::singleShot(0, context, [answered] { answered(0); });
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service_, path_,
                                                       QString::fromLatin1(HandlerInterface),
                                                       QStringLiteral("PutMessage"));
    // A question sends lParam as 0; the client's answer comes back as the single int in its reply.
    call << QVariant::fromValue<qint16>(message) << QVariant::fromValue<qint32>(0)
         << QVariant::fromValue(ToWire(vParam)) << QVariant::fromValue<qint32>(0);
    await(call, context, [answered](const QDBusMessage& reply) { answered(AnswerOf(reply).value_or(0)); });
}

// Builds the call but does not send it. Unlike post, it does not check for a handler, so its
// callers test hasHandler first.
QDBusMessage ClientLink::entryMessage(qint16 message, const QString& line) const {
    QDBusMessage call = QDBusMessage::createMethodCall(service_, path_, QString::fromLatin1(HandlerInterface),
                                                       QStringLiteral("PutMessage"));
    call << QVariant::fromValue<qint16>(message) << QVariant::fromValue<qint32>(0)
         << QVariant::fromValue(QDBusVariant(Bounded(line))) << QVariant::fromValue<qint32>(0);
    return call;
}

QDBusMessage ClientLink::batchMessage(const QList<EntryMessage>& entries) const {
    // The batch types are registered with the D-Bus type system on the first batch, before any
    // EntryMessage list is marshalled. The static's initialisation runs once, even across threads.
    static const bool registered = [] {
        RegisterEntryBatchTypes();
        return true;
    }();
    (void)registered;
    QDBusMessage call = QDBusMessage::createMethodCall(service_, path_, QString::fromLatin1(EntriesInterface),
                                                       QStringLiteral("PutEntries"));
    // When every line already fits, the caller's list is marshalled as it is. A copy is made only
    // when some line is too long, and then every line in the copy is cut.
    const bool bounded = std::all_of(entries.begin(), entries.end(),
                                     [](const EntryMessage& entry) { return entry.line.size() <= MaxTextLength; });
    if (bounded) {
        call << QVariant::fromValue(entries);
        return call;
    }
    QList<EntryMessage> cut = entries;
    for (EntryMessage& entry : cut) entry.line = Bounded(entry.line);
    call << QVariant::fromValue(cut);
    return call;
}

void ClientLink::postEntries(const QList<EntryMessage>& entries) const {
    // An empty list sends nothing. Without batches, each entry goes as its own PutMessage in list
    // order.
    if (!hasHandler() || entries.isEmpty()) return;
    if (entryBatches_) {
        bus_.send(batchMessage(entries));
        return;
    }
    for (const EntryMessage& entry : entries) bus_.send(entryMessage(entry.message, entry.line));
}

void ClientLink::askEntries(const QList<EntryMessage>& entries, QObject* context,
                            std::function<void(bool taken)> answered) const {
    if (!hasHandler() || entries.isEmpty()) {
        // No handler answers false; an empty list with a handler answers true. Both answers come
        // on the next event-loop turn.
        const bool taken = hasHandler();
        QTimer::singleShot(0, context, [answered, taken] { answered(taken); });
        return;
    }
    if (entryBatches_) {
        // PutEntries answers nothing: any reply that is no error says the batch was taken.
        await(batchMessage(entries), context,
              [answered](const QDBusMessage& reply) { answered(reply.type() == QDBusMessage::ReplyMessage); });
        return;
    }
    // The loop sends all entries except the last without awaiting them. It runs zero times for a
    // single entry. Only the last PutMessage is awaited, and it counts as taken when its reply
    // carries an int pResult.
    for (qsizetype i = 0; i + 1 < entries.size(); ++i) bus_.send(entryMessage(entries[i].message, entries[i].line));
    await(entryMessage(entries.last().message, entries.last().line), context,
          [answered](const QDBusMessage& reply) { answered(AnswerOf(reply).has_value()); });
}

void ClientLink::sendFiles(const QList<FileEnded>& files, QObject* context, std::function<void()> answered) const {
    // The types are registered on the first call, even when nothing is then sent.
    static const bool registered = [] {
        RegisterFileBatchTypes();
        return true;
    }();
    (void)registered;
    if (!hasHandler() || files.isEmpty()) {
        QTimer::singleShot(0, context, [answered] { answered(); });
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service_, path_, QString::fromLatin1(FilesInterface),
                                                       QStringLiteral("PutFiles"));
    // Both the path and the text of each file are checked. A file with a 10-unit path and a
    // 70000-unit text makes the whole list be copied and cut.
    const bool bounded = std::all_of(files.begin(), files.end(), [](const FileEnded& file) {
        return file.path.size() <= MaxTextLength && file.text.size() <= MaxTextLength;
    });
    if (bounded) {
        call << QVariant::fromValue(files);
    } else {
        QList<FileEnded> cut = files;
        for (FileEnded& file : cut) {
            file.path = Bounded(file.path);
            file.text = Bounded(file.text);
        }
        call << QVariant::fromValue(cut);
    }
    // The reply's content is ignored, so an error answer also calls answered.
    await(call, context, [answered](const QDBusMessage&) { answered(); });
}

void ClientLink::await(const QDBusMessage& call, QObject* context,
                       std::function<void(const QDBusMessage& reply)> replied) const {
    // The watcher belongs to the context: when the request ends first, the late
    // answer goes nowhere.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), context);
    // context is also the connection's context, so the lambda is dropped together with context.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [replied](QDBusPendingCallWatcher* self) {
                         // deleteLater rather than delete, because the watcher is still emitting
                         // finished while this runs.
                         self->deleteLater();
                         replied(self->reply());
                     });
}

void ClientLink::whenBusHasRead(QObject* context, std::function<void()> read) const {
    // GetId is sent only for its round trip. The id it returns is ignored, as is an error, and
    // read runs once the answer arrives.
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [read](QDBusPendingCallWatcher* self) {
        self->deleteLater();
        read();
    });
}
