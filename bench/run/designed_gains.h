// A design's gains as a build names them: the [block] TOML file of
// `vsibench design --toml` read as block/start_values.cmake reads it, and
// the short digest (the first 8 hex digits of a SHA-256) that the faces
// built with it carry in their names (firmware/pil_m7_D.elf, ...). Both
// readers follow one rule, so the bench finds the faces `./vsi build --gains
// FILE` made; a test checks this digest against the build's.
#pragma once

#include <string>
#include <vector>

namespace vsi::bench {

struct GainSetting {
  std::string key;
  std::string value;  // the number's text as the file has it (".0" added to an integer)
  int line = 0;
};

// The settings of the [block] section of `file`, in file order. Throws BadInput naming the
// file and line for a line that is not KEY = NUMBER, or a file with no settings.
std::vector<GainSetting> read_gain_settings(const std::string& file);

// The digest of the settings: the build's name for faces built with them.
std::string gains_digest(const std::vector<GainSetting>& settings);

// The firmware image file name the build gives `image` (pil_m7.elf) built with the gains of
// `digest` (pil_m7_D.elf).
std::string designed_file_name(const std::string& image, const std::string& digest);

}  // namespace vsi::bench
