// The parser of the native syntax: a recursive descent over the scanner's
// tokens, building the syntax tree in the file's arena.
#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "base/text.h"
#include "config/hcl/ast.h"
#include "config/hcl/lexer.h"

namespace hcl {

// Builds an error-severity diagnostic whose range carries the file name and the subject's start
// and end positions; callers either push it directly or go through Parser::fail.
Diagnostic MakeDiag(const std::string& filename, SrcRange subject, std::string summary, std::string detail) {
  return Diagnostic{Severity::Error, std::move(summary), std::move(detail), Range{filename, subject.Start, subject.End},
                    std::nullopt};
}

namespace native {
namespace {

// done() refuses any node whose depth would exceed this; a depth of 1024 fits the 16-bit depth
// field it writes.
constexpr int kMaxNodeDepth = 1024;
// Once this many diagnostics exist, body() stops recovering and ends the body, so a badly broken
// file yields at most roughly this many errors.
constexpr size_t kMaxErrors = 50;

// A single-use parser: p_ walks the token vector, ignoreNewlines_ decides whether newlines are
// skipped, and failed_ latches so that only the first error of a failing statement is reported
// while the call chain unwinds returning null.
class Parser {
 public:
  // Everything is held by reference, so the file, the scanner output and the diagnostics list must
  // outlive the parser; toks_ aliases lx.tokens.
  Parser(File& file, std::string_view src, const Lexed& lx, Diags& diags)
      : file_(file), arena_(file.Arena()), src_(src), toks_(lx.tokens), lx_(lx), diags_(diags) {}

  // The top-level body ends at EndOfFile rather than a brace; its open and missing ranges are the
  // empty range at the first token's start, which exists because the token list always ends with
  // EndOfFile.
  const NativeBody* ParseFile() {
    SrcRange start{toks_.front().range.Start, toks_.front().range.Start};
    return body(Tok::EndOfFile, start, start);
  }

 private:
  // ---- tokens

  const Token& peek() {
    // When newlines are ignored this advances p_ past them for good, so a later change of mode
    // cannot bring them back; it cannot run off the end because the last token is EndOfFile.
    if (ignoreNewlines_) {
      while (toks_[p_].type == Tok::Newline) ++p_;
    }
    return toks_[p_];
  }
  // Returns the k-th significant token ahead without moving p_, skipping newlines only in ignore
  // mode and stopping at EndOfFile, so lookahead past the end yields EndOfFile. With newlines
  // ignored and tokens "a", Newline, "=", peekAt(1) is "=".
  const Token& peekAt(size_t k) {
    size_t q = p_;
    for (;;) {
      if (ignoreNewlines_) {
        while (toks_[q].type == Tok::Newline) ++q;
      }
      if (k == 0 || toks_[q].type == Tok::EndOfFile) return toks_[q];
      --k;
      ++q;
    }
  }
  // Never advances past EndOfFile, so repeated calls at the end keep returning the EndOfFile token
  // and loops that expect a closer reach an error instead of overrunning.
  const Token& next() {
    const Token& t = peek();
    if (t.type != Tok::EndOfFile) ++p_;
    return t;
  }
  // Token text is a slice of the source taken by byte offsets, so it stays valid exactly as long
  // as src_ does.
  std::string_view text(const Token& t) const {
    return src_.substr(static_cast<size_t>(t.range.Start.Byte),
                       static_cast<size_t>(t.range.End.Byte - t.range.Start.Byte));
  }
  bool isKeyword(const Token& t, std::string_view word) const { return t.type == Tok::Ident && text(t) == word; }

  // Sets the newline mode for a scope and restores the previous one on exit, including early
  // returns, so brackets nested inside newline-sensitive bodies and objects return to the outer
  // rule.
  struct NewlineMode {
    NewlineMode(Parser& p, bool ignore) : p_(p), saved_(p.ignoreNewlines_) { p.ignoreNewlines_ = ignore; }
    ~NewlineMode() { p_.ignoreNewlines_ = saved_; }
    Parser& p_;
    bool saved_;
  };

  // ---- diagnostics

  std::nullptr_t fail(SrcRange r, std::string summary, std::string detail) {
    // Only the first failure is recorded until body() clears failed_ after recovery; later calls
    // while unwinding add nothing. Returning nullptr lets callers write "return fail(...)" from
    // any pointer-returning method.
    if (!failed_) {
      diags_.push_back(MakeDiag(file_.Filename(), r, std::move(summary), std::move(detail)));
      failed_ = true;
    }
    return nullptr;
  }
  // An error at token `t`, which speaks for itself when the scanner rejected it.
  std::nullptr_t failAt(const Token& t, std::string summary, std::string detail) {
    // The scanner already explained an Invalid token, so its stored error replaces the parser's
    // generic message.
    if (t.type == Tok::Invalid) {
      const LexError& e = lx_.errors[t.error];
      return fail(t.range, e.summary, e.detail);
    }
    // Marks that the error hit the end of the file, which tells body() that recovering and
    // continuing would be pointless.
    if (t.type == Tok::EndOfFile) eof_ = true;
    return fail(t.range, std::move(summary), std::move(detail));
  }

  // ---- nodes

  Node* node(Kind k, SrcRange r) {
    // Nodes live in the file's arena and are never freed individually; callers fill the remaining
    // fields and usually pass the node to done().
    Node* n = arena_.New<Node>();
    n->kind = k;
    n->range = r;
    return n;
  }
  // Records the depth of a finished node; very deep trees are refused so
  // that evaluating them cannot exhaust the stack.
  const Node* done(Node* n) {
    // A node's depth is one more than the deepest of its children in a..d and list; for example a
    // Binary node over children of depth 3 and 5 gets depth 6. Nodes that never pass through here,
    // such as numbers and variables, keep whatever depth Node gives them by default.
    int d = 0;
    for (const Node* c : {n->a, n->b, n->c, n->d}) {
      if (c) d = std::max<int>(d, c->depth);
    }
    for (const Node* c : n->list) {
      if (c) d = std::max<int>(d, c->depth);
    }
    // On refusal the node is dropped and nullptr propagates, so no tree deeper than kMaxNodeDepth
    // is ever built.
    if (d + 1 > kMaxNodeDepth)
      return fail(n->range, "Expression too complex",
                  fmt::format("This expression is nested more than {} levels deep.", kMaxNodeDepth));
    n->depth = static_cast<uint16_t>(d + 1);
    return n;
  }
  // Copies the temporary vector into the arena so that the span stored in a node outlives the
  // vector.
  std::span<const Node* const> list(const std::vector<const Node*>& v) {
    auto s = arena_.Array(v);
    return {s.data(), s.size()};
  }

