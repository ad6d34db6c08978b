// The mode words of DosCreateNPipe and DosOpen, read alike on every host.
#pragma once

#include "os2.h"

namespace os2 {

inline constexpr ULONG kPipeAccessMask = 0x0003;       // inbound, outbound or duplex; 3 is none of them
inline constexpr ULONG kPipeModeMessageBits = 0x0500;  // a message-type pipe or message read mode
inline constexpr ULONG kOpenModeAccessMask = 0x0007;
inline constexpr ULONG kActionIfExistsMask = 0x000F;
inline constexpr ULONG kActionIfNewMask = 0x00F0;

// Every host can make a byte pipe, in one direction or both.
constexpr bool pipe_modes_supported(ULONG openmode, ULONG pipemode)
{
    return (openmode & kPipeAccessMask) != kPipeAccessMask && (pipemode & kPipeModeMessageBits) == 0;
}

// The server opens an existing file to read, in any share mode. Nothing in
// the layer creates, replaces or writes a file. So any other action or access
// is refused (87) before anything is touched.
constexpr bool opens_existing_file_to_read(ULONG flags, ULONG mode)
{
    return (flags & (kActionIfExistsMask | kActionIfNewMask)) == (OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW) &&
           (mode & kOpenModeAccessMask) == OPEN_ACCESS_READONLY;
}

}  // namespace os2
