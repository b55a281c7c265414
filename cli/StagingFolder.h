// The hidden folder beside a download's target in which a single file arrives
// before it takes the name the user gave it (`get NUMMER PFAD NEUERNAME`), so that
// no other file of the station's name is replaced on the way.
//
// It is called `.zarnik:PID:RANDOM`. No file or folder that a station delivers can
// bear such a name, as a station's names hold no colon (the server refuses one in
// a file to fetch and leaves such names out of listings): a folder of that form is
// this program's own, and one whose process no longer runs was left behind by a
// run that a signal ended at once (SIGTERM, SIGKILL). Each new one
// first removes those of its folder: the files in them (a file that had arrived,
// the server's temporary ones), then the folder. Nothing else is ever removed.
// A file system that takes no colon in a name (FAT) gets `.zarnik-RANDOM`, which a
// killed run leaves behind.
#pragma once

#include <QString>

namespace cli {

class StagingFolder {
public:
    StagingFolder() = default;
    // Removes the folder and what it holds.
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    // Makes it in `folder` (absolute); false with why (German) in `error`.
    bool Make(const QString& folder, QString& error);
    QString Path() const { return path_; }
    // The name of the one entry in it; empty when it holds none or several.
    QString Arrived() const;

private:
    QString path_;
};

}  // namespace cli
