// The server as a whole: owns the bus name ZarnikData.Document, exports the
// class factory, keeps the objects it created, and decides when to end.
//
// Objects: each belongs to the connection that created it. When that connection
// leaves the bus (QDBusServiceWatcher on its unique name), its objects go,
// running transfers stop and their partial files with them; everyone else is
// served on.
//
// Lifetime: the server ends when it holds no object and shows no window, after
// a grace period; first it gives up its bus name and serves what is already on
// the way, so a client that calls just then is not left without an answer. It
// also ends when its bus connection closes (polled, as QtDBus does not signal
// it), so a private bus that goes away leaves no server behind.
#pragma once

#include <map>

#include <QDBusServiceWatcher>
#include <QObject>
#include <QTimer>

#include "ClassFactory.h"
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
    // A shown window keeps the server running.
    void setWindowShown(bool shown);

signals:
    // A line for the window: a call, a connection, a transfer.
    void activity(const QString& line);
    void objectCountChanged(int count);

private:
    QDBusObjectPath createObject(const QString& creator);
    void dropObject(const QString& path);
    void creatorLeft(const QString& creator);
    void reviewLifetime();
    void idleGraceOver();
    void drainOver();
    void checkConnection();

    ServerContext context_;
    ClassFactory factory_;
    QDBusServiceWatcher creators_;
    std::map<QString, DocumentObject*> objects_;  // by object path
    QTimer idleGrace_;
    QTimer drain_;
    QTimer connectionPoll_;
    quint64 nextObjectNumber_ = 1;
    bool windowShown_ = false;
    bool ownsName_ = false;
};
