/*
 * Makes chosen system calls fail by handing the kernel a small BPF program, which it runs at each
 * later system call of this thread and of what the thread forks or execs. The program is one block
 * of checks per denied call, tried in order, and a call that matches no block is allowed at the
 * end.
 */
#include "denied_calls.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

#include <cstddef>

namespace testing_support {
namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#elif defined(__i386__)
constexpr std::uint32_t kArch = AUDIT_ARCH_I386;
#elif defined(__arm__)
constexpr std::uint32_t kArch = AUDIT_ARCH_ARM;
#endif

sock_filter statement(std::uint16_t code, std::uint32_t k) { return BPF_STMT(code, k); }
sock_filter jump(std::uint16_t code, std::uint32_t k, std::uint8_t if_true, std::uint8_t if_false)
{
    return BPF_JUMP(code, k, if_true, if_false);
}

// The arguments start at byte 16 and take 8 bytes each, so argument 1 is read at 24.
constexpr std::uint32_t arg_low(int arg)
{
    // The low half of a 64-bit argument (the only half the calls denied here look at).
    return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + arg * sizeof(std::uint64_t));
}

}  // namespace

bool deny_calls(const std::vector<DeniedCall>& calls)
{
    // On this architecture the jump passes over the first allow; for another, call numbers mean
    // other calls, so they go through.
    std::vector<sock_filter> program = {
        statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        jump(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    // Each call: load the number, skip unless it matches, then (if an
    // argument must match) load it and skip unless it does, then fail.
    for (const DeniedCall& call : calls) {
        const std::uint32_t failure = SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(call.error) & SECCOMP_RET_DATA);
        // Loaded anew for each block, since the block before may have left an argument in the
        // accumulator.
        program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        if (call.arg < 0) {
            program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call.number), 0, 1));
        } else {
            // A mismatch skips three statements: the argument's load, its comparison and the
            // failure.
            program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call.number), 0, 3));
            program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, arg_low(call.arg)));
            program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call.value), 0, 1));
        }
        program.push_back(statement(BPF_RET | BPF_K, failure));
    }
    program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog prog{static_cast<unsigned short>(program.size()), program.data()};
    // Without no_new_privs first, an unprivileged process may not install a filter.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

}  // namespace testing_support
