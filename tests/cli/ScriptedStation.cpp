/*
 * Serves the station server's D-Bus interface from inside the test's process, on a private bus. A
 * Factory at /ZarnikData/Document answers CreateInstance by making one Document for each caller
 * and registering it at a numbered path below itself. Each Document answers every call at once;
 * Connect, ChangeDirectory, Directory and the like then do their work on a later turn of the event
 * loop. That work is reported back through PutMessage and PutEntries calls to the object the
 * client named in SetClientId. All Documents read the shared `folders` and flood settings, and
 * they write the shared `calls` and `flooded`. Start must succeed before Environment's bus address
 * is of use, and the program must run through RunZarnikAside so that the loop turns while these
 * objects answer.
 */
#include "ScriptedStation.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include "EntryBatch.h"

namespace cli_test {

namespace {

// Result codes sent back: NotFound for a folder that cannot be entered and for every Copy or Move,
// Aborted for a listing ended by Abort, and UnknownCode for a GetInfo code not answered below.
constexpr qint32 NotFound = 0x4001F;
constexpr qint32 Aborted = 0x4006F;
constexpr qint32 UnknownCode = 0x20000;

// An empty list wrapped as a D-Bus variant. It fills a value or text slot that has nothing to say,
// so the argument keeps its variant type.
QVariant Empty() { return QVariant::fromValue(QDBusVariant(QVariant(QVariantList()))); }

// The server's interface as the real one describes it.
QString InterfaceXml() {
    // Reads the XML file at the path fixed at build time. If the file cannot be opened,
    // introspection gets an empty string.
    QFile file(QStringLiteral(ZARNIK_SERVER_BUS_XML));
    if (!file.open(QIODevice::ReadOnly)) return QString();
    const QString xml = QString::fromUtf8(file.readAll());
    // Keeps everything from the first `<interface` up to the last `</node>`, so the node wrapper
    // is dropped and only the interface elements are returned.
    const qsizetype start = xml.indexOf(QLatin1String("<interface"));
    return xml.mid(start, xml.lastIndexOf(QLatin1String("</node>")) - start);
}

}  // namespace

// The created object: the server's methods, as the stand-in answers them.
class ScriptedStation::Document : public QDBusVirtualObject {
public:
    // Holds a reference to the station, so the station must outlive every Document it owns.
    explicit Document(ScriptedStation& station) : station_(station) {}
    // Set by Factory before the object is registered; handleMessage dereferences it on every
    // reply.
    QDBusConnection* connection = nullptr;

