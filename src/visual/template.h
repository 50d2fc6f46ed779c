// The text of a `text` visual: a template of literal text and fields of the
// player's state, and the time and format texts the fields show.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "player/state.h"

namespace visual {

class Template {
 public:
  enum class Field {
    Artist,
    AlbumArtist,
    Title,
    Album,
    Name,
    Track,
    Date,
    Genre,
    File,
    State,
    Elapsed,
    Duration,
    Remaining,
    Volume,
    Bitrate,
    Format,
    Source,
  };

  Template() = default;

  // Reads "{artist} – {title}": fields in braces, "{{" and "}}" literal
  // braces. An unknown field, a brace left open and a lone "}" are errors.
  static base::Result<Template> Parse(std::string_view text);

  // The names of the fields, as written in braces.
  static std::vector<std::string_view> FieldNames();

  // Replaces out with the text for `s` at `now`; a field with no value is
  // empty. Allocates nothing once out has grown to the text's length.
  void Expand(const player::State& s, player::Clock::time_point now, std::string& out) const;

  // Whether a field shows the running position ({elapsed}, {remaining}).
  bool UsesPosition() const { return usesPosition_; }

 private:
  struct Part {
    std::string literal;  // shown as it is when field is unset
    bool isField = false;
    Field field = Field::Artist;
  };
  std::vector<Part> parts_;
  bool usesPosition_ = false;
};

// Appends a duration as m:ss, or h:mm:ss from an hour on (whole seconds,
// rounded down; negative as 0:00).
void AppendTime(std::string& out, std::chrono::milliseconds t);

// Appends the audio format as "44.1 kHz 16 bit" ("48 kHz", "24 bit" when
// only one is known; nothing when neither is), floats as "44.1 kHz 32 bit
// float", DSD by its multiple of 44.1 kHz as "DSD64" (a `sampleRate` of
// 352800 bytes a second), or as "DSD 3.072 MHz" when it is none.
void AppendFormat(std::string& out, unsigned sampleRate, unsigned bits,
                  player::Samples samples = player::Samples::Integer);

}  // namespace visual
