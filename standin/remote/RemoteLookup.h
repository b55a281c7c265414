// Looks entries of a machine's folders up without waiting (SftpClient; on the
// line's thread), as single downloads look them up (RemotePaths): each name by
// its exact spelling, else by the least name of its folder that differs in case
// alone (one read of the folder, within a listing's bound), and a link followed
// only while what it leads to lies within the drive's folder.
#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QString>

#include "LeftOut.h"
#include "remote/LineBasics.h"
#include "remote/SftpClient.h"

class RemoteLookup {
public:
    struct Found {
        sftpline::Outcome outcome;  // NotFound, AccessDenied (a link out), OpenFailed, or the line lost
        QByteArray path;            // what is read or entered: the entry, or what a link leads to
        QByteArray named;           // the entry in its folder (what a Move removes)
        QString spelled;            // its name as the machine spells it
        sftpwire::Attributes attributes;  // of `path`
        // Why a listing would leave the entry out, when it is a link that leads
        // nowhere or out of the drive.
        std::optional<LeftOut::Reason> leftOut;
    };
    using Done = std::function<void(Found found)>;

    // `hostText` names the machine when the line is lost. `exactly`: names are
    // looked up by their exact spelling alone (the machine's own notation).
    RemoteLookup(SftpClient& client, const QString& hostText, bool exactly = false)
        : client_(client), hostText_(hostText), exactly_(exactly) {}

    // The entry `name` of `folder`, in the drive whose folder is `root`; `shown`
    // names it in texts.
    void lookUp(const QByteArray& root, const QByteArray& folder, const QString& name, const QString& shown,
                Done done);
    // An entry found (its lstat attributes in `found`): when it is a link, what
    // it leads to, only within `root`.
    void through(const QByteArray& root, Found found, const QString& shown, Done done);

    // Whether the canonical remote path `path` is `root` or lies below it.
    static bool Inside(const QByteArray& root, const QByteArray& path);
    // The outcome of a refused request on `shown`: NotFound for a missing
    // entry, else OpenFailed with the machine's words; lost for a lost line.
    sftpline::Outcome Failure(const SftpClient::Answer& answer, const QString& shown) const;

private:
    void scan(const QByteArray& root, const QByteArray& folder, const QString& name, const QString& shown,
              Done done);

    SftpClient& client_;
    QString hostText_;
    bool exactly_ = false;
};
