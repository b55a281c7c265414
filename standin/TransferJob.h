// One download from the station into the local current folder, at line rate.
//
// The file arrives in a temporary file in the target folder (QSaveFile; on Linux
// an unnamed one) that is flushed and put in place of the target only once
// complete; a job that fails, is aborted or destroyed leaves no partial file.
//
// Questions, answered by the client in pResult (4 means yes):
//  263  the target exists: overwrite it? Anything but 4 ends the download with
//       0x40026 "Datei/Ordner existiert bereits".
//  264  (Move only, once the copy is complete) delete the original on the
//       station? Anything but 4 keeps it; the Move still succeeds.
#pragma once

#include <memory>

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QSaveFile>
#include <QString>
#include <QTimer>

#include "LineTiming.h"

class ClientLink;

class TransferJob : public QObject {
    Q_OBJECT
public:
    struct Order {
        QString sourcePath;  // the station's file on this machine
        QString targetDir;   // the local current folder
        QString targetName;  // the file's name there
        bool removeSource = false;
    };

    TransferJob(Order order, const ClientLink& link, const LineTiming& timing, QObject* parent = nullptr);
    ~TransferJob() override;

    // Begins on the event loop; ends with finished(), exactly once, unless destroyed first.
    void start();
    qint64 bytesDone() const { return done_; }
    // Whether the file is on the line now (not asking, not finished).
    bool isTransferring() const { return tick_.isActive(); }

signals:
    // 0, or the class-4 code of the failure. The job has cleaned up before.
    void finished(qint32 code);

private:
    void openFiles();
    void transferStep();
    void completeCopy();
    void end(qint32 code);

    Order order_;
    const ClientLink& link_;
    LineTiming timing_;
    QFile source_;
    QByteArray buffer_;
    std::unique_ptr<QSaveFile> target_;
    QTimer tick_;
    qint64 done_ = 0;
};
