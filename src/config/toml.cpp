// TOML into the configuration records: keys match the records' field names,
// exactly first, else ignoring letter case; every key that lands nowhere is
// reported, in the order of the file.
#include "config/decode.h"

#include <algorithm>
#include <functional>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <toml++/toml.h>

#include "base/text.h"
#include "config/hcl/body.h"
#include "config/hcl/diagnostic.h"

namespace config {
namespace {

// The error type for every TOML failure here: parse errors, nesting past the bound, and type
// mismatches found while decoding.
class TOMLError : public base::ErrorValue {
 public:
  explicit TOMLError(std::string message) : message_(std::move(message)) {}
  std::string Message() const override { return message_; }
  std::string TypeName() const override { return "toml.ParseError"; }

 private:
  std::string message_;
};

// A key is written unquoted in a path only when it is nonempty and uses just ASCII letters,
// digits, '_' and '-'. Any other key, the empty one included, is quoted.
bool isBare(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string keyPart(std::string_view key) { return isBare(key) ? std::string(key) : base::Quote(key); }

// Builds the dotted paths used in messages: join("", "Page") is Page, and join("Page", "my key")
// appends the second part quoted by base::Quote.
std::string join(const std::string& path, std::string_view key) {
  return path.empty() ? keyPart(key) : path + "." + keyPart(key);
}

std::string_view typeName(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::date: return "date";
    case toml::node_type::time: return "time";
    case toml::node_type::date_time: return "date-time";
    case toml::node_type::array:
      // Only a nonempty array of tables is named "array of tables"; an empty array is named
      // "array".
      return n.as_array()->is_array_of_tables() && !n.as_array()->empty() ? "array of tables" : "array";
    case toml::node_type::table: return "table";
    default: return "none";
  }
}

// Both pointers point into the parsed table and stay valid only while that table lives.
struct Entry {
  const toml::key* key;
  const toml::node* node;
};

// The entries of a table in the order they appear in the file.
std::vector<Entry> inFileOrder(const toml::table& t) {
  std::vector<Entry> entries;
  for (auto&& [k, v] : t) entries.push_back({&k, &v});
  // Table iteration follows the table's own ordering, so entries are sorted by the key's source
  // position, line first and then column, to make decoding and reports follow the file.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    auto pa = a.key->source().begin, pb = b.key->source().begin;
    return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
  });
  return entries;
}

// Walks parsed TOML against per-record field tables and writes into the records. It keeps the
// first type error, and the position and path of every key that matches no field.
class Decoder {
 public:
  template <class R>
  struct Field {
    std::string_view name;
    std::function<void(Decoder&, R&, const toml::node&, const std::string&)> decode;
  };

  std::optional<base::Error> error;
  std::vector<std::pair<toml::source_position, std::string>> undecoded;

  void fail(const toml::node& n, const std::string& path, std::string_view want) {
    // Only the first mismatch is kept. Decoding still goes on, so unmatched keys are gathered
    // anyway.
    if (error) return;
    error = base::Error::Make<TOMLError>(
        fmt::format("toml: line {} (last key {}): incompatible types: TOML value has type {}; destination has type {}",
                    n.source().begin.line, base::Quote(path), typeName(n), want));
  }

  // Records the unmatched key and every key beneath it, so an unknown [Foo] holding bar = 1
  // reports both Foo and Foo.bar.
  void remember(const toml::key& key, const toml::node& n, const std::string& path) {
    undecoded.emplace_back(key.source().begin, path);
    if (auto* t = n.as_table()) {
      for (auto& e : inFileOrder(*t)) remember(*e.key, *e.node, join(path, e.key->str()));
    } else if (auto* a = n.as_array(); a && a->is_array_of_tables()) {
      for (auto& el : *a) {
        // All elements of an array of tables share one path with no index, so the same path can be
        // recorded several times.
        for (auto& e : inFileOrder(*el.as_table())) remember(*e.key, *e.node, join(path, e.key->str()));
      }
    }
  }

  template <class R>
  void table(R& record, const toml::node& n, const std::string& path, const std::vector<Field<R>>& fields) {
    auto* t = n.as_table();
    if (!t) return fail(n, path, "table");
    for (auto& e : inFileOrder(*t)) {
      std::string_view key = e.key->str();
      const Field<R>* match = nullptr;
      // Exact match first. If several fields had the same name, the last one would win.
      for (auto& f : fields) {
        if (f.name == key) match = &f;
      }
      if (!match) {
        // The case-insensitive fallback takes the first field that matches, so "type" finds Type.
        for (auto& f : fields) {
          if (!match && base::ToLower(f.name) == base::ToLower(key)) match = &f;
        }
      }
      std::string sub = join(path, key);
      if (match) {
        match->decode(*this, record, *e.node, sub);
      } else {
        remember(*e.key, *e.node, sub);
      }
    }
  }

