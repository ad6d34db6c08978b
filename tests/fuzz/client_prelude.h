// Forced ahead of the client's source in the fuzzing build: its entry becomes
// a function the fuzzer calls, and its exits come back to the fuzzer.
#pragma once

#include <cstdlib>

[[noreturn]] void fuzz_client_exit(int status);
#define exit fuzz_client_exit
#define main fuzz_client_main
