/*
 * Turns LOKAL into the folder and the names a put sends. The path is made absolute and cleaned,
 * then split into its folder and last name. A plain name is checked alone with lstat. A pattern is
 * matched against the folder's entries, hidden and system ones included, sorted by name. A failure
 * is thrown as Failure with an exit code, while a folder matched by a pattern without recursion is
 * named on stderr and passed over.
 */
#include "PutSelection.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "Failure.h"
#include "Output.h"
#include "Pattern.h"
#include "Texts.h"

namespace cli {

namespace {

// `path`'s kind as lstat tells it: a link is none of folder or file here.
bool IsRealFolder(const QString& path, int& error) {
    struct stat status {};
    // lstat does not follow a link, so a link to a folder reads as no folder.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        // errno is kept for the caller's message; the answer is then false.
        error = errno;
        return false;
    }
    error = 0;
    return S_ISDIR(status.st_mode);
}

}  // namespace

PutSelection PutSelection::Read(const QString& path, bool recursive) {
    // "ordner/" and "." name the folder itself: the last name is read from the whole path.
    const QFileInfo given(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    const QString name = given.fileName();
    PutSelection selection;
    selection.folder = given.path();
    if (name.isEmpty()) throw Failure{ExitCode::Usage, Texts::NoFileName(path)};
    if (!QFileInfo(selection.folder).isDir())
        throw Failure{ExitCode::TransferFailed, Texts::NoLocalFolder(selection.folder)};
    const QString shown = path;
    if (!Pattern::IsPattern(name)) {
        int error = 0;
        // A name that does not exist shows up as an lstat error and fails with the system's
        // reason.
        const bool folder = IsRealFolder(given.filePath(), error);
        if (error != 0)
            throw Failure{ExitCode::NotFoundOrRefused,
                          Texts::LocalFileFailed(shown, Texts::SystemError(error))};
        if (folder && !recursive)
            throw Failure{ExitCode::NotFoundOrRefused, Texts::IsALocalFolder(shown)};
        selection.names << name;
        selection.folders = folder;
        return selection;
    }
    selection.pattern = true;
    bool matched = false;
    const QStringList entries =
        QDir(selection.folder)
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDir::Name);
    for (const QString& entry : entries) {
        if (!Pattern::Matches(name, entry)) continue;
        matched = true;
        int error = 0;
        // Only the folder bit counts here: an entry lstat cannot read goes as a non-folder.
        const bool folder = IsRealFolder(selection.folder + QLatin1Char('/') + entry, error);
        if (folder && !recursive) {
            Output::Complain(Texts::IsALocalFolder(selection.folder + QLatin1Char('/') + entry));
            selection.skipped = true;
            continue;
        }
        selection.names << entry;
        selection.folders = selection.folders || folder;
    }
    // matched is set before the folder check, so a pattern that matches only folders without -r
    // returns no names with skipped set, rather than throwing.
    if (!matched) throw Failure{ExitCode::NotFoundOrRefused, Texts::NothingMatchesHere(shown)};
    return selection;
}

}  // namespace cli
