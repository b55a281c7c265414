// The callback object through which the server reports listing entries,
// completions and errors to a TZarnikDataControl. Reference counted; the server
// keeps it alive after SetClientId, so it can outlive its control: once FControl
// is empty every message is ignored.
#pragma once

#include <cstdint>

#include <QVariant>

#include "ExportedObject.h"

class TZarnikDataControl;

class TZarnikDataMessageHandler : public automation::ExportedObject {
public:
    TZarnikDataMessageHandler();

    // The callback type library (interface IZarnikDataMessageHandler), from the
    // program's resources.
    static const automation::TypeLibrary& TypeLibrary();

    // Applies one message to the control (see the table in the .cpp). Runs on the UI
    // thread; raises when VParam cannot be converted or an entry arrives before the
    // queues exist, which the dispatch turns into a failure status.
    void PutMessage(int16_t Message, int32_t LParam, const QVariant& VParam, int32_t& pResult);

    void SetControl(TZarnikDataControl* control) { FControl = control; }
    TZarnikDataControl* Control() const { return FControl; }

protected:
    automation::InvokeResult DoInvoke(const automation::TypeLibraryMethod& method,
                                      const QVariantList& inArgs) override;

private:
    ~TZarnikDataMessageHandler() override = default;
    void ApplyErrorRule(int32_t LParam, const QVariant& VParam);

    TZarnikDataControl* FControl = nullptr;  // not owning
};
