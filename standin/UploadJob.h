// One upload of a file of the local current folder into the station's current
// folder, for every kind of station: the mirror of TransferJob. The local file
// is opened here, by descriptor below the local folder without following a
// link (LocalWalk::OpenFile); the station's FileSink writes it under a
// temporary name, flushes it and renames it over the target.
//
// Questions, answered by the client in pResult (4 means yes), as a download's:
//  263  a file of that name is on the station: overwrite it? Anything but 4
//       ends the upload with 0x40026 "Datei/Ordner existiert bereits".
//  264  (Move only, once the station's copy has its final name) delete the
//       local original? Anything but 4 keeps it; the Move still succeeds.
// A job that fails, is aborted or destroyed leaves nothing of the file on the
// station.
#pragma once

#include <memory>

#include <QObject>
#include <QString>

#include "FileSink.h"
#include "LocalWalk.h"

class ClientLink;

class UploadJob : public QObject {
    Q_OBJECT
public:
    struct Order {
        std::shared_ptr<FileSink> sink;
        QString localDir;  // the local current folder
        QString name;      // the file's name there
        bool move = false;
    };

    UploadJob(Order order, const ClientLink& link, QObject* parent = nullptr);
    ~UploadJob() override;

    // Begins on the event loop; ends with finished(), exactly once, unless destroyed first.
    void start();
    qint64 bytesDone() const { return order_.sink->bytesDone(); }
    // The local file's size once it is open, or what arrived of one that grew.
    qint64 bytesTotal() const;
    bool sizeKnown() const { return opened_; }
    // The file's name as the station names it.
    QString name() const { return order_.sink->shown(); }
    bool isTransferring() const { return storing_; }

signals:
    // 0, or the class-4 code and the text for the client (empty: the code's own).
    void finished(qint32 code, const QString& text);

private:
    void store(bool replace);
    void askToRemoveOriginal();
    void end(qint32 code, const QString& text = QString());

    Order order_;
    const ClientLink& link_;
    LocalWalk::Opened local_;
    bool opened_ = false;
    bool storing_ = false;
    bool ended_ = false;
};
