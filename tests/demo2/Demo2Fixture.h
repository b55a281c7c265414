// ZarnikDemo2's window, offscreen, with the real control component behind it and a
// scripted in-process server under the component: a demo station that answers
// like the stand-in, completing each request through the event loop.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <QApplication>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include "LocaleDateTime.h"
#include "ScriptedServer.h"
#include "ZarnikDataServer.h"
#include "frmMain.h"

namespace demo2_test {

namespace Server = ZarnikDataServer;
using test_support::ScriptedMessage;

// A German desktop: the station's dates are written and read in German.
class GermanLocale {
public:
    GermanLocale() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
    ~GermanLocale() { QLocale::setDefault(QLocale::system()); }
};

// Answers every message box at once and remembers its title and text.
class MessageBoxCatcher : public QObject {
public:
    MessageBoxCatcher() { qApp->installEventFilter(this); }
    ~MessageBoxCatcher() override { qApp->removeEventFilter(this); }
    QStringList shown;  // "title|text"

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show)
            if (auto* box = qobject_cast<QMessageBox*>(watched)) {
                shown << box->windowTitle() + QLatin1Char('|') + box->text();
                EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
                EXPECT_EQ(box->buttons().size(), 1);
                QPointer<QMessageBox> guard(box);
                QTimer::singleShot(0, box, [guard] {
                    if (guard) guard->button(QMessageBox::Ok)->click();
                });
            }
        return QObject::eventFilter(watched, event);
    }
};

// One written line of the log as the view holds it.
struct LogLine {
    QString text;
    bool bold = false;
    QStringList faces;
};

class Demo2Test : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;

    // Presses Start and returns when the run has ended. A hang guard presses
    // Abbrechen after some seconds and marks the test failed.
    void RunOnce();
    // Calls `action` once the run has reached its wait for `method`.
    void WhenCalled(const QString& method, std::function<void()> action);

    // The log's written lines, without the empty paragraph after the last one.
    QStringList Lines() const;
    std::vector<LogLine> LinesWithAttributes() const;
    QTextEdit* Log() const { return window->findChild<QTextEdit*>(QStringLiteral("redLog")); }
    QPushButton* Button(const char* name) const { return window->findChild<QPushButton*>(QLatin1String(name)); }

    // The station's answers; tests change them before RunOnce.
    void ScriptStation();
    void SendLater(std::vector<ScriptedMessage> messages);

    GermanLocale german;
    test_support::ScriptedServerRegistration registration;
    test_support::ServerScript& script = registration.script();
    MessageBoxCatcher boxes;
    std::unique_ptr<frmMain> window;
    std::map<QString, std::function<void()>> onCall;  // per method, run once when called
    std::map<QString, int32_t> completionCode;        // LParam of a request's completion message
    std::set<QString> withoutText;                    // requests whose failure comes without a text
    std::set<QString> heldUntilAbort;                 // requests that complete only when aborted
    std::vector<ScriptedMessage> heldMessages;
    bool hangGuardFired = false;
    QString remoteDirectory;
};

// The station's listings and the dates they carry.
QString EntryLine(const QString& name, const QString& size);
extern const QDate kEntryDate;
extern const QTime kEntryTime;

}  // namespace demo2_test
