// The JSON syntax: a position-keeping JSON parser that preserves property
// order and duplicates, and the mapping of JSON values onto bodies (by
// schema) and expressions (literal-only: strings are never templates).
#include <string>

#include <fmt/format.h>

#include "base/text.h"
#include "config/hcl/body.h"

namespace hcl {

namespace {

struct JProp;

// True and False are separate kinds, so a boolean carries no payload; only String and Number use
// text.
enum class JKind : uint8_t { Object, Array, String, Number, True, False, Null };

// A parsed JSON value serves both as an expression, evaluated literally by evaluate below, and as
// a body whose content Content maps by schema. Every instance is made by JSONParser::make in the
// file's arena and is not changed after parsing.
class JValue final : public Expression, public Body {
 public:
  JKind kind = JKind::Null;
  // Covers the whole value, from its first character through its closing brace, bracket or quote.
  SrcRange range;
  SrcRange open;  // the opening brace or bracket
  // For String, the decoded contents with escapes resolved; for Number, the raw source text, which
  // is parsed again on evaluation. Empty for the other kinds.
  std::string_view text;
  // Filled only for Object, in source order with duplicates kept, in arena storage.
  std::span<const JProp> props;
  // Filled only for Array, in source order, in arena storage.
  std::span<const JValue* const> elems;
  // Needed to name the file in diagnostics and to format the ranges of earlier definitions.
  const File* file = nullptr;

  Value Evaluate(Diags& diags) const override;
  SrcRange Range() const override { return range; }
  BodyContent Content(const BodySchema& schema, Diags& diags) const override;
  // A missing required argument is reported at the opening brace, or at the opening bracket when
  // the body is an array of objects.
  SrcRange MissingItemRange() const override { return open; }
};

struct JProp {
  std::string_view name;
  SrcRange nameRange;
  const JValue* value;
};

// Recursive-descent parser that walks src_ once, keeping the byte index i_ and the line/column
// position pos_ in step. Every failure pushes one diagnostic and returns null, which each caller
// passes upward, so parsing stops at the first error.
class JSONParser {
 public:
  JSONParser(File& file, std::string_view src, Diags& diags) : file_(file), src_(src), diags_(diags) {}

  const JValue* Run() {
    // Skipping a byte-order mark moves only the byte offset, so the first visible character still
    // sits at column 1.
    if (src_.substr(0, 3) == "\xEF\xBB\xBF") {
      i_ = 3;
      pos_.Byte = 3;
    }
    space();
    const JValue* v = value(0);
    if (!v) return nullptr;
    space();
    // Only JSON whitespace may follow the root value; anything else is an error covering its first
    // character.
    if (i_ < src_.size()) {
      Pos start = pos_;
      advance();
      return fail({start, pos_}, "Extraneous data after value", "Extra characters appear after the JSON value.");
    }
    // The root must be an object or an array whose every element is an object; an empty array
    // passes and gives a body with no properties. Only the first offending element is reported.
    if (v->kind == JKind::Array) {
      for (const JValue* e : v->elems) {
        if (e->kind != JKind::Object) return rootError(e->range);
      }
    } else if (v->kind != JKind::Object) {
      return rootError(v->range);
    }
    return v;
  }