  void text(std::string& out, const toml::node& n, const std::string& path) {
    if (auto* s = n.as_string()) {
      out = s->get();
    } else {
      fail(n, path, "string");
    }
  }

  // The optional is set even when the value is not a string; it then holds an empty text, and the
  // recorded error stops the result from being returned.
  void text(std::optional<std::string>& out, const toml::node& n, const std::string& path) {
    std::string v;
    text(v, n, path);
    out = std::move(v);
  }

  void texts(std::vector<std::string>& out, const toml::node& n, const std::string& path) {
    auto* a = n.as_array();
    if (!a) return fail(n, path, "array of strings");
    // Earlier contents are dropped, so a repeated key keeps only its last array. A non-string
    // element stops decoding there and is reported at that element with the array's path.
    out.clear();
    for (auto& el : *a) {
      auto* s = el.as_string();
      if (!s) return fail(el, path, "string");
      out.push_back(s->get());
    }
  }

  void textMap(std::optional<std::map<std::string, std::string>>& out, const toml::node& n, const std::string& path) {
    auto* t = n.as_table();
    if (!t) return fail(n, path, "table of strings");
    // Keys are kept verbatim, with no case folding. A non-string value is reported with the key
    // added to the path.
    std::map<std::string, std::string> m;
    for (auto&& [k, v] : *t) {
      auto* s = v.as_string();
      if (!s) return fail(v, join(path, k.str()), "string");
      m[std::string(k.str())] = s->get();
    }
    out = std::move(m);
  }

  template <class R>
  void tables(std::vector<R>& out, const toml::node& n, const std::string& path, const std::vector<Field<R>>& fields) {
    auto* a = n.as_array();
    if (!a) return fail(n, path, "array of tables");
    out.clear();
    for (auto& el : *a) {
      // Each element decodes into a fresh, value-initialized record; existing elements are cleared
      // first.
      R r{};
      table(r, el, path, fields);
      out.push_back(std::move(r));
    }
  }
};

// How deep keys, tables, arrays and inline tables may nest: the bound of the
// HCL syntaxes. The TOML library builds nested tables recursively, so a file
// of thousands of dotted key parts must be refused before it parses it.
constexpr int kMaxNesting = hcl::kMaxNesting;

// Scans the text for nesting deeper than kMaxNesting: the parts of a dotted key
// (in a table header or before "="), plus the brackets and braces of the arrays
// and inline tables that enclose it. Strings and comments are skipped. Returns
// the 1-based line and column where the bound is passed.
std::optional<std::pair<int, int>> tooDeep(std::string_view src) {
  int line = 1;
  size_t lineStart = 0;
  int depth = 0;          // open arrays and inline tables
  int parts = 1;          // parts of the dotted key being read
  bool lineBlank = true;  // nothing but blanks since the line began
  int header = 0;         // brackets of a table header still open
  // Fires when open arrays and inline tables plus dotted-key parts pass the bound. In a = [{x.y =
  // 1}], at the "y" depth is 2 and parts is 2, so the sum checked is 4. Columns are 1-based,
  // counted from lineStart.
  auto deeper = [&](size_t i) -> std::optional<std::pair<int, int>> {
    if (depth + parts > kMaxNesting) return std::pair{line, int(i - lineStart) + 1};
    return std::nullopt;
  };
  for (size_t i = 0; i < src.size(); ++i) {
    const char c = src[i];
    switch (c) {
      // Outside strings a key never spans lines, so each new line starts a fresh key of one part.
      case '\n':
        ++line;
        lineStart = i + 1;
        lineBlank = true;
        parts = 1;
        continue;
      case ' ':
      case '\t':
      case '\r': continue;
      // Stops just before the newline, so the newline case still counts the line.
      case '#':
        while (i + 1 < src.size() && src[i + 1] != '\n') ++i;
        continue;
      case '"':
      case '\'': {
        // A string opened by three quotes must close with the same three; otherwise one quote
        // opens and one quote closes it.
        const bool triple = src.substr(i, 3) == std::string_view(c == '"' ? "\"\"\"" : "'''");
        const size_t open = triple ? 3 : 1;
        size_t j = i + open;
        for (; j < src.size(); ++j) {
          if (src[j] == '\n') {
            ++line;
            lineStart = j + 1;
          }
          // Only double-quoted strings have escapes. Skipping the escaped character keeps \" from
          // closing the string, and an escaped newline still counts as a line.
          if (c == '"' && src[j] == '\\') {
            ++j;
            if (j < src.size() && src[j] == '\n') {
              ++line;
              lineStart = j + 1;
            }
            continue;
          }
          if (src[j] == c && (!triple || src.substr(j, 3) == src.substr(i, 3))) break;
        }
        // Jumps to the last closing quote. For an unterminated string j reaches src.size(), so the
        // loop ends.
        i = j + open - 1;
        lineBlank = false;
        continue;
      }
      case '[':
        // A '[' that starts a line outside any array opens a table header, and a second '[' right
        // after it makes [[...]]. Header brackets add no depth, so only the dotted parts of the
        // header name count.
        if (depth == 0 && (lineBlank || (header == 1 && src[i - 1] == '['))) {
          ++header;  // [table] or [[array of tables]]
        } else {
          ++depth;
          parts = 1;
        }
        break;
      case '{':
        ++depth;
        parts = 1;
        break;
      case ']':
        if (header > 0) {
          --header;
        } else if (depth > 0) {
          --depth;
        }
        parts = 1;
        break;
      case '}':
        if (depth > 0) --depth;
        parts = 1;
        break;
      // Every dot outside strings and comments adds a part, including the dot of a float such as
      // 1.5.
      case '.': ++parts; break;
      case '=':
      case ',': parts = 1; break;
      default: break;
    }
    lineBlank = false;
    // Checked after each character that is not a blank, a newline, a comment or a string.
    if (auto at = deeper(i)) return at;
  }
  return std::nullopt;
}

