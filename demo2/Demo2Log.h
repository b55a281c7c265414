// Demo2Log: the log writer of ZarnikDemo2. Appends status lines, bold error
// lines, empty lines and framed listings at the end of the window's log view
// (redLog); nothing is ever removed, and the view is never cleared.
//
// Every line is written with its "\r\n" in the same insertion; the view keeps
// each as one paragraph. Bold and face are the view's insertion attributes, kept
// from one writer to the next: status lines turn bold off, error lines on; a
// listing's opening sets the face "courier", its closing "MS Sans Serif".
// UI thread only.
#pragma once

#include <cstdint>

#include <QString>
#include <QTextCharFormat>

#include "IZarnikDataComponent.h"

class QTextEdit;

class Demo2Log {
public:
    // Writes into `view`, which must outlive this writer.
    explicit Demo2Log(QTextEdit* view) : view_(view) {}

    // --- Fitting a text into a column of the log ---
    // The first `width` characters, blanks behind up to `width` (the text stands on
    // the left, the blanks go on the right: the program's own name for it); a width
    // of 0 or less gives the empty text. Pure.
    static QString PadLeft(const QString& text, int16_t width);
    // The same with the blanks in front. Pure.
    static QString PadRight(const QString& text, int16_t width);

    // Caret to the end of the view, nothing selected.
    void PrepareLog();
    // Does nothing: the view scrolls to its caret by itself.
    void LogScrollInView();
    void AddLogNewLine();
    void AddLogStatus(const QString& text);
    void AddLogError(const QString& text);
    void AddLogStartDirListing();
    void AddLogEndDirListing();
    void AddLogDirListingItem(const ZarnikDataComponent::TZarnikDataFileInfoRecord& entry);
    // The log as written: every line with its "\r\n".
    QString LogText() const;

private:
    void InsertLogText(const QString& text);

    QTextEdit* view_;
    QTextCharFormat insertFormat_;  // the view's attributes for the text inserted next
};