 private:
  // Returns null so that callers can write return fail(...) from any pointer-returning step.
  std::nullptr_t fail(SrcRange r, std::string summary, std::string detail) {
    diags_.push_back(MakeDiag(file_.Filename(), r, std::move(summary), std::move(detail)));
    return nullptr;
  }
  std::nullptr_t rootError(SrcRange r) {
    return fail(
        r, "Root value must be object",
        "The root value in a JSON-based configuration must be either a JSON object or a JSON array of objects.");
  }
  // Reads past the end yield 0, which matches no JSON syntax character, so lookahead such as at(i_
  // + 1) needs no bounds check.
  unsigned char at(size_t k) const { return k < src_.size() ? static_cast<unsigned char>(src_[k]) : 0; }
  // Moves n bytes along the current line, one column per byte; callers use it only over bytes
  // already known to be ASCII and not line ends.
  void ascii(size_t n) {
    i_ += n;
    pos_.Byte += static_cast<int>(n);
    pos_.Column += static_cast<int>(n);
  }
  // One character; false on invalid UTF-8.
  bool advance() {
    // Columns count characters, not bytes: a newline starts column 1 of the next line, and a
    // multi-byte rune adds its length to Byte but only one to Column.
    unsigned char c = at(i_);
    if (c < 0x80) {
      if (c == '\n') {
        ++i_;
        pos_.Byte++;
        pos_.Line++;
        pos_.Column = 1;
      } else {
        ascii(1);
      }
      return true;
    }
    auto [r, n] = base::DecodeRune(src_.substr(i_));
    // DecodeRune reports a malformed sequence as U+FFFD with length 1; a correctly encoded U+FFFD
    // has length 3 and is accepted. On failure nothing is consumed.
    if (r == 0xFFFD && n == 1) return false;
    i_ += n;
    pos_.Byte += static_cast<int>(n);
    pos_.Column++;
    return true;
  }
  // Only the four JSON whitespace characters are skipped; all are ASCII, so advance never fails
  // here.
  void space() {
    for (;;) {
      unsigned char c = at(i_);
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        advance();
      } else {
        return;
      }
    }
  }
  // Range of the single character at the cursor, used to point at whatever caused an error; at the
  // end of input it is empty.
  SrcRange here() {
    Pos end = pos_;
    if (i_ < src_.size()) {
      auto [r, n] = base::DecodeRune(src_.substr(i_));
      (void)r;
      end.Byte += static_cast<int>(n);
      end.Column++;
    }
    return {pos_, end};
  }
  // Picks the message by what is at the cursor: end of input, a malformed UTF-8 byte, or any other
  // unexpected character.
  std::nullptr_t expected(const char* what) {
    if (i_ >= src_.size())
      return fail(here(), "Syntax error", fmt::format("Expected {}, but found the end of the file.", what));
    if (at(i_) >= 0x80) {
      auto [r, n] = base::DecodeRune(src_.substr(i_));
      if (r == 0xFFFD && n == 1) {
        return fail(here(), "Invalid character encoding",
                    "All input files must be UTF-8 encoded. Ensure that UTF-8 encoding is selected in your editor.");
      }
    }
    return fail(here(), "Syntax error", fmt::format("Expected {}.", what));
  }

  // The range ends at the current position, so make must be called only after the value's text is
  // consumed, as object and array do after their closing bracket.
  JValue* make(JKind k, Pos start) {
    JValue* v = file_.Arena().New<JValue>();
    v->kind = k;
    v->range = {start, pos_};
    v->file = &file_;
    return v;
  }

  // Dispatches on the first byte; only objects and arrays take depth, since only they nest.
  const JValue* value(int depth) {
    Pos start = pos_;
    unsigned char c = at(i_);
    switch (c) {
      case '{': return object(depth);
      case '[': return array(depth);
      case '"': {
        std::string_view s;
        if (!string(s)) return nullptr;
        JValue* v = make(JKind::String, start);
        v->text = s;
        return v;
      }
      default: break;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    // The whole run of letters, digits and underscores is consumed and quoted in the error, so
    // True or null2 is reported as one word rather than matched by prefix.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      size_t k = i_;
      while ((at(k) >= 'a' && at(k) <= 'z') || (at(k) >= 'A' && at(k) <= 'Z') || (at(k) >= '0' && at(k) <= '9') ||
             at(k) == '_')
        ++k;
      std::string_view word = src_.substr(i_, k - i_);
      ascii(k - i_);
      if (word == "true") return make(JKind::True, start);
      if (word == "false") return make(JKind::False, start);
      if (word == "null") return make(JKind::Null, start);
      return fail({start, pos_}, "Invalid JSON keyword",
                  fmt::format("The keyword {} is not valid in JSON. Only true, false and null are keywords.",
                              base::Quote(word)));
    }
    return expected("a JSON value: an object, an array, a string, a number, true, false or null");
  }

