#include "DemoLog.h"

#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>

#include "DemoTexts.h"
#include "LocaleDateTime.h"

namespace {

constexpr int kNameWidth = 28;
constexpr int kSizeWidth = 7;
constexpr int kDateTimeWidth = 20;
// The Kind of an entry that is a directory; every other Kind is a file.
constexpr int kDirectoryKind = 0;

// Cuts to `width` code points and pads with blanks, in front or behind.
std::string Pad(const std::string& text, int width, bool blanksInFront) {
    if (width < 0) width = 0;
    QList<uint> characters = QString::fromStdString(text).toUcs4();
    if (characters.size() > width) characters.resize(width);
    QString result = QString::fromUcs4(reinterpret_cast<const char32_t*>(characters.constData()),
                                       characters.size());
    const QString blanks(width - characters.size(), QLatin1Char(' '));
    return (blanksInFront ? blanks + result : result + blanks).toStdString();
}

int CharacterCount(const QString& text) { return static_cast<int>(text.toUcs4().size()); }

QString DateTimeText(double dateTime) {
    QString text = platform::FormatShortDate(dateTime);
    const QTime time = platform::DecodeTime(dateTime);
    if (time.hour() != 0 || time.minute() != 0 || time.second() != 0)
        text += QLatin1Char(' ') + platform::FormatLongTime(dateTime);
    return text;
}

}  // namespace

// The program's own name for it: "left" is where the text goes; the blanks go on the right.
std::string PadLeft(const std::string& text, int width) { return Pad(text, width, false); }

std::string PadRight(const std::string& text, int width) { return Pad(text, width, true); }

DemoLog::DemoLog(QTextEdit* view, QObject* parent) : QObject(parent), view_(view) {}

QString DemoLog::DirListingLine(const TZarnikDataFileInfo& entry) {
    std::string line = PadLeft(entry.Name, kNameWidth);
    // A size is never cut: a number missing its last digits would show a wrong
    // size. One wider than its column pushes the date and time to the right.
    const std::string sizeText = entry.Kind == kDirectoryKind ? std::string(DemoTexts::DirMark) : std::to_string(entry.Size);
    line += ' ' + PadRight(sizeText, std::max<int>(kSizeWidth, static_cast<int>(sizeText.size())));
    // The last column is padded but not cut, so a long time form keeps its
    // AM/PM designator.
    const QString dateTime = DateTimeText(entry.DateTime);
    line += ' ' + PadLeft(dateTime.toStdString(), std::max(kDateTimeWidth, CharacterCount(dateTime)));
    return QString::fromStdString(line);
}

void DemoLog::PrepareLog() {
    QTextCursor cursor = view_->textCursor();
    if (cursor.hasSelection() || !cursor.atEnd()) {
        FlushLog();  // the end is where the gathered lines go
        cursor = view_->textCursor();
    }
    // A caret already at the end keeps the attributes set for the next insertion;
    // one moved there takes those of the end of the text.
    if (cursor.hasSelection() || !cursor.atEnd()) {
        cursor.movePosition(QTextCursor::End);
        view_->setTextCursor(cursor);
        insertionFormat_ = cursor.charFormat();
    }
}

void DemoLog::LogScrollInView() {
    scrollPending_ = true;
    if (pendingRuns_.empty()) {
        view_->ensureCursorVisible();
        scrollPending_ = false;
    }
}

void DemoLog::AppendLine(const QString& text) {
    // Each line ends with its line break, so the caret rests on an empty last line
    // that carries the attributes in force.
    if (pendingRuns_.empty() || pendingRuns_.back().first != insertionFormat_)
        pendingRuns_.emplace_back(insertionFormat_, QString());
    pendingRuns_.back().second += text;
    pendingRuns_.back().second += QLatin1Char('\n');
    if (!flushScheduled_) {
        flushScheduled_ = true;
        QTimer::singleShot(0, this, &DemoLog::FlushLog);
    }
}

void DemoLog::FlushLog() {
    flushScheduled_ = false;
    if (!pendingRuns_.empty()) {
        QTextCursor cursor = view_->textCursor();
        cursor.movePosition(QTextCursor::End);
        cursor.beginEditBlock();
        // Each "\n" becomes a line break carrying its run's format.
        for (const auto& [format, text] : pendingRuns_) cursor.insertText(text, format);
        cursor.endEditBlock();
        pendingRuns_.clear();
        view_->setTextCursor(cursor);
    }
    if (scrollPending_) {
        view_->ensureCursorVisible();
        scrollPending_ = false;
    }
}

QString DemoLog::LogText() {
    FlushLog();
    return view_->toPlainText();
}

void DemoLog::SetInsertionBold(bool bold) {
    QTextCharFormat style;
    style.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    style.setFontItalic(false);
    style.setFontUnderline(false);
    style.setFontStrikeOut(false);
    insertionFormat_.merge(style);
}

void DemoLog::SetInsertionFace(const QString& face) {
    QTextCharFormat format;
    format.setFontFamilies({face});
    insertionFormat_.merge(format);
}

void DemoLog::AddLogNewLine() {
    PrepareLog();
    AppendLine(QString());
    LogScrollInView();
}

void DemoLog::AddLogStatus(const QString& message) {
    PrepareLog();
    SetInsertionBold(false);
    AppendLine(QString::fromUtf8(DemoTexts::StatusPrefix) + message);
    LogScrollInView();
}

void DemoLog::AddLogError(const QString& message) {
    PrepareLog();
    SetInsertionBold(true);
    AppendLine(QString::fromUtf8(DemoTexts::ErrorPrefix) + message);
    LogScrollInView();
}

void DemoLog::AddLogStartDirListing() {
    PrepareLog();
    SetInsertionFace(QString::fromUtf8(DemoTexts::ListingFace));
    AddLogNewLine();
    AppendLine(QString::fromUtf8(DemoTexts::FrameLine));
    LogScrollInView();
}

void DemoLog::AddLogDirListingItem(const TZarnikDataFileInfo& entry) {
    PrepareLog();
    AppendLine(DirListingLine(entry));
    LogScrollInView();
}

void DemoLog::AddLogEndDirListing() {
    PrepareLog();
    AppendLine(QString::fromUtf8(DemoTexts::FrameLine));
    AddLogNewLine();
    SetInsertionFace(QString::fromUtf8(DemoTexts::NormalFace));
    LogScrollInView();
}
