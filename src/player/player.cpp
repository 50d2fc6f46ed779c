#include "player/player.h"

#include "base/log.h"

namespace player {

void Connection::Attach(base::Loop& loop) {
  loop_ = &loop;
  loop.Deadline([this] { return Deadline(); },
                [this](Clock::time_point now) {
                  (void)Advance(0, now);
                  watch(true);
                });
  loop.AfterWake([this](Clock::time_point) { watch(false); });
}

// Watches the descriptor for what the player waits for now. One that was
// closed is forgotten at once, before another part can get its number; after
// a step the set is told again even when nothing seems to have changed, as
// the step may have closed the descriptor and opened a new one of the same
// number.
void Connection::watch(bool stepped) {
  const int fd = Fd();
  const uint32_t events = Events();
  base::Status st;
  if (fd != watched_) {
    if (watched_ >= 0) loop_->Forget(watched_);
    watched_ = fd;
    events_ = events;
    if (fd < 0) return;
    st = loop_->Watch(fd, events, [this](uint32_t ready, Clock::time_point now) {
      (void)Advance(ready, now);
      watch(true);
    });
  } else if (fd >= 0 && (stepped || events != events_)) {
    events_ = events;
    st = loop_->Change(fd, events);
  }
  if (!st) base::log::Warning("player not watched", {base::log::ErrorField(st.error())});
}

}  // namespace player