  // Checks the JSON number grammar with a lookahead index k before consuming anything: optional
  // minus, a lone 0 or a run of digits, then an optional fraction and an optional exponent that
  // each need at least one digit. For -0.5e+3 every step succeeds; 1. fails at the fraction and 1e
  // fails at the exponent.
  const JValue* number() {
    Pos start = pos_;
    size_t b = i_;
    size_t k = i_;
    auto digits = [&]() {
      size_t s = k;
      while (at(k) >= '0' && at(k) <= '9') ++k;
      return k > s;
    };
    bool ok = true;
    if (at(k) == '-') ++k;
    // A leading zero is taken alone, so in 01 the 1 is swallowed by the loop below and the whole
    // 01 is reported.
    if (at(k) == '0') {
      ++k;
    } else {
      ok = digits();
    }
    if (ok && at(k) == '.') {
      ++k;
      ok = digits();
    }
    if (ok && (at(k) == 'e' || at(k) == 'E')) {
      ++k;
      if (at(k) == '+' || at(k) == '-') ++k;
      ok = digits();
    }
    // Anything that continues a number-like word belongs to the mistake.
    while ((at(k) >= '0' && at(k) <= '9') || at(k) == '.' || (at(k) >= 'a' && at(k) <= 'z') ||
           (at(k) >= 'A' && at(k) <= 'Z')) {
      ++k;
      ok = false;
    }
    // Every byte scanned above is ASCII and none is a line end, so one ascii call covers the text.
    ascii(k - b);
    std::string_view text = src_.substr(b, k - b);
    if (!ok)
      return fail({start, pos_}, "Invalid JSON number",
                  fmt::format("There is a syntax error in the given JSON number {}.", base::Quote(text)));
    // The grammar does not bound the value; this rejects numbers Number::Parse cannot represent,
    // and evaluate relies on this check when it dereferences the same call's result.
    if (!Number::Parse(text, true, true)) {
      return fail({start, pos_}, "Invalid JSON number", "This number is too large or too small to be represented.");
    }
    JValue* v = make(JKind::Number, start);
    v->text = text;
    return v;
  }

  // Decodes a string starting at its opening quote. Without escapes, out is a view into the source
  // and nothing is copied; the first backslash copies the text so far into buf, every later
  // character is appended there, and the result is stored in the file's arena.
  bool string(std::string_view& out) {
    Pos start = pos_;
    ascii(1);
    size_t b = i_;
    std::string buf;
    bool copied = false;
    for (;;) {
      if (i_ >= src_.size()) {
        fail({start, pos_}, "Unterminated string", "No closing quote was found for this string.");
        return false;
      }
      unsigned char c = at(i_);
      if (c == '"') break;
      // Raw bytes below 0x20, newline included, are rejected, so a string never spans lines and
      // ascii can be used for escapes.
      if (c < 0x20) {
        fail(here(), "Invalid JSON string", "Control characters such as line ends must be escaped in JSON strings.");
        return false;
      }
      if (c == '\\') {
        if (!copied) {
          buf.assign(src_.substr(b, i_ - b));
          copied = true;
        }
        Pos es = pos_;
        unsigned char e = at(i_ + 1);
        switch (e) {
          case '"': buf += '"'; break;
          case '\\': buf += '\\'; break;
          case '/': buf += '/'; break;
          case 'b': buf += '\b'; break;
          case 'f': buf += '\f'; break;
          case 'n': buf += '\n'; break;
          case 'r': buf += '\r'; break;
          case 't': buf += '\t'; break;
          case 'u': {
            // Reads four hex digits at k into v; at returns 0 past the end, so a truncated escape
            // fails as a non-hex digit.
            auto hex4 = [&](size_t k, uint32_t& v) {
              v = 0;
              for (size_t j = 0; j < 4; ++j) {
                unsigned char h = at(k + j);
                int d = h >= '0' && h <= '9'   ? h - '0'
                        : h >= 'a' && h <= 'f' ? h - 'a' + 10
                        : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                               : -1;
                if (d < 0) return false;
                v = v * 16 + static_cast<uint32_t>(d);
              }
              return true;
            };
            uint32_t cp;
            if (!hex4(i_ + 2, cp)) {
              ascii(2);
              // The error covers only the backslash and the u.
              fail({es, pos_}, "Invalid escape sequence",
                   "The \\u escape sequence must be followed by four hexadecimal digits.");
              return false;
            }
            size_t len = 6;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              uint32_t lo;
              if (at(i_ + 6) == '\\' && at(i_ + 7) == 'u' && hex4(i_ + 8, lo) && lo >= 0xDC00 && lo <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                len = 12;
              } else {
                cp = 0xFFFD;
              }
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
              cp = 0xFFFD;
            }
            base::AppendRune(buf, static_cast<char32_t>(cp));
            ascii(len);
            continue;
          }
          default: {
            // The error covers the backslash and the character after it, which may be multi-byte.
            ascii(1);
            if (i_ < src_.size()) advance();
            fail({es, pos_}, "Invalid escape sequence",
                 "Valid JSON escapes are \\\", \\\\, \\/, \\b, \\f, \\n, \\r, \\t and \\u followed by four hexadecimal "
                 "digits.");
            return false;
          }
        }
        // Each simple escape is exactly two ASCII bytes.
        ascii(2);
        continue;
      }
      size_t before = i_;
      if (!advance()) {
        fail(here(), "Invalid character encoding",
             "All input files must be UTF-8 encoded. Ensure that UTF-8 encoding is selected in your editor.");
        return false;
      }
      // Before the first escape, plain characters stay in the source and are picked up later as
      // raw.
      if (copied) buf.append(src_.substr(before, i_ - before));
    }
    std::string_view raw = src_.substr(b, i_ - b);
    ascii(1);
    out = copied ? file_.Arena().Text(buf) : raw;
    return true;
  }

