/*
 * Turns the text of a gains file into settings and the settings into a short digest and a file
 * name. Each stripped line goes through a small cursor scanner, which accepts a section header or
 * a KEY = NUMBER setting. Numbers stay text from reading to hashing, because the digest depends on
 * their exact spelling: 1.0 and 1.00 give different digests. Order counts too, so the settings
 * must reach the hash in file order.
 */
#include "bench/run/designed_gains.h"

#include <fmt/format.h>
#include <nettle/sha2.h>

#include <cctype>

#include "bench/errors/errors.h"
#include "bench/files/input_file.h"
#include "bench/text/printable.h"

namespace vsi::bench {
namespace {

constexpr std::size_t kMaxGainsBytes = 65536;  // as the build's reader

// '\r' counts as blank, so a file with CRLF line ends gives the same settings as one with LF. A
// line of blanks alone comes back empty.
std::string strip(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

// The line rules of the build's reader, scanned by hand (std::regex warns under the
// sanitizers' optimisation):
//   header   [block]   then blanks and an optional # comment
//   setting  KEY = NUMBER   KEY of letters, digits and '_'; NUMBER [-+]D+[.D*][(e|E)[-+]D+];
//            then blanks and an optional # comment
class LineScan {
 public:
  // Keeps a reference, so the line must outlive the scan.
  explicit LineScan(const std::string& line) : s_(line) {}

  // Moves the cursor only on a match. A remainder shorter than the text compares unequal, and the
  // cursor never passes the end, so compare() cannot throw.
  bool literal(std::string_view text) {
    if (s_.compare(i_, text.size(), text) != 0) return false;
    i_ += text.size();
    return true;
  }
  void blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }
  // Blanks, then the end of the line or a comment to it.
  bool at_end() {
    blanks();
    // A comment needs no blank before it: "kp = 2#x" ends properly after the 2.
    return i_ == s_.size() || s_[i_] == '#';
  }
  std::size_t run(bool (*is)(char)) {
    const std::size_t from = i_;
    while (i_ < s_.size() && is(s_[i_])) ++i_;
    return i_ - from;
  }
  std::string key() {
    const std::size_t from = i_;
    return run([](char c) {
             return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
           }) > 0
               ? s_.substr(from, i_ - from)
               : std::string();
  }
  // Returns the matched text, or an empty string when a required digit is missing: "1." and "-2e5"
  // pass, ".5" and "1e" do not. After a failure the cursor may stand inside the number, so the
  // caller must give up the line.
  std::string number() {
    const std::size_t from = i_;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (i_ < s_.size() && (s_[i_] == '-' || s_[i_] == '+')) ++i_;
    if (run(digit) == 0) return {};
    if (literal(".")) run(digit);
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '-' || s_[i_] == '+')) ++i_;
      if (run(digit) == 0) return {};
    }
    return s_.substr(from, i_ - from);
  }

 private:
  const std::string& s_;
  std::size_t i_ = 0;
};

bool is_block_header(const std::string& line) {
  LineScan scan(line);
  return scan.literal("[block]") && scan.at_end();
}

// KEY and NUMBER of a setting line, or false.
bool read_setting(const std::string& line, std::string& key, std::string& value) {
  LineScan scan(line);
  key = scan.key();
  if (key.empty()) return false;
  scan.blanks();
  if (!scan.literal("=")) return false;
  scan.blanks();
  value = scan.number();
  // The end check refuses a number with a tail, such as "1.5x".
  return !value.empty() && scan.at_end();
}

}  // namespace

std::vector<GainSetting> read_gain_settings(const std::string& file) {
  const std::string text = files::read_input_file(file, "--gains file", kMaxGainsBytes).text;
  std::vector<GainSetting> settings;
  bool in_block = false;
  int line_no = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    // A last line without '\n' ends at the text's size; the step past it then ends the loop.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = strip(text.substr(at, end - at));
    at = end + 1;
    ++line_no;
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Another header, or [block] followed by anything but a comment, closes the section. Lines
      // outside it are skipped unchecked.
      in_block = is_block_header(line);
      continue;
    }
    if (!in_block) continue;
    std::string key, value;
    if (!read_setting(line, key, value)) {
      throw BadInput(fmt::format("--gains: {}:{}: not KEY = NUMBER in the [block] section: {}",
                                 printable_name(file), line_no, printable(line)));
    }
    // Must come before the digest: "12" becomes "12.0", while "1e3" stays as it is.
    if (value.find_first_of(".eE") == std::string::npos) value += ".0";
    settings.push_back({key, value, line_no});
  }
  if (settings.empty()) {
    throw BadInput(fmt::format(
        "--gains: '{}' has no [block] section with parameters (vsibench design --toml writes one)",
        printable_name(file)));
  }
  return settings;
}

std::string gains_digest(const std::vector<GainSetting>& settings) {
  // The settings as the generated header's lines, which the build hashes.
  std::string lines;
  for (const GainSetting& s : settings)
    lines += fmt::format("    {{\"{}\", {}}},\n", s.key, s.value);
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, lines.size(), reinterpret_cast<const std::uint8_t*>(lines.data()));
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, sizeof digest, digest);
  // Four bytes at two digits each, zero-padded, so the length is always 8.
  return fmt::format("{:02x}{:02x}{:02x}{:02x}", digest[0], digest[1], digest[2], digest[3]);
}

std::string designed_file_name(const std::string& image, const std::string& digest) {
  const std::size_t dot = image.rfind('.');
  if (dot == std::string::npos) return image + "_" + digest;
  return image.substr(0, dot) + "_" + digest + image.substr(dot);
}

}  // namespace vsi::bench
