// Every player on D-Bus that implements MPRIS 2 (org.mpris.MediaPlayer2.*:
// mpv, spotifyd, shairport-sync's own interface, a phone through BlueZ's
// mpris-proxy...), through sd-bus, in the front end's loop: each bus
// connection is a descriptor and a deadline there, and every call is made
// without waiting for its reply. Nothing is polled: players coming and going
// are seen in NameOwnerChanged, their state in PropertiesChanged (and Seeked
// for the position), which the players send by themselves.
//
// Of the players found, the one that most recently began to play is this
// source's state, else the one shown last. A bus that is missing or goes
// away is tried again after MPD's back-off (1 s doubling to 30 s); the loss is
// logged once, the return once.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "player/backoff.h"
#include "player/player.h"

struct sd_bus;
struct sd_bus_message;

namespace player {

class Mpris : public Player {
 public:
  struct Bus {
    std::string name;     // for the log: "system bus", "session bus"
    std::string address;  // a D-Bus address; empty: the system bus where sd-bus finds it
  };

  // The buses to look on: the system bus, and the session bus when
  // $DBUS_SESSION_BUS_ADDRESS is set.
  static std::vector<Bus> StandardBuses();

  Mpris(std::vector<Bus> buses, Clock::time_point firstAttempt);
  ~Mpris() override;
  Mpris(const Mpris&) = delete;
  Mpris& operator=(const Mpris&) = delete;

  const State& Current() const override { return state_; }
  // Pause toggles (PlayPause); Volume sets the Volume property.
  void Send(const Command& command) override;
  // What the shown player says it can (CanGoNext...); anything while none is found.
  bool Can(Command::Kind kind) const override;
  void Attach(base::Loop& loop) override;

  // The number of players found, on every bus.
  size_t Players() const { return players_.size(); }

 private:
  struct Connection;
  struct Found;
  friend struct Connection;

  void add(size_t bus, const std::string& unique, const std::string& name);
  void remove(size_t bus, const std::string& unique);
  void dropAll(size_t bus);
  Found* find(size_t bus, const char* unique);
  void changed(Found& f);
  void choose(Found* began, bool publish = true);
  void publish();

  std::vector<std::unique_ptr<Connection>> connections_;
  std::map<std::pair<size_t, std::string>, std::unique_ptr<Found>> players_;  // by bus and unique name
  Found* shown_ = nullptr;
  State state_;
  uint64_t version_ = 0;
  base::Loop* loop_ = nullptr;
};

}  // namespace player