  // Depth counts containers from the root, which is parsed at depth 0; a container that would sit
  // at depth kMaxNesting is refused before its bracket is consumed, which also bounds the
  // recursion.
  std::nullptr_t tooDeep() {
    return fail(here(), "Nesting too deep",
                fmt::format("JSON objects and arrays may nest at most {} levels deep.", kMaxNesting));
  }

  // Properties keep their source order and duplicates are kept; duplicates are reported later, by
  // evaluate or Content depending on how the object is used.
  const JValue* object(int depth) {
    if (depth >= kMaxNesting) return tooDeep();
    Pos start = pos_;
    ascii(1);
    SrcRange open{start, pos_};
    std::vector<JProp> props;
    space();
    if (at(i_) == '}') {
      ascii(1);
    } else {
      for (;;) {
        space();
        if (at(i_) != '"') {
          // A closing brace where a name should be can only follow a comma once properties exist,
          // so {"a": 1,} is reported as a trailing comma; the empty object {} was handled above.
          if (at(i_) == '}' && !props.empty()) {
            return fail(here(), "Syntax error",
                        "A trailing comma is not allowed after the last property of a JSON object.");
          }
          return expected("a property name in double quotes");
        }
        Pos ns = pos_;
        std::string_view name;
        if (!string(name)) return nullptr;
        // string has already moved past the closing quote, so the name range includes both quotes.
        SrcRange nameRange{ns, pos_};
        space();
        if (at(i_) != ':') return expected("a colon after the property name");
        ascii(1);
        space();
        const JValue* v = value(depth + 1);
        if (!v) return nullptr;
        props.push_back({name, nameRange, v});
        space();
        if (at(i_) == ',') {
          ascii(1);
          continue;
        }
        if (at(i_) == '}') {
          ascii(1);
          break;
        }
        return expected("a comma or a closing brace after the property value");
      }
    }
    JValue* v = make(JKind::Object, start);
    // Copies the collected properties into the arena, so the span stays valid after the local
    // vector is gone.
    auto s = file_.Arena().Array(props);
    v->props = {s.data(), s.size()};
    v->open = open;
    return v;
  }

  const JValue* array(int depth) {
    if (depth >= kMaxNesting) return tooDeep();
    Pos start = pos_;
    ascii(1);
    SrcRange open{start, pos_};
    std::vector<const JValue*> elems;
    space();
    if (at(i_) == ']') {
      ascii(1);
    } else {
      for (;;) {
        space();
        // As in object, a closing bracket here can only follow a comma, as in [1,].
        if (at(i_) == ']' && !elems.empty()) {
          return fail(here(), "Syntax error",
                      "A trailing comma is not allowed after the last element of a JSON array.");
        }
        const JValue* e = value(depth + 1);
        if (!e) return nullptr;
        elems.push_back(e);
        space();
        if (at(i_) == ',') {
          ascii(1);
          continue;
        }
        if (at(i_) == ']') {
          ascii(1);
          break;
        }
        return expected("a comma or a closing bracket after the array element");
      }
    }
    JValue* v = make(JKind::Array, start);
    auto s = file_.Arena().Array(elems);
    v->elems = {s.data(), s.size()};
    v->open = open;
    return v;
  }

  File& file_;
  std::string_view src_;
  Diags& diags_;
  size_t i_ = 0;
  Pos pos_{1, 1, 0};
};

