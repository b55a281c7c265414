// The callback object through which the server reports listing entries, the files
// of a request of many files, completions and errors to a TZarnikDataControl. Reference counted; the server
// keeps it alive after SetClientId, so it can outlive its control: once FControl
// is empty every message is ignored.
#pragma once

#include <cstdint>

#include <QVariant>

#include "ExportedObject.h"

class TZarnikDataControl;
class TZarnikDataControlState;

class TZarnikDataMessageHandler : public automation::ExportedObject {
public:
    TZarnikDataMessageHandler();

    // The callback type library (interface IZarnikDataMessageHandler), from the
    // program's resources.
    static const automation::TypeLibrary& TypeLibrary();

    // Decodes one message and hands it to the control's state; answers questions
    // in pResult. Runs on the UI thread; raises when VParam cannot be converted or
    // an entry arrives before the queues exist, which the dispatch turns into a
    // failure status (what the message changed before that stays).
    void PutMessage(int16_t Message, int32_t LParam, const QVariant& VParam, int32_t& pResult);

    // A batch of listing entries (PutEntries, once the control has asked the server
    // for batches): each row is a message (1 directory, 2 file) and its line, taken
    // in order exactly as that many PutMessage calls would be. Rows that are no
    // entry, or whose line cannot be read, are left out and the call raises after
    // the others are queued; before the queues exist it raises and queues nothing.
    void PutEntries(const QVariant& Entries);

    // The files of the running request of many files that have ended (PutFiles):
    // each row is a path, a result, an error text and a size, told in order. Rows
    // of another shape, and rows that are no file of that request (none runs, the
    // path leaves the current folder, a negative size), are left out, and the call
    // raises after the others are told.
    void PutFiles(const QVariant& Files);

    // Binds the object to a control and the state it owns; both empty detach it.
    void SetControl(TZarnikDataControl* control, TZarnikDataControlState* state) {
        FControl = control;
        state_ = state;
    }
    TZarnikDataControl* Control() const { return FControl; }

    // The bus dropped messages of the server unread (too many waited): the control's
    // error state says so, and a running request ends with that failure.
    void CallsDropped(size_t count) override;

protected:
    automation::InvokeResult DoInvoke(const automation::TypeLibraryMethod& method,
                                      const QVariantList& inArgs) override;

private:
    ~TZarnikDataMessageHandler() override = default;

    TZarnikDataControl* FControl = nullptr;         // not owning
    TZarnikDataControlState* state_ = nullptr;      // the control's state; not owning
};