  // Counts recursion through blocks, brackets, directives and unary operators; the count rises
  // before tooDeep() is checked and falls in the destructor, so every return path undoes it.
  struct Nest {
    explicit Nest(Parser& p) : p_(p) { ++p.nesting_; }
    ~Nest() { --p_.nesting_; }
    bool tooDeep() const { return p_.nesting_ > kMaxNesting; }
    Parser& p_;
  };
  // Shared error for exceeding kMaxNesting; it returns nullptr like fail.
  std::nullptr_t tooDeep(SrcRange r) {
    return fail(r, "Nesting too deep",
                fmt::format("Blocks, brackets and expressions may nest at most {} levels deep.", kMaxNesting));
  }

  // ---- structure

  // Skips to the end of the current line (at bracket depth zero) after an
  // error in an argument, so that later lines are still checked.
  void recover() {
    // Walks raw tokens with newlines significant, counting opening and closing tokens so that a
    // newline inside brackets, strings or heredocs does not end the skip. It stops just after a
    // newline at depth zero, or just before a "}" at depth zero so the enclosing body still sees
    // its closing brace, or at end of file.
    NewlineMode nl(*this, false);
    int depth = 0;
    for (;;) {
      const Token& t = toks_[p_];
      switch (t.type) {
        case Tok::EndOfFile: return;
        case Tok::Newline:
          if (depth <= 0) {
            ++p_;
            return;
          }
          break;
        case Tok::OBrace:
        case Tok::OBrack:
        case Tok::OParen:
        case Tok::TemplateInterp:
        case Tok::TemplateControl:
        case Tok::OQuote:
        case Tok::OHeredoc: ++depth; break;
        case Tok::CBrace:
          if (depth <= 0) return;
          --depth;
          break;
        case Tok::CBrack:
        case Tok::CParen:
        case Tok::TemplateSeqEnd:
        case Tok::CQuote:
        case Tok::CHeredoc: --depth; break;
        default: break;
      }
      ++p_;
    }
  }

  // End of file also ends a line, so the last definition in a file needs no trailing newline.
  bool endOfLine(const Token& t) { return t.type == Tok::Newline || t.type == Tok::EndOfFile; }

  // Parses definitions until `end` ("}" for blocks, EndOfFile at top level). Errors in an argument
  // are recovered line by line; errors in a block or a non-identifier start end the body. The body
  // is always returned, holding whatever items were parsed before any error.
  const NativeBody* body(Tok end, SrcRange open, SrcRange missing) {
    NewlineMode nl(*this, false);
    std::vector<Item> items;
    std::vector<const NativeAttr*> attrs;
    // Filled lazily once eight arguments exist, and kept in step afterwards; before that
    // duplicates are found by a linear scan.
    std::unordered_map<std::string_view, const NativeAttr*> byName;
    // Stays the opening range when no closer is found, so the body's range then covers only its
    // opening.
    SrcRange closeRange = open;
    for (;;) {
      while (peek().type == Tok::Newline) next();
      const Token& t = peek();
      // At top level `end` is EndOfFile, so this branch catches the end of the file and the
      // "Unclosed configuration block" error below only arises in nested bodies.
      if (t.type == end) {
        closeRange = t.range;
        next();
        break;
      }
      if (t.type == Tok::EndOfFile) {
        fail(open, "Unclosed configuration block",
             "There is no closing brace for this block before the end of the file. This may be caused by incorrect "
             "brace nesting elsewhere in this file.");
        break;
      }
      if (t.type != Tok::Ident) {
        failAt(t, "Argument or block definition required", "An argument or block definition is required here.");
        break;
      }
      next();
      const Token& n = peek();
      if (n.type == Tok::Equal) {
        const NativeAttr* a = attribute(t);
        if (!a) {
          // Stop when the error reached the end of the file or the cap is hit; otherwise clear the
          // latch so the next line's first error is reported, then skip the rest of this line.
          if (eof_ || diags_.size() >= kMaxErrors) break;
          failed_ = false;
          recover();
          continue;
        }
        // The argument is kept even without a newline after it; recovery then skips the junk up to
        // the end of the line.
        if (!endOfLine(peek())) {
          failAt(peek(), "Missing newline after argument", "An argument definition must end with a newline.");
          if (diags_.size() >= kMaxErrors) break;
          failed_ = false;
          recover();
        }
        const NativeAttr* prev = nullptr;
        // attrs never holds two arguments with the same name, so at most one match is found here.
        if (attrs.size() < 8) {
          for (const NativeAttr* o : attrs) {
            if (o->name == a->name) prev = o;
          }
        } else {
          if (byName.empty()) {
            for (const NativeAttr* o : attrs) byName.emplace(o->name, o);
          }
          auto it = byName.find(a->name);
          if (it != byName.end()) prev = it->second;
        }
        // A duplicate is reported directly, bypassing the failed_ latch, and is still appended to
        // items below, so the body holds both definitions while attrs keeps only the first.
        if (prev) {
          diags_.push_back(
              MakeDiag(file_.Filename(), a->nameRange, "Attribute redefined",
                       fmt::format("The argument {} was already set at {}. Each argument may be set only once.",
                                   base::Quote(a->name), file_.MakeRange(prev->nameRange).String())));
        } else {
          attrs.push_back(a);
          if (!byName.empty()) byName.emplace(a->name, a);
        }
        items.push_back(Item{a, nullptr});
        continue;
      }
      const NativeBlock* b = block(t);
      // A failed block ends the body without recovery; its error is already recorded.
      if (!b) break;
      items.push_back(Item{nullptr, b});
    }
    auto span = arena_.Array(items);
    return arena_.New<NativeBody>(&file_, std::span<const Item>(span.data(), span.size()), Join(open, closeRange),
                                  missing);
  }

  // The name token is already consumed and the current token is "="; the argument's range runs
  // from the name to the end of its value.
  const NativeAttr* attribute(const Token& name) {
    const Token& eq = next();
    (void)eq;
    const Node* e = expression();
    if (!e) return nullptr;
    return arena_.New<NativeAttr>(
        NativeAttr{text(name), name.range, Join(name.range, e->range), NativeExpr(&file_, e)});
  }

  // A quoted label or block-label-like string: escapes, but no templates.
  bool stringLit(std::string_view& out, SrcRange& range) {
    const Token& open = next();  // the opening quote
    std::string value;
    bool copied = false;
    std::string_view only;
    int pieces = 0;
    for (;;) {
      const Token& t = next();
      if (t.type == Tok::CQuote) {
        range = Join(open.range, t.range);
        break;
      }
      if (t.type == Tok::QuotedLit) {
        std::string piece;
        if (!decodeQuoted(t, piece)) return false;
        // Counts pieces; a second piece, or any shortening by escapes, forces the copy.
        if (++pieces == 1 && piece.size() == text(t).size()) {
          only = text(t);
        } else {
          copied = true;
        }
        value += piece;
        continue;
      }
      if (t.type == Tok::TemplateInterp || t.type == Tok::TemplateControl) {
        fail(t.range, "Invalid string literal",
             "Template sequences are not allowed in this string. To include a literal \"$\", double it (as \"$$\") "
             "to escape it.");
        return false;
      }
      failAt(t, "Unterminated string", "No closing quote was found for this string.");
      return false;
    }
    out = copied ? arena_.Text(value) : only;
    return true;
  }

