/*
 * Follows MPRIS media players on one or more D-Bus buses through sd-bus, whose library is loaded
 * only when a bus is first opened. Each Connection opens its bus, subscribes to NameOwnerChanged,
 * PropertiesChanged and Seeked, and lists the names present; each player name is resolved to its
 * unique name and asked for all its properties. The replies and signals come through
 * sd_bus_process in the loop's callbacks and are read into Found records keyed by bus index and
 * unique name. Every change goes through changed(), which picks the shown player in choose() and
 * copies it into state_ in publish(). Commands go without waiting to the shown player, and a
 * failing bus drops all its players and is opened again after its back-off.
 */
#include "player/mpris.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/library.h"
#include "base/log.h"
#include "player/clean.h"

namespace player {
namespace {

// sd-bus, loaded at the first connection to a bus: a player without an
// MPRIS source never maps libsystemd, nor the compression and crypto
// libraries it brings (about 0.7 MiB resident on a board with little
// memory). The types and constants are the header's; the calls go through
// this table, each entry of the header's own type.
#define SONDRIL_SD_BUS_FUNCTIONS(X)   \
  X(sd_bus_call_async)                \
  X(sd_bus_call_method_async)         \
  X(sd_bus_close_unref)               \
  X(sd_bus_get_events)                \
  X(sd_bus_get_fd)                    \
  X(sd_bus_get_timeout)               \
  X(sd_bus_match_signal_async)        \
  X(sd_bus_message_append)            \
  X(sd_bus_message_enter_container)   \
  X(sd_bus_message_exit_container)    \
  X(sd_bus_message_get_sender)        \
  X(sd_bus_message_is_method_error)   \
  X(sd_bus_message_new_method_call)   \
  X(sd_bus_message_peek_type)         \
  X(sd_bus_message_read)              \
  X(sd_bus_message_read_basic)        \
  X(sd_bus_message_set_expect_reply)  \
  X(sd_bus_message_skip)              \
  X(sd_bus_message_unref)             \
  X(sd_bus_new)                       \
  X(sd_bus_open_system)               \
  X(sd_bus_process)                   \
  X(sd_bus_send)                      \
  X(sd_bus_set_address)               \
  X(sd_bus_set_bus_client)            \
  X(sd_bus_slot_set_destroy_callback) \
  X(sd_bus_slot_set_floating)         \
  X(sd_bus_slot_unref)                \
  X(sd_bus_start)                     \
  X(sd_bus_unref)

SONDRIL_LIBRARY_TABLE(SdBus, SONDRIL_SD_BUS_FUNCTIONS);

// The table, or why there is none. Loaded once and kept to the end.
const base::Result<SdBus>& library() {
  // A failed load is kept as well: each later open() gets the same error and the library is not
  // tried again.
  static const base::Result<SdBus> loaded = base::LoadLibraryTable<SdBus>("libsystemd.so.0", "D-Bus client");
  return loaded;
}

// The table, once a connection has loaded it: everything below runs on an
// open connection or in its callbacks.
const SdBus& sdbus() { return *library(); }

// Any well-known name starting with this marks a player; add() also strips it to name the source
// until the player gives its Identity.
constexpr const char* kPrefix = "org.mpris.MediaPlayer2.";
constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRoot = "org.mpris.MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kDriver = "org.freedesktop.DBus";

// The most messages one wake-up takes from a bus; the rest wait for the next
// (sd-bus then reports a timeout of zero), so that a flood cannot hold the loop.
constexpr int kMessagesPerWake = 64;

// A null name is never a player; otherwise only the prefix is compared, so the rest of the name
// may be anything.
bool isPlayerName(const char* name) {
  return name != nullptr && std::strncmp(name, kPrefix, std::strlen(kPrefix)) == 0;
}

// A number of any of the integer or floating types D-Bus has, from the
// variant the message is at (entered); false for other types, skipped.
template <typename T>
bool readAs(sd_bus_message* m, char type, double& out) {
  // Every integer type is widened to double, so 64-bit values above 2^53 come out rounded.
  T v = 0;
  if (sdbus().sd_bus_message_read_basic(m, type, &v) < 0) return false;
  out = double(v);
  return true;
}

// `contents` is the variant's signature, such as "x"; only its first character decides, and
// anything else is skipped so the caller can still exit the variant.
bool readNumber(sd_bus_message* m, const char* contents, double& out) {
  switch (contents[0]) {
    case 'x': return readAs<int64_t>(m, 'x', out);
    case 't': return readAs<uint64_t>(m, 't', out);
    case 'i': return readAs<int32_t>(m, 'i', out);
    case 'u': return readAs<uint32_t>(m, 'u', out);
    case 'd': return sdbus().sd_bus_message_read_basic(m, 'd', &out) >= 0;
    default: (void)sdbus().sd_bus_message_skip(m, contents); return false;
  }
}

// A URL longer than this is refused, leaving the output untouched.
constexpr size_t kMaxUrl = 4096;

// A URL, kept byte for byte (a cover's file name is not a tag to tidy):
// refused when it is long or holds a control character or a space.
bool readUrl(sd_bus_message* m, const char* contents, std::string& out) {
  if (std::strcmp(contents, "s") != 0) {
    (void)sdbus().sd_bus_message_skip(m, contents);
    return false;
  }
  const char* v = nullptr;
  if (sdbus().sd_bus_message_read_basic(m, 's', &v) < 0) return false;
  const std::string_view url = v;
  if (url.size() > kMaxUrl) return false;
  if (std::any_of(url.begin(), url.end(), [](char c) { return uint8_t(c) <= 0x20 || c == 0x7f; })) return false;
  // Written only on success, so a refused artUrl leaves readMetadata's cover URL empty.
  out = url;
  return true;
}

// A string, or a list of strings joined with ", ", cleaned.
bool readText(sd_bus_message* m, const char* contents, std::string& out) {
  if (std::strcmp(contents, "s") == 0) {
    const char* v = nullptr;
    if (sdbus().sd_bus_message_read_basic(m, 's', &v) < 0) return false;
    out = Clean(v);
    return true;
  }
  if (std::strcmp(contents, "as") == 0) {
    if (sdbus().sd_bus_message_enter_container(m, 'a', "s") < 0) return false;
    std::string joined;
    const char* v = nullptr;
    // read_basic returns 0 at the end of the array; ["A", "B"] joins to "A, B".
    while (sdbus().sd_bus_message_read_basic(m, 's', &v) > 0) {
      if (!joined.empty()) joined += ", ";
      joined += v;
      // Once the joined text passes kMaxTag, the remaining strings are not read.
      if (joined.size() > kMaxTag) break;
    }
    (void)sdbus().sd_bus_message_exit_container(m);
    out = Clean(joined);
    return true;
  }
  (void)sdbus().sd_bus_message_skip(m, contents);
  return false;
}

bool readBool(sd_bus_message* m, const char* contents, bool& out) {
  if (std::strcmp(contents, "b") != 0) {
    (void)sdbus().sd_bus_message_skip(m, contents);
    return false;
  }
  // sd-bus reads a D-Bus boolean into an int, not a bool.
  int v = 0;
  if (sdbus().sd_bus_message_read_basic(m, 'b', &v) < 0) return false;
  out = v != 0;
  return true;
}

Clock::time_point fromMicroseconds(uint64_t usec) {
  // sd-bus gives UINT64_MAX when no timeout is pending; the maximum time point keeps the loop from
  // waking for it.
  if (usec == UINT64_MAX) return Clock::time_point::max();
  // sd-bus's timeouts are on CLOCK_MONOTONIC, the steady clock's.
  return Clock::time_point(std::chrono::microseconds(usec));
}

}  // namespace

// A player found on a bus.
struct Mpris::Found {
  // The index into connections_, also the first half of the key in players_.
  size_t bus;
  std::string unique, name;  // its unique and well-known bus names
  State state;
  // Whether the last changed() saw this player in Play; compared there to spot the start of play.
  bool playing = false;
  // When it last went into Play; choose() prefers the latest.
  Clock::time_point began{};
  // All true until the player's properties say otherwise.
  bool canNext = true, canPrevious = true, canPlay = true, canPause = true, canControl = true;
};

// One bus: its connection in the loop, reconnected after a back-off.
struct Mpris::Connection {
  Mpris& owner;
  // This bus's position in connections_ and its key in players_.
  size_t index;
  Bus bus;
  sd_bus* conn = nullptr;
  Backoff backoff;
  // While there is no connection, deadline() returns this, and due() then opens.
  Clock::time_point retry;
  bool up = false;  // the names were listed on this connection
  // The descriptor registered with the loop, -1 for none.
  int watched = -1;

