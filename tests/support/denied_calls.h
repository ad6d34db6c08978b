// System calls made to fail, as a kernel that lacks them or a container's
// seccomp profile makes them fail: a filter on this process and everything
// it starts from then on, which cannot be lifted.
#pragma once

#include "child.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct DeniedCall {
    long number;             // SYS_...
    int arg = -1;            // which argument must hold `value` for the call to fail; -1: any call
    std::uint64_t value = 0;
    int error;               // the errno value it fails with
};

// Installs the filter on this process; false when it could not be.
bool deny_calls(const std::vector<DeniedCall>& calls);

// The command that runs `argv` with `call` denied (the deny_call helper).
inline std::vector<std::string> with_call_denied(const DeniedCall& call, const std::vector<std::string>& argv)
{
    std::vector<std::string> out = {binary("deny_call"), std::to_string(call.number), std::to_string(call.arg),
                                    std::to_string(call.value), std::to_string(call.error)};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

}  // namespace testing_support
