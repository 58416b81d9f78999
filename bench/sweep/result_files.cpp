/*
 * Makes a sweep's result files at the same time from one set of rows. The CSV, the JSON and the
 * MAT columns each have a task, while the page is built on the calling thread. The tasks walk the
 * rows concurrently, so a streamed Results must allow several walks at once. Nothing is committed
 * until every task has ended without an error.
 */
#include "bench/sweep/result_files.h"

#include <unistd.h>

#include <cstdio>
#include <future>
#include <memory>

#include "bench/mat/mat_file.h"
#include "bench/output/commit_stage.h"
#include "bench/output/output_file.h"
#include "bench/sweep/page.h"

namespace vsi::bench::sweep {

const std::vector<std::string>& result_file_names() {
  static const std::vector<std::string> names = {"results.csv", "results.json", "sweep.html",
                                                 "results.mat"};
  return names;
}

void write_result_files(const Results& r, const FigureLayout& layout, const std::string& dir) {
  const std::vector<std::string>& names = result_file_names();
  // They appear together or not at all.
  CommitStage files;
  OutputFile csv(dir + "/" + names[0]);
  OutputFile json(dir + "/" + names[1]);
  OutputFile page(dir + "/" + names[2]);
  // results.mat: a column per column of results.csv but the message, under a MATLAB name; not
  // made for a sweep too large for a MAT file (and one left by an earlier sweep is removed).
  const std::vector<std::string> columns = results_columns(r, layout);
  std::vector<std::string> mat_names;
  // Stops one short because results_columns() ends with the message, which has no number. The
  // names then line up one for one with results_numbers().
  for (std::size_t c = 0; c + 1 < columns.size(); ++c)
    mat_names.push_back(mat_variable_name(columns[c]));
  const std::string mat_path = dir + "/" + names[3];
  std::unique_ptr<MatColumns> mat;
  // The size is judged before a row is written: the columns, plus the two texts at two bytes a
  // character, plus 1024 bytes to spare.
  if (mat_file_bytes(mat_names, r.count(), {}) +
          (r.sweep_text.size() + r.scenario_text.size()) * 2 + 1024 <=
      kMatFileLimit) {
    mat = std::make_unique<MatColumns>(mat_path, mat_names, r.count());
  } else {
    std::fprintf(stderr,
                 "vsibench: results.mat not written: the sweep's results take more than the "
                 "2 GiB a MAT file holds (results.csv has them)\n");
    ::unlink(mat_path.c_str());
  }
  auto csv_done = std::async(std::launch::async, [&] {
    write_results_csv(r, layout, [&csv](std::string_view t) { csv.write(t); });
  });
  auto json_done = std::async(std::launch::async, [&] {
    write_results_json(r, layout, [&json](std::string_view t) { json.write(t); });
  });
  auto mat_done = std::async(std::launch::async, [&] {
    if (!mat) return;
    r.for_each_row([&](const RunResult& row) {
      const std::vector<double> v = results_numbers(r, layout, row);
      for (std::size_t c = 0; c < v.size(); ++c) mat->append(c, &v[c], 1);
    });
  });
  // An exception from the page is held back so that the tasks, which use this function's locals by
  // reference, are waited for first.
  std::exception_ptr error;
  try {
    page.write(sweep_page(r, layout));
  } catch (...) {
    error = std::current_exception();
  }
  // Every future is collected even after a failure; the first error is the one rethrown.
  for (auto* done : {&csv_done, &json_done, &mat_done}) {
    try {
      done->get();
    } catch (...) {
      if (!error) error = std::current_exception();
    }
  }
  if (error) std::rethrow_exception(error);
  if (mat) mat->commit({{"sweep_file", r.sweep_text}, {"base_scenario", r.scenario_text}});
  csv.commit();
  json.commit();
  page.commit();
  files.commit();
}

}  // namespace vsi::bench::sweep
