// DemoLog: the log writer of ZarnikDemo. Appends status, error and blank lines
// and framed directory listings at the end of the window's log view (redLog),
// and keeps its end in view. The log is never cleared.
//
// Attributes: the bold style and the font face of the next line are the view's
// insertion-point attributes; status lines turn bold off, error lines on; a
// listing's start sets the face "courier", its end "MS Sans Serif" again. A caret
// already at the end keeps them; one moved there takes those at the end.
//
// Lines are gathered and written into the view in one piece before the window
// next handles events, so a listing of thousands of entries costs about what one
// insertion does; FlushLog writes them at once, and LogText reads the log after
// it. UI thread only.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <QObject>
#include <QString>
#include <QTextCharFormat>

#include "ZarnikDataFileInfo.h"

class QTextEdit;

// The first `width` characters of a UTF-8 text, then blanks up to `width`: the
// text stands on the left, the blanks are added on the right. Characters are
// Unicode code points: a text is never cut inside a character.
std::string PadLeft(const std::string& text, int width);
// The first `width` characters of a UTF-8 text, blanks in front up to `width`.
std::string PadRight(const std::string& text, int width);

class DemoLog : public QObject {
public:
    // Writes into `view`, which must outlive this writer.
    explicit DemoLog(QTextEdit* view, QObject* parent = nullptr);

    // Caret to the end of the text, nothing selected. An end caret keeps its attributes.
    void PrepareLog();
    // Scrolls the view so that the caret is visible.
    void LogScrollInView();
    void AddLogNewLine();
    // ">  " and the message, not bold.
    void AddLogStatus(const QString& message);
    // "!! " and the message, bold.
    void AddLogError(const QString& message);
    // A blank line and the frame line, in "courier" from here on.
    void AddLogStartDirListing();
    // One entry in fixed columns: name, size or "<DIR>", date and time.
    void AddLogDirListingItem(const TZarnikDataFileInfo& entry);
    // The frame line and a blank line; "MS Sans Serif" again from here on.
    void AddLogEndDirListing();
    // Puts the lines appended so far into the view.
    void FlushLog();
    // The log as plain text, one line per line.
    QString LogText();
    // The columns of one listing line (without appending it).
    static QString DirListingLine(const TZarnikDataFileInfo& entry);

private:
    void AppendLine(const QString& text);
    void SetInsertionBold(bool bold);
    void SetInsertionFace(const QString& face);

    QTextEdit* view_;
    // The attributes the next appended text takes.
    QTextCharFormat insertionFormat_;
    // Lines not yet in the view: runs of text sharing one format, each line ending in "\n".
    std::vector<std::pair<QTextCharFormat, QString>> pendingRuns_;
    bool flushScheduled_ = false;
    bool scrollPending_ = false;
};
