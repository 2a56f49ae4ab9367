/*
 * Fuzzes the Raw decoder by passing input to the shared harness.
 */
#include "Desktop/VNC/fuzz/FuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  corvane::vnc::fuzzing::run(data, size, corvane::vnc::encoding::raw);
  return 0;
}
