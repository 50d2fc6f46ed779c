// Makes a visual of the given type and settings for a benchmark, or aborts.
#pragma once

#include <cstdlib>
#include <map>
#include <string>

#include "visual/visual.h"

namespace bench {

inline visual::VisualPtr MakeVisual(const char* type, std::map<std::string, std::string> settings) {
  config::Visual v;
  v.Name = type;
  v.Type = type;
  v.Config = std::move(settings);
  auto made = visual::New(v);
  if (!made) std::abort();
  return std::move(*made);
}

}  // namespace bench
