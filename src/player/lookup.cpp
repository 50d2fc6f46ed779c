/*
 * Resolves a host name with the C library's asynchronous getaddrinfo_a: the resolver thread calls
 * notify when done, which bumps an eventfd the caller's loop polls. Start keeps the name, port and
 * hints inside the heap-held Lookup, since the request points at them while the resolver runs.
 * Once the eventfd is readable, Addresses reads the result.
 */
#include "player/lookup.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace player {

base::Error LookupFailure(const std::string& host, int rc) {
  // The resolver's messages start with a capital; ours do not.
  std::string why = gai_strerror(rc);
  if (!why.empty() && why[0] >= 'A' && why[0] <= 'Z') why[0] = static_cast<char>(why[0] - 'A' + 'a');
  return base::Errorf("lookup {}: {}", host, why);
}

std::vector<char> AddressBytes(const void* addr, size_t size) {
  const auto* p = static_cast<const char*>(addr);
  return std::vector<char>(p, p + size);
}

void Lookup::notify(sigval v) {
  const uint64_t one = 1;
  (void)!::write(v.sival_int, &one, sizeof one);
}

base::Result<std::unique_ptr<Lookup>> Lookup::Start(const std::string& host, const std::string& port) {
  std::unique_ptr<Lookup> l(new Lookup);
  l->name_ = host;
  l->service_ = port;
  l->hints_.ai_socktype = SOCK_STREAM;
  l->hints_.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
  l->request_.ar_name = l->name_.c_str();
  l->request_.ar_service = l->service_.c_str();
  l->request_.ar_request = &l->hints_;
  l->done_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (l->done_ < 0) return base::Fail(base::MakeSyscallError("eventfd", errno));
  sigevent ev{};
  ev.sigev_notify = SIGEV_THREAD;
  ev.sigev_notify_function = &Lookup::notify;
  ev.sigev_value.sival_int = l->done_;
  gaicb* list[] = {&l->request_};
  // GAI_NOWAIT returns at once; completion comes only through notify.
  if (const int rc = getaddrinfo_a(GAI_NOWAIT, list, 1, &ev); rc != 0) return base::Fail(LookupFailure(host, rc));
  return l;
}

Lookup::~Lookup() {
  if (request_.ar_result != nullptr) freeaddrinfo(request_.ar_result);
  if (done_ >= 0) ::close(done_);
}

base::Result<std::vector<std::vector<char>>> Lookup::Addresses() const {
  // While the resolver still runs, gai_error reports in progress, so an early call yields a
  // failure.
  if (const int rc = gai_error(const_cast<gaicb*>(&request_)); rc != 0) return base::Fail(LookupFailure(name_, rc));
  std::vector<std::vector<char>> out;
  for (const addrinfo* ai = request_.ar_result; ai != nullptr; ai = ai->ai_next) {
    out.push_back(AddressBytes(ai->ai_addr, ai->ai_addrlen));
  }
  return out;
}

void Lookup::Abandon(std::unique_ptr<Lookup> lookup) {
  if (lookup == nullptr) return;
  // Unless the request was cancelled, the resolver may still use request_ and done_, so the object
  // is released and never freed.
  if (gai_cancel(&lookup->request_) != EAI_CANCELED) (void)lookup.release();
}

}  // namespace player
