// One served object: what CreateInstance hands a client. It implements
// interface ZarnikData.Document and Automation.Object (the adaptors are
// generated from server/ZarnikData.Document.xml) for the client that created
// it and nobody else.
//
// Every method answers at once with a result code; a request that is accepted
// (result 0) runs on and ends later with exactly one message to the client:
//   Connect          3  LParam 0 = connected, else the class-4 code, VParam its text
//   Disconnect       4
//   Directory        entries (1 folder, 2 file), then 5
//   ChangeDirectory  6
//   Copy             7
//   Move             8
//   CopyFiles        7, or 8 with the move flag, after the last PutFiles
// Copy, Move and CopyFiles take side 6 (download) and side 5 (upload).
// Abort ends the running request with that request's own message carrying
// 0x4006F and sends none of its own. Result classes at the call: 2 bad
// arguments (side out of range, empty number, a path where a bare file name
// belongs), 3 a server detail (see ServerTexts.h), 4 a refused path
// (0x40020), 5 busy. Things the station has to be asked about (no answer on a
// number, a missing file or folder) are reported in the completion message.
#pragma once

#include <memory>
#include <optional>

#include <QDBusContext>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QString>

#include "ClientLink.h"
#include "EntryLine.h"
#include "LeftOut.h"
#include "RequestRunner.h"
#include "ServerContext.h"
#include "Station.h"


class DocumentObject : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    // `creator` is the unique bus name of the client that may call this object.
    DocumentObject(const ServerContext& context, const QString& creator, QObject* parent = nullptr);
    ~DocumentObject() override;

    QString creator() const { return creator_; }
    // Ends any running request silently; the object takes no more work.
    void shutDown();

    // The download on the line, for the window: its name, bytes done and total.
    struct Transfer {
        QString name;
        qint64 done = 0;
        qint64 total = 0;
    };
    std::optional<Transfer> runningTransfer() const;

    // The bus methods, called by the generated adaptors.
    void SetClientId(const QDBusObjectPath& handler);
    int Connect(const QString& number, const QString& param2, const QString& param3, short mode);
    int Disconnect();
    int Abort();
    int Directory(short side);
    int ChangeDirectory(short side, const QString& path);
    int Copy(short side, const QString& fileName);
    int Move(short side, const QString& fileName);
    // ZarnikData.Document.Files: many files in one request (ManyFilesJob.h).
    int CopyFiles(short side, const QStringList& names, uint flags);
    QDBusVariant GetInfo(short code, const QDBusVariant& valueIn, int& result);
    void Release();

signals:
    // A line for the server's window about what this object was asked or did.
    void activity(const QString& line);
    // The client released the object; its owner unregisters and deletes it.
    void releaseRequested();

private:
    // Asks the bus for the creator's process and takes the locale of its environment.
    void learnClientLocale();
    // True when the message comes from the creator; else sends a bus error.
    bool callerIsCreator();
    // Says in the journal why a request is refused; returns `code`.
    int refused(int code, const QString& why);
    // Result of the checks every request makes first: 0, or the code to answer.
    int refusal(bool needsConnection);
    int download(short side, const QString& fileName, bool move);
    // Copy and Move with side 5, CopyFiles with side 5 (DocumentUpload.cpp).
    int upload(const QString& fileName, bool move);
    int uploadFiles(const QStringList& names, uint flags);
    // Why the station cannot hold the names of `parts`, for the journal; empty when it can.
    QString unholdable(const QStringList& parts) const;
    void listLocal();
    void listRemote();
    // Hands the local listing to a ListingJob that sends one entry message per
    // entry whose name a line can carry.
    void sendEntries(std::unique_ptr<EntryLine::FolderReader> reader);
    // Keeps what the listing left out for GetInfo 0x704 and names it in the journal.
    void keepLeftOut(const LeftOut::Record& record);

    bool connected() const { return station_ && connected_; }
    // Dials the station the phone book found, as the running Connect request.
    void dial(std::shared_ptr<Station> station, const QString& user, QString password);
    // Hangs up: the station's running work is cancelled and the station let go.
    void dropStation();
    // The station's line broke: the running request fails, then the connection's end is told.
    void stationLost(qint32 code, const QString& text);
    // Makes a request's work on the station part of the running request: when the
    // runner lets the request go unfinished (Abort, the client leaving), the work
    // is cancelled, so that its answer never ends another request, and
    // `abandoned` runs. Its `done` is set once the station has answered.
    class StationRequest* trackStationWork(std::function<void()> abandoned = {});

    // Longer numbers are no telephone numbers.
    static constexpr int MaxNumberLength = 255;

    ServerContext context_;
    QString creator_;
    ClientLink link_;
    RequestRunner runner_;
    // The station of the connection (dialled or dialling), whatever its kind.
    std::shared_ptr<Station> station_;
    bool connected_ = false;
    Station::Place remoteDir_;
    QString localDir_;
    // The client's locale for the dates of its listings (this server's own until
    // the client's is known, or where it cannot be read).
    QLocale clientLocale_;
    // What the last listing left out, from its start (nothing yet) to the next one's.
    LeftOut::Record leftOut_;
    bool shutDown_ = false;
};
