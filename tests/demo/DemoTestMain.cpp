// The demo's GUI tests run on a private session bus of their own, so that a
// server window can be declared there; the scripted server still answers every
// creation in-process.
#include "PrivateSessionBus.h"

int main(int argc, char** argv) { return testsupport::RunTestsOnPrivateSessionBus(argc, argv); }
