/*
 * Turns HCL native-syntax source into a flat list of tokens, recording each scanning error as an
 * Invalid token that indexes a separate error list, so scanning always continues to the end.
 * Scanner keeps a stack of mode frames: Main scans expressions, Quoted scans the text of a
 * double-quoted string and Heredoc the lines of a heredoc. Run repeatedly calls the handler of the
 * top frame; a quote or heredoc marker pushes a text frame, and ${ or %{ inside text pushes a Main
 * frame that its matching brace pops, so templates nest to any depth. Every token carries a byte,
 * line and column range.
 */
#include "config/hcl/lexer.h"

#include "base/text.h"

namespace hcl {

namespace {

bool isAsciiIdentStart(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Outside ASCII, letters, marks and digits of all scripts may appear in
// identifiers; punctuation, symbols, spaces and private-use characters may not.
// The blocks below are those that hold no letters.
bool isIdentRune(char32_t r) {
  // ASCII letters and digits are tested separately by the callers.
  if (r < 0x80) return false;
  // Below 0xC0 only three letter-like code points of Latin-1 qualify.
  if (r < 0xC0) return r == 0xAA || r == 0xB5 || r == 0xBA;
  // The Latin-1 multiplication and division signs.
  if (r == 0xD7 || r == 0xF7) return false;
  if (r >= 0x2000 && r <= 0x206F) return false;  // general punctuation
  if (r >= 0x20A0 && r <= 0x20CF) return false;  // currency
  if (r >= 0x2190 && r <= 0x2BFF) return false;  // arrows, maths, technical, boxes, symbols
  if (r >= 0x2E00 && r <= 0x2E7F) return false;  // supplemental punctuation
  if (r >= 0x3000 && r <= 0x3003) return false;  // ideographic space and punctuation
  if (r >= 0x3008 && r <= 0x3020) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;  // private use
  if (r >= 0xFE10 && r <= 0xFE1F) return false;
  if (r >= 0xFE30 && r <= 0xFE6F) return false;
  // The byte-order mark character and the specials block.
  if (r == 0xFEFF || (r >= 0xFFF0 && r <= 0xFFFF)) return false;
  if (r >= 0xFF01 && r <= 0xFF0F) return false;    // fullwidth punctuation
  if (r >= 0x1F000 && r <= 0x1FBFF) return false;  // emoji and pictographs
  // The supplementary private-use planes, from 0xF0000 up, are rejected; anything else not
  // excluded above counts as an identifier character.
  return r < 0xF0000;
}

// Main scans expressions and the insides of template sequences; Quoted and Heredoc scan literal
// template text.
enum class Mode : uint8_t { Main, Quoted, Heredoc };

// One entry of the scanner's mode stack; only the fields for its mode are used.
struct Frame {
  explicit Frame(Mode m) : mode(m) {}
  Mode mode;
  int braces = 0;           // open plain braces in a Main frame
  std::string_view anchor;  // Heredoc
  bool lineStart = true;    // Heredoc
  bool indented = false;    // Heredoc opened with "<<-"
};

// Scans src_ once, keeping the byte index i_ and the Pos pos_ in step. Each handler call consumes
// at least one byte or changes the frame stack, which is what lets Run's loop end.
class Scanner {
 public:
  explicit Scanner(std::string_view src) : src_(src) {}

  Lexed Run() {
    // The byte-order mark is skipped without advancing the column.
    if (src_.substr(0, 3) == "\xEF\xBB\xBF") {
      i_ = 3;
      pos_.Byte = 3;
    }
    // The base Main frame is never popped, since a closing brace pops only when more than one
    // frame exists.
    stack_.push_back(Frame(Mode::Main));
    out_.tokens.reserve(src_.size() / 3 + 16);  // a quoted string alone is three tokens
    while (i_ < src_.size()) {
      switch (stack_.back().mode) {
        case Mode::Main: main(); break;
        case Mode::Quoted: quoted(); break;
        case Mode::Heredoc: heredoc(); break;
      }
    }
    // An EndOfFile token is always last, even while quotes or heredocs are still open.
    emit(Tok::EndOfFile, pos_);
    return std::move(out_);
  }

 private:
  // Reads past the end yield 0, so lookahead needs no bounds checks.
  unsigned char at(size_t k) const { return k < src_.size() ? static_cast<unsigned char>(src_[k]) : 0; }
  bool has(std::string_view s) const { return src_.substr(i_, s.size()) == s; }

  // Only for ASCII bytes that are not line ends: one column per byte.
  void ascii(size_t n) {
    i_ += n;
    pos_.Byte += static_cast<int>(n);
    pos_.Column += static_cast<int>(n);
  }
  // n is 1 for LF or 2 for CRLF; either counts as one line.
  void newline(size_t n) {
    i_ += n;
    pos_.Byte += static_cast<int>(n);
    pos_.Line++;
    pos_.Column = 1;
  }
  // Advances over one character of any kind; false on invalid UTF-8 (nothing consumed).
  bool rune(char32_t* r = nullptr) {
    unsigned char c = at(i_);
    if (c < 0x80) {
      if (r) *r = c;
      if (c == '\n') {
        newline(1);
      } else {
        ascii(1);
      }
      return true;
    }
    // A multi-byte rune counts as one column. A malformed sequence comes back as U+FFFD of length
    // 1, unlike a correctly encoded U+FFFD, which has length 3.
    auto [cp, n] = base::DecodeRune(src_.substr(i_));
    if (cp == 0xFFFD && n == 1) return false;
    if (r) *r = cp;
    i_ += n;
    pos_.Byte += static_cast<int>(n);
    pos_.Column++;
    return true;
  }

  // The range ends at the current position, so callers consume first and emit after. strip marks a
  // ~ strip marker on a template sequence, or the indented <<- heredoc form.
  void emit(Tok t, Pos start, bool strip = false) {
    Token tok;
    tok.type = t;
    tok.strip = strip;
    tok.range = {start, pos_};
    out_.tokens.push_back(tok);
  }
  // The message goes to errors and the token stores its index there.
  void invalid(Pos start, std::string summary, std::string detail) {
    Token tok;
    tok.type = Tok::Invalid;
    tok.error = static_cast<uint32_t>(out_.errors.size());
    tok.range = {start, pos_};
    out_.errors.push_back({std::move(summary), std::move(detail)});
    out_.tokens.push_back(tok);
  }
  // Invalid UTF-8 at the current position: report it and skip the byte.
  void badEncoding() {
    // Consumes exactly one byte, so scanning resumes at the next one.
    Pos start = pos_;
    ascii(1);
    invalid(start, "Invalid character encoding",
            "All input files must be UTF-8 encoded. Ensure that UTF-8 encoding is selected in your editor.");
  }

  void main() {
    // Scans one token, or skips spaces, tabs and a comment. f is a reference into stack_ and is
    // not used after a frame is pushed or popped.
    Frame& f = stack_.back();
    Pos start = pos_;
    unsigned char c = at(i_);
    switch (c) {
      // Spaces and tabs only separate tokens and produce none.
      case ' ':
      case '\t': ascii(1); return;
      case '\n':
        newline(1);
        emit(Tok::Newline, start);
        return;
      // A carriage return counts only as part of CRLF; alone it is invalid.
      case '\r':
        if (at(i_ + 1) == '\n') {
          newline(2);
          emit(Tok::Newline, start);
        } else {
          ascii(1);
          invalid(start, "Invalid character", "A carriage return is only allowed as part of a line end.");
        }
        return;
      case '#': lineComment(start); return;
      case '/':
        if (at(i_ + 1) == '/') {
          lineComment(start);
        } else if (at(i_ + 1) == '*') {
          inlineComment(start);
        } else {
          ascii(1);
          emit(Tok::Slash, start);
        }
        return;
      case '"':
        ascii(1);
        emit(Tok::OQuote, start);
        stack_.push_back(Frame(Mode::Quoted));
        return;
      case '{':
        ascii(1);
        f.braces++;
        emit(Tok::OBrace, start);
        return;
      // A closing brace first closes a plain brace opened in this frame; failing that, inside a
      // template sequence it ends the sequence and returns to the text frame; at top level it
      // stays a CBrace for the parser. In "${ {a=1}.a }" the inner braces count 1 then 0, and the
      // last brace pops the sequence.
      case '}':
        ascii(1);
        if (f.braces > 0) {
          f.braces--;
          emit(Tok::CBrace, start);
        } else if (stack_.size() > 1) {
          stack_.pop_back();
          emit(Tok::TemplateSeqEnd, start);
        } else {
          emit(Tok::CBrace, start);
        }
        return;
      case '~':
        // ~} is a strip marker only where a plain } would end a template sequence; elsewhere the
        // tilde alone is invalid and the brace is scanned next.
        if (at(i_ + 1) == '}' && f.braces == 0 && stack_.size() > 1) {
          ascii(2);
          stack_.pop_back();
          emit(Tok::TemplateSeqEnd, start, true);
        } else {
          ascii(1);
          invalid(start, "Invalid character",
                  "The \"~\" character is only allowed as a strip marker at the start or end of a template sequence.");
        }
        return;
      case '[':
        ascii(1);
        emit(Tok::OBrack, start);
        return;
      case ']':
        ascii(1);
        emit(Tok::CBrack, start);
        return;
      case '(':
        ascii(1);
        emit(Tok::OParen, start);
        return;
      case ')':
        ascii(1);
        emit(Tok::CParen, start);
        return;
      case ',':
        ascii(1);
        emit(Tok::Comma, start);
        return;
      case ':':
        ascii(1);
        emit(Tok::Colon, start);
        return;
      case '?':
        ascii(1);
        emit(Tok::Question, start);
        return;
      case '+':
        ascii(1);
        emit(Tok::Plus, start);
        return;
      case '-':
        ascii(1);
        emit(Tok::Minus, start);
        return;
      case '*':
        ascii(1);
        emit(Tok::Star, start);
        return;
      case '%':
        ascii(1);
        emit(Tok::Percent, start);
        return;
      case '.':
        // Three dots form one Ellipsis token; two dots give two Dot tokens.
        if (has("...")) {
          ascii(3);
          emit(Tok::Ellipsis, start);
        } else {
          ascii(1);
          emit(Tok::Dot, start);
        }
        return;
      case '=':
        if (at(i_ + 1) == '=') {
          ascii(2);
          emit(Tok::EqualOp, start);
        } else if (at(i_ + 1) == '>') {
          ascii(2);
          emit(Tok::FatArrow, start);
        } else {
          ascii(1);
          emit(Tok::Equal, start);
        }
        return;
      case '!':
        if (at(i_ + 1) == '=') {
          ascii(2);
          emit(Tok::NotEqual, start);
        } else {
          ascii(1);
          emit(Tok::Bang, start);
        }
        return;
      case '>':
        if (at(i_ + 1) == '=') {
          ascii(2);
          emit(Tok::GreaterEqual, start);
        } else {
          ascii(1);
          emit(Tok::Greater, start);
        }
        return;
      case '<':
        // When no identifier follows << or <<-, heredocOpen consumes nothing and the < is scanned
        // as a comparison operator.
        if (at(i_ + 1) == '<' && heredocOpen(start)) return;
        if (at(i_ + 1) == '=') {
          ascii(2);
          emit(Tok::LessEqual, start);
        } else {
          ascii(1);
          emit(Tok::Less, start);
        }
        return;
      case '&':
        if (at(i_ + 1) == '&') {
          ascii(2);
          emit(Tok::And, start);
        } else {
          ascii(1);
          invalid(start, "Invalid character",
                  "The \"&\" character is not valid. Use \"&&\" for the logical AND operator.");
        }
        return;
      case '|':
        if (at(i_ + 1) == '|') {
          ascii(2);
          emit(Tok::Or, start);
        } else {
          ascii(1);
          invalid(start, "Invalid character",
                  "The \"|\" character is not valid. Use \"||\" for the logical OR operator.");
        }
        return;
      default: break;
    }
    // A number always starts with a digit; a leading minus is its own token.
    if (isDigit(c)) {
      number(start);
      return;
    }
    // A non-ASCII character starts an identifier only if isIdentRune accepts it; a rejected
    // character is consumed whole and reported as one Invalid token, and a malformed byte goes to
    // badEncoding.
    if (isAsciiIdentStart(c) || c >= 0x80) {
      if (c >= 0x80) {
        auto [cp, n] = base::DecodeRune(src_.substr(i_));
        if (cp == 0xFFFD && n == 1) {
          badEncoding();
          return;
        }
        if (!isIdentRune(cp)) {
          rune();
          invalid(start, "Invalid character", "This character is not used within the language.");
          return;
        }
      }
      ident(start);
      emit(Tok::Ident, start);
      return;
    }
    // Any other ASCII byte is invalid; a single quote gets a hint toward double quotes.
    ascii(1);
    if (c == '\'') {
      invalid(start, "Invalid character", "Single quotes are not valid. Use double quotes (\") to enclose strings.");
    } else {
      invalid(start, "Invalid character", "This character is not used within the language.");
    }
  }

  // Continues an identifier: after the first character digits and dashes are allowed, so foo-bar
  // and a1 are single identifiers. Stops without consuming at a malformed or non-identifier
  // character.
  void ident(Pos) {
    for (;;) {
      unsigned char c = at(i_);
      if (isAsciiIdentStart(c) || isDigit(c) || c == '-') {
        ascii(1);
        continue;
      }
      if (c >= 0x80) {
        auto [cp, n] = base::DecodeRune(src_.substr(i_));
        if ((cp == 0xFFFD && n == 1) || !isIdentRune(cp)) return;
        rune();
        continue;
      }
      return;
    }
  }

  // A dot or exponent is taken only if a digit follows: 1.5e3 is one Number, while 1.x gives
  // Number 1, Dot, Ident x, and 1e gives Number 1, Ident e.
  void number(Pos start) {
    while (isDigit(at(i_))) ascii(1);
    if (at(i_) == '.' && isDigit(at(i_ + 1))) {
      ascii(1);
      while (isDigit(at(i_))) ascii(1);
    }
    if (at(i_) == 'e' || at(i_) == 'E') {
      size_t k = i_ + 1;
      if (at(k) == '+' || at(k) == '-') ++k;
      if (isDigit(at(k))) {
        ascii(k - i_);
        while (isDigit(at(i_))) ascii(1);
      }
    }
    emit(Tok::Number, start);
  }

  // The comment and the line end that finishes it form a single Newline token; a comment at the
  // end of input still yields one.
  void lineComment(Pos start) {
    while (i_ < src_.size()) {
      unsigned char c = at(i_);
      if (c == '\n') {
        newline(1);
        emit(Tok::Newline, start);
        return;
      }
      if (c == '\r' && at(i_ + 1) == '\n') {
        newline(2);
        emit(Tok::Newline, start);
        return;
      }
      if (c < 0x80) {
        ascii(1);
      } else if (!rune()) {
        emit(Tok::Newline, start);
        badEncoding();
        return;
      }
    }
    emit(Tok::Newline, start);
  }

  void inlineComment(Pos start) {
    ascii(2);
    while (i_ < src_.size()) {
      if (at(i_) == '*' && at(i_ + 1) == '/') {
        ascii(2);
        return;
      }
      if (!rune()) {
        badEncoding();
        return;
      }
    }
    // The Invalid token spans from the opening marker to the end of input.
    invalid(start, "Unterminated comment", "There is no closing marker for this comment.");
  }

  // Recognises <<ANCHOR or <<-ANCHOR followed directly by a line end, with an anchor of ASCII
  // identifier characters. Returns false with nothing consumed when no identifier follows;
  // otherwise returns true after either pushing a Heredoc frame or reporting the marker as
  // invalid. The OHeredoc token includes the line end, so template text starts on the next line.
  bool heredocOpen(Pos start) {
    size_t k = i_ + 2;
    bool indent = false;
    if (at(k) == '-') {
      indent = true;
      ++k;
    }
    if (!isAsciiIdentStart(at(k))) return false;
    size_t a = k;
    while (isAsciiIdentStart(at(k)) || isDigit(at(k)) || at(k) == '-') ++k;
    std::string_view anchor = src_.substr(a, k - a);
    size_t nl = 0;
    if (at(k) == '\n') {
      nl = 1;
    } else if (at(k) == '\r' && at(k + 1) == '\n') {
      nl = 2;
    }
    if (nl == 0) {
      ascii(k - i_);
      invalid(start, "Invalid heredoc introduction",
              "A heredoc marker must be followed immediately by a line end; the template starts on the next line.");
      return true;
    }
    ascii(k - i_);
    newline(nl);
    emit(Tok::OHeredoc, start, indent);
    Frame f(Mode::Heredoc);
    f.anchor = anchor;
    f.lineStart = true;
    f.indented = indent;
    stack_.push_back(f);
    return true;
  }

  // Opens "${" or "%{" at the current position.
  void sequence(Tok t) {
    // An optional ~ right after ${ or %{ is the opening strip marker. The Main frame pushed here
    // is popped by the matching } or ~} in main.
    Pos start = pos_;
    bool strip = at(i_ + 2) == '~';
    ascii(strip ? 3 : 2);
    emit(t, start, strip);
    stack_.push_back(Frame(Mode::Main));
  }

  // Scans one piece of a quoted string: the closing quote, the start of a template sequence, or a
  // run of literal text. Escapes are not decoded here; a backslash and the character after it stay
  // in the literal, so an escaped quote does not end the string.
  void quoted() {
    Pos start = pos_;
    unsigned char c = at(i_);
    if (c == '"') {
      ascii(1);
      stack_.pop_back();
      emit(Tok::CQuote, start);
      return;
    }
    if (c == '$' && at(i_ + 1) == '{') return sequence(Tok::TemplateInterp);
    if (c == '%' && at(i_ + 1) == '{') return sequence(Tok::TemplateControl);
    // A line end inside quotes ends the string with a zero-width Invalid token; the line end
    // itself is left for Main to emit as a Newline.
    if (c == '\n' || (c == '\r' && at(i_ + 1) == '\n')) {
      stack_.pop_back();
      Pos p = pos_;
      emit(Tok::Invalid, p);
      out_.tokens.back().error = static_cast<uint32_t>(out_.errors.size());
      out_.errors.push_back({"Invalid multi-line string",
                             "Quoted strings may not be split over multiple lines. To produce a multi-line string, "
                             "either use the \\n escape to represent a newline character or use the \"heredoc\" "
                             "multi-line template syntax."});
      return;
    }
    while (i_ < src_.size()) {
      c = at(i_);
      if (c == '"' || c == '\n' || (c == '\r' && at(i_ + 1) == '\n')) break;
      if (c == '\\') {
        ascii(1);
        unsigned char n = at(i_);
        // A backslash before a line end or the end of input consumes only the backslash, and the
        // loop then stops at the line end.
        if (n == '\n' || n == '\r' || i_ >= src_.size()) continue;
        if (n < 0x80) {
          ascii(1);
          continue;
        }
        if (!rune()) break;
        continue;
      }
      if (c == '$' || c == '%') {
        // $${ and %%{ are skipped as a unit so they stay literal; a lone $ or % is ordinary text.
        if (at(i_ + 1) == c && at(i_ + 2) == '{') {
          ascii(3);
          continue;
        }
        if (at(i_ + 1) == '{') break;
        ascii(1);
        continue;
      }
      if (c < 0x80) {
        ascii(1);
      } else if (!rune()) {
        break;
      }
    }
    if (pos_.Byte != start.Byte) emit(Tok::QuotedLit, start);
    // If the run stopped at a malformed byte, it is reported and skipped while the frame stays
    // Quoted.
    if (i_ < src_.size() && at(i_) >= 0x80) {
      auto [cp, n] = base::DecodeRune(src_.substr(i_));
      if (cp == 0xFFFD && n == 1) badEncoding();
    }
  }

  void heredoc() {
    // Scans one piece of a heredoc. Each line of literal text, with its line end, is a separate
    // HeredocLit token; unlike in quoted strings, backslashes are ordinary text.
    Frame& f = stack_.back();
    Pos start = pos_;
    if (f.lineStart) {
      // The closing marker may be indented in either kind of heredoc; only
      // "<<-" also removes the indentation from the text.
      size_t k = i_;
      while (at(k) == ' ' || at(k) == '\t') ++k;
      // The marker must match the anchor exactly and be followed by a line end or the end of
      // input: with anchor EOT, "  EOT" closes the heredoc but "EOTX" is text. The marker's own
      // line end is left for Main to emit as a Newline.
      if (src_.substr(k, f.anchor.size()) == f.anchor) {
        size_t e = k + f.anchor.size();
        if (e >= src_.size() || at(e) == '\n' || (at(e) == '\r' && at(e + 1) == '\n')) {
          ascii(e - i_);
          stack_.pop_back();
          emit(Tok::CHeredoc, start);
          return;
        }
      }
      f.lineStart = false;
    }
    unsigned char c = at(i_);
    // A sequence right at the cursor is opened here; the loop below stops in front of one without
    // consuming it.
    if (c == '$' && at(i_ + 1) == '{') return sequence(Tok::TemplateInterp);
    if (c == '%' && at(i_ + 1) == '{') return sequence(Tok::TemplateControl);
    while (i_ < src_.size()) {
      c = at(i_);
      if (c == '\n') {
        newline(1);
        // The next call starts a fresh line and checks it for the closing marker first.
        f.lineStart = true;
        break;
      }
      if (c == '$' || c == '%') {
        if (at(i_ + 1) == c && at(i_ + 2) == '{') {
          ascii(3);
          continue;
        }
        if (at(i_ + 1) == '{') break;
      }
      if (c < 0x80) {
        ascii(1);
      } else if (!rune()) {
        break;
      }
    }
    if (pos_.Byte != start.Byte) emit(Tok::HeredocLit, start);
    if (i_ < src_.size() && at(i_) >= 0x80) {
      auto [cp, n] = base::DecodeRune(src_.substr(i_));
      if (cp == 0xFFFD && n == 1) badEncoding();
    }
  }

  std::string_view src_;
  size_t i_ = 0;
  Pos pos_{1, 1, 0};
  // The bottom frame is always Main; the top frame chooses the handler Run calls.
  std::vector<Frame> stack_;
  Lexed out_;
};

}  // namespace

Lexed Scan(std::string_view src) { return Scanner(src).Run(); }

// The ASCII whitespace controls, next line, no-break space, and the Unicode space, line and
// paragraph separators, 0x2000 to 0x200A among them.
bool IsSpaceRune(char32_t r) {
  switch (r) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return r >= 0x2000 && r <= 0x200A;
  }
}

// Readable name of a token type for messages; quoted-string and heredoc literals share one name.
const char* TokenName(Tok t) {
  switch (t) {
    case Tok::EndOfFile: return "end of file";
    case Tok::Newline: return "newline";
    case Tok::Ident: return "identifier";
    case Tok::Number: return "number";
    case Tok::OBrace: return "\"{\"";
    case Tok::CBrace: return "\"}\"";
    case Tok::OBrack: return "\"[\"";
    case Tok::CBrack: return "\"]\"";
    case Tok::OParen: return "\"(\"";
    case Tok::CParen: return "\")\"";
    case Tok::Comma: return "comma";
    case Tok::Dot: return "dot";
    case Tok::Ellipsis: return "\"...\"";
    case Tok::Equal: return "equals sign";
    case Tok::Colon: return "colon";
    case Tok::Question: return "question mark";
    case Tok::FatArrow: return "\"=>\"";
    case Tok::Plus: return "plus sign";
    case Tok::Minus: return "minus sign";
    case Tok::Star: return "star";
    case Tok::Slash: return "slash";
    case Tok::Percent: return "percent sign";
    case Tok::And: return "\"&&\"";
    case Tok::Or: return "\"||\"";
    case Tok::Bang: return "exclamation mark";
    case Tok::EqualOp: return "\"==\"";
    case Tok::NotEqual: return "\"!=\"";
    case Tok::Less: return "\"<\"";
    case Tok::LessEqual: return "\"<=\"";
    case Tok::Greater: return "\">\"";
    case Tok::GreaterEqual: return "\">=\"";
    case Tok::OQuote: return "opening quote";
    case Tok::CQuote: return "closing quote";
    case Tok::QuotedLit: return "literal text";
    case Tok::TemplateInterp: return "interpolation sequence";
    case Tok::TemplateControl: return "template directive";
    case Tok::TemplateSeqEnd: return "end of template sequence";
    case Tok::OHeredoc: return "heredoc introduction";
    case Tok::CHeredoc: return "heredoc end marker";
    case Tok::HeredocLit: return "literal text";
    case Tok::Invalid: return "invalid character";
  }
  // Reached only for values outside the enum.
  return "token";
}

}  // namespace hcl
