// The configuration records. Optional texts are absent when the file does not
// set them, which is distinct from an empty text.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace config {

struct Audio {
  std::string Type;
  std::optional<std::string> Host;
  std::optional<std::string> Path;
  bool operator==(const Audio&) const = default;
};

struct Player {
  std::string Type;
  std::optional<std::string> Host;
  std::optional<std::string> Password;
  bool operator==(const Player&) const = default;
};

struct PageAction {
  std::optional<std::string> RotaryCW;
  std::optional<std::string> RotaryCCW;
  std::optional<std::string> RotaryClick;
  std::optional<std::string> RotaryHold;
  bool operator==(const PageAction&) const = default;
};

struct Page {
  std::string Name;
  std::vector<std::string> Visual;
  std::optional<PageAction> Action;
  std::optional<std::string> Background = std::nullopt;  // #rrggbb: where no visual of the page draws
  bool operator==(const Page&) const = default;
};

// One display. An omitted optional attribute is the empty text.
struct Display {
  std::string Name;
  std::string Type;
  std::string Size;
  std::string Bus;
  std::string Address;
  std::string Freq;
  std::string Reset;
  std::string DC;
  std::string CS;
  std::string BL;
  std::string Host;
  std::string Port;
  std::string Rotate;
  bool operator==(const Display&) const = default;
};

struct Input {
  std::string Name;
  std::string Type;
  bool operator==(const Input&) const = default;
};

struct Visual {
  std::string Name;
  std::string Type;
  std::optional<std::map<std::string, std::string>> Config;
  bool operator==(const Visual&) const = default;
};

struct Structure {
  std::optional<config::Audio> Audio;
  std::optional<config::Player> Player;
  std::vector<config::Page> Page;
  std::vector<config::Display> Display;
  std::vector<config::Input> Input;
  std::vector<config::Visual> Visual;
  bool operator==(const Structure&) const = default;
};

}  // namespace config
