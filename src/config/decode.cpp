/*
 * Turns configuration text in HCL native or JSON syntax into a Structure. DecodeHCL parses first
 * and stops with the parse diagnostics on any error. Otherwise a Decoder walks the top-level
 * blocks in order and hands each kind to its decode function; every type problem goes into one
 * shared list, so all are reported together. When a Places map is given, Root stores the block's
 * key in key_ before dispatching, and content records attribute places only under that key.
 */
#include "config/decode.h"

#include <fmt/format.h>

#include "base/text.h"
#include "config/hcl/body.h"
#include "config/hcl/diagnostic.h"

namespace config {

namespace {

using hcl::AttributeSchema;
using hcl::BlockSchema;
using hcl::BodySchema;

// Decodes blocks of one file into the records, collecting diagnostics.
class Decoder {
 public:
  Decoder(const hcl::File& file, hcl::Diags& diags, Places* places) : file_(file), diags_(diags), places_(places) {}

  Structure Root(const hcl::Body& body) {
    // No top-level attributes; page, display, input and visual blocks take one label, which their
    // decode functions read as Labels[0].
    static const BodySchema schema{{},
                                   {{"audio", {}},
                                    {"player", {}},
                                    {"page", {"name"}},
                                    {"display", {"name"}},
                                    {"input", {"name"}},
                                    {"visual", {"name"}}}};
    Structure s;
    hcl::BodyContent content = body.Content(schema, diags_);
    const hcl::Block* audio = nullptr;
    const hcl::Block* player = nullptr;
    for (const hcl::Block& b : content.Blocks) {
      if (places_ != nullptr) {
        key_ = std::string(b.Type);
        // The key is the block type, plus its first label when it has one: "display oled", or
        // plain "audio".
        if (!b.Labels.empty()) key_ += " " + std::string(b.Labels[0]);
        // try_emplace keeps the first entry, so for two display blocks with the same name the
        // places point at the first.
        places_->try_emplace(key_, file_.MakeRange(b.DefRange));
      }
      if (b.Type == "audio") {
        // A second audio block gets a diagnostic from once and is not decoded; the first one's
        // values stay.
        if (once(b, audio)) s.Audio = decodeAudio(b);
      } else if (b.Type == "player") {
        if (once(b, player)) s.Player = decodePlayer(b);
      } else if (b.Type == "page") {
        s.Page.push_back(decodePage(b));
      } else if (b.Type == "display") {
        s.Display.push_back(decodeDisplay(b));
      } else if (b.Type == "input") {
        s.Input.push_back(decodeInput(b));
      } else if (b.Type == "visual") {
        s.Visual.push_back(decodeVisual(b));
      }
    }
    return s;
  }

 private:
  // True for the first block of a kind that may appear only once.
  bool once(const hcl::Block& b, const hcl::Block*& first) {
    // The first block of the kind is remembered in `first` so that later duplicates can name where
    // it was defined.
    if (!first) {
      first = &b;
      return true;
    }
    diags_.push_back(hcl::MakeDiag(file_.Filename(), b.DefRange, fmt::format("Duplicate {} block", b.Type),
                                   fmt::format("Only one {} block is allowed. Another was defined at {}.", b.Type,
                                               file_.MakeRange(first->DefRange).String())));
    return false;
  }

  // The diagnostic is placed on the value's range, not on the attribute name.
  void typeError(const hcl::Attribute& a, const std::string& what) {
    diags_.push_back(
        hcl::MakeDiag(file_.Filename(), a.Expr->Range(), "Incorrect attribute value type",
                      fmt::format("Inappropriate value for attribute {}: {}.", base::Quote(a.Name), what)));
  }

