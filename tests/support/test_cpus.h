// Every test leaves the CPUs that the test process may use as it found them.
// The layer's rules by CPU count (cpu_rules.h) are asked anew at each ring
// and read, so a test that held the process to fewer and did not let go
// would change what every later test in the same process gets: they pass
// one at a time under ctest and fail when the binary is run whole. Such a
// test fails itself instead, and the CPUs are set back for the rest.
#pragma once

namespace testing_support {

// Installs the check around every test of this process (test_main.cpp).
void install_test_cpus_check();

}  // namespace testing_support