  Connection(Mpris& o, size_t i, Bus b, Clock::time_point first)
      : owner(o), index(i), bus(std::move(b)), retry(first) {}
  ~Connection() { close(); }

  // Connected, the deadline is sd-bus's own next timeout, which due() answers with process().
  Clock::time_point deadline() const {
    if (conn == nullptr) return retry;
    uint64_t usec = UINT64_MAX;
    // A failed query gives no deadline at all.
    if (sdbus().sd_bus_get_timeout(conn, &usec) < 0) return Clock::time_point::max();
    return fromMicroseconds(usec);
  }

  void open(Clock::time_point now) {
    // A library that cannot be loaded counts as a failed bus: logged, and retried on the back-off.
    if (const auto& lib = library(); !lib) {
      fail(lib.error(), now);
      return;
    }
    int r = sdbus().sd_bus_new(&conn);
    // For the system bus the fresh, unconfigured bus is dropped and sd_bus_open_system makes and
    // starts one itself; any other bus gets its address, is made a bus client and started here.
    if (r >= 0 && bus.address.empty()) {
      sdbus().sd_bus_unref(conn);
      conn = nullptr;
      r = sdbus().sd_bus_open_system(&conn);
    } else if (r >= 0) {
      r = sdbus().sd_bus_set_address(conn, bus.address.c_str());
      if (r >= 0) r = sdbus().sd_bus_set_bus_client(conn, 1);
      if (r >= 0) r = sdbus().sd_bus_start(conn);
    }
    // Subscribing needs a started bus, so it runs only after the steps above succeeded.
    if (r >= 0) r = subscribe();
    if (r < 0) {
      // `r` is a negative errno from sd-bus.
      fail(r, now);
      return;
    }
    // The descriptor goes to the loop only once the bus is set up.
    watch();
  }

