// The server's standard output on this host. The host's C library writes an
// unbuffered stream a character at a time, which would let the client's
// lines into the middle of the server's, and it knows no line buffering; so
// the runtime buffers standard output and lets it out at the start of every
// platform call and at the end. Each report line is then written whole, and
// before the step it announces begins.
#pragma once

namespace crt {

void flush_report_lines();

}  // namespace crt