  // Reads any mix of identifier and quoted labels, then requires "{" on the same line. After "{" a
  // newline starts a multi-line body; otherwise only "{}" or "{ name = value }" is accepted. The
  // block must be followed by a newline or end of file.
  const NativeBlock* block(const Token& type) {
    Nest nest(*this);
    if (nest.tooDeep()) return tooDeep(type.range);
    std::vector<std::string_view> labels;
    std::vector<SrcRange> labelRanges;
    for (;;) {
      const Token& t = peek();
      if (t.type == Tok::Ident) {
        next();
        labels.push_back(text(t));
        labelRanges.push_back(t.range);
        continue;
      }
      if (t.type == Tok::OQuote) {
        std::string_view v;
        SrcRange r;
        if (!stringLit(v, r)) return nullptr;
        labels.push_back(v);
        labelRanges.push_back(r);
        continue;
      }
      break;
    }
    const Token& open = peek();
    if (open.type != Tok::OBrace) {
      // The three messages distinguish a bare name at line end, a bare name followed by something
      // else (likely a missing "="), and labels followed by neither a label nor "{".
      if (labels.empty() && endOfLine(open)) {
        return failAt(open, "Invalid block definition",
                      "A block definition must have block content delimited by \"{\" and \"}\", starting on the same "
                      "line as the block header.");
      }
      if (labels.empty()) {
        return failAt(open, "Argument or block definition required",
                      "An argument or block definition is required here. To set an argument, use the equals sign "
                      "\"=\" to introduce the argument value.");
      }
      return failAt(open, "Invalid block definition",
                    "Either a quoted string block label or an opening brace (\"{\") is expected here.");
    }
    next();
    const NativeBody* b = nullptr;
    const Token& first = peek();
    if (first.type == Tok::Newline) {
      b = body(Tok::CBrace, open.range, open.range);
      // The nested body returns a body even after errors; a still-latched failure means its last
      // error was not recovered, so the block is dropped and the enclosing body stops too.
      if (failed_) return nullptr;
    } else {
      // A one-line block: nothing, or a single argument.
      std::vector<Item> items;
      // The name is not consumed yet, so "=" is the token at offset 1.
      if (first.type == Tok::Ident && peekAt(1).type == Tok::Equal) {
        next();
        const NativeAttr* a = attribute(first);
        if (!a) return nullptr;
        items.push_back(Item{a, nullptr});
        if (peek().type != Tok::CBrace) {
          return failAt(peek(), "Invalid single-argument block definition",
                        "A single-line block definition must end with a closing brace immediately after its single "
                        "argument definition.");
        }
      } else if (first.type == Tok::Ident) {
        return failAt(first, "Invalid single-argument block definition",
                      fmt::format("A single-line block definition can contain only a single argument. If you meant to "
                                  "define argument {}, use an equals sign to assign it a value. To define a nested "
                                  "block, place it on a line of its own within its parent block.",
                                  base::Quote(text(first))));
      } else if (first.type != Tok::CBrace) {
        return failAt(first, "Invalid block definition",
                      "An argument definition, a closing brace or a newline is expected after the opening brace of a "
                      "block.");
      }
      // In the remaining cases the current token is the closing "}", either after the single
      // argument or right after "{".
      const Token& close = next();
      auto span = arena_.Array(items);
      b = arena_.New<NativeBody>(&file_, std::span<const Item>(span.data(), span.size()), Join(open.range, close.range),
                                 open.range);
    }
    // Also rejects content after a one-line block, such as "b { a = 1 } c".
    if (!endOfLine(peek())) {
      return failAt(peek(), "Missing newline after block definition", "A block definition must end with a newline.");
    }
    auto ls = arena_.Array(labels);
    auto rs = arena_.Array(labelRanges);
    return arena_.New<NativeBlock>(
        NativeBlock{text(type), type.range, {ls.data(), ls.size()}, {rs.data(), rs.size()}, open.range, b});
  }

  // ---- expressions

  const Node* expression() {
    // Parses a full expression, including the ternary form. Both branches are full expressions, so
    // "a ? b : c ? d : e" nests the second conditional in the false branch.
    Nest nest(*this);
    if (nest.tooDeep()) return tooDeep(peek().range);
    const Node* cond = binary(1);
    if (!cond) return nullptr;
    if (peek().type != Tok::Question) return cond;
    next();
    const Node* t = expression();
    if (!t) return nullptr;
    if (peek().type != Tok::Colon) {
      return failAt(peek(), "Missing false expression in conditional",
                    "The conditional operator (...?...:...) requires a false expression, delimited by a colon.");
    }
    next();
    const Node* f = expression();
    if (!f) return nullptr;
    Node* n = node(Kind::Conditional, Join(cond->range, f->range));
    n->a = cond;
    n->b = t;
    n->c = f;
    return done(n);
  }

  // Maps a token to its binary operator and precedence, from 1 for "||" up to 6 for "*", "/" and
  // "%"; 0 means the token is not a binary operator, in which case op is left unchanged.
  static int level(Tok t, Op& op) {
    switch (t) {
      case Tok::Or: op = Op::Or; return 1;
      case Tok::And: op = Op::And; return 2;
      case Tok::EqualOp: op = Op::Eq; return 3;
      case Tok::NotEqual: op = Op::NotEq; return 3;
      case Tok::Less: op = Op::Less; return 4;
      case Tok::LessEqual: op = Op::LessEq; return 4;
      case Tok::Greater: op = Op::Greater; return 4;
      case Tok::GreaterEqual: op = Op::GreaterEq; return 4;
      case Tok::Plus: op = Op::Add; return 5;
      case Tok::Minus: op = Op::Sub; return 5;
      case Tok::Star: op = Op::Mul; return 6;
      case Tok::Slash: op = Op::Div; return 6;
      case Tok::Percent: op = Op::Mod; return 6;
      default: return 0;
    }
  }

