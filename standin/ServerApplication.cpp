/*
 * Offers a class factory on the session bus under the ProgID and makes one DocumentObject per
 * call, registered under a numbered path and tracked by the creator's bus name. An object goes
 * when it asks for release or when its creator leaves the bus. reviewLifetime decides when the
 * process ends: with no objects and no window shown, an idle grace timer runs, then the bus name
 * is given up, then a short drain, then quit. A new object or a shown window during grace or drain
 * cancels both and takes the name back. Losing the bus connection, checked every 500 ms, quits at
 * once.
 */
#include "ServerApplication.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>

#include "DocumentObject.h"
#include "ZarnikDataServer.h"

namespace {

QString ProgId() { return QString::fromLatin1(ZarnikDataServer::ProgId); }
// "/" + the ProgID with dots as slashes.
QString FactoryPath() { return QLatin1Char('/') + ProgId().replace(QLatin1Char('.'), QLatin1Char('/')); }

// Calls already routed to the server when it gave up its name get this long to arrive.
constexpr int DrainMs = 200;
constexpr int ConnectionPollMs = 500;

}  // namespace

// The watcher starts with no service; each creator is added when it gets its first object.
ServerApplication::ServerApplication(const ServerContext& context, QObject* parent)
    : QObject(parent),
      phoneBook_(context.stationsDir),
      userPhoneBook_(context.userStationsDir),
      context_(context),
      factory_([this](const QString& creator, QString* refusal) { return createObject(creator, refusal); }),
      creators_(QString(), context.bus, QDBusServiceWatcher::WatchForUnregistration) {
    // The pointers go into this object's own copy of the context, which every DocumentObject is
    // built from. The user phone book is offered only when its folder is set.
    context_.phoneBook = &phoneBook_;
    if (!context_.userStationsDir.isEmpty()) context_.userPhoneBook = &userPhoneBook_;
    connect(&phoneBook_, &PhoneBook::activity, this, &ServerApplication::activity);
    connect(&userPhoneBook_, &PhoneBook::activity, this, &ServerApplication::activity);
    connect(&creators_, &QDBusServiceWatcher::serviceUnregistered, this, &ServerApplication::creatorLeft);
    idleGrace_.setSingleShot(true);
    connect(&idleGrace_, &QTimer::timeout, this, &ServerApplication::idleGraceOver);
    drain_.setSingleShot(true);
    connect(&drain_, &QTimer::timeout, this, &ServerApplication::drainOver);
    connect(&connectionPoll_, &QTimer::timeout, this, &ServerApplication::checkConnection);
}

// objects_ holds raw pointers; an object dropped earlier is already gone from the map and waits on
// deleteLater.
ServerApplication::~ServerApplication() {
    // Ends running transfers, and so removes their partial files.
    for (auto& [path, object] : objects_) delete object;
}

bool ServerApplication::start(QString* error) {
    QDBusConnection bus = context_.bus;
    if (!bus.isConnected()) {
        *error = QStringLiteral("Keine Verbindung zum Sitzungsbus: %1").arg(bus.lastError().message());
        return false;
    }
    // The factory path is registered before the name, so a client that finds the name also finds
    // the factory.
    if (!bus.registerObject(FactoryPath(), &factory_, QDBusConnection::ExportAdaptors)) {
        *error = QStringLiteral("Die Klassenfabrik %1 lässt sich nicht anmelden").arg(FactoryPath());
        return false;
    }
    if (!bus.registerService(ProgId())) {
        *error = QStringLiteral("%1 wird bereits von einem anderen Prozess angeboten").arg(ProgId());
        return false;
    }
    ownsName_ = true;
    connectionPoll_.start(ConnectionPollMs);
    // With no object and no window shown, this already starts the idle grace.
    reviewLifetime();
    emit activity(QStringLiteral("Der Server bietet %1 an, unter dem Busnamen %2").arg(ProgId(), bus.baseService()));
    return true;
}

std::vector<ServerApplication::Transfer> ServerApplication::runningTransfers() const {
    std::vector<Transfer> transfers;
    for (const auto& [path, object] : objects_)
        if (const auto transfer = object->runningTransfer())
            transfers.push_back({QStringLiteral("%1 (Client %2)").arg(transfer->name, object->creator()),
                                 transfer->done, transfer->total});
    return transfers;
}

void ServerApplication::setWindowShown(bool shown) {
    windowShown_ = shown;
    reviewLifetime();
}

