#include "bench/run/designed_gains.h"

#include <fmt/format.h>
#include <nettle/sha2.h>

#include <regex>

#include "bench/errors/errors.h"
#include "bench/files/input_file.h"
#include "bench/text/printable.h"

namespace vsi::bench {
namespace {

constexpr std::size_t kMaxGainsBytes = 65536;  // as the build's reader

std::string strip(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

}  // namespace

std::vector<GainSetting> read_gain_settings(const std::string& file) {
  const std::string text = files::read_input_file(file, "--gains file", kMaxGainsBytes).text;
  static const std::regex kSetting(
      R"(^([A-Za-z0-9_]+)[ \t]*=[ \t]*([-+]?[0-9]+(\.[0-9]*)?([eE][-+]?[0-9]+)?)[ \t]*(#.*)?$)");
  static const std::regex kBlockTable(R"(^\[block\][ \t]*(#.*)?$)");
  std::vector<GainSetting> settings;
  bool in_block = false;
  int line_no = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = strip(text.substr(at, end - at));
    at = end + 1;
    ++line_no;
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      in_block = std::regex_match(line, kBlockTable);
      continue;
    }
    if (!in_block) continue;
    std::smatch m;
    if (!std::regex_match(line, m, kSetting)) {
      throw BadInput(fmt::format("--gains: {}:{}: not KEY = NUMBER in the [block] section: {}",
                                 printable_name(file), line_no, printable(line)));
    }
    std::string value = m[2].str();
    if (value.find_first_of(".eE") == std::string::npos) value += ".0";
    settings.push_back({m[1].str(), value, line_no});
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
  return fmt::format("{:02x}{:02x}{:02x}{:02x}", digest[0], digest[1], digest[2], digest[3]);
}

std::string designed_file_name(const std::string& image, const std::string& digest) {
  const std::size_t dot = image.rfind('.');
  if (dot == std::string::npos) return image + "_" + digest;
  return image.substr(0, dot) + "_" + digest + image.substr(dot);
}

}  // namespace vsi::bench