// Maps a parsed value to a Value with no template handling, so "${x}" stays literal text. An array
// becomes a tuple and an object keeps its attributes in source order; if any part is unknown, the
// whole container is Unknown.
Value evaluate(const JValue* v, const File& file, Diags& diags) {
  switch (v->kind) {
    case JKind::Null: return Value::Null();
    case JKind::True: return Value::Bool(true);
    case JKind::False: return Value::Bool(false);
    // The dereference relies on number having accepted this text with the same flags.
    case JKind::Number: return Value::Number(*Number::Parse(v->text, true, true));
    case JKind::String: return Value::String(std::string(v->text));
    case JKind::Array: {
      Value::Elems elems;
      elems.reserve(v->elems.size());
      bool known = true;
      for (const JValue* e : v->elems) {
        elems.push_back(evaluate(e, file, diags));
        known = known && elems.back().IsKnown();
      }
      return known ? Value::Tuple(std::move(elems)) : Value::Unknown();
    }
    case JKind::Object: {
      Value::Attrs attrs;
      bool known = true;
      for (size_t i = 0; i < v->props.size(); ++i) {
        const JProp& p = v->props[i];
        bool dup = false;
        // Each name is compared with all earlier ones, which is quadratic in the number of
        // properties; the diagnostic points at the later name and cites the first earlier one.
        for (size_t j = 0; j < i && !dup; ++j) {
          if (v->props[j].name == p.name) {
            diags.push_back(MakeDiag(file.Filename(), p.nameRange, "Duplicate object attribute",
                                     fmt::format("An attribute named {} was already defined at {}.",
                                                 base::Quote(p.name), file.MakeRange(v->props[j].nameRange).String())));
            dup = true;
          }
        }
        // A duplicate makes the object Unknown, but later properties are still evaluated so their
        // diagnostics are reported too.
        if (dup) {
          known = false;
          continue;
        }
        Value e = evaluate(p.value, file, diags);
        known = known && e.IsKnown();
        attrs.emplace_back(std::string(p.name), std::move(e));
      }
      return known ? Value::Object(std::move(attrs)) : Value::Unknown();
    }
  }
  // Reached only for a kind outside the enum, since each case above returns.
  return Value::Unknown();
}

Value JValue::Evaluate(Diags& diags) const { return evaluate(this, *file, diags); }

// The properties of a body: one object, or an array of objects in turn.
bool bodyProps(const JValue* v, const File& file, Diags& diags, std::vector<const JProp*>& out) {
  // The pointers refer to the props arrays the parser stored.
  auto one = [&](const JValue* o) {
    for (const JProp& p : o->props) out.push_back(&p);
  };
  if (v->kind == JKind::Object) {
    one(v);
    return true;
  }
  // An array body merges the properties of its object elements in order, so [{"a":1},{"b":2}] acts
  // like {"a":1,"b":2}; non-object elements are reported and skipped, the rest are still gathered,
  // and false is returned.
  if (v->kind == JKind::Array) {
    bool ok = true;
    for (const JValue* e : v->elems) {
      if (e->kind != JKind::Object) {
        diags.push_back(MakeDiag(file.Filename(), e->range, "Incorrect JSON value type",
                                 "A JSON object is required here, setting the arguments for this block."));
        ok = false;
        continue;
      }
      one(e);
    }
    return ok;
  }
  diags.push_back(MakeDiag(file.Filename(), v->range, "Incorrect JSON value type",
                           "A JSON object is required here, setting the arguments for this block."));
  return false;
}

void jsonBlocks(const JValue* v, const BlockSchema& bs, const JProp& typeProp, std::vector<std::string_view>& labels,
                std::vector<SrcRange>& labelRanges, const File& file, Diags& diags, std::vector<Block>& out) {
  // Walks the nested objects that carry block labels. Each level supplies the next label from its
  // property names, pushed onto the shared labels and labelRanges stacks and popped after the
  // recursion; once as many labels are held as the schema names, the value, or each element of an
  // array value, is a block body. With label names type and name, "r": {"a": {"b": {}}} yields one
  // block r labelled a, b.
  auto body = [&](const JValue* b) {
    if (b->kind != JKind::Object) {
      diags.push_back(MakeDiag(file.Filename(), b->range, "Incorrect JSON value type",
                               "A JSON object is required here, setting the arguments for this block."));
      return;
    }
    // The definition range runs from the block type name to the last label, or is just the type
    // name when the schema has no labels.
    SrcRange def = typeProp.nameRange;
    if (!labelRanges.empty()) def = Join(def, labelRanges.back());
    out.push_back(Block{typeProp.name, labels, labelRanges, typeProp.nameRange, def, b});
  };
  if (labels.size() == bs.LabelNames.size()) {
    if (v->kind == JKind::Array) {
      for (const JValue* e : v->elems) body(e);
    } else {
      body(v);
    }
    return;
  }
  auto level = [&](const JValue* o) {
    if (o->kind != JKind::Object) {
      diags.push_back(MakeDiag(file.Filename(), o->range, "Incorrect JSON value type",
                               fmt::format("A JSON object is required here, to specify the {} label of this {} block.",
                                           bs.LabelNames[labels.size()], typeProp.name)));
      return;
    }
    // An empty object at a label level would define no block at all, so it is reported.
    if (o->props.empty()) {
      diags.push_back(MakeDiag(
          file.Filename(), o->range, fmt::format("Missing {} for {}", bs.LabelNames[labels.size()], typeProp.name),
          fmt::format("Each property of this object names a {} block by its {}, but there are none.", typeProp.name,
                      bs.LabelNames[labels.size()])));
      return;
    }
    for (const JProp& p : o->props) {
      labels.push_back(p.name);
      labelRanges.push_back(p.nameRange);
      jsonBlocks(p.value, bs, typeProp, labels, labelRanges, file, diags, out);
      labels.pop_back();
      labelRanges.pop_back();
    }
  };
  // An array at a label level lets the same level appear several times, each element being a
  // further level object.
  if (v->kind == JKind::Array) {
    for (const JValue* e : v->elems) level(e);
  } else {
    level(v);
  }
}

