// The table of figures as the pages receive it: for each scope ("window",
// "event", "run") its figures in table order, each with its key, label,
// unit, limit sign and description, so that the report and sweep pages name
// a figure as the bench does.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "bench/figures/figure_table.h"

namespace vsi::bench {

template <class Figure>
nlohmann::json figure_row_json(const Figure& f) {
  return {{"key", std::string(f.key)},
          {"label", std::string(f.label)},
          {"unit", std::string(f.unit)},
          {"limit", std::string(limit_sign_name(f.limit))},
          {"description", std::string(f.description)}};
}

inline nlohmann::json figure_table_json() {
  nlohmann::json j = {{"window", nlohmann::json::array()},
                      {"event", nlohmann::json::array()},
                      {"run", nlohmann::json::array()}};
  for (const WindowFigure& f : kWindowFigureTable) j["window"].push_back(figure_row_json(f));
  for (const EventFigure& f : kEventFigureTable) j["event"].push_back(figure_row_json(f));
  for (const RunFigure& f : kRunFigureTable) {
    nlohmann::json row = figure_row_json(f);
    row["json"] = std::string(f.json);
    row["limit_key"] = std::string(f.limit_key);
    row["column"] = f.column;
    j["run"].push_back(std::move(row));
  }
  return j;
}

}  // namespace vsi::bench
