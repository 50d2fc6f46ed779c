#pragma once

#include <netdb.h>

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace player {

// A host name being resolved on the C library's resolver thread, which
// signals the end through an eventfd (Done) that the loop watches; a player's
// connection never waits on the resolver.
class Lookup {
 public:
  // Starts resolving `host` at the numeric `port`, for a stream socket.
  static base::Result<std::unique_ptr<Lookup>> Start(const std::string& host, const std::string& port);
  ~Lookup();
  Lookup(const Lookup&) = delete;
  Lookup& operator=(const Lookup&) = delete;

  // Readable once the resolver is done.
  int Done() const { return done_; }
  // What the resolver found, each address as its bytes (a sockaddr); once
  // Done is readable.
  base::Result<std::vector<std::vector<char>>> Addresses() const;
  // Gives a lookup up: freed at once when the resolver has not begun it;
  // otherwise it may yet signal its eventfd and is left to the end of the
  // process.
  static void Abandon(std::unique_ptr<Lookup> lookup);

 private:
  Lookup() = default;
  static void notify(sigval v);

  std::string name_, service_;
  addrinfo hints_{};
  gaicb request_{};
  int done_ = -1;
};

// A socket address as bytes.
std::vector<char> AddressBytes(const void* addr, size_t size);

// "lookup <host>: <the resolver's words>", as the players log a failure.
base::Error LookupFailure(const std::string& host, int rc);

}  // namespace player