  // The signals of every MPRIS player, and the players there now.
  int subscribe() {
    // A null slot leaves each match floating, owned by the bus and gone with it; `this` is the
    // userdata, so the Connection must outlive `conn`, which close() in the destructor ensures.
    int r = sdbus().sd_bus_match_signal_async(conn, nullptr, kDriver, "/org/freedesktop/DBus", kDriver,
                                              "NameOwnerChanged", &Connection::onNameOwnerChanged, nullptr, this);
    if (r >= 0) {
      r = sdbus().sd_bus_match_signal_async(conn, nullptr, nullptr, kPath, kProperties, "PropertiesChanged",
                                            &Connection::onPropertiesChanged, nullptr, this);
    }
    if (r >= 0) {
      r = sdbus().sd_bus_match_signal_async(conn, nullptr, nullptr, kPath, kPlayer, "Seeked", &Connection::onSeeked,
                                            nullptr, this);
    }
    if (r >= 0) {
      // The matches are sent before ListNames; the ListNames reply is what marks the connection up
      // in onListNames.
      r = sdbus().sd_bus_call_method_async(conn, nullptr, kDriver, "/org/freedesktop/DBus", kDriver, "ListNames",
                                           &Connection::onListNames, this, "");
    }
    return r;
  }

  // Ends the attempt or the connection: its players are gone, the next
  // attempt comes after the back-off. Logged once until it is back.
  void fail(int error, Clock::time_point now) { fail(base::MakeSyscallError("D-Bus", -error), now); }
  void fail(const base::Error& error, Clock::time_point now) {
    // Read before close() clears it, to choose between a lost connection and one never made.
    const bool was = up;
    close();
    // Every player of this bus is removed and another one is chosen and published.
    owner.dropAll(index);
    // The next attempt: deadline() returns `retry` while `conn` is null, and due() then calls
    // open().
    retry = now + backoff.Failed(was ? "player connection lost" : "player not available",
                                 {{"player", "MPRIS on the " + bus.name}, base::log::ErrorField(error)});
  }

  void close() {
    // The descriptor is forgotten before the bus that owns it is closed; loop_ is null when Attach
    // was never called.
    if (watched >= 0 && owner.loop_ != nullptr) owner.loop_->Forget(watched);
    watched = -1;
    if (conn != nullptr) sdbus().sd_bus_close_unref(conn);
    conn = nullptr;
    // Cleared so that the next connected() logs the return again.
    up = false;
  }

