#include "bench/sweep/result_files.h"

#include <future>

#include "bench/sweep/page.h"

namespace vsi::bench::sweep {

const std::vector<std::string>& result_file_names() {
  static const std::vector<std::string> names = {"results.csv", "results.json", "sweep.html"};
  return names;
}

std::vector<std::pair<std::string, std::string>> result_files(const Results& r) {
  auto csv = std::async(std::launch::async, [&] { return results_csv(r); });
  auto json = std::async(std::launch::async, [&] { return results_json(r); });
  std::string page = sweep_page(r);
  const std::vector<std::string>& names = result_file_names();
  return {{names[0], csv.get()}, {names[1], json.get()}, {names[2], std::move(page)}};
}

}  // namespace vsi::bench::sweep