  // Binary operators by precedence climbing, left-associative.
  const Node* binary(int minLevel) {
    const Node* lhs = unary();
    if (!lhs) return nullptr;
    for (;;) {
      Op op = Op::None;
      const Token& t = peek();
      int lv = level(t.type, op);
      if (lv == 0 || lv < minLevel) return lhs;
      SrcRange opRange = t.range;
      next();
      const Node* rhs = binary(lv + 1);
      if (!rhs) return nullptr;
      Node* n = node(Kind::Binary, Join(lhs->range, rhs->range));
      n->op = op;
      n->a = lhs;
      n->b = rhs;
      n->range2 = opRange;
      lhs = done(n);
      if (!lhs) return nullptr;
    }
  }

  // Prefix "-" and "!" nest to the right, so "-!x" is Neg(Not(x)); Nest guards the recursion on
  // long operator runs.
  const Node* unary() {
    const Token& t = peek();
    if (t.type != Tok::Minus && t.type != Tok::Bang) return term();
    Nest nest(*this);
    if (nest.tooDeep()) return tooDeep(t.range);
    next();
    const Node* operand = unary();
    if (!operand) return nullptr;
    Node* n = node(Kind::Unary, Join(t.range, operand->range));
    n->op = t.type == Tok::Minus ? Op::Neg : Op::Not;
    n->a = operand;
    n->range2 = t.range;
    return done(n);
  }

  // True when a token after a dot is whole decimal digits, the only form a legacy ".0" index may
  // take.
  bool legacyIndexText(const Token& t) {
    std::string_view s = text(t);
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  }

  // range2 keeps the bracket (or ".0") range separately from the whole expression's range.
  const Node* indexNode(const Node* coll, const Node* key, SrcRange brackets) {
    Node* n = node(Kind::Index, Join(coll->range, brackets));
    n->a = coll;
    n->b = key;
    n->range2 = brackets;
    return done(n);
  }
  const Node* getAttrNode(const Node* obj, std::string_view name, SrcRange r) {
    Node* n = node(Kind::GetAttr, Join(obj->range, r));
    n->a = obj;
    n->text = name;
    n->range2 = r;
    return done(n);
  }
  const Node* numberNode(const Token& t) {
    Node* n = node(Kind::Number, t.range);
    n->text = text(t);
    return n;
  }

  // The traversal steps after a splat: attributes only for ".*", attributes
  // and indexes for "[*]".
  const Node* splatEach(bool full, SrcRange& end) {
    const Node* each = node(Kind::SplatItem, end);
    for (;;) {
      const Token& t = peek();
      if (t.type == Tok::Dot) {
        const Token& after = peekAt(1);
        if (after.type == Tok::Ident) {
          next();
          next();
          each = getAttrNode(each, text(after), Join(t.range, after.range));
        } else if (full && after.type == Tok::Number && legacyIndexText(after)) {
          next();
          next();
          each = indexNode(each, numberNode(after), Join(t.range, after.range));
        } else {
          break;
        }
      } else if (full && t.type == Tok::OBrack && peekAt(1).type != Tok::Star) {
        next();
        NewlineMode nl(*this, true);
        each = indexRest(each, t);
      } else {
        break;
      }
      if (!each) return nullptr;
      end = each->range;
    }
    return each;
  }

  // Parses a primary and then its postfix steps. On a variable, leading ".name" and ".0" steps are
  // stored as one traversal on the Variable node; flush() attaches them at the first bracket,
  // splat or end, and later dots build GetAttr and Index nodes. For "a.b.0[c].d": Variable a with
  // steps b and 0, then an Index with key c, then GetAttr d.
  const Node* term() {
    const Node* n = primary();
    if (!n) return nullptr;
    // A variable followed by attribute names and legacy indexes is one
    // traversal, reported as a whole.
    std::vector<Step> steps;
    Node* var = n->kind == Kind::Variable ? const_cast<Node*>(n) : nullptr;
    auto flush = [&]() {
      if (var && !steps.empty()) {
        auto s = arena_.Array(steps);
        var->steps = {s.data(), s.size()};
        var->range = Join(var->range, steps.back().range);
      }
      var = nullptr;
    };
    for (;;) {
      const Token& t = peek();
      if (t.type == Tok::Dot) {
        next();
        // Consumes whatever follows the dot; anything other than a name, a number or "*" is an
        // error reported at that token.
        const Token& a = next();
        if (a.type == Tok::Ident) {
          if (var) {
            steps.push_back(Step{false, text(a), Join(t.range, a.range)});
            continue;
          }
          n = getAttrNode(n, text(a), Join(t.range, a.range));
        } else if (a.type == Tok::Number) {
          // A token such as "0.0" (from "a.0.0") arrives here as one number and fails this check,
          // hence the note about chaining.
          if (!legacyIndexText(a)) {
            return fail(a.range, "Invalid legacy index",
                        "A legacy index must be whole decimal digits, like .0; use brackets, like [0], for anything "
                        "else. Legacy indexes cannot be chained, because \"0.0\" reads as a number.");
          }
          if (var) {
            steps.push_back(Step{true, text(a), Join(t.range, a.range)});
            continue;
          }
          n = indexNode(n, numberNode(a), Join(t.range, a.range));
        } else if (a.type == Tok::Star) {
          flush();
          SrcRange end = Join(t.range, a.range);
          const Node* each = splatEach(false, end);
          if (!each) return nullptr;
          Node* s = node(Kind::Splat, Join(n->range, end));
          s->a = n;
          s->b = each;
          n = done(s);
        } else {
          return failAt(a, "Invalid attribute name", "An attribute name is required after a dot.");
        }
      } else if (t.type == Tok::OBrack) {
        flush();
        next();
        // Brackets ignore newlines until the end of this branch, where the mode is restored.
        NewlineMode nl(*this, true);
        if (peek().type == Tok::Star && peekAt(1).type == Tok::CBrack) {
          next();
          const Token& close = next();
          SrcRange end = Join(t.range, close.range);
          const Node* each = splatEach(true, end);
          if (!each) return nullptr;
          Node* s = node(Kind::Splat, Join(n->range, end));
          s->a = n;
          s->b = each;
          // The flag tells a full "[*]" splat from an attribute-only ".*" splat.
          s->flag = true;
          n = done(s);
        } else {
          n = indexRest(n, t);
          if (!n) return nullptr;
        }
      } else {
        flush();
        return n;
      }
      if (!n) return nullptr;
    }
  }

