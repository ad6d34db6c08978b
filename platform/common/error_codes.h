// The return codes both original platforms share, as Windows does.
// On Linux an errno becomes such a code here only (win32/win_errors.cpp on Windows).
#pragma once

#include <cstdint>

namespace platform {

inline constexpr std::uint32_t kNoError = 0;
inline constexpr std::uint32_t kFileNotFound = 2;
inline constexpr std::uint32_t kPathNotFound = 3;
inline constexpr std::uint32_t kTooManyOpenFiles = 4;
inline constexpr std::uint32_t kAccessDenied = 5;
inline constexpr std::uint32_t kInvalidHandle = 6;
inline constexpr std::uint32_t kNotEnoughMemory = 8;
inline constexpr std::uint32_t kGeneralFailure = 31;
inline constexpr std::uint32_t kSharingViolation = 32;
inline constexpr std::uint32_t kFileExists = 80;
inline constexpr std::uint32_t kInvalidParameter = 87;
inline constexpr std::uint32_t kBrokenPipe = 109;
inline constexpr std::uint32_t kOpenFailed = 110;
inline constexpr std::uint32_t kInvalidName = 123;
inline constexpr std::uint32_t kFilenameExceedsRange = 206;
inline constexpr std::uint32_t kBadExeFormat = 193;
inline constexpr std::uint32_t kFileTooLarge = 223;
inline constexpr std::uint32_t kPipeBusy = 231;
inline constexpr std::uint32_t kPipeNotConnected = 233;

// `fallback` stands for every errno the table does not know.
std::uint32_t code_from_errno(int err, std::uint32_t fallback);

}  // namespace platform