template <class R>
using Fields = std::vector<Decoder::Field<R>>;

// Builds a field named exactly as member F through #F, whose decoder reads a string into r.F. The
// overloads of text pick the plain or the optional form.
#define TEXT(R, F)                                                                               \
  Decoder::Field<R> {                                                                            \
#F, [](Decoder & d, R & r, const toml::node& n, const std::string& p) { d.text(r.F, n, p); } \
  }

// Each field table is a function-local static, built on first call and then shared.
const Fields<Audio>& audioFields() {
  static const Fields<Audio> f{TEXT(Audio, Type), TEXT(Audio, Host), TEXT(Audio, Path)};
  return f;
}

const Fields<Player>& playerFields() {
  static const Fields<Player> f{TEXT(Player, Type), TEXT(Player, Host), TEXT(Player, Password)};
  return f;
}

const Fields<PageAction>& actionFields() {
  static const Fields<PageAction> f{TEXT(PageAction, RotaryCW), TEXT(PageAction, RotaryCCW),
                                    TEXT(PageAction, RotaryClick), TEXT(PageAction, RotaryHold)};
  return f;
}

const Fields<Page>& pageFields() {
  static const Fields<Page> f{
      TEXT(Page, Name),
      {"Visual", [](Decoder& d, Page& r, const toml::node& n, const std::string& p) { d.texts(r.Visual, n, p); }},
      {"Action",
       [](Decoder& d, Page& r, const toml::node& n, const std::string& p) {
         // A present Action table sets the optional even when the table is empty.
         PageAction a{};
         d.table(a, n, p, actionFields());
         r.Action = std::move(a);
       }},
      TEXT(Page, Background),
  };
  return f;
}

const Fields<Display>& displayFields() {
  static const Fields<Display> f{TEXT(Display, Name),    TEXT(Display, Type), TEXT(Display, Size),  TEXT(Display, Bus),
                                 TEXT(Display, Address), TEXT(Display, Freq), TEXT(Display, Reset), TEXT(Display, DC),
                                 TEXT(Display, CS),      TEXT(Display, BL),   TEXT(Display, Host),  TEXT(Display, Port),
                                 TEXT(Display, Rotate)};
  return f;
}

const Fields<Input>& inputFields() {
  static const Fields<Input> f{TEXT(Input, Name), TEXT(Input, Type)};
  return f;
}

const Fields<Visual>& visualFields() {
  static const Fields<Visual> f{
      TEXT(Visual, Name),
      TEXT(Visual, Type),
      {"Config", [](Decoder& d, Visual& r, const toml::node& n, const std::string& p) { d.textMap(r.Config, n, p); }},
  };
  return f;
}

const Fields<Structure>& rootFields() {
  static const Fields<Structure> f{
      {"Audio",
       [](Decoder& d, Structure& r, const toml::node& n, const std::string& p) {
         // A present Audio table sets the optional even when the table is empty; Player below
         // works the same way.
         Audio a{};
         d.table(a, n, p, audioFields());
         r.Audio = std::move(a);
       }},
      {"Player",
       [](Decoder& d, Structure& r, const toml::node& n, const std::string& p) {
         Player a{};
         d.table(a, n, p, playerFields());
         r.Player = std::move(a);
       }},
      {"Page", [](Decoder& d, Structure& r, const toml::node& n,
                  const std::string& p) { d.tables(r.Page, n, p, pageFields()); }},
      {"Display", [](Decoder& d, Structure& r, const toml::node& n,
                     const std::string& p) { d.tables(r.Display, n, p, displayFields()); }},
      {"Input", [](Decoder& d, Structure& r, const toml::node& n,
                   const std::string& p) { d.tables(r.Input, n, p, inputFields()); }},
      {"Visual", [](Decoder& d, Structure& r, const toml::node& n,
                    const std::string& p) { d.tables(r.Visual, n, p, visualFields()); }},
  };
  return f;
}

