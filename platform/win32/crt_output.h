// The server's standard output on this host. The toolchain's own printf
// (which replaces the host C library's) hands an unbuffered stream its text
// a character at a time, each one a write of its own, which would let the
// client's lines into the middle of the server's; and the host's streams
// know no line buffering. So the runtime buffers standard output whole and
// lets it out when a printf ends a line, at the start of every platform
// call, and at the end. Each report line is then written whole, as soon as
// it is printed, and before the step it announces begins.
#pragma once

namespace crt {

void flush_report_lines();

}  // namespace crt
