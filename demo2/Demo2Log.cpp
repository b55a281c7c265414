/*
 * Writes the lines into the view, each in a single insertion at the end. First the caret moves
 * past the last character, then insertFormat_ gets its weight or face, then the line goes in with
 * its line end. The format persists from one call to the next, so a listing's face lasts from its
 * opening to its closing. The padding helpers fit the listing columns, and LogText reads the text
 * back with "\r\n" line ends.
 */
#include "Demo2Log.h"

#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include "Demo2Texts.h"
#include "LocaleDateTime.h"

namespace T = Demo2Texts;

namespace {

// Sixty dashes, the same width as one listing line (28 + 1 + 10 + 1 + 20).
const QString kFrame(60, QLatin1Char('-'));
const QString kLineEnd = QString::fromLatin1(T::LineEnd);
// The Kind of an entry that is a directory; every other Kind is a file.
constexpr int32_t kDirectoryKind = 0;

}  // namespace

// Cuts the text to width, then appends blanks until it is that long. For example, "ab" with width
// 4 gives "ab  ", and "abcdef" gives "abcd".
QString Demo2Log::PadLeft(const QString& text, int16_t width) {
    if (width <= 0) return QString();
    QString piece = text.left(width);
    for (qsizetype count = piece.size(); count <= width - 1; ++count) piece.append(QLatin1Char(' '));
    return piece;
}

// For example, "123" with width 5 gives "  123".
QString Demo2Log::PadRight(const QString& text, int16_t width) {
    if (width <= 0) return QString();
    QString piece = text.left(width);
    for (qsizetype count = piece.size(); count <= width - 1; ++count) piece.prepend(QLatin1Char(' '));
    return piece;
}

void Demo2Log::PrepareLog() {
    // The length of the view's whole text, in its own characters (one per line end).
    QTextCursor caret = view_->textCursor();
    // The count includes the document's closing paragraph mark, so subtracting one puts the caret
    // after the last visible character; setting the position also drops any selection.
    caret.setPosition(view_->document()->characterCount() - 1);
    view_->setTextCursor(caret);
}

void Demo2Log::LogScrollInView() {}

void Demo2Log::InsertLogText(const QString& text) {
    // One insertion with the view's current attributes; a "\r\n" becomes one paragraph end.
    QTextCursor caret = view_->textCursor();
    // The text takes insertFormat_, not the attributes of the text before the caret.
    caret.insertText(text, insertFormat_);
    view_->setTextCursor(caret);
}

void Demo2Log::AddLogNewLine() {
    PrepareLog();
    InsertLogText(kLineEnd);
    LogScrollInView();
}

void Demo2Log::AddLogStatus(const QString& text) {
    PrepareLog();
    // Without this, the bold of a preceding error line would carry over.
    insertFormat_.setFontWeight(QFont::Normal);
    InsertLogText(QString::fromLatin1(T::StatusPrefix) + text + kLineEnd);
    LogScrollInView();
}

void Demo2Log::AddLogError(const QString& text) {
    PrepareLog();
    insertFormat_.setFontWeight(QFont::Bold);
    InsertLogText(QString::fromLatin1(T::ErrorPrefix) + text + kLineEnd);
    LogScrollInView();
}

void Demo2Log::AddLogStartDirListing() {
    PrepareLog();
    // The face is set before the empty line, so that line and the frame are already written in the
    // listing face.
    insertFormat_.setFontFamilies({QString::fromLatin1(T::ListingFace)});
    insertFormat_.setFontFixedPitch(true);
    insertFormat_.setFontStyleHint(QFont::TypeWriter);
    AddLogNewLine();
    InsertLogText(kFrame + kLineEnd);
    LogScrollInView();
}

void Demo2Log::AddLogEndDirListing() {
    PrepareLog();
    InsertLogText(kFrame + kLineEnd);
    AddLogNewLine();
    // The closing empty line is still in the listing face; the normal face comes back only for the
    // text after it.
    insertFormat_.setFontFamilies({QString::fromLatin1(T::NormalFace)});
    insertFormat_.setFontFixedPitch(false);
    insertFormat_.setFontStyleHint(QFont::SansSerif);
    LogScrollInView();
}

void Demo2Log::AddLogDirListingItem(const ZarnikDataComponent::TZarnikDataFileInfoRecord& entry) {
    PrepareLog();
    // Columns: name 28 wide, size 10 right-aligned, date 20. For example, a file of 1234 bytes
    // gives six blanks and then "1234".
    QString line = PadLeft(ZarnikDataComponent::QStringFromAutoString(entry.Name), 28);
    const QString size = entry.Kind == kDirectoryKind ? QString::fromLatin1(T::DirMark) : QString::number(entry.Size);
    line += QLatin1Char(' ') + PadRight(size, 10);
    line += QLatin1Char(' ') + PadLeft(platform::FormatGeneralDateTime(entry.DateTime), 20);
    InsertLogText(line + kLineEnd);
    LogScrollInView();
}

QString Demo2Log::LogText() const {
    // Each written "\r\n" is one paragraph break in the view.
    QString text = view_->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, kLineEnd);
    return text;
}
