/*
 * Prints configuration errors on standard output. ExplainError always prints the error's type
 * name. For an hcl::Diagnostics error, it hands the first diagnostic with a subject range to
 * explainSubject. explainSubject rereads the named file and prints up to three lines ending at the
 * subject's line, then a caret, the summary and the detail.
 */
#include "config/explain.h"
#include "config/load.h"

#include <cstdio>

#include <fmt/format.h>

#include "base/file.h"

namespace config {

bool ExplainError(const std::string& /*name*/, const base::Error& err) {
  fmt::print(stdout, "error type {}\n", err.TypeName());
  std::fflush(stdout);
  auto* diags = dynamic_cast<const hcl::Diagnostics*>(&err.Value());
  if (diags == nullptr) return false;
  for (const auto& d : diags->List()) {
    // Only the first diagnostic with a subject is tried; if its file cannot be read, later ones
    // are not.
    if (d.Subject) return explainSubject(d);
  }
  return false;
}

bool explainSubject(const hcl::Diagnostic& diag) {
  const hcl::Range& subject = *diag.Subject;
  if (subject.Filename.empty()) return false;
  auto contents = base::ReadFile(subject.Filename, kMaxFileSize);
  if (!contents) return false;

  std::vector<std::string_view> lines;
  std::string_view rest = *contents;
  for (;;) {
    size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) {
      lines.push_back(rest);
      break;
    }
    lines.push_back(rest.substr(0, nl));
    rest.remove_prefix(nl + 1);
  }

  std::string out = fmt::format("Fatal error parsing {}:\n", subject.String());
  int line = subject.Start.Line;
  for (int n = std::max(1, line - 2); n <= line; ++n) {
    if (n > static_cast<int>(lines.size())) break;
    out += fmt::format("{:4d}| {}\n", n, lines[static_cast<size_t>(n - 1)]);
  }
  out += " ...|";
  // For column c above 1, the c spaces after the five-character " ...|" put the caret under column
  // c of a line printed after its six-character prefix.
  if (subject.Start.Column > 1) out.append(static_cast<size_t>(subject.Start.Column), ' ');
  out += "^- ";
  out += diag.Summary;
  out += "\n\n";
  out += diag.Detail;
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return true;
}

}  // namespace config