  // The events sd-bus wants change, for example output to write when messages are queued, so this
  // runs after each process() and each Send.
  void watch() {
    if (owner.loop_ == nullptr || conn == nullptr) return;
    const int fd = sdbus().sd_bus_get_fd(conn);
    const int events = sdbus().sd_bus_get_events(conn);
    if (fd < 0 || events < 0) return;
    base::Status st;
    // A new descriptor, after a reconnect, is registered anew; the same one only gets its events
    // changed.
    if (fd != watched) {
      if (watched >= 0) owner.loop_->Forget(watched);
      watched = fd;
      // The events passed are ignored: sd_bus_process does the reading and writing itself.
      st = owner.loop_->Watch(fd, uint32_t(events), [this](uint32_t, Clock::time_point now) { process(now); });
    } else {
      st = owner.loop_->Change(fd, uint32_t(events));
    }
    if (!st) base::log::Warning("player not watched", {base::log::ErrorField(st.error())});
  }

  void process(Clock::time_point now) {
    if (conn == nullptr) return;
    // A positive result means one message was handled and more may wait; 0 means none is left.
    for (int i = 0; i < kMessagesPerWake; ++i) {
      const int r = sdbus().sd_bus_process(conn, nullptr);
      if (r < 0) {
        fail(r, now);
        return;
      }
      if (r == 0) break;
      // Nothing may touch `conn` once it is closed, so processing stops without watch().
      if (conn == nullptr) return;
    }
    watch();
  }

  // Called by the loop at deadline(): the retry time while disconnected, else sd-bus's timeout,
  // which is zero when messages beyond kMessagesPerWake are still queued.
  void due(Clock::time_point now) {
    if (conn == nullptr) {
      open(now);
    } else {
      process(now);
    }
  }

  // Calls `member` of the player at `unique` (properties, methods); the
  // reply, if `reply` is given, comes to it with this connection.
  void call(const std::string& unique, const char* iface, const char* member, sd_bus_message_handler_t reply,
            const char* types = "", const char* a = nullptr, const char* b = nullptr) {
    // Does nothing while the bus is disconnected.
    if (conn == nullptr) return;
    sd_bus_message* m = nullptr;
    int r = sdbus().sd_bus_message_new_method_call(conn, &m, unique.c_str(), kPath, iface, member);
    // `types` says how many of `a` and `b` are taken: ask() passes "s" with the interface alone,
    // onPropertiesChanged passes "ss" with interface and property.
    if (r >= 0 && a != nullptr) r = sdbus().sd_bus_message_append(m, types, a, b);
    // With no handler the message is sent as needing no reply, so the player sends none.
    if (r >= 0 && reply == nullptr) r = sdbus().sd_bus_message_set_expect_reply(m, 0);
    if (r >= 0)
      r = reply ? sdbus().sd_bus_call_async(conn, nullptr, m, reply, this, 0) : sdbus().sd_bus_send(conn, m, nullptr);
    // Only this reference is dropped; the queued message is held by sd-bus.
    sdbus().sd_bus_message_unref(m);
    // A failed call is only logged at debug level and not tried again.
    if (r < 0) base::log::Debug("MPRIS call failed", {{"player", unique}, {"call", member}});
  }

  // Both interfaces are asked, since the playback properties and Identity are on different ones;
  // each reply goes separately through onProperties to apply(), which reads keys of either.
  void ask(const std::string& unique) {
    call(unique, kProperties, "GetAll", &Connection::onProperties, "s", kPlayer);
    call(unique, kProperties, "GetAll", &Connection::onProperties, "s", kRoot);
  }

  void connected() {
    // Only the first ListNames reply after an open logs and resets the back-off.
    if (up) return;
    up = true;
    backoff.Reset();
    base::log::Info("player connected", {{"player", "MPRIS on the " + bus.name}});
  }

  // The userdata of every handler here except onNameOwner is the Connection itself.
  static Connection& self(void* userdata) { return *static_cast<Connection*>(userdata); }

  static int onListNames(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Connection& c = self(userdata);
    // An error reply leaves the connection not up, so a later failure logs it as not available.
    if (sdbus().sd_bus_message_is_method_error(m, nullptr)) return 0;
    c.connected();
    if (sdbus().sd_bus_message_enter_container(m, 'a', "s") < 0) return 0;
    const char* name = nullptr;
    while (sdbus().sd_bus_message_read_basic(m, 's', &name) > 0) {
      if (!isPlayerName(name)) continue;
      // Who owns it: the reply's sender is then the player itself.
      auto* pending = new Pending{&c, name};
      sd_bus_slot* slot = nullptr;
      if (sdbus().sd_bus_call_method_async(c.conn, &slot, kDriver, "/org/freedesktop/DBus", kDriver, "GetNameOwner",
                                           &Connection::onNameOwner, pending, "s", name) < 0) {
        // The call never went out, so nothing else will free it.
        delete pending;
        continue;
      }
      // The slot frees the Pending when it is destroyed, after the reply or with the bus; made
      // floating, the bus owns the slot, and this reference is dropped.
      sdbus().sd_bus_slot_set_destroy_callback(slot, [](void* p) { delete static_cast<Pending*>(p); });
      sdbus().sd_bus_slot_set_floating(slot, 1);
      sdbus().sd_bus_slot_unref(slot);
    }
    return 0;
  }