  // The value of an attribute as text; nothing when absent, null or wrong.
  std::optional<std::string> text(const hcl::BodyContent& c, std::string_view name, bool required) {
    const hcl::Attribute* a = c.Find(name);
    // An absent attribute gives nothing and no diagnostic here; `required` only adds the
    // diagnostic for an explicit null.
    if (!a) return std::nullopt;
    hcl::Value v = a->Expr->Evaluate(diags_);
    // An unknown value gives nothing without a diagnostic of its own; problems from evaluation are
    // already in diags_.
    if (!v.IsKnown()) return std::nullopt;
    if (v.IsNull()) {
      if (required) typeError(*a, "a non-null value is required");
      return std::nullopt;
    }
    std::string why;
    // Any value Convert can turn into a string is taken; otherwise its reason goes into the
    // diagnostic.
    auto s = hcl::Convert(v, hcl::Type::String(), &why);
    if (!s) {
      typeError(*a, why);
      return std::nullopt;
    }
    return s->AsString();
  }
  std::string plain(const hcl::BodyContent& c, std::string_view name, bool required = false) {
    // Nothing becomes "", so an absent, null or wrong attribute cannot be told from an empty one;
    // fields that need the difference use text.
    return text(c, name, required).value_or("");
  }

  hcl::BodyContent content(const hcl::Block& b, const BodySchema& schema) {
    hcl::BodyContent c = b.Body->Content(schema, diags_);
    // Attributes are recorded only for the block Root just keyed: a page's nested action block has
    // type "action", not "page", so its attributes get no places.
    if (places_ != nullptr && b.Type == key_.substr(0, key_.find(' '))) {
      for (const hcl::Attribute& a : c.Attributes) {
        // Example key: "display oled.size", with a range from the name to the end of the value.
        places_->try_emplace(key_ + "." + std::string(a.Name),
                             file_.MakeRange(hcl::Join(a.NameRange, a.Expr->Range())));
      }
    }
    return c;
  }

  Audio decodeAudio(const hcl::Block& b) {
    static const BodySchema schema{{{"type", true}, {"host", false}, {"path", false}}, {}};
    auto c = content(b, schema);
    return Audio{plain(c, "type", true), text(c, "host", false), text(c, "path", false)};
  }

  Player decodePlayer(const hcl::Block& b) {
    static const BodySchema schema{{{"type", true}, {"host", false}, {"password", false}}, {}};
    auto c = content(b, schema);
    return Player{plain(c, "type", true), text(c, "host", false), text(c, "password", false)};
  }

  Page decodePage(const hcl::Block& b) {
    static const BodySchema schema{{{"visual", true}, {"background", false}}, {{"action", {}}}};
    static const BodySchema actionSchema{
        {{"rotary_cw", false}, {"rotary_ccw", false}, {"rotary_click", false}, {"rotary_hold", false}}, {}};
    auto c = content(b, schema);
    Page p;
    p.Name = std::string(b.Labels[0]);
    if (const hcl::Attribute* a = c.Find("visual")) {
      hcl::Value v = a->Expr->Evaluate(diags_);
      if (v.IsKnown()) {
        std::string why;
        // Null is checked before conversion so it yields only the non-null diagnostic, not a
        // conversion error.
        auto l = v.IsNull() ? std::nullopt : hcl::Convert(v, hcl::Type::List(hcl::Type::String()), &why);
        if (v.IsNull()) {
          typeError(*a, "a non-null value is required");
        } else if (!l) {
          typeError(*a, why);
        } else {
          // Null elements are reported by index and skipped: ["a", null, "b"] gives Visual {"a",
          // "b"} and one error naming element 1.
          for (size_t i = 0; i < l->AsElems().size(); ++i) {
            const hcl::Value& e = l->AsElems()[i];
            if (e.IsNull()) {
              typeError(*a, fmt::format("element {}: a non-null value is required", i));
              continue;
            }
            p.Visual.push_back(e.AsString());
          }
        }
      }
    }
    const hcl::Block* action = nullptr;
    for (const hcl::Block& ab : c.Blocks) {
      // Only the first action block is decoded; each later one gets a duplicate diagnostic and is
      // skipped.
      if (!once(ab, action)) continue;
      auto ac = content(ab, actionSchema);
      p.Action = PageAction{text(ac, "rotary_cw", false), text(ac, "rotary_ccw", false),
                            text(ac, "rotary_click", false), text(ac, "rotary_hold", false)};
    }
    p.Background = text(c, "background", false);
    return p;
  }

