// How long things take on the simulated line. Every wait is a timer on the event
// loop, so a request always completes later, through the client's event loop,
// and the server stays responsive (Abort, GetInfo) while it runs.
#pragma once

#include <QtGlobal>

struct LineTiming {
    int dialMs = 0;         // dialling until the station answers (or not)
    int turnaroundMs = 0;   // a request's way to the station and back
    int hangUpMs = 0;       // hanging up
    int tickMs = 0;         // one step of a running transfer
    qint64 bytesPerTick = 0;
    int idleGraceMs = 0;    // how long the server stays once it holds nothing

    // Like a modem at 115200 bit/s (ten bits on the line per byte), in steps of
    // 50 ms so that Abort always lands within one step.
    static LineTiming DialUp() { return {1000, 150, 300, 50, 11520 / 20, 3000}; }
    // Everything completes at once but still after the method's reply, through
    // the event loop; for tests.
    static LineTiming Instant() { return {0, 0, 0, 0, qint64(1) << 20, 500}; }
};
