// One PutMessage call of the server, decoded once into what it means for the
// control: the message table in typed form.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

class QVariant;

struct TZarnikDataServerMessage {
    enum class Kind {
        DirectoryEntry,           // 1: one directory line of a listing
        FileEntry,                // 2: one file line of a listing
        ConnectFinished,          // 3: the connection attempt ended; code 0 = connected
        ConnectionEnded,          // 4
        RequestFinished,          // 5 to 9: a request ended; code 0 = success
        RequestFinishedNoReport,  // 10: a request ended, no error report
        Question,                 // 263, 264: answered with QuestionAnswer in pResult
        NotOurs,                  // any other number: changes nothing
    };

    Kind kind = Kind::NotOurs;
    // LParam for the messages that carry an error report (3, 5 to 9): 0 = no error.
    int32_t errorCode = 0;
    // The entry's line (1, 2), or the error text when errorCode is not 0; UTF-8.
    std::string text;
    // Set when VParam could not be converted to text: `text` is then empty, the
    // message still applies as far as it can, and the call is answered with this failure.
    std::exception_ptr textFailure;

    // Decodes one message; never raises (a conversion failure is kept in textFailure).
    // VParam is converted only where the message table reads it.
    static TZarnikDataServerMessage Decode(int16_t Message, int32_t LParam, const QVariant& VParam);
};
