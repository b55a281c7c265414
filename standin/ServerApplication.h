// The server as a whole: owns the bus name ZarnikData.Document, exports the
// class factory, keeps the objects it created, and decides when to end.
//
// Objects: each belongs to the connection that created it, and one connection
// may hold at most MaxObjectsPerClient of them (more are refused with a reason).
// When that connection leaves the bus (QDBusServiceWatcher on its unique name),
// its objects go, running transfers stop and their partial files with them;
// everyone else is served on. Objects are kept by client as well as by path, so
// that a client's leaving costs what it held, not what the server holds.
//
// Lifetime: the server ends when it holds no object and shows no window, after
// a grace period; first it gives up its bus name and serves what is already on
// the way, so a client that calls just then is not left without an answer. It
// also ends when its bus connection closes (polled, as QtDBus does not signal
// it), so a private bus that goes away leaves no server behind.
#pragma once

#include <map>
#include <vector>

#include <QDBusServiceWatcher>
#include <QHash>
#include <QSet>
#include <QObject>
#include <QTimer>

#include "ClassFactory.h"
#include "PhoneBook.h"
#include "ServerContext.h"

class DocumentObject;

class ServerApplication : public QObject {
    Q_OBJECT
public:
    explicit ServerApplication(const ServerContext& context, QObject* parent = nullptr);
    ~ServerApplication() override;

    // Owns the bus name and exports the factory; false with the reason otherwise.
    bool start(QString* error);
    int objectCount() const { return static_cast<int>(objects_.size()); }
    // No program needs more at once; a client that asks for more is refused.
    static constexpr int MaxObjectsPerClient = 100;
    // The downloads on the line now, named by client and object.
    struct Transfer {
        QString name;
        qint64 done = 0;
        qint64 total = 0;
    };
    std::vector<Transfer> runningTransfers() const;
    // A shown window keeps the server running.
    void setWindowShown(bool shown);

signals:
    // A line for the window: a call, a connection, a transfer.
    void activity(const QString& line);
    void objectCountChanged(int count);

private:
    QDBusObjectPath createObject(const QString& creator, QString* refusal);
    void dropObject(const QString& path);
    void creatorLeft(const QString& creator);
    void reviewLifetime();
    void idleGraceOver();
    void drainOver();
    void checkConnection();

    PhoneBook phoneBook_;
    PhoneBook userPhoneBook_;  // the user's own, asked after the installed one
    ServerContext context_;
    ClassFactory factory_;
    QDBusServiceWatcher creators_;
    std::map<QString, DocumentObject*> objects_;  // by object path
    QHash<QString, QSet<QString>> pathsByCreator_;  // the creator's unique name: its objects' paths
    QTimer idleGrace_;
    QTimer drain_;
    QTimer connectionPoll_;
    quint64 nextObjectNumber_ = 1;
    bool windowShown_ = false;
    bool ownsName_ = false;
};