    QString introspect(const QString&) const override { return InterfaceXml(); }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        // Returning false leaves introspection to Qt, which calls introspect() above.
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Introspectable")) return false;
        const QString member = message.member();
        const QVariantList in = message.arguments();
        // Every member is logged in arrival order, SetClientId and GetInfo included, into one list
        // shared by all Documents.
        station_.calls << member;
        // Remembers the caller's bus name and its callback path. Every later PutMessage and
        // PutEntries goes there, so a call served before SetClientId would be addressed to empty
        // names.
        if (member == QLatin1String("SetClientId")) {
            client_ = message.service();
            callback_ = in.value(0).value<QDBusObjectPath>().path();
            connection->send(message.createReply());
        } else if (member == QLatin1String("GetInfo")) {
            // Code 0x302 answers with the current folder and 0x100 with 1 while a listing runs.
            // Codes 0x700, 0x701 and 0x703 get an empty value with result 0, and any other code
            // gets UnknownCode.
            const qint16 code = in.value(0).value<qint16>();
            QVariant value = Empty();
            qint32 result = 0;
            if (code == 0x302) value = QVariant::fromValue(QDBusVariant(current_));
            else if (code == 0x100) value = QVariant::fromValue(QDBusVariant(listing_ ? 1 : 0));
            else if (code != 0x701 && code != 0x703 && code != 0x700) result = UnknownCode;
            connection->send(message.createReply({value, QVariant::fromValue(result)}));
        } else if (member == QLatin1String("Release")) {
            connection->send(message.createReply());
        } else {
            // Replies 0 first and serves on the next loop turn through a zero-time timer, so the
            // reply reaches the client before any callback that reports the outcome. `member` and
            // `in` are captured by value because the message is gone by then.
            connection->send(message.createReply(QVariant::fromValue<qint32>(0)));
            // What the request does follows its answer, as the server's messages do.
            QTimer::singleShot(0, this, [this, member, in] { Serve(member, in); });
        }
        // Every member other than introspection counts as handled, including ones it does not
        // know.
        return true;
    }

private:
    // Reports each outcome as PutMessage with a message number: 3 after Connect, 4 after
    // Disconnect, 5 at a listing's end, 6 after ChangeDirectory, and 7 or 8 after Copy or Move.
    void Serve(const QString& member, const QVariantList& in) {
        if (member == QLatin1String("Connect")) {
            Put(3, 0);
        } else if (member == QLatin1String("Disconnect")) {
            Put(4, 0);
        } else if (member == QLatin1String("ChangeDirectory")) {
            // A first argument other than 2 is answered as a success without moving.
            if (in.value(0).value<qint16>() != 2) return Put(6, 0);
            const QString path = in.value(1).toString();
            // A path starting with `C:\` is taken whole; anything else is appended to the current
            // folder with one backslash. For example, current `C:\` with `T` gives `C:\T`, and
            // current `C:\T` with `U` gives `C:\T\U`.
            const QString target = path.startsWith(QLatin1String("C:\\")) ? path
                                   : current_.endsWith(QLatin1Char('\\')) ? current_ + path
                                                                          : current_ + QLatin1Char('\\') + path;
            // Only folders laid out in `folders`, or the flood folder, can be entered. A folder
            // that is only listed fails with NotFound and its text.
            if (station_.folders.count(target) == 0 && target != station_.floodFolder)
                return Put(6, NotFound, QStringLiteral("Datei/Ordner nicht gefunden"));
            current_ = target;
            Put(6, 0);
        } else if (member == QLatin1String("Directory")) {
            // Starts a listing and clears any earlier abort. Then it either floods or sends the
            // laid-out entries.
            listing_ = true;
            aborted_ = false;
            if (current_ == station_.floodFolder) return Flood();
            QList<EntryMessage> rows;
            // Each entry becomes one row: type 1 for a folder or 2 for a file, and a tab-separated
            // text of the name, 0 for a folder or 1 for a file, and a fixed date and time.
            for (const Listed& entry : station_.folders[current_])
                rows.append({qint16(entry.folder ? 1 : 2),
                             entry.name + QStringLiteral("\t%1\t03.02.2001\t14:05:09").arg(entry.folder ? 0 : 1)});
            // An empty folder sends no batch at all, only the end message.
            if (!rows.isEmpty()) Entries(rows);
            End(0);
        } else if (member == QLatin1String("Copy") || member == QLatin1String("Move")) {
            // Copy and Move always fail with NotFound.
            Put(member == QLatin1String("Copy") ? 7 : 8, NotFound, QStringLiteral("Datei/Ordner nicht gefunden"));
        } else if (member == QLatin1String("Abort")) {
            // Abort acts only while a listing runs. It ends the listing with Aborted, and the
            // flood stops because `next` checks `aborted_`.
            if (listing_) {
                aborted_ = true;
                End(Aborted, QStringLiteral("Funktion abgebrochen"));
            }
        }
    }

    // Sends batches, four on their way at most, each after an answer.
    void Flood() {
        // One step of the flood: it sends a batch, or ends the listing once it is stopped or has
        // gone far enough.
        const auto next = [this] {
            if (!listing_ || aborted_) return;
            // Stops with code 0 once `flooded` reaches `floodMost` or `enough()` says so. Several
            // batches in flight may all arrive here, but End sends its message only once.
            if (station_.flooded >= station_.floodMost || (station_.enough && station_.enough())) return End(0);
            // Each batch of other names, the first numbered from 0.
            const qint64 first = station_.flooded;
            station_.flooded += station_.floodBatch;
            QList<EntryMessage> rows;
            rows.reserve(station_.floodBatch);
            const QString tail = QStringLiteral(".DAT\t1\t03.02.2001\t14:05:09");
            for (qint64 i = first; i < station_.flooded; ++i)
                rows.append({qint16(2), QLatin1Char('F') + QString::number(i) + tail});
            // The watcher belongs to this Document and removes itself once the client has
            // answered. Its answer triggers the next batch, so each of the four chains keeps
            // exactly one call outstanding.
            auto* watcher = new QDBusPendingCallWatcher(Entries(rows), this);
            QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [this, watcher] {
                watcher->deleteLater();
                flood_();
            });
        };
        // Stored in a member so that the watchers' slots can still call it after Flood has
        // returned. The lambda captures only `this`.
        flood_ = next;
        // Four starts make four chains of batches in flight. Starts made after the end only call
        // End again, which does nothing.
        for (int i = 0; i < 4; ++i) next();
    }

    QDBusPendingCall Entries(const QList<EntryMessage>& rows) {
        QDBusMessage call = QDBusMessage::createMethodCall(client_, callback_, QStringLiteral("ZarnikDataMessageHandler.Entries"),
                                                           QStringLiteral("PutEntries"));
        call << QVariant::fromValue(rows);
        return connection->asyncCall(call, -1);
    }

    // Clears `listing_` before sending, so each listing gets exactly one message 5, however many
    // paths lead here.
    void End(qint32 code, const QString& text = QString()) {
        if (!listing_) return;
        listing_ = false;
        Put(5, code, text);
    }

    // PutMessage carries the number, the result code, the text (or Empty when there is none) and a
    // trailing 0. Its reply is not awaited.
    void Put(qint16 number, qint32 code, const QString& text = QString()) {
        QDBusMessage call = QDBusMessage::createMethodCall(client_, callback_,
                                                           QStringLiteral("ZarnikDataMessageHandler.IZarnikDataMessageHandler"),
                                                           QStringLiteral("PutMessage"));
        call << QVariant::fromValue(number) << QVariant::fromValue(code)
             << (text.isEmpty() ? Empty() : QVariant::fromValue(QDBusVariant(text))) << QVariant::fromValue<qint32>(0);
        connection->asyncCall(call, -1);
    }

    ScriptedStation& station_;
    QString client_, callback_;
    // Each Document keeps its own current folder, starting at the drive root.
    QString current_ = QStringLiteral("C:\\");
    bool listing_ = false;
    bool aborted_ = false;
    // Holds Flood's `next` step, so that the watchers' slots can continue the flood.
    std::function<void()> flood_;
};

