// The way back to a client: its message handler (PutMessage on the object path
// it gave in SetClientId, on its own bus connection), and PutEntries on the same
// object once the client has asked for a listing's entries in batches.
//
// Nothing here ever waits on the client. post() sends and forgets; the bus keeps
// the order of what one sender sends, so a listing's entries and its completion
// arrive in order without the server waiting for each reply. ask() waits for the
// answer through a callback. A client that answers with an error, or not at all,
// costs it nothing but its answer.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>

#include <QDBusConnection>
#include <QList>
#include <QString>
#include <QVariant>

#include "EntryBatch.h"
#include "FileBatch.h"

class QObject;

class ClientLink {
public:
    explicit ClientLink(QDBusConnection bus) : bus_(std::move(bus)) {}

    // The handler: `service` is the caller's unique bus name, `path` its object.
    void setHandler(const QString& service, const QString& path);
    bool hasHandler() const { return !path_.isEmpty(); }
    QString handlerPath() const { return path_; }

    // No text the server sends is longer: every text it holds is bounded far
    // below (paths, names, the station's name), and this holds should one not be.
    static constexpr int MaxTextLength = 64 * 1024;
    // `text`, cut to MaxTextLength characters.
    static QString Bounded(const QString& text);

    // Sends a message without waiting for its reply. A null VParam travels as the
    // empty variant, a text cut to MaxTextLength. Dropped when no handler is set.
    void post(qint16 message, qint32 lParam, const QVariant& vParam = {}) const;

    // Sends a question and calls `answered` with the pResult the client wrote,
    // or 0 when it answered with an error, wrongly, or there is no handler.
    // Never calls back after `context` is gone, and never synchronously.
    void ask(qint16 message, const QVariant& vParam, QObject* context,
             std::function<void(qint32 answer)> answered) const;

    // The permission bits a file made for the client goes without: the umask it
    // told (GetInfo 0x703), else this server's own.
    void setFileMask(mode_t mask) { fileMask_ = mask & 0777; }
    mode_t fileMask() const;

    // Whether the client asked for entries in batches (GetInfo 0x701); off until it does.
    void setEntryBatches(bool on) { entryBatches_ = on; }
    bool entryBatches() const { return entryBatches_; }

    // Sends entries of a listing in their order, without waiting: one PutEntries
    // when the client asked for batches, else one PutMessage each. Lines are cut
    // to MaxTextLength.
    void postEntries(const QList<EntryMessage>& entries) const;
    // The same, awaiting the answer of the batch (or of its last PutMessage):
    // `answered(true)` once the client has taken them, `answered(false)` when it
    // answered with an error, wrongly, or there is no handler. An error answer to
    // a batch stands for an error answer to each of its entries. Never calls back
    // after `context` is gone, and never synchronously.
    void askEntries(const QList<EntryMessage>& entries, QObject* context,
                    std::function<void(bool taken)> answered) const;

    // Sends the files of a CopyFiles request that ended, as one PutFiles(a(sisx))
    // on the handler's ZarnikDataMessageHandler.Files, texts cut to MaxTextLength.
    // Nothing waits: the bus keeps its order with every other message sent.
    // `answered` once the client has answered (an error answer counts too), or at
    // once when there is no handler; never after `context` is gone, never synchronously.
    void sendFiles(const QList<FileEnded>& files, QObject* context, std::function<void()> answered) const;

    // Calls `read` once the bus itself has answered a call sent now: by then it
    // has read everything this process sent before. Never after `context` is gone,
    // never synchronously; also when the bus answered with an error.
    void whenBusHasRead(QObject* context, std::function<void()> read) const;

private:
    QDBusMessage entryMessage(qint16 message, const QString& line) const;
    QDBusMessage batchMessage(const QList<EntryMessage>& entries) const;
    // Sends `call` and hands its reply to `replied` in `context`.
    void await(const QDBusMessage& call, QObject* context, std::function<void(const QDBusMessage& reply)> replied) const;

    QDBusConnection bus_;
    QString service_;
    QString path_;
    bool entryBatches_ = false;
    std::optional<mode_t> fileMask_;
};
