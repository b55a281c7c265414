// One connection to a station through the transfer control: each request run to
// its end (RequestFinished or RequestRefused, waited for in the event loop),
// Ctrl-C turned into Abort of the running request, a listing's entries taken as
// they stream in, a download's progress handed to the progress line.
//
// Failures are thrown as Failure; a server that is gone or no longer answers
// raises automation::AutomationError from the control, which passes through.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Failure.h"

class TZarnikDataControl;

namespace cli {

class Interrupt;
class ProgressLine;

// One listed entry.
struct Entry {
    bool folder = false;
    QString name;
    qint64 size = 0;
    double dateTime = 0;  // days since 1899-12-30; 0 when the station gave none
};

class Session {
public:
    Session(TZarnikDataControl& control, Interrupt& interrupt, ProgressLine& progress);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Dials `number`. With no password given, a refused login is asked once more
    // with the password a person types on the terminal (when there is one).
    void Connect(const QString& number, const QString& user, std::optional<std::string> password);
    // Hangs up when connected; a failure to hang up is not reported.
    void Disconnect();

    // `shown`: the station's path as the messages name it.
    void ChangeRemoteDirectory(const QString& path, const QString& shown);
    QString RemoteDirectory();
    std::vector<Entry> ListRemoteDirectory(const QString& shown);
    void ChangeLocalDirectory(const QString& path);
    // Fetches `name` from the station's current folder into the local one.
    void Download(const QString& name, bool move, const QString& shown, qint64 size);

    const QString& Number() const { return number_; }
    // A failure of the request just run, on the station, naming `shown`.
    [[noreturn]] void Fail(const QString& shown, int32_t code, const QString& text) const;

private:
    struct Outcome {
        bool succeeded = false;
        int32_t code = 0;
        QString text;
    };
    // Runs one request to its end. Throws for Ctrl-C unless `evenInterrupted`.
    Outcome Run(const std::function<void()>& request, bool evenInterrupted = false);
    void ThrowIfInterrupted() const;

    TZarnikDataControl& control_;
    Interrupt& interrupt_;
    ProgressLine& progress_;
    QString number_;
    bool pending_ = false;  // a request's one RequestFinished or RequestRefused has not come yet
    bool waiting_ = false;  // inside the wait for it
    bool collecting_ = false;
    Outcome outcome_;
    std::vector<Entry> entries_;
};

}  // namespace cli