#undef TEXT

hcl::Range rangeOf(const toml::node& n, const std::string& name) {
  const toml::source_region& r = n.source();
  // Line and column come from the parser's region; the third component of each position is set to
  // 0.
  return hcl::Range{name, {int(r.begin.line), int(r.begin.column), 0}, {int(r.end.line), int(r.end.column), 0}};
}

// An attribute's name as the HCL syntax writes it.
std::string attributeName(std::string_view key) {
  // Names are lower-cased, and two are renamed: "Address" becomes "addr" and "FREQ" becomes
  // "frequency".
  std::string k = base::ToLower(key);
  if (k == "address") return "addr";
  if (k == "freq") return "frequency";
  return k;
}

// Where the blocks, their keys and their visuals' config keys are (the
// latter as "<block>.config.<key>").
void locate(const toml::table& root, const std::string& name, Places& places) {
  // Records the block's own range, then each key's range under "<block>.<attr>", skipping the name
  // key. try_emplace keeps the first range when a name repeats.
  const auto entries = [&](const std::string& block, const toml::table& t) {
    places.try_emplace(block, rangeOf(t, name));
    for (const auto& [k, v] : t) {
      const std::string attr = attributeName(k.str());
      if (attr == "name") continue;
      places.try_emplace(block + "." + attr, rangeOf(v, name));
      if (attr != "config" || !v.is_table()) continue;
      for (const auto& [ck, cv] : *v.as_table())
        places.try_emplace(block + ".config." + std::string(ck.str()), rangeOf(cv, name));
    }
  };
  // A top-level table is named by its lower-cased key. Each table in an array is named "<kind>
  // <label>", for example "display lcd" for [[Display]] with Name = "lcd", or "display " with a
  // trailing space when it has no string name.
  for (const auto& [key, node] : root) {
    const std::string kind = base::ToLower(key.str());
    if (const toml::table* t = node.as_table()) entries(kind, *t);
    const toml::array* list = node.as_array();
    if (list == nullptr) continue;
    for (const toml::node& item : *list) {
      const toml::table* t = item.as_table();
      if (t == nullptr) continue;
      std::string label;
      for (const auto& [k, v] : *t) {
        // Any letter case of "name" counts, and the last such key wins.
        if (base::ToLower(k.str()) == "name" && v.is_string()) label = v.value_or(std::string());
      }
      entries(kind + " " + label, *t);
    }
  }
}

}  // namespace

base::Result<Structure> DecodeTOML(std::string_view src, const std::string& name, Places* places) {
  // The nesting scan runs first, so the parser never sees text nested past the bound.
  if (auto at = tooDeep(src)) {
    return base::Fail(base::Error::Make<TOMLError>(
        fmt::format("toml: line {} (column {}): keys, tables and arrays nested more than {} levels deep", at->first,
                    at->second, kMaxNesting)));
  }
  toml::table root;
  try {
    root = toml::parse(src, name);
  } catch (const toml::parse_error& e) {
    return base::Fail(base::Error::Make<TOMLError>(
        fmt::format("toml: line {} (column {}): {}", e.source().begin.line, e.source().begin.column, e.description())));
  }
  // Places are filled before decoding, so they are complete even when decoding then fails.
  if (places != nullptr) locate(root, name, *places);
  Decoder d;
  Structure s;
  d.table(s, root, "", rootFields());
  // A type mismatch is reported in place of any undecoded keys.
  if (d.error) return base::Fail(*d.error);
  if (!d.undecoded.empty()) {
    // remember walks tables depth first, so sorting by key position restores file order. Paths
    // recorded more than once, for example from several array elements, are listed only once, at
    // their first position.
    std::stable_sort(d.undecoded.begin(), d.undecoded.end(), [](auto& a, auto& b) {
      return a.first.line != b.first.line ? a.first.line < b.first.line : a.first.column < b.first.column;
    });
    std::vector<std::string> keys;
    for (auto& [pos, key] : d.undecoded) {
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    }
    return base::Fail(hcl::MakeError({hcl::Diagnostic{
        hcl::Severity::Error, "Undecoded contents",
        fmt::format("Cannot read from {}: undecoded items in configuration: [{}].", name, fmt::join(keys, " ")),
        std::nullopt, std::nullopt}}));
  }
  return s;
}

}  // namespace config
