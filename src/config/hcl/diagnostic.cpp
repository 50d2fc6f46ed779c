/*
 * Turns ranges and diagnostics into text and wraps a list of diagnostics as an error value.
 * Diagnostics::Message uses Diagnostic::Text for the first entry only, and that in turn uses
 * Range::String. The member HasErrors defers to the free function, which looks for any error
 * severity.
 */
#include "config/hcl/diagnostic.h"

#include <fmt/format.h>

namespace hcl {

std::string Range::String() const {
  if (Start.Line == End.Line) return fmt::format("{}:{},{}-{}", Filename, Start.Line, Start.Column, End.Column);
  return fmt::format("{}:{},{}-{},{}", Filename, Start.Line, Start.Column, End.Line, End.Column);
}

std::string Diagnostic::Text() const {
  return fmt::format("{}: {}; {}", Subject ? Subject->String() : std::string("<nil>"), Summary, Detail);
}

std::string Diagnostics::Message() const {
  if (list_.empty()) return "no diagnostics";
  std::string text = list_.front().Text();
  if (list_.size() > 1) text += fmt::format(", and {} other diagnostic(s)", list_.size() - 1);
  return text;
}

bool HasErrors(const std::vector<Diagnostic>& list) {
  for (const auto& d : list) {
    if (d.Severity == Severity::Error) return true;
  }
  return false;
}

bool Diagnostics::HasErrors() const { return hcl::HasErrors(list_); }

base::Error MakeError(std::vector<Diagnostic> list) { return base::Error::Make<Diagnostics>(std::move(list)); }

}  // namespace hcl
