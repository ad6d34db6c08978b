/*
 * Looks a switch up in the environment; only exactly "off" in lowercase counts.
 */
#include "switches.h"

#include <cstdlib>
#include <cstring>

namespace platform::posix {

bool switched_off(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && std::strcmp(value, "off") == 0;
}

}  // namespace platform::posix
