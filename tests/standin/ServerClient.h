// The test process as the server's client, in raw QtDBus: a PutMessage
// receiver exported on a connection, and a session with one server object.
#pragma once

#include <map>
#include <optional>
#include <vector>

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QVariant>

#include "EntryBatch.h"
#include "FileBatch.h"
#include "HangGuard.h"

namespace standin_test {

struct ReceivedMessage {
    qint16 message = 0;
    qint32 lParam = 0;
    QVariant vParam;
};

// Argument helpers: integers keep their width on the bus.
inline QVariant Short(int value) { return QVariant::fromValue<qint16>(static_cast<qint16>(value)); }
inline QVariant Variant(const QVariant& value) { return QVariant::fromValue(QDBusVariant(value)); }
inline QVariant EmptyVariant() { return Variant(QVariant::fromValue(QVariantList())); }

// The client's callback object: records every message in order. Questions are
// answered from `answers` (by message number; 0 when absent), held back for
// answerHeld(), or, with failEverything, every call gets an error reply.
class MessageReceiver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "ZarnikDataMessageHandler.IZarnikDataMessageHandler")
public:
    MessageReceiver(QDBusConnection bus, const QString& path);
    ~MessageReceiver() override;

    // Entries of a batch are recorded here too, each as the message it stands for.
    std::vector<ReceivedMessage> messages;
    int batches = 0;          // PutEntries calls received
    int singleEntries = 0;    // entries that came as PutMessage
    std::map<qint16, qint32> answers{{263, 4}, {264, 4}};
    // The files of CopyFiles requests that ended, in the order told, and the
    // PutFiles calls that told them; `messages` holds a message 0 for each call,
    // so that the order with the completion shows.
    std::vector<FileEnded> files;
    int fileBatches = 0;
    bool holdQuestions = false;
    bool failEverything = false;

    // Answers the questions held back so far.
    void answerHeld(qint32 answer);
    int count(qint16 message) const;
    QString path() const { return path_; }

public slots:
    int PutMessage(short message, int lParam, const QDBusVariant& vParam, int pResult, const QDBusMessage& call);

private:
    friend class EntriesReceiver;
    friend class FilesReceiver;
    void putEntries(const QList<EntryMessage>& entries, const QDBusMessage& call);
    void putFiles(const QList<FileEnded>& files);

    QDBusConnection bus_;
    QString path_;
    std::vector<QDBusMessage> held_;
};

// PutEntries on the receiver's object (interface ZarnikDataMessageHandler.Entries).
class EntriesReceiver : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "ZarnikDataMessageHandler.Entries")
public:
    explicit EntriesReceiver(MessageReceiver* receiver) : QDBusAbstractAdaptor(receiver), receiver_(receiver) {}

public slots:
    void PutEntries(const QList<EntryMessage>& entries, const QDBusMessage& call) {
        receiver_->putEntries(entries, call);
    }

private:
    MessageReceiver* receiver_;
};

// PutFiles on the receiver's object (interface ZarnikDataMessageHandler.Files).
class FilesReceiver : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "ZarnikDataMessageHandler.Files")
public:
    explicit FilesReceiver(MessageReceiver* receiver) : QDBusAbstractAdaptor(receiver), receiver_(receiver) {}

public slots:
    void PutFiles(const QList<FileEnded>& files) { receiver_->putFiles(files); }

private:
    MessageReceiver* receiver_;
};

// How long a call waits for its reply: only a hang reaches it.
inline constexpr int kReplyBoundMs = test_support::kHangGuardMs;

// One object of the server, created through the class factory on `bus`; its
// messages go to `receiver`. Released when the session ends.
class ServerSession {
public:
    explicit ServerSession(QDBusConnection bus = QDBusConnection::sessionBus(),
                           const QString& handlerPath = QStringLiteral("/Handler"));
    ~ServerSession();

    // CreateInstance and SetClientId; false (with a test failure) when refused.
    bool create();
    void release();

    // A raw call of the object's method; the reply or error as it came.
    QDBusMessage call(const QString& method, const QVariantList& args = {},
                      const QString& interface = QStringLiteral("ZarnikData.Document"),
                      int timeoutMs = kReplyBoundMs);
    // The result code of a method (its last out value), or INT_MIN on an error reply.
    int request(const QString& method, const QVariantList& args = {}, int timeoutMs = kReplyBoundMs);
    // GetInfo: the value and the result code.
    std::pair<QVariant, int> info(int code, const QVariant& valueIn = EmptyVariant());

    // Waits for the next completion message (3 to 10) not yet taken.
    std::optional<ReceivedMessage> nextCompletion(int timeoutMs = test_support::kHangGuardMs);
    // request() that must be accepted, then its completion.
    std::optional<ReceivedMessage> run(const QString& method, const QVariantList& args = {});
    // Entries (messages 1 and 2) received since the last completion taken.
    std::vector<ReceivedMessage> entriesBeforeLastCompletion() const { return lastEntries_; }

    QDBusConnection bus;
    MessageReceiver receiver;
    QString service;  // the server's unique name
    QString path;

private:
    size_t taken_ = 0;
    std::vector<ReceivedMessage> lastEntries_;
};

// The class-4 code and text of a completion message, for readable comparisons.
inline QString Describe(const ReceivedMessage& m) {
    return QStringLiteral("message %1, LParam 0x%2, VParam \"%3\"")
        .arg(m.message)
        .arg(static_cast<quint32>(m.lParam), 0, 16)
        .arg(m.vParam.toString());
}

}  // namespace standin_test
