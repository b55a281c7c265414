// A small in-process file-transfer server for the fuzz targets, registered under
// "ZarnikData.Document". Every answer comes from the harness (and so from the fuzz
// input): the harness may send messages to the callback object inside any call
// (re-entrancy) and while the server object is released.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <QString>
#include <QVariant>

#include "ExportedObject.h"
#include "ObjectFactory.h"

namespace fuzzing {

struct FuzzServerScript {
    // The out-values of a call: the result code last (GetInfo: value, then result code).
    // Unset: an accepted result (0) and an empty value.
    std::function<QVariantList(const QString& method, const QVariantList& args)> answer;
    // Runs inside every call, before it is answered; may send messages.
    std::function<void(const QString& method)> duringCall;
    // Runs while a server object is released; may send messages.
    std::function<void()> onRelease;

    // The callback object of the last SetClientId. Kept here as well as by the
    // server object, so it can outlive both the server object and the control.
    automation::ExportedRef handler;
    int objectsAlive = 0;

    // Sends one message to the callback object as the server would; a failure
    // status when there is none.
    automation::InvokeResult Send(int16_t number, int32_t lParam, const QVariant& vParam, int32_t pResult);
};

// Registers a factory for the server's ProgID for its lifetime; every object it
// creates follows the one script.
class FuzzServerRegistration {
public:
    FuzzServerRegistration();
    FuzzServerScript& script() { return *script_; }

private:
    std::shared_ptr<FuzzServerScript> script_;
    automation::ScopedFactory factory_;
};

}  // namespace fuzzing