  const Node* primary() {
    const Token& t = peek();
    switch (t.type) {
      case Tok::Number: {
        next();
        // Numbers that Number::Parse rejects with these options fail here with the overflow
        // message.
        if (!Number::Parse(text(t), true, false)) {
          return fail(t.range, "Invalid number literal", "This number is too large or too small to be represented.");
        }
        return numberNode(t);
      }
      case Tok::Ident: {
        next();
        std::string_view name = text(t);
        // The three keywords become literal nodes and so can never be variable names.
        if (name == "true") return node(Kind::True, t.range);
        if (name == "false") return node(Kind::False, t.range);
        if (name == "null") return node(Kind::Null, t.range);
        // Checks the raw next token rather than peek(), so a newline between a name and "(" makes
        // the name a variable even where newlines are ignored.
        if (toks_[p_].type == Tok::OParen) return call(t);
        Node* n = node(Kind::Variable, t.range);
        n->text = name;
        return n;
      }
      case Tok::OQuote: return quoted();
      case Tok::OHeredoc: return heredoc();
      // Newlines inside parentheses are ignored for the inner expression and its ")".
      case Tok::OParen: {
        next();
        NewlineMode nl(*this, true);
        const Node* e = expression();
        if (!e) return nullptr;
        if (peek().type != Tok::CParen) {
          return failAt(peek(), "Unbalanced parentheses",
                        "Expected a closing parenthesis to terminate the expression.");
        }
        const Token& close = next();
        Node* n = node(Kind::Paren, Join(t.range, close.range));
        n->a = e;
        return done(n);
      }
      case Tok::OBrack: return tuple();
      case Tok::OBrace: return object();
      case Tok::EndOfFile:
        return failAt(t, "Missing expression", "Expected the start of an expression, but found the end of the file.");
      default:
        return failAt(t, "Invalid expression",
                      "Expected the start of an expression, but found an invalid expression token.");
    }
  }

  // Arguments are comma-separated and a trailing comma before ")" is accepted; "..." may follow
  // only the last argument and sets flag, marking that argument for expansion. The node's text is
  // the function name and range2 its range.
  const Node* call(const Token& name) {
    Nest nest(*this);
    if (nest.tooDeep()) return tooDeep(name.range);
    next();  // "("
    NewlineMode nl(*this, true);
    std::vector<const Node*> args;
    bool expand = false;
    for (;;) {
      if (peek().type == Tok::CParen) break;
      const Node* a = expression();
      if (!a) return nullptr;
      args.push_back(a);
      const Token& sep = peek();
      if (sep.type == Tok::Comma) {
        next();
        continue;
      }
      if (sep.type == Tok::Ellipsis) {
        next();
        expand = true;
        if (peek().type != Tok::CParen) {
          return failAt(peek(), "Missing closing parenthesis",
                        "An expanded function argument (with ...) must be immediately followed by closing "
                        "parentheses.");
        }
        break;
      }
      if (sep.type == Tok::CParen) break;
      return failAt(sep, "Missing argument separator",
                    "A comma is required to separate each function argument from the next.");
    }
    const Token& close = next();
    Node* n = node(Kind::Call, Join(name.range, close.range));
    n->text = text(name);
    n->range2 = name.range;
    n->list = list(args);
    n->flag = expand;
    return done(n);
  }

  // "[" followed by the "for" keyword starts a for-expression; otherwise a comma-separated tuple
  // with an optional trailing comma, which may also be empty.
  const Node* tuple() {
    const Token& open = next();
    NewlineMode nl(*this, true);
    if (isKeyword(peek(), "for")) return forExpr(open, false);
    std::vector<const Node*> elems;
    for (;;) {
      if (peek().type == Tok::CBrack) break;
      const Node* e = expression();
      if (!e) return nullptr;
      elems.push_back(e);
      const Token& sep = peek();
      if (sep.type == Tok::Comma) {
        next();
        continue;
      }
      if (sep.type == Tok::CBrack) break;
      return failAt(sep, "Missing item separator", "Expected a comma to mark the beginning of the next item.");
    }
    const Token& close = next();
    Node* n = node(Kind::Tuple, Join(open.range, close.range));
    n->list = list(elems);
    return done(n);
  }

  // The "for" check runs with newlines ignored in its own scope; the items are then read with
  // newlines significant, because a newline may separate them like a comma.
  const Node* object() {
    const Token& open = next();
    {
      NewlineMode nl(*this, true);
      if (isKeyword(peek(), "for")) return forExpr(open, true);
    }
    NewlineMode nl(*this, false);
    std::vector<const Node*> pairs;
    for (;;) {
      while (peek().type == Tok::Newline) next();
      const Token& k = peek();
      if (k.type == Tok::CBrace) break;
      const Node* key;
      // A bare name directly followed by "=" or ":" becomes a literal String key, so "{a = 1}"
      // uses the key "a", not the variable a; any other key is a full expression.
      if (k.type == Tok::Ident && (peekAt(1).type == Tok::Equal || peekAt(1).type == Tok::Colon)) {
        next();
        Node* kn = node(Kind::String, k.range);
        kn->text = text(k);
        key = kn;
      } else {
        key = expression();
        if (!key) return nullptr;
      }
      const Token& eq = peek();
      if (eq.type != Tok::Equal && eq.type != Tok::Colon) {
        return failAt(eq, "Missing key/value separator",
                      "Expected an equals sign (\"=\") to mark the beginning of the attribute value.");
      }
      next();
      const Node* v = expression();
      if (!v) return nullptr;
      // Keys and values are stored flat in alternating order, key at even and value at odd
      // positions.
      pairs.push_back(key);
      pairs.push_back(v);
      const Token& sep = peek();
      if (sep.type == Tok::Comma || sep.type == Tok::Newline) {
        next();
        continue;
      }
      if (sep.type == Tok::CBrace) break;
      return failAt(sep, "Missing attribute separator",
                    "Expected a newline or comma to mark the beginning of the next attribute.");
    }
    const Token& close = next();
    Node* n = node(Kind::Object, Join(open.range, close.range));
    n->list = list(pairs);
    return done(n);
  }

  // The names of a for-expression or for-directive, "k, v in" or "v in",
  // with the details to report when the first name, the second name or
  // "in" is missing.
  bool forNames(std::string_view& keyName, std::string_view& valName, const char* summary,
                const std::array<const char*, 3>& details) {
    const Token& first = next();
    if (first.type != Tok::Ident) return failAt(first, summary, details[0]), false;
    valName = text(first);
    if (peek().type == Tok::Comma) {
      next();
      const Token& second = next();
      if (second.type != Tok::Ident) return failAt(second, summary, details[1]), false;
      keyName = valName;
      valName = text(second);
    }
    if (!isKeyword(peek(), "in")) return failAt(peek(), summary, details[2]), false;
    next();
    return true;
  }

  // The rest of an index operator after its "[": the key and the closing bracket.
  const Node* indexRest(const Node* target, const Token& open) {
    const Node* key = expression();
    if (!key) return nullptr;
    if (peek().type != Tok::CBrack) {
      return failAt(peek(), "Missing close bracket on index",
                    "The index operator must end with a closing bracket (\"]\").");
    }
    const Token& close = next();
    return indexNode(target, key, Join(open.range, close.range));
  }

