// The pipe service's errors beyond errno's, which the layers tell apart.
// Each maps to one return code (errno_codes.cpp).
#pragma once

namespace npipe {

inline constexpr int kNotAPipeName = 0x10001;     // wrong prefix, empty or too long
inline constexpr int kPipeBusy = 0x10002;         // a live server holds the name / has its client
inline constexpr int kPeerGone = 0x10003;         // the only client left before it sent anything
inline constexpr int kUnsafeDirectory = 0x10004;  // the pipe directory is not ours alone

}  // namespace npipe