  Display decodeDisplay(const hcl::Block& b) {
    static const BodySchema schema{{{"type", true},
                                    {"size", true},
                                    {"bus", false},
                                    {"addr", false},
                                    {"frequency", false},
                                    {"reset", false},
                                    {"dc", false},
                                    {"cs", false},
                                    {"bl", false},
                                    {"host", false},
                                    {"port", false},
                                    {"rotate", false}},
                                   {}};
    auto c = content(b, schema);
    Display d;
    d.Name = std::string(b.Labels[0]);
    d.Type = plain(c, "type", true);
    d.Size = plain(c, "size", true);
    d.Bus = plain(c, "bus");
    d.Address = plain(c, "addr");
    d.Freq = plain(c, "frequency");
    d.Reset = plain(c, "reset");
    d.DC = plain(c, "dc");
    d.CS = plain(c, "cs");
    d.BL = plain(c, "bl");
    d.Host = plain(c, "host");
    d.Port = plain(c, "port");
    d.Rotate = plain(c, "rotate");
    return d;
  }

  Input decodeInput(const hcl::Block& b) {
    static const BodySchema schema{{{"type", true}}, {}};
    auto c = content(b, schema);
    return Input{std::string(b.Labels[0]), plain(c, "type", true)};
  }

  Visual decodeVisual(const hcl::Block& b) {
    static const BodySchema schema{{{"type", true}, {"config", false}}, {}};
    auto c = content(b, schema);
    Visual v;
    v.Name = std::string(b.Labels[0]);
    v.Type = plain(c, "type", true);
    if (const hcl::Attribute* a = c.Find("config")) {
      hcl::Value val = a->Expr->Evaluate(diags_);
      // An unknown or null config leaves Config at its default with no diagnostic.
      if (val.IsKnown() && !val.IsNull()) {
        std::string why;
        auto m = hcl::Convert(val, hcl::Type::Map(hcl::Type::String()), &why);
        if (!m) {
          typeError(*a, why);
        } else {
          std::map<std::string, std::string> out;
          // Config is set whenever the conversion succeeds, even if some entries were null and
          // dropped; each such entry is reported by its quoted key.
          for (const auto& [k, e] : m->AsAttrs()) {
            if (e.IsNull()) {
              typeError(*a, fmt::format("element {}: a non-null value is required", base::Quote(k)));
              continue;
            }
            out.emplace(k, e.AsString());
          }
          v.Config = std::move(out);
        }
      }
    }
    return v;
  }

  const hcl::File& file_;
  hcl::Diags& diags_;
  Places* places_;
  std::string key_;  // the places key of the block being decoded
};

}  // namespace

base::Result<Structure> DecodeHCL(std::string_view src, const std::string& filename, Syntax syntax, Places* places) {
  // Any syntax other than Native is parsed as JSON.
  hcl::ParseResult parsed = syntax == Syntax::Native ? hcl::ParseNative(src, filename) : hcl::ParseJSON(src, filename);
  // A failed parse stops before decoding and carries every parse diagnostic, warnings included.
  if (hcl::HasErrors(parsed.Diagnostics)) return base::Fail(hcl::MakeError(std::move(parsed.Diagnostics)));
  hcl::Diags diags;
  Decoder d(*parsed.Parsed, diags, places);
  Structure s = d.Root(*parsed.Parsed->Body());
  // Only errors fail here; when decoding leaves just warnings, they are dropped and the structure
  // is returned.
  if (hcl::HasErrors(diags)) return base::Fail(hcl::MakeError(std::move(diags)));
  return s;
}

}  // namespace config