  // Handles "[for ... in coll : value if cond]" and "{for ... in coll : key => value... if cond}";
  // the opening bracket is consumed and the current token is "for". In the object form the first
  // expression after the colon becomes the key, and the optional "..." after the value sets
  // grouping.
  const Node* forExpr(const Token& open, bool isObject) {
    NewlineMode nl(*this, true);
    next();  // "for"
    const char* closeName = isObject ? "\"}\"" : "\"]\"";
    std::string_view keyName, valName;
    if (!forNames(keyName, valName, "Invalid 'for' expression",
                  {"For expression requires variable name after 'for'.",
                   "For expression requires value variable name after comma.",
                   "For expression requires the 'in' keyword after its name declarations."})) {
      return nullptr;
    }
    const Node* coll = expression();
    if (!coll) return nullptr;
    if (peek().type != Tok::Colon) {
      return failAt(peek(), "Invalid 'for' expression",
                    "For expression requires a colon after the collection expression.");
    }
    next();
    const Node* keyExpr = nullptr;
    const Node* valExpr = expression();
    if (!valExpr) return nullptr;
    bool grouping = false;
    if (isObject) {
      if (peek().type != Tok::FatArrow) {
        return failAt(peek(), "Invalid 'for' expression",
                      "Key expression in 'for' expression must be followed by '=>'.");
      }
      next();
      keyExpr = valExpr;
      valExpr = expression();
      if (!valExpr) return nullptr;
      if (peek().type == Tok::Ellipsis) {
        next();
        grouping = true;
      }
    }
    const Node* cond = nullptr;
    if (isKeyword(peek(), "if")) {
      next();
      cond = expression();
      if (!cond) return nullptr;
    }
    const Token& close = peek();
    if (close.type != (isObject ? Tok::CBrace : Tok::CBrack)) {
      return failAt(close, "Invalid 'for' expression",
                    fmt::format("Extra characters after the end of the 'for' expression; expected {}.", closeName));
    }
    next();
    // Layout: text and text2 hold the key and value names, a the collection, b the key (object) or
    // value (tuple), c the object value, d the condition, flag the object form and flag2 grouping.
    Node* n = node(Kind::For, Join(open.range, close.range));
    n->text = keyName;
    n->text2 = valName;
    n->a = coll;
    n->b = isObject ? keyExpr : valExpr;
    n->c = isObject ? valExpr : nullptr;
    n->d = cond;
    n->flag = isObject;
    n->flag2 = grouping;
    return done(n);
  }

  // ---- templates

  // Decodes the escapes of a quoted literal.
  bool decodeQuoted(const Token& t, std::string& out) {
    std::string_view s = text(t);
    out.reserve(s.size());
    Pos pos = t.range.Start;
    size_t i = 0;
    // Reports an error covering `len` bytes from the current backslash; these bytes are ASCII, so
    // bytes and columns advance alike.
    auto bad = [&](size_t len, std::string detail) {
      Pos end = pos;
      end.Byte += static_cast<int>(len);
      end.Column += static_cast<int>(len);
      fail({pos, end}, "Invalid escape sequence", std::move(detail));
      return false;
    };
    while (i < s.size()) {
      char c = s[i];
      if (c == '\\') {
        if (i + 1 >= s.size()) return bad(1, "A backslash must be followed by an escape sequence selector.");
        char e = s[i + 1];
        size_t len = 2;
        switch (e) {
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case 'u':
          case 'U': {
            size_t digits = e == 'u' ? 4 : 8;
            uint32_t cp = 0;
            for (size_t k = 0; k < digits; ++k) {
              int h = i + 2 + k < s.size() ? base::HexDigit(s[i + 2 + k]) : -1;
              if (h < 0) {
                return bad(2 + k, fmt::format("The \\{} escape sequence must be followed by {} hexadecimal digits.", e,
                                              digits == 4 ? "four" : "eight"));
              }
              cp = cp * 16 + static_cast<uint32_t>(h);
            }
            len = 2 + digits;
            // Values above the Unicode range and surrogate halves are refused before encoding.
            if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
              return bad(len, "This escape sequence does not name a valid Unicode character.");
            }
            base::AppendRune(out, static_cast<char32_t>(cp));
            break;
          }
          default: {
            // An unknown selector may be a multi-byte character, so the range covers its whole
            // UTF-8 length in bytes but only two columns.
            auto [r, n] = base::DecodeRune(s.substr(i + 1));
            (void)r;
            Pos end = pos;
            end.Byte += static_cast<int>(1 + n);
            end.Column += 2;
            fail(
                {pos, end}, "Invalid escape sequence",
                fmt::format("The symbol {} is not a valid escape sequence selector.", base::Quote(s.substr(i + 1, n))));
            return false;
          }
        }
        i += len;
        pos.Byte += static_cast<int>(len);
        pos.Column += static_cast<int>(len);
        continue;
      }
      // A doubled sign before "{" keeps one sign, so the text is not read as a template sequence.
      if ((c == '$' || c == '%') && i + 2 < s.size() && s[i + 1] == c && s[i + 2] == '{') {
        out += c;
        out += '{';
        i += 3;
        pos.Byte += 3;
        pos.Column += 3;
        continue;
      }
      out += c;
      ++i;
      pos.Byte++;
      if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) pos.Column++;
    }
    return true;
  }

  // Heredocs undo only the doubled-sign escape; backslashes are kept literally. The extra i += 2
  // plus the loop's ++i skip all three bytes of "$${".
  static void decodeHeredoc(std::string_view s, std::string& out) {
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
      char c = s[i];
      if ((c == '$' || c == '%') && i + 2 < s.size() && s[i + 1] == c && s[i + 2] == '{') {
        out += c;
        out += '{';
        i += 2;
        continue;
      }
      out += c;
    }
  }

  // One heredoc line of a "<<-" heredoc: its literal node, the count of leading spaces and tabs in
  // the raw text, and whether the line is only whitespace ending in a newline.
  struct HeredocLine {
    Node* lit;
    size_t spaces;
    bool blank;
  };

  // End means the template's own end token was reached; Else, EndIf and EndFor mean a closing
  // directive was met and must be handled by the enclosing directive; Error means parsing failed.
  enum class Stop { End, Else, EndIf, EndFor, Error };

  // The counts decide in finishTemplate whether the result is a bare expression, a plain string or
  // a full template.
  struct Parts {
    std::vector<const Node*> nodes;
    int literals = 0;
    int interps = 0;
    int directives = 0;
  };