// A new object for each caller, as the server makes one.
class ScriptedStation::Factory : public QDBusVirtualObject {
public:
    explicit Factory(ScriptedStation& station) : station_(station) {}
    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"Automation.ClassFactory\"><method name=\"CreateInstance\">"
            "<arg type=\"o\" direction=\"out\"/></method></interface>");
    }
    // Only CreateInstance is handled. The new Document is owned by the station and gets its
    // connection before it is registered, so no message can reach it without one.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        if (message.member() != QLatin1String("CreateInstance")) return false;
        station_.documents_.push_back(std::make_unique<Document>(station_));
        Document& document = *station_.documents_.back();
        document.connection = station_.connection_.get();
        // Paths are numbered by count, so the first caller gets /ZarnikData/Document/1, the second
        // /ZarnikData/Document/2, and so on.
        const QString path = QStringLiteral("/ZarnikData/Document/%1").arg(station_.documents_.size());
        station_.connection_->registerVirtualObject(path, &document);
        station_.connection_->send(message.createReply(QVariant::fromValue(QDBusObjectPath(path))));
        return true;
    }

private:
    ScriptedStation& station_;
};

ScriptedStation::ScriptedStation() = default;

// Unregistering the tree removes the factory and every Document below it. The members are
// destroyed after this body, so by then nothing on the bus still points at them.
ScriptedStation::~ScriptedStation() {
    if (connection_) {
        connection_->unregisterObject(QStringLiteral("/ZarnikData/Document"), QDBusConnection::UnregisterTree);
        const QString name = connection_->name();
        connection_.reset();
        QDBusConnection::disconnectFromBus(name);
    }
}

// `error` is written on failure, so it must not be null. The entry batch types are registered
// before any message can carry them.
bool ScriptedStation::Start(QString* error) {
    RegisterEntryBatchTypes();
    if (!bus_.start()) {
        *error = bus_.errorString();
        return false;
    }
    // The connection name is derived from this object's address, so two stations in one process do
    // not share a named connection.
    connection_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(bus_.address(), QStringLiteral("scripted-station-%1").arg(quintptr(this))));
    factory_ = std::make_unique<Factory>(*this);
    if (!connection_->isConnected() ||
        !connection_->registerVirtualObject(QStringLiteral("/ZarnikData/Document"), factory_.get()) ||
        !connection_->registerService(QStringLiteral("ZarnikData.Document"))) {
        *error = connection_->lastError().message();
        return false;
    }
    return true;
}

// Points the program at this private bus instead of the session bus.
QProcessEnvironment ScriptedStation::Environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_.address());
    // The dates of the listings are German ones.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
    return environment;
}

// Runs the program with stdin closed and pumps the test's event loop rather than blocking, so that
// in-process D-Bus objects can answer it. `onOutput` receives all stdout gathered so far, not just
// the newest piece.
Result RunZarnikAside(const QStringList& arguments, const QProcessEnvironment& environment,
                      const QString& folder, const std::function<void(const QByteArray&)>& onOutput) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    QByteArray out;
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [&] {
        out += process.readAllStandardOutput();
        if (onOutput) onOutput(out);
    });
    process.start(QStringLiteral(ZARNIK_PROGRAM), arguments);
    process.closeWriteChannel();
    Result result;
    QDeadlineTimer guard(HangGuardMs);
    // Waits at most HangGuardMs. A run that has not ended by then is killed and returns only the
    // `(did not end)` text, with the exit code left at its default.
    while (process.state() != QProcess::NotRunning && !guard.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        result.err = QStringLiteral("(did not end)");
        return result;
    }
    // Picks up stdout that arrived after the last readyRead signal.
    out += process.readAllStandardOutput();
    // A crash is reported as exit code -1.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(out);
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

}  // namespace cli_test
