// The process-wide setup every fuzz target shares: one Qt application object, made
// once in LLVMFuzzerInitialize and kept for the process's life.
#pragma once

namespace fuzzing {

// Creates the QCoreApplication if there is none yet. Call from LLVMFuzzerInitialize.
void EnsureApplication();

}  // namespace fuzzing
