#include "fmu/model/snapshot.h"

#include <cstring>

#include "block/contract.h"
#include "block/record_check.h"
#include "fmu/model/grid.h"

namespace vsi::fmu {
namespace {

constexpr char kMagic[8] = {'V', 'S', 'I', 'S', 'E', 'R', 'V', 'O'};
constexpr std::uint32_t kFormat = 3;
constexpr std::size_t kHeaderSize = 8 + 4 + 4 + 8 + 8;

// Every field of the record, in the order of the contract's field tables
// (block/contract.h): the doubles, the ints, the memo's bit patterns.
template <class Record, class F>
constexpr void for_each_field(Record& r, F&& f) {
  for (const auto& d : kRecordDoubles) f(d.name, r.*d.field);
  for (const auto& i : kRecordInts) f(i.name, r.*i.field);
  for (const auto& m : kRecordMemo) f(m.name, r.memo.*m.field);
}

// FNV-1a, 64 bit.
constexpr std::uint64_t fnv1a(std::uint64_t h, const unsigned char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001b3u;
  }
  return h;
}
constexpr std::uint64_t kFnvBasis = 0xcbf29ce484222325u;

struct Layout {
  std::size_t bytes = 0;
  std::uint64_t tag = kFnvBasis;
};

consteval Layout record_layout() {
  Layout l;
  // The instantiation token first: a build whose variables or state mean
  // something else has another token, even with the same record.
  for (const char* c = kInstantiationToken; *c != '\0'; ++c) {
    l.tag = (l.tag ^ static_cast<unsigned char>(*c)) * 0x100000001b3u;
  }
  BlockState r{};
  for_each_field(r, [&l](const char* name, const auto& field) {
    l.bytes += sizeof(field);
    for (const char* c = name; *c != '\0'; ++c) {
      l.tag = (l.tag ^ static_cast<unsigned char>(*c)) * 0x100000001b3u;
    }
    l.tag = (l.tag ^ static_cast<unsigned char>('0' + sizeof(field))) * 0x100000001b3u;
  });
  return l;
}
constexpr Layout kLayout = record_layout();
// The listed fields cover the record: their sizes add up to the record's
// size without its padding (4 bytes after calculo_u, 4 at the end).
static_assert(kLayout.bytes + 8 == sizeof(BlockState),
              "a BlockState field is missing from the contract's field tables");

// The record, the inputs, the outputs, then start_time, calls and dt.
constexpr std::size_t kPayloadSize =
    kLayout.bytes + 2 * kPorts * sizeof(double) + 2 * sizeof(double) + sizeof(std::uint64_t);

template <class T>
void put(std::uint8_t*& p, const T& v) {
  std::memcpy(p, &v, sizeof v);
  p += sizeof v;
}
template <class T>
void take(const std::uint8_t*& p, T& v) {
  std::memcpy(&v, p, sizeof v);
  p += sizeof v;
}

}  // namespace

std::size_t serialized_size() {
  return kHeaderSize + kPayloadSize;
}

void serialize(const Snapshot& s, std::uint8_t* out) {
  std::uint8_t* p = out + kHeaderSize;
  for_each_field(s.record, [&p](const char*, const auto& field) { put(p, field); });
  for (double v : s.inputs) put(p, v);
  for (double v : s.outputs) put(p, v);
  put(p, s.start_time);
  put(p, s.calls);
  put(p, s.dt);
  const std::uint64_t checksum = fnv1a(kFnvBasis, out + kHeaderSize, kPayloadSize);
  p = out;
  std::memcpy(p, kMagic, sizeof kMagic);
  p += sizeof kMagic;
  put(p, kFormat);
  put(p, static_cast<std::uint32_t>(kPayloadSize));
  put(p, kLayout.tag);
  put(p, checksum);
}

const char* deserialize(const std::uint8_t* in, std::size_t size, Snapshot& s,
                        const char** detail) {
  if (size < kHeaderSize) return "it is shorter than the state header";
  if (std::memcmp(in, kMagic, sizeof kMagic) != 0) return "it is not a saved state of vsi_servo";
  const std::uint8_t* p = in + sizeof kMagic;
  std::uint32_t format = 0;
  std::uint32_t payload = 0;
  std::uint64_t tag = 0;
  std::uint64_t checksum = 0;
  take(p, format);
  take(p, payload);
  take(p, tag);
  take(p, checksum);
  if (format != kFormat) return "its format version differs from this build's";
  if (tag != kLayout.tag || payload != kPayloadSize) {
    return "it was written by another build (its block record or its variables differ)";
  }
  if (size != kHeaderSize + kPayloadSize) return "its size does not match its header";
  if (fnv1a(kFnvBasis, p, kPayloadSize) != checksum) return "its checksum does not match";

  Snapshot read;
  for_each_field(read.record, [&p](const char*, auto& field) { take(p, field); });
  for (double& v : read.inputs) take(p, v);
  for (double& v : read.outputs) take(p, v);
  take(p, read.start_time);
  take(p, read.calls);
  take(p, read.dt);
  // The record's invariants between calls: a buffer breaking them was not
  // written by the block, and stepping it could overflow the counter.
  if (const char* fault = record_fault(read.record)) {
    if (detail != nullptr) *detail = fault;
    return "its block record breaks the record's invariants";
  }
  // The grid: a finite start and a count the counter reaches.
  if (read.start_time - read.start_time != 0.0) return "its start time is not a finite number";
  if (read.calls > kMaxCalls) return "its count of block calls is beyond 2^53";
  read.time = grid_time(read.start_time, read.calls, read.dt);
  read.next = s.next;
  s = read;
  return nullptr;
}

}  // namespace vsi::fmu