QDBusObjectPath ServerApplication::createObject(const QString& creator, QString* refusal) {
    // operator[] creates an empty set for a creator seen for the first time.
    QSet<QString>& paths = pathsByCreator_[creator];
    if (paths.size() >= MaxObjectsPerClient) {
        *refusal = QStringLiteral("Client %1 hält bereits %2 Objekte, mehr erhält kein Client").arg(creator).arg(paths.size());
        emit activity(QStringLiteral("Client %1 möchte ein weiteres Objekt; abgelehnt, er hält bereits %2")
                          .arg(creator)
                          .arg(paths.size()));
        return {};
    }
    // Numbers are never reused, so no object path repeats within the process.
    const quint64 number = nextObjectNumber_++;
    const QString path = FactoryPath() + QStringLiteral("/Object%1").arg(number);
    auto* object = new DocumentObject(context_, creator, this);
    connect(object, &DocumentObject::activity, this, [this, creator, number](const QString& line) {
        emit activity(QStringLiteral("Client %1, Objekt %2: %3").arg(creator).arg(number).arg(line));
    });
    // Queued: the object is still answering its Release when it asks to go.
    connect(object, &DocumentObject::releaseRequested, this, [this, path] { dropObject(path); },
            Qt::QueuedConnection);
    context_.bus.registerObject(path, object, QDBusConnection::ExportAdaptors);
    objects_[path] = object;
    // The creator is watched only from its first object on; dropObject and creatorLeft stop the
    // watch again.
    const bool firstOfCreator = paths.isEmpty();
    paths.insert(path);
    if (firstOfCreator) {
        creators_.addWatchedService(creator);
        // It may have left before the watch was set; the bus itself answers this,
        // no client is waited for.
        if (!context_.bus.interface()->isServiceRegistered(creator))
            QMetaObject::invokeMethod(this, [this, creator] { creatorLeft(creator); }, Qt::QueuedConnection);
    }
    emit activity(QStringLiteral("Client %1 erhält das Objekt %2").arg(creator).arg(number));
    emit objectCountChanged(objectCount());
    reviewLifetime();
    return QDBusObjectPath(path);
}

void ServerApplication::dropObject(const QString& path) {
    const auto found = objects_.find(path);
    if (found == objects_.end()) return;
    DocumentObject* object = found->second;
    objects_.erase(found);
    context_.bus.unregisterObject(path);
    // shutDown ends any running request without a message; deleteLater waits because the object
    // may still be answering a call.
    object->shutDown();
    object->deleteLater();
    // Reading the creator after deleteLater works because deletion waits for the event loop.
    const QString creator = object->creator();
    const auto paths = pathsByCreator_.find(creator);
    if (paths != pathsByCreator_.end()) {
        paths->remove(path);
        if (paths->isEmpty()) {
            pathsByCreator_.erase(paths);
            creators_.removeWatchedService(creator);
        }
    }
    emit objectCountChanged(objectCount());
    reviewLifetime();
}

void ServerApplication::creatorLeft(const QString& creator) {
    // take removes the entry first, so dropObject finds no set for this creator and leaves the
    // watch alone. A late queued call for a creator already handled finds nothing.
    const QSet<QString> paths = pathsByCreator_.take(creator);
    if (!paths.isEmpty())
        emit activity(paths.size() == 1
                          ? QStringLiteral("Client %1 hat den Bus verlassen; sein Objekt wird freigegeben").arg(creator)
                          : QStringLiteral("Client %1 hat den Bus verlassen; seine %2 Objekte werden freigegeben")
                                .arg(creator)
                                .arg(paths.size()));
    for (const QString& path : paths) dropObject(path);
    creators_.removeWatchedService(creator);
}

void ServerApplication::reviewLifetime() {
    const bool idle = objects_.empty() && !windowShown_;
    if (!idle) {
        idleGrace_.stop();
        if (drain_.isActive()) drain_.stop();
        // When registering fails, ownsName_ stays false and the next review tries again.
        if (!ownsName_) ownsName_ = context_.bus.registerService(ProgId());
        return;
    }
    // A grace or drain already running is not restarted.
    if (!idleGrace_.isActive() && !drain_.isActive()) idleGrace_.start(context_.timing.idleGraceMs);
}

void ServerApplication::idleGraceOver() {
    // New clients go to a new server from now on; calls already on their way
    // here are still answered during the drain.
    context_.bus.unregisterService(ProgId());
    ownsName_ = false;
    drain_.start(DrainMs);
}

void ServerApplication::drainOver() {
    // The state is checked again here: an object or the window may have come during the drain, and
    // reviewLifetime then takes the name back.
    if (objects_.empty() && !windowShown_) QCoreApplication::quit();
    else reviewLifetime();
}

void ServerApplication::checkConnection() {
    if (!context_.bus.isConnected()) QCoreApplication::quit();
}
