// A scripted file-transfer server for unit tests, created in-process under the
// server's ProgID. It records every call with its arguments, answers the result
// codes and values the test sets, and delivers messages to the client's callback
// object either inside the call (re-entrancy) or later through the event loop.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <QString>
#include <QVariant>

#include "ExportedObject.h"
#include "ObjectFactory.h"

namespace test_support {

struct RecordedCall {
    QString method;
    QVariantList args;
};

struct ScriptedMessage {
    ScriptedMessage() = default;
    ScriptedMessage(int16_t number, int32_t lParam = 0, QVariant vParam = {})
        : number(number), lParam(lParam), vParam(std::move(vParam)) {}

    int16_t number = 0;
    int32_t lParam = 0;
    QVariant vParam;
    // When not empty, the message is instead one PutEntries of these rows (each a
    // message number and its line, as the bus delivers a batch).
    QVariantList batch;
    // When not empty, the message is instead one PutFiles of these rows (FileRow).
    QVariantList files;
};

// One row of a PutEntries batch.
QVariant EntryRow(int16_t number, const QVariant& line);
// A scripted PutEntries of the given rows.
ScriptedMessage Batch(QVariantList rows);
// One row of a PutFiles batch, of the types the bus delivers: path, result, error text, size.
QVariant FileRow(const QString& path, int32_t result = 0, const QString& text = {}, qint64 size = 0);
// A scripted PutFiles of the given rows.
ScriptedMessage Files(QVariantList rows);

enum class Delivery { DuringCall, Later };

// What the test scripts and what it observes; shared by the objects it creates.
struct ServerScript {
    // --- set by the test ---
    std::map<QString, int32_t> resultOf;     // result code per method; 0 when absent
    std::map<int16_t, QVariant> infoValue;   // GetInfo answer per code; empty when absent
    std::map<int16_t, int32_t> infoResult;   // GetInfo result per code; 0 when absent
    // GetInfo 0x600 answers per detail (the value sent in); falls back to infoValue.
    std::map<int16_t, std::pair<QVariant, int32_t>> errorTextOf;
    // Messages sent when a method is called, in order.
    std::map<QString, std::pair<std::vector<ScriptedMessage>, Delivery>> reactions;
    // Called before each call is answered; may throw to play a server that is gone.
    std::function<void(const QString& method)> beforeAnswer;
    // Called while the object is being released; may send messages (re-entrancy).
    std::function<void()> onRelease;
    bool failCreation = false;
    // Plays a server that has left the bus: every call and reachability test
    // raises, and the control is told (as the bus path tells it) when Leave is called.
    bool gone = false;

    // --- observed ---
    std::vector<RecordedCall> calls;
    automation::ExportedRef handler;  // the callback object from SetClientId
    int created = 0;
    int released = 0;
    bool watchingLiveness = false;  // the control asked to watch the server's process
    std::function<void(const QString&)> unreachableHandler;

    // The server leaves the bus: `gone` is set and the control told, from the event loop.
    void Leave();

    // Sends one message to the callback object now; the outcome of the call.
    automation::InvokeResult Send(int16_t number, int32_t lParam = 0, const QVariant& vParam = {},
                                  int32_t pResult = 0);
    // Sends one PutEntries of `rows` (see EntryRow) to the callback object now.
    automation::InvokeResult SendEntries(const QVariantList& rows);
    // Sends one PutFiles of `rows` (see FileRow) to the callback object now.
    automation::InvokeResult SendFiles(const QVariantList& rows);
    // Sends a scripted message: PutMessage, or PutEntries or PutFiles for a batch.
    automation::InvokeResult Deliver(const ScriptedMessage& message);
    // How often a method was called, and the calls of one method.
    int CountOf(const QString& method) const;
    std::vector<RecordedCall> CallsOf(const QString& method) const;
    // Reacts to `method` with a completion message (and entry lines first).
    void React(const QString& method, std::vector<ScriptedMessage> messages,
               Delivery delivery = Delivery::Later);
};

// Registers the scripted server under "ZarnikData.Document" for its lifetime.
class ScriptedServerRegistration {
public:
    ScriptedServerRegistration();
    ServerScript& script() { return *script_; }
    std::shared_ptr<ServerScript> shared() const { return script_; }

private:
    std::shared_ptr<ServerScript> script_;
    automation::ScopedFactory factory_;
};

// Handles posted events until `done` holds or a minute passes: a hang guard, not a
// timing check, so far above what any wait of these tests takes on a loaded machine
// or a sanitizer build (bus activation, dial-up timing). Answers whether `done` held.
bool ProcessEventsUntil(const std::function<bool()>& done);

}  // namespace test_support
