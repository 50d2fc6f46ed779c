// The scanner of the native syntax. It turns the whole source into tokens in
// one pass, switching between expression mode and the template modes of
// quoted strings and heredocs as it goes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/hcl/body.h"

namespace hcl {

enum class Tok : uint8_t {
  EndOfFile,
  Newline,  // also a line comment
  Ident,
  Number,
  OBrace,
  CBrace,
  OBrack,
  CBrack,
  OParen,
  CParen,
  Comma,
  Dot,
  Ellipsis,
  Equal,
  Colon,
  Question,
  FatArrow,
  Plus,
  Minus,
  Star,
  Slash,
  Percent,
  And,
  Or,
  Bang,
  EqualOp,
  NotEqual,
  Less,
  LessEqual,
  Greater,
  GreaterEqual,
  OQuote,
  CQuote,
  QuotedLit,        // raw text of a quoted template, escapes undecoded
  TemplateInterp,   // "${" or "${~"
  TemplateControl,  // "%{" or "%{~"
  TemplateSeqEnd,   // "}" or "~}" closing one of the two
  OHeredoc,         // "<<EOT" or "<<-EOT" with its line end
  CHeredoc,         // the closing marker
  HeredocLit,       // raw text of a heredoc, up to and including a line end
  Invalid,          // see Lexed::errors
};

struct Token {
  Tok type = Tok::EndOfFile;
  bool strip = false;  // "${~", "%{~", "~}"; for OHeredoc: the "<<-" form
  uint32_t error = 0;  // index into Lexed::errors for Invalid tokens
  SrcRange range;
};

struct LexError {
  std::string summary;
  std::string detail;
};

struct Lexed {
  std::vector<Token> tokens;  // always ends with EndOfFile
  std::vector<LexError> errors;
};

// Scans `src`. A UTF-8 byte order mark at the start is skipped; positions still
// count its bytes so that offsets match the file.
Lexed Scan(std::string_view src);

const char* TokenName(Tok t);

bool IsSpaceRune(char32_t r);

}  // namespace hcl
