// The bytes that pass through the pipe between the server and the client.
//
// Client to server: the six-byte readiness message, once.
// Server to client: name length (4), file name with its zero byte (N),
// file size (4), then the file's bytes in blocks of TRANSFER_BLOCK_SIZE with
// one shorter final block when the size is not a whole number of blocks.
// Integers are 32-bit unsigned little-endian; fields follow with no filler.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::uint32_t TRANSFER_BLOCK_SIZE = 8192;

inline constexpr std::size_t READY_MESSAGE_LENGTH = 6;
inline constexpr char READY_MESSAGE[READY_MESSAGE_LENGTH] = {'R', 'E', 'A', 'D', 'Y', '\0'};

inline constexpr std::size_t WIRE_U32_LENGTH = 4;
inline constexpr std::uint32_t MAX_NAME_LENGTH = 256;  // 255 characters and the zero byte

// Little-endian on the wire whatever the host's byte order.
inline void EncodeWireU32(std::uint32_t value, unsigned char out[WIRE_U32_LENGTH])
{
    out[0] = static_cast<unsigned char>(value);
    out[1] = static_cast<unsigned char>(value >> 8);
    out[2] = static_cast<unsigned char>(value >> 16);
    out[3] = static_cast<unsigned char>(value >> 24);
}

inline std::uint32_t DecodeWireU32(const unsigned char in[WIRE_U32_LENGTH])
{
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
           static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}
