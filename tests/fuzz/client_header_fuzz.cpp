// Feeds the client an arbitrary stream in place of the server's: the header
// it reads and whatever follows. Linked with the client's own source in
// place of the DOS layer, whose declarations it implements.
#include "dos.h"

#include <csetjmp>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

int fuzz_client_main(int argc, char* argv[]);

namespace {

const std::uint8_t* stream = nullptr;
std::size_t stream_left = 0;
std::jmp_buf back_to_fuzzer;

constexpr int kPipeHandle = 5;

}  // namespace

[[noreturn]] void fuzz_client_exit(int status) { std::longjmp(back_to_fuzzer, status == 0 ? 1 : 2); }

namespace dos {

int _doserrno = 0;

int open(const char*, int, int) { return kPipeHandle; }

// As the pipe does: the full count, or what is left at the stream's end.
int read(int handle, void* buffer, unsigned count)
{
    if (handle != kPipeHandle) return -1;
    std::size_t n = count < stream_left ? count : stream_left;
    std::memcpy(buffer, stream, n);
    stream += n;
    stream_left -= n;
    return static_cast<int>(n);
}

int write(int, const void*, unsigned count) { return static_cast<int>(count); }

std::int32_t clock() { return 0; }

// Formats everything, so that a name printed past its bounds is caught.
int printf(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return length;
}

}  // namespace dos

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    stream = data;
    stream_left = size;
    char program[] = "client";
    char pipe_name[] = "\\PIPE\\FUZZ";
    char* argv[] = {program, pipe_name, nullptr};
    if (setjmp(back_to_fuzzer) == 0) fuzz_client_main(2, argv);
    return 0;
}
