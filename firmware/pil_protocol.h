// The messages between the bench and the block running as firmware on a
// Cortex-M target: one request per call of the block, one reply to each.
// Both sides include this header, so the layouts are the same by
// construction; every field is a 4- or 8-byte little-endian value at its
// natural alignment, the same on the target and the host.
//
// The bench writes requests into the target's input FIFO; the firmware
// reads them by semihosting, calls the block and writes the reply into its
// output FIFO. The target first sends a Hello, then one Reply per Request.
// When the bench closes the input FIFO, the firmware stops the target.
#pragma once

#include <cstdint>

namespace vsi::pil {

inline constexpr std::uint32_t kHelloMagic = 0x50495356u;  // "VSIP" as read little-endian
inline constexpr std::uint32_t kProtocolVersion = 1;

// The names of the two FIFOs, in the folder QEMU runs in.
inline constexpr char kToTargetFifo[] = "to_target";
inline constexpr char kFromTargetFifo[] = "from_target";

// What a request asks for.
enum class RequestKind : std::uint32_t {
  kStep = 1,   // one call of the block: Reply::out
  kStack = 2,  // the stack the block's calls have used so far: Reply::stack
};

struct Request {
  RequestKind kind;
  std::uint32_t reserved;
  double t;      // simulation time [s]
  double dt;     // step length [s]
  double in[6];  // the block's inputs
};

// What the firmware learned about its stack (RequestKind::kStack).
struct StackFigures {
  std::uint32_t used_by_step;  // deepest stack below the caller's frame over all calls [bytes]
  std::uint32_t reserved;      // the stack painted below the caller's frame [bytes]
};

struct Reply {
  union {
    double out[6];  // kStep: the block's outputs
    StackFigures stack;
  };
};

// The first message of the target: who it is.
struct Hello {
  std::uint32_t magic;        // kHelloMagic
  std::uint32_t version;      // kProtocolVersion
  std::uint32_t state_bytes;  // sizeof the block's record on the target
  char target[20];            // the target's name, NUL-padded ("m7", "m4")
};

static_assert(sizeof(Request) == 72 && sizeof(Reply) == 48 && sizeof(Hello) == 32,
              "the messages have the same size on the target and the host");

}  // namespace vsi::pil
