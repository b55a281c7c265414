// One connection to a station through the transfer control: each request run to
// its end (RequestFinished or RequestRefused, waited for in the event loop),
// Ctrl-C turned into Abort of the running request, a listing's entries taken as
// they stream in, a transfer's progress handed to the progress line (a request
// of many files: its files and bytes).
//
// Failures are thrown as Failure; a server that is gone or no longer answers
// raises automation::AutomationError from the control, which passes through.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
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
    // How a request ended.
    struct Outcome {
        bool succeeded = false;
        int32_t code = 0;
        QString text;
        bool refused = false;  // by the control, before the server was asked (RequestRefused)
    };

    // Its single files go on the progress line's lane 0.
    Session(TZarnikDataControl& control, Interrupt& interrupt, ProgressLine& progress);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Dials `number`. With no password given, a refused login is asked once more
    // with the password a person types on the terminal (when there is one and the
    // station takes passwords; what kept its keys out is said first). Each copy
    // of the password is wiped once it has been handed over.
    void Connect(const QString& number, const QString& user, std::optional<std::string> password);
    // Hangs up when connected; a failure to hang up is not reported.
    void Disconnect();

    // `shown`: the station's path as the messages name it.
    void ChangeRemoteDirectory(const QString& path, const QString& shown);
    // The same, its failure answered rather than thrown (Ctrl-C still throws).
    Outcome TryChangeRemoteDirectory(const QString& path);
    QString RemoteDirectory();
    // Lists the station's current folder, handing each entry to `take` as it
    // arrives: nothing is kept here, however long the listing. `take` answers
    // false to stop; the listing is then aborted and the answer is false, else
    // true once it has ended. `taken`, when given, is called each time the
    // entries that had arrived have all been taken. Neither may throw.
    bool ListRemoteDirectory(const QString& shown, const std::function<bool(Entry&&)>& take,
                             const std::function<void()>& taken = nullptr);
    // What the listing just run left out: how many, and the first of them with
    // why. Nothing when the server cannot tell (it does not know the question).
    struct LeftOut {
        qint64 count = 0;
        std::vector<std::pair<QString, QString>> named;  // name (escaped where it is no text), reason
    };
    LeftOut LeftOutOfListing();
    void ChangeLocalDirectory(const QString& path);
    // Fetches `name` from the station's current folder into the local one; `size`
    // for the progress line's last state (-1: as the download told it). A failure
    // names the local folder last changed to where the disk is full.
    void Download(const QString& name, bool move, const QString& shown, qint64 size);
    // The same, its failure answered rather than thrown (Ctrl-C still throws).
    Outcome TryDownload(const QString& name, bool move, qint64 size);
    // Fetches `names` (relative paths in the station's notation) from the station's
    // current folder into the local one in one request (DownloadFiles with
    // `flags`), its files and bytes on the progress line under `label`. Each
    // file's end goes to the control's FileEnded; the request's end is answered
    // (Ctrl-C still throws, once the request has ended).
    Outcome TryDownloadFiles(const QStringList& names, uint32_t flags, const QString& label);
    // Sends `name` of the local current folder into the station's current folder;
    // a failure names `shown`, the station's path of it.
    void Upload(const QString& name, bool move, const QString& shown);
    // The same, its failure answered rather than thrown (Ctrl-C still throws).
    Outcome TryUpload(const QString& name, bool move);
    // TryDownloadFiles' twin (UploadFiles): `names` relative to the local current
    // folder with "/", into the station's current folder.
    Outcome TryUploadFiles(const QStringList& names, uint32_t flags, const QString& label);

    const QString& Number() const { return number_; }
    // A failure of the request just run, on the station, naming `shown`; for a
    // download, `localFolder` where it went (said first when the disk is full).
    [[noreturn]] void Fail(const QString& shown, int32_t code, const QString& text,
                           const QString& localFolder = QString()) const;
    Failure FailureOf(const QString& shown, int32_t code, const QString& text,
                      const QString& localFolder = QString()) const;
    // The same for an upload: what stands in the way of a file is the station's.
    Failure UploadFailureOf(const QString& shown, int32_t code, const QString& text) const;

    TZarnikDataControl& Control() { return control_; }
    Interrupt& Interruption() { return interrupt_; }

private:
    // Runs one request to its end. Throws for Ctrl-C unless `evenInterrupted`.
    Outcome Run(const std::function<void()>& request, bool evenInterrupted = false);
    void Start(const std::function<void()>& request);
    // One file's transfer on the progress line's lane; `size` as for Download.
    Outcome RunFile(const QString& name, qint64 size, const std::function<void()>& request);
    // A request of many files on the progress line.
    Outcome RunFiles(const QString& label, const std::function<void()>& request);
    void ThrowIfInterrupted() const;
    // Hands the queued entries of the running listing to its taker.
    void TakeEntries();

    TZarnikDataControl& control_;
    Interrupt& interrupt_;
    ProgressLine& progress_;
    QString number_;
    bool pending_ = false;  // a request's one RequestFinished or RequestRefused has not come yet
    bool waiting_ = false;  // inside the wait for it
    Outcome outcome_;
    // The running listing's taker (empty: none runs), and whether it stopped it.
    std::function<bool(Entry&&)> take_;
    std::function<void()> taken_;
    bool stopped_ = false;
    QString localFolder_;   // as last changed to
    qint64 lastTotal_ = 0;  // the size the running transfer last told
};

}  // namespace cli
