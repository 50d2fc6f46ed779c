// Diagnostics: what the configuration toolkit reports about a source file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace hcl {

// A position in a source file: line and column count from 1 (columns in
// characters), the byte offset from 0.
struct Pos {
  int Line = 1;
  int Column = 1;
  int Byte = 0;
  bool operator==(const Pos&) const = default;
};

struct Range {
  std::string Filename;
  Pos Start;
  Pos End;
  bool operator==(const Range&) const = default;

  // "file:3,5-9" on one line, "file:3,5-4,2" across lines.
  std::string String() const;
};

enum class Severity { Error, Warning };

struct Diagnostic {
  hcl::Severity Severity = Severity::Error;
  std::string Summary;
  std::string Detail;
  std::optional<Range> Subject;
  // The wider construct the subject belongs to, where that helps.
  std::optional<Range> Context;

  // "<range>: <summary>; <detail>", with "<nil>" for a missing subject.
  std::string Text() const;
};

// A list of diagnostics, itself an error value.
class Diagnostics : public base::ErrorValue {
 public:
  Diagnostics() = default;
  explicit Diagnostics(std::vector<Diagnostic> list) : list_(std::move(list)) {}

  // "no diagnostics", the first one's text, or that followed by
  // ", and N other diagnostic(s)".
  std::string Message() const override;
  std::string TypeName() const override { return "hcl.Diagnostics"; }

  const std::vector<Diagnostic>& List() const { return list_; }
  bool HasErrors() const;

 private:
  std::vector<Diagnostic> list_;
};

bool HasErrors(const std::vector<Diagnostic>& list);

base::Error MakeError(std::vector<Diagnostic> list);

}  // namespace hcl
