#include "player/player.h"

#include <cstdlib>

#include "base/text.h"
#include "player/mpd.h"

namespace player {

base::Result<PlayerPtr> New(const std::optional<config::Player>& cfg, Clock::time_point now) {
  const std::string type = cfg ? cfg->Type : "mpd";
  if (type != "mpd") return base::Fail(base::Errorf("player type {} is not available", base::Quote(type)));
  auto address = ParseAddress(cfg ? cfg->Host.value_or("") : "", cfg ? cfg->Password.value_or("") : "",
                              std::getenv("MPD_HOST"), std::getenv("MPD_PORT"));
  if (!address) return base::Fail(address.error());
  return PlayerPtr(std::make_unique<Mpd>(std::move(*address), now));
}

}  // namespace player
