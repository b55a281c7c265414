// The ends of a request's files, told to the client (PutFiles) in the order the
// files ended: BatchReports of them at most in one call, ReportMs after the
// first at the latest. While UnansweredReports calls wait for the client's
// answer the request holds back (backlogged()), so that a slow client bounds
// what is kept. The first failure is kept too: the request ends with it.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

#include "FileBatch.h"

class ClientLink;

class FileReports : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype BatchReports = 256;
    static constexpr int ReportMs = 100;
    static constexpr int UnansweredReports = 16;

    // `backlogChanged` is called whenever backlogged() may have changed.
    FileReports(const ClientLink& link, std::function<void()> backlogChanged,
                QObject* parent = nullptr);

    // One file ended: 0, or its code and text (the code's own text when empty).
    // True when it is the request's first failure.
    bool add(const QString& path, qint32 code, const QString& text, qint64 size);
    // Tells what is waiting now.
    void send();
    // Tells nothing more (the request has gone).
    void stop() { timer_.stop(); }

    bool backlogged() const { return unanswered_ >= UnansweredReports; }
    qint64 ended() const { return ended_; }
    qint32 firstCode() const { return firstCode_; }
    const QString& firstText() const { return firstText_; }

private:
    const ClientLink& link_;
    std::function<void()> backlogChanged_;
    QList<FileEnded> waiting_;
    QTimer timer_;
    int unanswered_ = 0;
    qint64 ended_ = 0;
    qint32 firstCode_ = 0;
    QString firstText_;
};