BodyContent JValue::Content(const BodySchema& schema, Diags& diags) const {
  // Properties named "//" are skipped as comments. Each other property is matched first against
  // the attribute schema, then against block types; a name matching neither is reported. An
  // attribute may be set once, while a block property may repeat and each occurrence adds blocks.
  BodyContent out;
  std::vector<const JProp*> props;
  // The return value is not needed: the properties bodyProps did collect are still mapped, and its
  // errors are already in diags.
  bodyProps(this, *file, diags, props);
  std::vector<const JProp*> attrProps;
  for (const JProp* p : props) {
    if (p->name == "//") continue;
    const AttributeSchema* as = nullptr;
    for (const auto& a : schema.Attributes) {
      if (a.Name == p->name) as = &a;
    }
    if (as) {
      // Only the first definition of each attribute enters attrProps, so at most one earlier match
      // exists and the later one is reported against it.
      const JProp* prev = nullptr;
      for (const JProp* o : attrProps) {
        if (o->name == p->name) prev = o;
      }
      if (prev) {
        diags.push_back(
            MakeDiag(file->Filename(), p->nameRange, "Duplicate argument",
                     fmt::format("The argument {} was already set at {}. Each argument may be set only once.",
                                 base::Quote(p->name), file->MakeRange(prev->nameRange).String())));
        continue;
      }
      attrProps.push_back(p);
      continue;
    }
    const BlockSchema* bs = nullptr;
    for (const auto& b : schema.Blocks) {
      if (b.Type == p->name) bs = &b;
    }
    if (bs) {
      std::vector<std::string_view> labels;
      std::vector<SrcRange> ranges;
      jsonBlocks(p->value, *bs, *p, labels, ranges, *file, diags, out.Blocks);
      continue;
    }
    diags.push_back(MakeDiag(file->Filename(), p->nameRange, "Extraneous JSON object property",
                             fmt::format("No argument or block type is named {}.", base::Quote(p->name))));
  }
  // Attributes are emitted in schema order, not source order; each spans its name through its
  // value.
  for (const auto& a : schema.Attributes) {
    const JProp* found = nullptr;
    for (const JProp* p : attrProps) {
      if (p->name == a.Name) found = p;
    }
    if (found) {
      out.Attributes.push_back(
          Attribute{found->name, found->value, found->nameRange, Join(found->nameRange, found->value->range)});
    } else if (a.Required) {
      diags.push_back(
          MakeDiag(file->Filename(), MissingItemRange(), "Missing required argument",
                   fmt::format("The argument {} is required, but no definition was found.", base::Quote(a.Name))));
    }
  }
  return out;
}

}  // namespace

// Parses src as a JSON configuration file. The parser reads the view returned by SetSource, so the
// string views held by the values refer to the File's text; the body is set only if parsing
// succeeded, and all diagnostics are returned with the File.
ParseResult ParseJSON(std::string_view src, std::string filename) {
  ParseResult r;
  r.Parsed = std::make_unique<File>(std::move(filename));
  std::string_view own = r.Parsed->SetSource(src);
  JSONParser p(*r.Parsed, own, r.Diagnostics);
  const JValue* root = p.Run();
  // The cast selects the Body base of JValue, which also derives from Expression.
  if (root) r.Parsed->SetBody(static_cast<const Body*>(root));
  return r;
}

}  // namespace hcl
