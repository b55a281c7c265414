// ZarnikDemo2's tests run on a private session bus of their own, so that a server
// window can be declared (and looked up) without touching the user's bus.
#include "PrivateSessionBus.h"

int main(int argc, char** argv) { return testsupport::RunTestsOnPrivateSessionBus(argc, argv); }
