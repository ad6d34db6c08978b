// The server's standard output on this host.
// The toolchain's printf writes an unbuffered stream a character at a time,
// so the client's lines could land inside the server's. The host's streams
// have no line buffering. So the runtime buffers standard output whole and
// lets it out when a printf ends a line, at the start of every platform call,
// and at exit. Each report line then goes out whole, before its step begins.
#pragma once

namespace crt {

void flush_report_lines();

}  // namespace crt
