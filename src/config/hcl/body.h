// The syntax-neutral model: bodies that yield their content by a schema, and
// expressions that evaluate to values. The native syntax and the JSON syntax
// both implement it; files own all the memory of their syntax trees.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/hcl/arena.h"
#include "config/hcl/diagnostic.h"
#include "config/hcl/value.h"

namespace hcl {

// A range within one file; Range adds the file name for diagnostics.
struct SrcRange {
  Pos Start;
  Pos End;
};

inline SrcRange Join(SrcRange a, SrcRange b) { return {a.Start, b.End}; }

using Diags = std::vector<Diagnostic>;

class Expression {
 public:
  // Evaluates in literal-only mode: no variables, no functions.
  virtual Value Evaluate(Diags& diags) const = 0;
  virtual SrcRange Range() const = 0;

 protected:
  ~Expression() = default;
};

class Body;

struct AttributeSchema {
  std::string_view Name;
  bool Required = false;
};

struct BlockSchema {
  std::string_view Type;
  std::vector<std::string_view> LabelNames;
};

struct BodySchema {
  std::vector<AttributeSchema> Attributes;
  std::vector<BlockSchema> Blocks;
};

struct Attribute {
  std::string_view Name;
  const Expression* Expr = nullptr;
  SrcRange NameRange;
  SrcRange Range;  // the whole definition
};

struct Block {
  std::string_view Type;
  std::vector<std::string_view> Labels;
  std::vector<SrcRange> LabelRanges;
  SrcRange TypeRange;
  SrcRange DefRange;  // type and labels
  const hcl::Body* Body = nullptr;
};

struct BodyContent {
  std::vector<Attribute> Attributes;  // only those present, in schema order
  std::vector<Block> Blocks;          // in file order
  const Attribute* Find(std::string_view name) const {
    for (const auto& a : Attributes) {
      if (a.Name == name) return &a;
    }
    return nullptr;
  }
};

class Body {
 public:
  // Applies `schema` exhaustively: anything the schema does not name, missing
  // required attributes and wrong numbers of labels are error diagnostics.
  virtual BodyContent Content(const BodySchema& schema, Diags& diags) const = 0;
  // Where to point when something required is missing from this body.
  virtual SrcRange MissingItemRange() const = 0;

 protected:
  ~Body() = default;
};

// A parsed file: its name, its root body and the memory behind them.
class File {
 public:
  explicit File(std::string filename) : filename_(std::move(filename)) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  const std::string& Filename() const { return filename_; }
  // The file keeps its own copy of the source; syntax trees point into it.
  std::string_view SetSource(std::string_view src) {
    source_.assign(src);
    return source_;
  }
  const hcl::Body* Body() const { return body_; }
  void SetBody(const hcl::Body* body) { body_ = body; }
  hcl::Arena& Arena() { return arena_; }
  hcl::Range MakeRange(SrcRange r) const { return hcl::Range{filename_, r.Start, r.End}; }

 private:
  std::string filename_;
  std::string source_;
  hcl::Arena arena_;
  const hcl::Body* body_ = nullptr;
};

struct ParseResult {
  std::unique_ptr<hcl::File> Parsed;
  Diags Diagnostics;
};

// Parses the native syntax. The file is always returned, possibly with a
// partial body when there are errors.
ParseResult ParseNative(std::string_view src, std::string filename);

// Parses the JSON syntax.
ParseResult ParseJSON(std::string_view src, std::string filename);

// How deeply blocks, brackets and expressions may nest before the parsers give
// up with a diagnostic.
inline constexpr int kMaxNesting = 256;

Diagnostic MakeDiag(const std::string& filename, SrcRange subject, std::string summary, std::string detail);

}  // namespace hcl