  // A name asked for its owner, and the connection asking.
  struct Pending {
    Connection* c;
    std::string name;
  };

  static int onNameOwner(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const Pending& p = *static_cast<Pending*>(userdata);
    // An error reply, for example when the name vanished before being asked, is ignored.
    if (sdbus().sd_bus_message_is_method_error(m, nullptr)) return 0;
    const char* unique = nullptr;
    if (sdbus().sd_bus_message_read_basic(m, 's', &unique) < 0 || unique == nullptr) return 0;
    // The unique name is what signals carry as sender, so find() by sender reaches this record.
    p.c->owner.add(p.c->index, unique, p.name);
    return 0;
  }

  static int onNameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Connection& c = self(userdata);
    const char *name = nullptr, *before = nullptr, *after = nullptr;
    // The arguments are the name, its old owner and its new owner, either of which may be empty
    // for none.
    if (sdbus().sd_bus_message_read(m, "sss", &name, &before, &after) < 0 || !isPlayerName(name)) return 0;
    // A handover with both owners set removes the old record and adds a new one.
    if (before != nullptr && *before != '\0') c.owner.remove(c.index, before);
    if (after != nullptr && *after != '\0') c.owner.add(c.index, after, name);
    return 0;
  }

  static int onProperties(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Connection& c = self(userdata);
    if (sdbus().sd_bus_message_is_method_error(m, nullptr)) return 0;
    // The reply's sender is the player's unique name; a player removed meanwhile is not found and
    // the reply dropped.
    Found* f = c.owner.find(c.index, sdbus().sd_bus_message_get_sender(m));
    if (f == nullptr) return 0;
    apply(*f, m);
    c.owner.changed(*f);
    return 0;
  }

