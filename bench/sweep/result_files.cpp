#include "bench/sweep/result_files.h"

#include <future>
#include <memory>

#include "bench/output/commit_stage.h"
#include "bench/output/output_file.h"
#include "bench/sweep/page.h"

namespace vsi::bench::sweep {

const std::vector<std::string>& result_file_names() {
  static const std::vector<std::string> names = {"results.csv", "results.json", "sweep.html"};
  return names;
}

void write_result_files(const Results& r, const FigureLayout& layout, const std::string& dir) {
  const std::vector<std::string>& names = result_file_names();
  // The three appear together or not at all.
  CommitStage files;
  OutputFile csv(dir + "/" + names[0]);
  OutputFile json(dir + "/" + names[1]);
  OutputFile page(dir + "/" + names[2]);
  auto csv_done = std::async(std::launch::async, [&] {
    write_results_csv(r, layout, [&csv](std::string_view t) { csv.write(t); });
  });
  auto json_done = std::async(std::launch::async, [&] {
    write_results_json(r, layout, [&json](std::string_view t) { json.write(t); });
  });
  std::exception_ptr error;
  try {
    page.write(sweep_page(r, layout));
  } catch (...) {
    error = std::current_exception();
  }
  for (auto* done : {&csv_done, &json_done}) {
    try {
      done->get();
    } catch (...) {
      if (!error) error = std::current_exception();
    }
  }
  if (error) std::rethrow_exception(error);
  csv.commit();
  json.commit();
  page.commit();
  files.commit();
}

}  // namespace vsi::bench::sweep
