// Runs the one request an object may have at a time and ends it with exactly one
// completion message.
//
// A request starts with start(): after the line's delay its work runs on the
// event loop and ends the request with finish(), then or later (a download hands
// over to a TransferJob, a listing to a ListingJob, that it adopt()s). abort() ends the running request at
// once with its own completion message carrying 0x4006F "Funktion abgebrochen";
// Abort itself sends no completion of its own, so the client sees one message
// per request and never a stray one that could end its next request early.
// Destroying the runner, or shutDown(), ends the request without a word: the
// client has gone or released the object.
#pragma once

#include <functional>
#include <optional>
#include <utility>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <QList>

class ClientLink;
class ManyFilesJob;
class TransferJob;
class UploadFilesJob;
class UploadJob;

class RequestRunner : public QObject {
    Q_OBJECT
public:
    RequestRunner(const ClientLink& link, QObject* parent = nullptr);
    ~RequestRunner() override;

    bool isRunning() const { return running_; }
    // GetInfo 0x100: 1 while a request runs, 4 as well while dialling, 2 as
    // well while a file is on the line.
    qint32 statusBits() const;
    static constexpr qint32 TransferringBit = 2;

    // Starts a request named `what` (for the window). `work` runs after delayMs
    // and must end the request with finish(), now or later. While `dialling`,
    // status bit 4 is set until the work runs.
    void start(const QString& what, qint16 completionMessage, int delayMs,
               std::function<void()> work, bool dialling = false);
    // Sends the completion message: LParam the code, VParam when the code is
    // not 0 `text`, or the code's own text when that is empty. Ends the request;
    // does nothing when none runs.
    void finish(qint32 code, const QString& text = QString());
    // Keeps status bit 4 set until the request ends: dialling that goes on after the delay.
    void stillDialling() { dialling_ = running_; }
    // Makes `job` part of the running request: it is deleted when the request ends.
    void adopt(QObject* job);
    // The running download's job, once it has one; else null.
    const TransferJob* transfer() const;
    // The running download of many files; else null.
    const ManyFilesJob* manyFiles() const;
    // The running upload of one file, once it has its job; else null.
    const UploadJob* upload() const;
    // The running upload of many files; else null.
    const UploadFilesJob* uploadFiles() const;
    // GetInfo 0x700 after a download has ended, until the next request starts
    // (so that a client that asks once the completion came still learns it): of
    // one file that arrived its size twice, of many files the four numbers they
    // ended with; else nothing.
    std::optional<QList<qlonglong>> arrivedTransfer() const { return arrived_; }
    // Ends the running request as aborted; false when none runs.
    bool abort();
    // Ends the running request without any message.
    void shutDown();

signals:
    void finished(const QString& what, qint32 code);

private:
    // Forgets the request: its timer, its work and its job.
    void forgetRequest();

    const ClientLink& link_;
    QTimer delay_;
    std::function<void()> work_;
    QPointer<QObject> job_;
    QString what_;
    qint16 completionMessage_ = 0;
    std::optional<QList<qlonglong>> arrived_;
    bool running_ = false;
    bool dialling_ = false;
};
