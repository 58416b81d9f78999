#include "block/fuzz/fuzz_case.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "block/step.h"
#include "block/tests/reference_block.h"

namespace vsi::fuzz {
namespace {

constexpr int kTopPeak = 1073741823;            // largest H: (2^31 - 1) / 2
constexpr int kLowestPeak = -1073741824;        // smallest H: -2^31 / 2
constexpr int kCounterFloor = kLowestPeak - 1;  // lowest value a counter can reach
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Reads the case bytes in order; past the end every byte reads as 0.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool more() const { return pos_ < size_; }
  std::uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint64_t le(int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(u8()) << (8 * i);
    return v;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Slots of a call: t, dt, in[0] .. in[5].
enum Slot { kT = 0, kDt = 1, kIn0 = 2 };
constexpr int kSlots = 8;

double from_bits(std::uint64_t b) {
  return std::bit_cast<double>(b);
}

// Values that break arithmetic: NaNs, infinities, signed zeros, subnormals,
// the edges of the double and int ranges, the soft-start edge.
const std::array<double, 32> kSpecial = {
    kNaN,
    -kNaN,
    from_bits(0x7ff8000000000123ULL),  // quiet NaN with a payload
    from_bits(0x7ff0000000000001ULL),  // signalling NaN
    kInf,
    -kInf,
    0.0,
    -0.0,
    std::numeric_limits<double>::denorm_min(),
    -std::numeric_limits<double>::denorm_min(),
    from_bits(0x000fffffffffffffULL),  // largest subnormal
    std::numeric_limits<double>::min(),
    -std::numeric_limits<double>::min(),
    std::numeric_limits<double>::max(),
    -std::numeric_limits<double>::max(),
    1e300,
    -1e300,
    1e-300,
    2147483648.0,
    -2147483648.0,
    2147483647.0,
    -2147483649.0,
    0.5,
    -0.5,
    1.0,
    -1.0,
    2.0,
    1e-12,
    1e12,
    -1e12,
    0.11999999999999999,
    0.12,
};

// Plausible values per slot, the scales that perturbations start from.
const std::array<std::array<double, 8>, kSlots> kTypical = {{
    {0.0, 0.05, 0.119999, 0.12, 0.2, 1.0, 1e-6, 10.0},       // t [s]
    {10e-6, 1e-6, 5e-6, 20e-6, 1e-7, 1e-3, 2.5e-6, 50e-6},   // dt [s]
    {50.0, 60.0, 0.0, 400.0, 1.0, 16.7, 1e3, 45.0},          // fr [Hz]
    {155.5, 311.0, 0.0, -311.0, 100.0, 220.0, 1000.0, 1.0},  // vref [V]
    {10e3, 1.6e3, 50e3, 100e3, 20e3, 5e3, 1e6, 1e3},         // fs [Hz]
    {400.0, 0.0, 350.0, 800.0, 1.0, 24.0, 1e4, 311.0},       // Vdc [V]
    {100.0, 0.0, 155.5, 311.0, -311.0, 1e3, 1.0, 50.0},      // vc [V]
    {5.0, 0.0, -5.0, 64.28, 100.0, 1e3, 0.1, -64.28},        // iL [A]
}};

// One new value for `slot`, given the values in force (v[kDt], v[kIn0 + 2]
// are dt and in[2]):
//   0-31    a value from kSpecial
//   32-47   a typical value of the slot, negated for 40-47
//   48-127  a typical value times int16 / 1024 (2 more bytes)
//   128-191 raw double bits (8 more bytes)
//   192-223 an int32 N (4 more bytes): for dt, the step that gives Ncont
//           about N with the current in[2]; for in[2], the frequency that
//           does so with the current dt; for other slots N itself
//   224-255 the current value moved by 1-16 ulps, up below 240, down above
double decode_value(Reader& r, int slot, const std::array<double, kSlots>& v) {
  const std::uint8_t sel = r.u8();
  const auto& typical = kTypical[static_cast<std::size_t>(slot)];
  if (sel < 32) return kSpecial[sel];
  if (sel < 48) {
    const double x = typical[sel & 7u];
    return (sel & 8u) != 0 ? -x : x;
  }
  if (sel < 128) {
    const auto n = static_cast<std::int16_t>(r.le(2));
    return typical[sel & 7u] * (static_cast<double>(n) / 1024.0);
  }
  if (sel < 192) return from_bits(r.le(8));
  if (sel < 224) {
    const auto n = static_cast<double>(static_cast<std::int32_t>(r.le(4)));
    if (slot == kDt) return (1.0 / v[kIn0 + 2]) / n;
    if (slot == kIn0 + 2) return 1.0 / (n * v[kDt]);
    return n;
  }
  double x = v[static_cast<std::size_t>(slot)];
  const double toward = sel < 240 ? kInf : -kInf;
  for (int i = 0; i <= (sel & 15); ++i) x = std::nextafter(x, toward);
  return x;
}

int clamp_counter(long long c, int direccion) {
  const long long lo = direccion == 1 ? kCounterFloor : kLowestPeak;
  const long long hi = direccion == 1 ? kIntMax : kTopPeak;
  return static_cast<int>(c < lo ? lo : (c > hi ? hi : c));
}

std::uint64_t bits(double x) {
  return std::bit_cast<std::uint64_t>(x);
}

// Collects the first failed check of a call.
class Checker {
 public:
  explicit Checker(long call) : call_(call) {}
  bool failed() const { return !message_.empty(); }
  const std::string& message() const { return message_; }

  void require(bool ok, const char* what) {
    if (!ok && !failed()) {
      std::ostringstream os;
      os << "call " << call_ << ": " << what;
      message_ = os.str();
    }
  }
  template <typename T>
  void require_value(bool ok, const char* what, T value) {
    if (!ok && !failed()) {
      std::ostringstream os;
      os.precision(17);
      os << "call " << call_ << ": " << what << " (got " << value << ")";
      message_ = os.str();
    }
  }
  void same_bits(double a, double b, const char* what) {
    if (bits(a) != bits(b) && !failed()) {
      std::ostringstream os;
      os.precision(17);
      os << "call " << call_ << ": " << what << ": " << a << " vs " << b;
      message_ = os.str();
    }
  }
  // As same_bits, except that any NaN matches any NaN: which operand's NaN
  // a product or sum of two NaNs carries (payload and sign) is up to the
  // compiler's operand order, and the block promises no NaN payloads.
  void same_value(double a, double b, const char* what) {
    if (std::isnan(a) && std::isnan(b)) return;
    same_bits(a, b, what);
  }
  void same_int(int a, int b, const char* what) {
    if (a != b && !failed()) {
      std::ostringstream os;
      os << "call " << call_ << ": " << what << ": " << a << " vs " << b;
      message_ = os.str();
    }
  }

 private:
  long call_;
  std::string message_;
};

bool is_flag(int x) {
  return x == 0 || x == 1;
}
bool is_gate_output(double x) {
  return bits(x) == bits(0.0) || bits(x) == bits(1.0);
}

// Every check after one call. `before` is the record as the call found it.
void check_call(Checker& c, const BlockState& before, const BlockState& s,
                const reference::State& ref, const std::array<double, 8>& out,
                const std::array<double, 6>& ref_out) {
  // Invariants of the record between calls.
  c.require_value(s.direccion == 1 || s.direccion == -1, "direccion is not +1 or -1", s.direccion);
  c.require_value(is_flag(s.calculo_u), "calculo_u is not 0 or 1", s.calculo_u);
  c.require_value(is_flag(s.PWM1), "PWM1 is not 0 or 1", s.PWM1);
  c.require_value(is_flag(s.PWM2), "PWM2 is not 0 or 1", s.PWM2);
  c.require_value(s.muestreo == 0, "muestreo is not 0 after the call", s.muestreo);
  c.require_value(s.H == peak_count(s.Ncont), "H is not Ncont / 2", s.H);
  c.require((s.calculo_u == 1) == (s.contador == peak_count(s.Ncont)),
            "calculo_u is not 1 exactly after a peak call");

  // Outputs: gates exactly 0.0 or 1.0 and equal to the record's gates, the
  // rest the record's values bit for bit, nothing beyond out[5] touched.
  c.require_value(is_gate_output(out[0]), "out[0] is not exactly 0.0 or 1.0", out[0]);
  c.require_value(is_gate_output(out[1]), "out[1] is not exactly 0.0 or 1.0", out[1]);
  c.require((out[0] == 1.0) == (s.PWM1 == 1), "out[0] differs from PWM1");
  c.require((out[1] == 1.0) == (s.PWM2 == 1), "out[1] differs from PWM2");
  c.same_bits(out[2], s.uk, "out[2] vs uk");
  c.same_bits(out[3], s.rd, "out[3] vs rd");
  c.same_bits(out[4], s.vk, "out[4] vs vk");
  c.same_bits(out[5], s.ek, "out[5] vs ek");
  c.require(std::isnan(out[6]) && std::isnan(out[7]), "an element beyond out[5] was written");

  // Counter bound: one count per call, held at the top of the int range,
  // never below the floor.
  const bool held = before.direccion == 1 && before.contador == kIntMax;
  const long long expected =
      held ? kIntMax : static_cast<long long>(before.contador) + before.direccion;
  c.require_value(s.contador == expected,
                  "contador did not move by direccion (or hold at 2147483647)", s.contador);
  c.require_value(s.contador >= kCounterFloor, "contador fell below -2^30 - 1", s.contador);

  // The fixed values of the record are never written.
  const BlockState initial{};
  c.require(bits(s.Vbase) == bits(initial.Vbase) && bits(s.Ibase) == bits(initial.Ibase) &&
                bits(s.K11) == bits(initial.K11) && bits(s.K12) == bits(initial.K12) &&
                bits(s.K13) == bits(initial.K13) && bits(s.K1) == bits(initial.K1) &&
                bits(s.Tiempo) == bits(initial.Tiempo),
            "a constant of the record changed");

  // The reference model, every value derived afresh: the same values
  // everywhere, bit for bit apart from NaN payloads.
  static constexpr std::array<const char*, 6> kOutVsRef = {
      "out[0] vs reference", "out[1] vs reference", "out[2] vs reference",
      "out[3] vs reference", "out[4] vs reference", "out[5] vs reference"};
  for (std::size_t i = 0; i < 6; ++i) c.same_value(out[i], ref_out[i], kOutVsRef[i]);
  c.same_value(s.fr, ref.fr, "fr vs reference");
  c.same_value(s.Tr, ref.Tr, "Tr vs reference");
  c.same_value(s.Vcc, ref.Vcc, "Vcc vs reference");
  c.same_value(s.Ts, ref.Ts, "Ts vs reference");
  c.same_value(s.TPER, ref.TPER, "TPER vs reference");
  c.same_int(s.Ncont, ref.Ncont, "Ncont vs reference");
  c.same_value(s.vc, ref.vc, "vc vs reference");
  c.same_value(s.iL, ref.iL, "iL vs reference");
  c.same_value(s.ukm1, ref.ukm1, "ukm1 vs reference");
  c.same_value(s.unk, ref.unk, "unk vs reference");
  c.same_value(s.vkm1, ref.vkm1, "vkm1 vs reference");
  c.same_value(s.r, ref.r, "r vs reference");
  c.same_value(s.rampa, ref.rampa, "rampa vs reference");
  c.same_int(s.calculo_u, ref.calculo_u, "calculo_u vs reference");
  c.same_int(s.contador, ref.contador, "contador vs reference");
  c.same_int(s.direccion, ref.direccion, "direccion vs reference");
  c.same_int(s.ComparReg1, ref.ComparReg1, "ComparReg1 vs reference");
  c.same_int(s.ComparReg2, ref.ComparReg2, "ComparReg2 vs reference");
}

}  // namespace

std::string run_case(const std::uint8_t* data, std::size_t size) {
  Reader r(data, size);

  // Start record.
  static constexpr std::array<int, 8> kBase = {0,           kIntMax, kTopPeak, kCounterFloor,
                                               kLowestPeak, -1,      1,        kTopPeak + 1};
  const std::uint8_t head = r.u8();
  const int offset = r.u8() - 128;
  BlockState s{};
  s.direccion = (head & 8u) != 0 ? -1 : 1;
  s.contador = clamp_counter(static_cast<long long>(kBase[head & 7u]) + offset, s.direccion);
  s.calculo_u = (head & 16u) != 0 ? 1 : 0;
  if ((head & 32u) != 0) {
    s.ComparReg1 = static_cast<int>(static_cast<std::int32_t>(r.le(4)));
    s.ComparReg2 = static_cast<int>(static_cast<std::int32_t>(r.le(4)));
  }
  reference::State ref{};
  ref.direccion = s.direccion;
  ref.contador = s.contador;
  ref.calculo_u = s.calculo_u;
  ref.ComparReg1 = s.ComparReg1;
  ref.ComparReg2 = s.ComparReg2;

  // Values in force: t, dt, in[0..5], from a 10 kHz operating point.
  std::array<double, kSlots> v = {0.0, 10e-6, 50.0, 155.5, 10e3, 400.0, 100.0, 5.0};
  double t_next = v[kT];
  long calls = 0;
  while (r.more() && calls < kMaxCalls) {
    const std::uint8_t mask = r.u8();
    v[kT] = t_next;
    for (int slot = 0; slot < kSlots; ++slot) {
      if ((mask >> slot) & 1u) v[static_cast<std::size_t>(slot)] = decode_value(r, slot, v);
    }
    const int repeat = 1 + r.u8();
    for (int k = 0; k < repeat && calls < kMaxCalls; ++k) {
      ++calls;
      // Six inputs plus guards; eight outputs, the last two must stay NaN.
      std::array<double, 8> in{};
      for (std::size_t i = 0; i < 6; ++i) in[i] = v[kIn0 + i];
      in[6] = in[7] = kNaN;
      std::array<double, 8> out;
      out.fill(kNaN);
      std::array<double, 6> ref_out{};
      const BlockState before = s;
      block_step(s, v[kT], v[kDt], in.data(), out.data());
      reference::call(ref, v[kT], v[kDt], in.data(), ref_out.data());
      Checker c(calls);
      check_call(c, before, s, ref, out, ref_out);
      if (c.failed()) {
        std::ostringstream os;
        os.precision(17);
        os << c.message() << " [t " << v[kT] << ", dt " << v[kDt] << ", in " << in[0] << " "
           << in[1] << " " << in[2] << " " << in[3] << " " << in[4] << " " << in[5]
           << "; before: contador " << before.contador << ", direccion " << before.direccion
           << ", Ncont " << s.Ncont << "]";
        return os.str();
      }
      v[kT] = v[kT] + v[kDt];
    }
    t_next = v[kT];
  }
  return {};
}

}  // namespace vsi::fuzz