  // Steps back to the lead byte of the last UTF-8 character before decoding it, removing
  // whitespace characters until a non-space one; only the node's view shrinks.
  static void trimRight(Node* lit) {
    std::string_view s = lit->text;
    while (!s.empty()) {
      // Step back over one UTF-8 character.
      size_t k = s.size() - 1;
      while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
      auto [r, n] = base::DecodeRune(s.substr(k));
      (void)n;
      if (!IsSpaceRune(r)) break;
      s = s.substr(0, k);
    }
    lit->text = s;
  }
  static void trimLeft(Node* lit) {
    std::string_view s = lit->text;
    while (!s.empty()) {
      auto [r, n] = base::DecodeRune(s);
      if (!IsSpaceRune(r)) break;
      s = s.substr(n);
    }
    lit->text = s;
  }

  // Reads template content until its end token or a directive that belongs to
  // an enclosing directive; `stop` says which, `stopTok` where.
  bool templateParts(Tok end, bool isQuoted, Parts& parts, Stop& stop, const Token*& stopTok) {
    for (;;) {
      const Token& t = toks_[p_];
      if (t.type == end) {
        stop = Stop::End;
        stopTok = &t;
        return true;
      }
      switch (t.type) {
        case Tok::QuotedLit:
        case Tok::HeredocLit: {
          ++p_;
          std::string value;
          std::string_view raw = text(t);
          std::string_view v;
          if (t.type == Tok::QuotedLit) {
            if (!decodeQuoted(t, value)) return false;
            // The source slice is reused when decoding changed nothing, since no escape keeps the
            // length unchanged; otherwise the decoded text goes into the arena.
            v = value.size() == raw.size() ? raw : arena_.Text(value);
          } else {
            decodeHeredoc(raw, value);
            v = value.size() == raw.size() ? raw : arena_.Text(value);
          }
          Node* lit = node(Kind::String, t.range);
          lit->text = v;
          if (stripNext_) trimLeft(lit);
          stripNext_ = false;
          lastLit_ = lit;
          // Only literals that begin a line (column 1) of a "<<-" heredoc count for the
          // indentation. A blank line must end with a newline, so a final whitespace-only piece
          // without one still counts as content.
          if (heredocLines_ && t.type == Tok::HeredocLit && t.range.Start.Column == 1) {
            size_t sp = 0;
            while (sp < raw.size() && (raw[sp] == ' ' || raw[sp] == '\t')) ++sp;
            bool blank =
                raw.find_first_not_of(" \t\r\n") == std::string_view::npos && !raw.empty() && raw.back() == '\n';
            heredocLines_->push_back({lit, sp, blank});
          }
          parts.nodes.push_back(lit);
          parts.literals++;
          break;
        }
        case Tok::TemplateInterp: {
          ++p_;
          if (t.strip && lastLit_) trimRight(lastLit_);
          lastLit_ = nullptr;
          stripNext_ = false;
          const Node* e;
          {
            NewlineMode nl(*this, true);
            // The interpolated expression ignores newlines, and it must be followed directly by
            // the closing brace of the sequence.
            e = expression();
            if (!e) return false;
            const Token& close = peek();
            if (close.type != Tok::TemplateSeqEnd) {
              failAt(close, "Extra characters after interpolation expression",
                     "Expected a closing brace to end the interpolation expression, but found extra characters.");
              return false;
            }
            next();
            stripNext_ = close.strip;
          }
          parts.nodes.push_back(e);
          parts.interps++;
          break;
        }
        case Tok::TemplateControl: {
          ++p_;
          if (t.strip && lastLit_) trimRight(lastLit_);
          lastLit_ = nullptr;
          stripNext_ = false;
          Stop s;
          const Node* d = directive(t, end, isQuoted, s);
          if (s == Stop::Error) return false;
          // A closing keyword is passed upward with stopTok at its "%{" token; the caller decides
          // whether it matches.
          if (s != Stop::End) {
            stop = s;
            stopTok = &t;
            return true;
          }
          parts.nodes.push_back(d);
          parts.directives++;
          break;
        }
        case Tok::EndOfFile:
          eof_ = true;
          fail(t.range, isQuoted ? "Unterminated template string" : "Unterminated heredoc",
               isQuoted ? "No closing quote was found for this string."
                        : "No closing marker was found for this heredoc template.");
          return false;
        default:
          failAt(t, "Invalid template", fmt::format("Unexpected {} in a template.", TokenName(t.type)));
          return false;
      }
    }
  }

  // Closes a directive: optional strip marker, then "}".
  bool directiveEnd() {
    NewlineMode nl(*this, true);
    const Token& close = peek();
    if (close.type != Tok::TemplateSeqEnd) {
      failAt(close, "Invalid template directive", "Expected the closing brace of the template directive.");
      return false;
    }
    next();
    stripNext_ = close.strip;
    return true;
  }

  // Parses a directive after its "%{". A closing keyword (else, endif,
  // endfor) is reported through `stop` for the enclosing directive.
  const Node* directive(const Token& open, Tok end, bool isQuoted, Stop& stop) {
    Nest nest(*this);
    stop = Stop::Error;
    if (nest.tooDeep()) return tooDeep(open.range);
    NewlineMode nl(*this, true);
    const Token& kw = next();
    std::string_view word = kw.type == Tok::Ident ? text(kw) : std::string_view();
    if (word == "else" || word == "endif" || word == "endfor") {
      if (!directiveEnd()) return nullptr;
      stop = word == "else" ? Stop::Else : word == "endif" ? Stop::EndIf : Stop::EndFor;
      return nullptr;
    }
    // Reports an unterminated directive at its opening when the template's end came first, or the
    // wrong closing keyword at its own position, such as an "endfor" inside an if or a second
    // "else".
    auto unexpected = [&](Stop s, const Token* at, const char* expected) {
      const char* name = s == Stop::Else ? "else" : s == Stop::EndIf ? "endif" : s == Stop::EndFor ? "endfor" : "end";
      if (s == Stop::End) {
        fail(open.range, "Unterminated template directive",
             fmt::format("There is no matching {} directive for this directive.", expected));
      } else {
        fail(at->range, fmt::format("Unexpected {} directive", name),
             fmt::format("Expected {} to end the directive started at {}.", expected,
                         file_.MakeRange(open.range).String()));
      }
      return nullptr;
    };
    if (word == "if") {
      const Node* cond = expression();
      if (!cond || !directiveEnd()) return nullptr;
      Parts thenParts, elseParts;
      Stop s;
      const Token* at = nullptr;
      if (!templateParts(end, isQuoted, thenParts, s, at)) return nullptr;
      bool hasElse = false;
      if (s == Stop::Else) {
        hasElse = true;
        if (!templateParts(end, isQuoted, elseParts, s, at)) return nullptr;
      }
      if (s != Stop::EndIf) return unexpected(s, at, "an endif");
      // The range runs from this directive's "%{" to the "%{" of its closing directive.
      Node* n = node(Kind::TemplateIf, Join(open.range, at->range));
      n->a = cond;
      n->b = templateNode(thenParts, open.range);
      n->c = hasElse ? templateNode(elseParts, open.range) : nullptr;
      stop = Stop::End;
      return done(n);
    }
    if (word == "for") {
      std::string_view keyName, valName;
      if (!forNames(keyName, valName, "Invalid template directive",
                    {"A for directive requires a variable name after 'for'.",
                     "A for directive requires a value variable name after the comma.",
                     "A for directive requires the 'in' keyword after its names."})) {
        return nullptr;
      }
      const Node* coll = expression();
      if (!coll || !directiveEnd()) return nullptr;
      Parts bodyParts;
      Stop s;
      const Token* at = nullptr;
      if (!templateParts(end, isQuoted, bodyParts, s, at)) return nullptr;
      if (s != Stop::EndFor) return unexpected(s, at, "an endfor");
      Node* n = node(Kind::TemplateFor, Join(open.range, at->range));
      n->text = keyName;
      n->text2 = valName;
      n->a = coll;
      n->b = templateNode(bodyParts, open.range);
      stop = Stop::End;
      return done(n);
    }
    return failAt(kw, "Invalid template directive",
                  "A template directive keyword (\"if\", \"for\", etc) is expected at the beginning of a %{ sequence.");
  }