  // The body holds the interface, an a{sv} of changed values and an as of properties changed
  // without values.
  static int onPropertiesChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Connection& c = self(userdata);
    Found* f = c.owner.find(c.index, sdbus().sd_bus_message_get_sender(m));
    if (f == nullptr) return 0;
    const char* iface = nullptr;
    if (sdbus().sd_bus_message_read_basic(m, 's', &iface) < 0) return 0;
    // Signals of any other interface at this path are ignored.
    if (std::strcmp(iface, kPlayer) != 0 && std::strcmp(iface, kRoot) != 0) return 0;
    // Taken before apply() so the checks below can see what the signal changed.
    const bool hadMetadata = !f->state.song.title.empty();
    const PlayState before = f->state.state;
    const std::string title = f->state.song.title;
    apply(*f, m);
    // Properties sent without their values: asked for again.
    if (sdbus().sd_bus_message_enter_container(m, 'a', "s") >= 0) {
      const char* invalid = nullptr;
      bool any = false;
      while (sdbus().sd_bus_message_read_basic(m, 's', &invalid) > 0) any = true;
      (void)sdbus().sd_bus_message_exit_container(m);
      // Asks for the whole interface again, the signal's own `iface`, rather than single
      // properties.
      if (any) c.call(f->unique, kProperties, "GetAll", &Connection::onProperties, "s", iface);
    }
    // A new song or a change of play: the position is not signalled.
    if (f->state.state != before || f->state.song.title != title || !hadMetadata) {
      c.call(f->unique, kProperties, "Get", &Connection::onPosition, "ss", kPlayer, "Position");
    }
    c.owner.changed(*f);
    return 0;
  }

  static int onSeeked(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Connection& c = self(userdata);
    Found* f = c.owner.find(c.index, sdbus().sd_bus_message_get_sender(m));
    int64_t usec = 0;
    if (f == nullptr || sdbus().sd_bus_message_read_basic(m, 'x', &usec) < 0) return 0;
    f->state.elapsed = std::chrono::milliseconds(std::max<int64_t>(0, usec / 1000));
    f->state.at = Clock::now();
    c.owner.changed(*f);
    return 0;
  }

  static int onPosition(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Connection& c = self(userdata);
    if (sdbus().sd_bus_message_is_method_error(m, nullptr)) return 0;
    Found* f = c.owner.find(c.index, sdbus().sd_bus_message_get_sender(m));
    const char* contents = nullptr;
    char type = 0;
    // The reply of Get is a variant; its signature is peeked so the right number type can be read
    // from it.
    if (f == nullptr || sdbus().sd_bus_message_peek_type(m, &type, &contents) <= 0 || type != 'v') return 0;
    if (sdbus().sd_bus_message_enter_container(m, 'v', contents) < 0) return 0;
    double usec = 0;
    if (readNumber(m, contents, usec)) {
      // Microseconds to milliseconds, negatives clamped to 0: 90500000 becomes 90500.
      f->state.elapsed = std::chrono::milliseconds(int64_t(std::max(0.0, usec / 1000)));
      f->state.at = Clock::now();
      c.owner.changed(*f);
    }
    return 0;
  }

  // Enters the next entry of an a{sv} and its variant: the key, and the
  // variant's contents. False at the end, or where the entry is malformed.
  static bool enterEntry(sd_bus_message* m, const char*& key, const char*& contents) {
    char type = 0;
    return sdbus().sd_bus_message_enter_container(m, 'e', "sv") > 0 &&
           sdbus().sd_bus_message_read_basic(m, 's', &key) >= 0 &&
           sdbus().sd_bus_message_peek_type(m, &type, &contents) > 0 &&
           sdbus().sd_bus_message_enter_container(m, 'v', contents) >= 0;
  }

  // Reads an a{sv} of properties of either interface into the player.
  static void apply(Found& f, sd_bus_message* m) {
    if (sdbus().sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return;
    const Clock::time_point now = Clock::now();
    const char* key = nullptr;
    const char* contents = nullptr;
    while (enterEntry(m, key, contents)) {
      State& s = f.state;
      if (std::strcmp(key, "PlaybackStatus") == 0) {
        std::string status;
        if (readText(m, contents, status)) {
          // Any status other than "Playing" or "Paused", "Stopped" included, becomes Stop.
          const PlayState next = status == "Playing"  ? PlayState::Play
                                 : status == "Paused" ? PlayState::Pause
                                                      : PlayState::Stop;
          // The position runs on to the change, and from it.
          s.elapsed = s.Elapsed(now);
          s.at = now;
          s.state = next;
        }
      } else if (std::strcmp(key, "Metadata") == 0 && std::strcmp(contents, "a{sv}") == 0) {
        readMetadata(s, m, now);
      } else if (std::strcmp(key, "Volume") == 0) {
        double v = 0;
        // MPRIS volume 0..1 becomes a percent: 0.456 gives 46, 1.3 gives 100; NaN and infinities
        // are refused.
        if (readNumber(m, contents, v) && std::isfinite(v)) s.volume = int(std::lround(std::clamp(v, 0.0, 1.0) * 100));
      } else if (std::strcmp(key, "Identity") == 0) {
        std::string id;
        // An empty Identity keeps the name taken from the bus name.
        if (readText(m, contents, id) && !id.empty()) s.source = id;
      } else if (std::strcmp(key, "CanGoNext") == 0) {
        (void)readBool(m, contents, f.canNext);
      } else if (std::strcmp(key, "CanGoPrevious") == 0) {
        (void)readBool(m, contents, f.canPrevious);
      } else if (std::strcmp(key, "CanPlay") == 0) {
        (void)readBool(m, contents, f.canPlay);
      } else if (std::strcmp(key, "CanPause") == 0) {
        (void)readBool(m, contents, f.canPause);
      } else if (std::strcmp(key, "CanControl") == 0) {
        (void)readBool(m, contents, f.canControl);
      } else if (std::strcmp(key, "Position") == 0) {
        double usec = 0;
        if (readNumber(m, contents, usec)) {
          s.elapsed = std::chrono::milliseconds(int64_t(std::max(0.0, usec / 1000)));
          s.at = now;
        }
      } else {
        (void)sdbus().sd_bus_message_skip(m, contents);
      }
      (void)sdbus().sd_bus_message_exit_container(m);  // v
      (void)sdbus().sd_bus_message_exit_container(m);  // e
    }
    (void)sdbus().sd_bus_message_exit_container(m);
  }

  // The song's tags, whole: what the player does not give is empty.
  static void readMetadata(State& s, sd_bus_message* m, Clock::time_point now) {
    if (sdbus().sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return;
    Song song;
    std::string coverUrl;
    std::optional<std::chrono::milliseconds> length;
    const char* key = nullptr;
    const char* contents = nullptr;
    while (enterEntry(m, key, contents)) {
      const std::string_view k = key;
      double number = 0;
      if (k == "xesam:title") {
        (void)readText(m, contents, song.title);
      } else if (k == "xesam:artist") {
        (void)readText(m, contents, song.artist);
      } else if (k == "xesam:album") {
        (void)readText(m, contents, song.album);
      } else if (k == "xesam:albumArtist") {
        (void)readText(m, contents, song.albumartist);
      } else if (k == "xesam:genre") {
        (void)readText(m, contents, song.genre);
      } else if (k == "xesam:contentCreated") {
        std::string date;
        // Only the part before a 'T' is kept: "2019-05-03T00:00:00Z" gives "2019-05-03"; with no
        // 'T' the whole text stays.
        if (readText(m, contents, date)) song.date = date.substr(0, date.find('T'));
      } else if (k == "xesam:trackNumber") {
        // Track numbers outside 1 to 999999 are dropped; 7.0 gives "7".
        if (readNumber(m, contents, number) && number > 0 && number < 1e6) song.track = std::to_string(int(number));
      } else if (k == "mpris:artUrl") {
        (void)readUrl(m, contents, coverUrl);
      } else if (k == "mpris:length") {
        // mpris:length is in microseconds: 215000000 gives 215000 ms.
        if (readNumber(m, contents, number) && number > 0 && number < 1e15) {
          length = std::chrono::milliseconds(int64_t(number / 1000));
        }
      } else {
        (void)sdbus().sd_bus_message_skip(m, contents);
      }
      (void)sdbus().sd_bus_message_exit_container(m);
      (void)sdbus().sd_bus_message_exit_container(m);
    }
    (void)sdbus().sd_bus_message_exit_container(m);
    // The position is reset only when the song differs, so metadata sent again unchanged keeps it.
    if (song != s.song) {
      s.elapsed = std::chrono::milliseconds(0);  // until the position is read
      s.at = now;
    }
    s.song = std::move(song);
    s.coverUrl = std::move(coverUrl);
    s.duration = length;
  }
};

std::vector<Mpris::Bus> Mpris::StandardBuses() {
  // The system bus always, with an empty address that makes open() use sd_bus_open_system.
  std::vector<Bus> buses{{"system bus", ""}};
  if (const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS"); session != nullptr && *session != '\0') {
    buses.push_back({"session bus", session});
  }
  return buses;
}

Mpris::Mpris(std::vector<Bus> buses, Clock::time_point firstAttempt) {
  for (Bus& b : buses) {
    // The index is the size before the push, so it equals the connection's position in
    // connections_.
    connections_.push_back(std::make_unique<Connection>(*this, connections_.size(), std::move(b), firstAttempt));
  }
}

Mpris::~Mpris() {
  // The buses first: their replies still pending are dropped with them.
  connections_.clear();
}

// Nothing is opened before this: the first deadline is `firstAttempt`, at which due() opens the
// bus, and watch() needs loop_ set.
void Mpris::Attach(base::Loop& loop) {
  loop_ = &loop;
  for (auto& c : connections_) {
    Connection* conn = c.get();
    loop.Deadline([conn] { return conn->deadline(); }, [conn](Clock::time_point now) { conn->due(now); });
  }
}

Mpris::Found* Mpris::find(size_t bus, const char* unique) {
  // A message without a sender finds no player.
  if (unique == nullptr) return nullptr;
  auto at = players_.find({bus, unique});
  return at == players_.end() ? nullptr : at->second.get();
}

void Mpris::add(size_t bus, const std::string& unique, const std::string& name) {
  // A name seen twice, through ListNames and NameOwnerChanged, keeps its record and only has its
  // properties asked again.
  auto& slot = players_[{bus, unique}];
  if (!slot) {
    slot = std::make_unique<Found>();
    slot->bus = bus;
    slot->unique = unique;
    slot->name = name;
    slot->state.connected = true;
    // "org.mpris.MediaPlayer2.foo" gives "foo"; nothing is published before the properties reply
    // reaches changed().
    slot->state.source = name.substr(std::strlen(kPrefix));  // until it gives its Identity
    base::log::Info("MPRIS player found", {{"player", name}});
  }
  connections_[bus]->ask(unique);
}

void Mpris::remove(size_t bus, const std::string& unique) {
  auto at = players_.find({bus, unique});
  if (at == players_.end()) return;
  base::log::Info("MPRIS player gone", {{"player", at->second->name}});
  // Cleared before the erase so shown_ never points at a freed record.
  if (shown_ == at->second.get()) shown_ = nullptr;
  players_.erase(at);
  choose(nullptr);
}

void Mpris::dropAll(size_t bus) {
  std::erase_if(players_, [&](const auto& p) {
    // The key's first half is the bus index.
    if (p.first.first != bus) return false;
    if (shown_ == p.second.get()) shown_ = nullptr;
    return true;
  });
  // Publishes even when the bus had no players, which still raises the version.
  choose(nullptr);
}

void Mpris::changed(Found& f) {
  // Every change raises the player's own version.
  ++f.state.version;
  const bool playing = f.state.state == PlayState::Play;
  // Only a change into Play counts as beginning; a player already playing does not take the shown
  // place again.
  const bool began = playing && !f.playing;
  if (began) f.began = Clock::now();
  f.playing = playing;
  Found* was = shown_;
  // A paused player B changing its volume while A plays leaves A shown, so nothing is published.
  choose(began ? &f : nullptr, /*publish=*/false);
  // A player not shown changes nothing shown.
  if (shown_ != was || shown_ == &f) publish();
}

// The player shown: the one that began to play now, else the shown one while
// it plays, else the one that plays and began most recently, else the shown
// one, else any.
void Mpris::choose(Found* began, bool publishIt) {
  // A paused shown player loses to any playing one: shown A paused, B began at 5 s and C at 9 s,
  // both playing, gives C.
  Found* next = began != nullptr ? began : shown_;
  if (next == nullptr || !next->playing) {
    for (auto& [key, f] : players_) {
      if (f->playing && (next == nullptr || !next->playing || f->began > next->began)) next = f.get();
    }
  }
  // With none playing and none shown, the first in map order, the lowest bus index then the lowest
  // unique name.
  if (next == nullptr && !players_.empty()) next = players_.begin()->second.get();
  shown_ = next;
  if (publishIt) publish();
}

void Mpris::publish() {
  // A counter of its own, so the published version rises even when the shown player switches to
  // one whose own version is lower.
  const uint64_t version = ++version_;
  state_ = shown_ != nullptr ? shown_->state : State{};
  state_.version = version;
}

bool Mpris::Can(Command::Kind kind) const {
  if (shown_ == nullptr) return true;
  switch (kind) {
    // A negative volume counts as none known.
    case Command::Kind::Volume: return shown_->canControl && shown_->state.volume >= 0;
    case Command::Kind::Pause: return shown_->canPause || shown_->canPlay;
    case Command::Kind::Play: return shown_->canPlay;
    case Command::Kind::Stop: return shown_->canControl;
    case Command::Kind::Next: return shown_->canNext;
    case Command::Kind::Previous: return shown_->canPrevious;
  }
  return true;
}

void Mpris::Send(const Command& command) {
  if (shown_ == nullptr) return;
  // The command goes on the bus of the shown player.
  Connection& c = *connections_[shown_->bus];
  const char* member = nullptr;
  switch (command.kind) {
    case Command::Kind::Pause: member = "PlayPause"; break;
    case Command::Kind::Play: member = "Play"; break;
    case Command::Kind::Stop: member = "Stop"; break;
    case Command::Kind::Next: member = "Next"; break;
    case Command::Kind::Previous: member = "Previous"; break;
    case Command::Kind::Volume: {
      if (c.conn == nullptr || shown_->state.volume < 0) return;
      // The step is added to the current percent and clamped: 46 plus 5 gives 51, sent as 0.51.
      const double v = std::clamp(shown_->state.volume + command.points, 0, 100) / 100.0;
      sd_bus_message* m = nullptr;
      int r = sdbus().sd_bus_message_new_method_call(c.conn, &m, shown_->unique.c_str(), kPath, kProperties, "Set");
      if (r >= 0) r = sdbus().sd_bus_message_append(m, "ssv", kPlayer, "Volume", "d", v);
      if (r >= 0) r = sdbus().sd_bus_message_set_expect_reply(m, 0);
      if (r >= 0) r = sdbus().sd_bus_send(c.conn, m, nullptr);
      sdbus().sd_bus_message_unref(m);
      // A queued message may need sd-bus to write, so the events watched are renewed.
      c.watch();
      return;
    }
  }
  // Sent without waiting for a reply; call() does nothing while the bus is down.
  c.call(shown_->unique, kPlayer, member, nullptr);
  c.watch();
}

}  // namespace player
