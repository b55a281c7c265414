// The log writers: status lines, bold error lines, empty lines and framed
// listings, always appended at the end of redLog.
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include "Demo2Texts.h"
#include "LocaleDateTime.h"
#include "frmMain.h"

namespace T = Demo2Texts;

namespace {

// The frame is 60 dashes, the width of a listing line: 28 + 1 + 10 + 1 + 20 characters.
const QString kFrame(60, QLatin1Char('-'));
const QString kLineEnd = QString::fromLatin1(T::LineEnd);

}  // namespace

QString frmMain::PadLeft(const QString& text, int16_t width) {
    if (width <= 0) return QString();
    QString piece = text.left(width);
    // Cuts the text to the width, then appends spaces: PadLeft("abc", 5) gives "abc  ", a width of
    // 2 gives "ab", and a width of 0 or less gives an empty text.
    for (qsizetype count = piece.size(); count <= width - 1; ++count) piece.append(QLatin1Char(' '));
    return piece;
}

QString frmMain::PadRight(const QString& text, int16_t width) {
    if (width <= 0) return QString();
    QString piece = text.left(width);
    // Right-aligns by prepending spaces: PadRight("42", 5) gives "   42".
    for (qsizetype count = piece.size(); count <= width - 1; ++count) piece.prepend(QLatin1Char(' '));
    return piece;
}

void frmMain::PrepareLog() {
    // The length of the view's whole text, in its own characters (one per line end).
    QTextCursor caret = redLog->textCursor();
    // characterCount includes the final paragraph separator, so one less is the end of the text;
    // writing always appends, wherever the user placed the caret.
    caret.setPosition(redLog->document()->characterCount() - 1);
    redLog->setTextCursor(caret);
}

void frmMain::LogScrollInView() {}

void frmMain::InsertLogText(const QString& text) {
    // One insertion with the view's current attributes; a "\r\n" becomes one paragraph end.
    QTextCursor caret = redLog->textCursor();
    // insertFormat_ keeps weight and font from one writer to the next; each writer sets only what
    // it changes.
    caret.insertText(text, insertFormat_);
    redLog->setTextCursor(caret);
}

void frmMain::AddLogNewLine() {
    PrepareLog();
    InsertLogText(kLineEnd);
    LogScrollInView();
}

void frmMain::AddLogStatus(const QString& text) {
    PrepareLog();
    insertFormat_.setFontWeight(QFont::Normal);
    InsertLogText(QString::fromLatin1(T::StatusPrefix) + text + kLineEnd);
    LogScrollInView();
}

void frmMain::AddLogError(const QString& text) {
    PrepareLog();
    insertFormat_.setFontWeight(QFont::Bold);
    InsertLogText(QString::fromLatin1(T::ErrorPrefix) + text + kLineEnd);
    LogScrollInView();
}

void frmMain::AddLogStartDirListing() {
    PrepareLog();
    // The listing font is set before the leading empty line, so that line and the frame use it;
    // AddLogEndDirListing returns to the normal face only after its closing empty line.
    insertFormat_.setFontFamilies({QString::fromLatin1(T::ListingFace)});
    insertFormat_.setFontFixedPitch(true);
    insertFormat_.setFontStyleHint(QFont::TypeWriter);
    AddLogNewLine();
    InsertLogText(kFrame + kLineEnd);
    LogScrollInView();
}

void frmMain::AddLogEndDirListing() {
    PrepareLog();
    InsertLogText(kFrame + kLineEnd);
    AddLogNewLine();
    insertFormat_.setFontFamilies({QString::fromLatin1(T::NormalFace)});
    insertFormat_.setFontFixedPitch(false);
    insertFormat_.setFontStyleHint(QFont::SansSerif);
    LogScrollInView();
}

void frmMain::AddLogDirListingItem(const ZarnikDataComponent::TZarnikDataFileInfoRecord& entry) {
    PrepareLog();
    QString line = PadLeft(ZarnikDataComponent::QStringFromAutoString(entry.Name), 28);
    // An entry of kind 0 shows DirMark in place of its size.
    const QString size = entry.Kind == 0 ? QString::fromLatin1(T::DirMark) : QString::number(entry.Size);
    line += QLatin1Char(' ') + PadRight(size, 10);
    line += QLatin1Char(' ') + PadLeft(platform::FormatGeneralDateTime(entry.DateTime), 20);
    InsertLogText(line + kLineEnd);
    LogScrollInView();
}