  // A template with no parts keeps the given range; otherwise it spans from its first part to its
  // last.
  const Node* templateNode(const Parts& parts, SrcRange r) {
    Node* n = node(Kind::Template, r);
    if (!parts.nodes.empty()) n->range = Join(parts.nodes.front()->range, parts.nodes.back()->range);
    n->list = list(parts.nodes);
    return done(n);
  }

  // The value of a finished template: its only interpolation unwrapped, a
  // plain string when it has nothing but literals, else the template.
  const Node* finishTemplate(const Parts& parts, SrcRange whole) {
    if (parts.interps == 1 && parts.literals == 0 && parts.directives == 0) {
      Node* n = node(Kind::TemplateWrap, whole);
      n->a = parts.nodes.front();
      return done(n);
    }
    if (parts.interps == 0 && parts.directives == 0) {
      Node* n = node(Kind::String, whole);
      if (parts.nodes.size() == 1) {
        n->text = parts.nodes.front()->text;
      } else if (!parts.nodes.empty()) {
        std::string all;
        for (const Node* p : parts.nodes) all += p->text;
        n->text = arena_.Text(all);
      }
      return n;
    }
    Node* n = node(Kind::Template, whole);
    n->list = list(parts.nodes);
    return done(n);
  }

  // Resets the strip state on entry and exit so a quoted string nested in an interpolation neither
  // trims nor receives trims from the enclosing template's literals.
  const Node* quoted() {
    Nest nest(*this);
    const Token& open = next();
    if (nest.tooDeep()) return tooDeep(open.range);
    lastLit_ = nullptr;
    stripNext_ = false;
    Parts parts;
    Stop s;
    const Token* at = nullptr;
    if (!templateParts(Tok::CQuote, true, parts, s, at)) return nullptr;
    if (s != Stop::End) {
      return fail(at->range, "Unexpected template directive",
                  "This directive closes an if or for directive, but there is none open here.");
    }
    // Stop::End guarantees the current token is the closing quote, so p_ is advanced directly.
    const Token& close = toks_[p_++];
    lastLit_ = nullptr;
    stripNext_ = false;
    return finishTemplate(parts, Join(open.range, close.range));
  }

  // For "<<-" the line list is collected for indentation removal; heredocLines_ is saved and
  // restored, also on failure, so a heredoc nested in an interpolation keeps its lines separate.
  const Node* heredoc() {
    Nest nest(*this);
    const Token& open = next();
    if (nest.tooDeep()) return tooDeep(open.range);
    std::vector<HeredocLine> lines;
    auto* saved = heredocLines_;
    heredocLines_ = open.strip ? &lines : nullptr;
    lastLit_ = nullptr;
    stripNext_ = false;
    Parts parts;
    Stop s;
    const Token* at = nullptr;
    bool ok = templateParts(Tok::CHeredoc, false, parts, s, at);
    heredocLines_ = saved;
    if (!ok) return nullptr;
    if (s != Stop::End) {
      return fail(at->range, "Unexpected template directive",
                  "This directive closes an if or for directive, but there is none open here.");
    }
    const Token& close = toks_[p_++];
    lastLit_ = nullptr;
    stripNext_ = false;
    // Every line, blank ones too, loses up to the smallest indentation of the non-blank lines.
    // Lines "    a\n", "  b\n" and "\n" give indent 2 and become "  a\n", "b\n" and "\n". Only
    // literals that began at column 1 are trimmed, and the trim works on the already decoded text.
    if (open.strip) {
      // Remove the smallest indentation of the non-blank lines from every line;
      // a tab is one column of indentation, like a space.
      size_t indent = std::string_view::npos;
      for (const auto& l : lines) {
        if (!l.blank) indent = std::min(indent, l.spaces);
      }
      // With no non-blank lines nothing is removed.
      if (indent == std::string_view::npos) indent = 0;
      for (const auto& l : lines) {
        std::string_view s2 = l.lit->text;
        size_t k = 0;
        while (k < indent && k < s2.size() && (s2[k] == ' ' || s2[k] == '\t')) ++k;
        l.lit->text = s2.substr(k);
      }
    }
    return finishTemplate(parts, Join(open.range, close.range));
  }

  hcl::File& file_;
  Arena& arena_;
  std::string_view src_;
  const std::vector<Token>& toks_;
  const Lexed& lx_;
  Diags& diags_;
  size_t p_ = 0;
  bool ignoreNewlines_ = false;
  bool failed_ = false;
  bool eof_ = false;
  int nesting_ = 0;
  // The last literal that a following "${~" or "%{~" may trim at its end; cleared by every
  // sequence so only the literal right before one is affected.
  Node* lastLit_ = nullptr;
  bool stripNext_ = false;
  // Points at the current "<<-" heredoc's line list, or is null outside one, so literals elsewhere
  // are not recorded.
  std::vector<HeredocLine>* heredocLines_ = nullptr;
};

}  // namespace
}  // namespace native

// The body is set even when parsing failed, holding what was parsed; all errors end up in
// r.Diagnostics. Scanning and parsing use the view returned by SetSource rather than src, so node
// text refers to that view; the tokens are dropped once parsing returns.
ParseResult ParseNative(std::string_view src, std::string filename) {
  ParseResult r;
  r.Parsed = std::make_unique<File>(std::move(filename));
  std::string_view own = r.Parsed->SetSource(src);
  Lexed lx = Scan(own);
  native::Parser p(*r.Parsed, own, lx, r.Diagnostics);
  r.Parsed->SetBody(p.ParseFile());
  return r;
}

}  // namespace hcl
