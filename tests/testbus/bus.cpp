/*
 * Starts a private dbus-daemon and mpv players as child processes for tests: spawn forks, points
 * the standard streams at a pipe or /dev/null and execs the program, and end stops one with
 * SIGTERM and reaps it. Bus keeps a temporary directory that holds the daemon's socket. Mpv writes
 * its tagged track into that directory and plays it on the bus. A Bus has to outlive its players,
 * since its destructor ends the daemon and deletes the directory.
 */
#include "testbus/bus.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace testbus {
namespace {

constexpr const char* kPlugin = "/usr/lib/mpv-mpris/mpris.so";

// With PATH "/a:/b" this tries /a/program, then /b/program; an empty entry, such as one left by a
// trailing colon, tries /program.
bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (::access((dirs.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Starts `argv` with `env` added to the environment and its standard output
// to `out` (-1: /dev/null); standard error goes to /dev/null.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out = -1) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(out >= 0 ? out : null, 1);
    ::dup2(null, 2);
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    // execvp needs a null-terminated array; if it fails, _exit(127) leaves without running the
    // parent's exit handlers.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

void end(int& pid) {
  // Skips pids of 0 or less, which kill would send to a whole process group; the reset to -1 makes
  // a second call, such as Stop followed by the destructor, do nothing.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  pid = -1;
}

// Reads everything `fd` gives until its writer closes it.
std::string drain(int fd) {
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  return text;
}

}  // namespace

std::string Missing() {
  for (const char* p : {"dbus-daemon", "mpv", "playerctl", "sox", "metaflac"}) {
    if (!onPath(p)) return p;
  }
  if (::access(kPlugin, R_OK) != 0) return "the mpv-mpris plug-in";
  return "";
}

Bus::Bus() {
  char tmpl[] = "/tmp/sondril-bus-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
  dir_ = tmpl;
  Start();
}

void Bus::Start() {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  // A socket at a known path, so that a restarted bus is where it was.
  const std::string socket = dir_ + "/bus";
  ::unlink(socket.c_str());
  // The parent closes its write end right after, so the read below ends at end of file if the
  // daemon exits without printing an address.
  pid_ = spawn(
      {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket, "--print-address=1"}, {},
      fds[1]);
  ::close(fds[1]);
  // The address comes as one line once the bus listens.
  std::string line;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(fds[0]);
  if (line.empty()) {
    end(pid_);
    throw std::runtime_error("dbus-daemon gave no address");
  }
  // Clients connect by the path alone (the guid changes with each start).
  address_ = "unix:path=" + socket;
}

void Bus::Stop() { end(pid_); }

Bus::~Bus() {
  end(pid_);
  std::filesystem::remove_all(dir_);
}

std::string Bus::Playerctl(const std::string& player, const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"playerctl", "--player=" + player};
  argv.insert(argv.end(), args.begin(), args.end());
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  // The output is drained before waitpid so that a long output cannot fill the pipe and stall the
  // child; playerctl's exit status is not looked at.
  int pid = spawn(argv, {"DBUS_SESSION_BUS_ADDRESS=" + address_}, fds[1]);
  ::close(fds[1]);
  std::string out = drain(fds[0]);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

Mpv::Mpv(const Bus& bus, const std::string& title, const std::string& artist, const std::string& album, bool paused) {
  const std::string file = bus.Dir() + "/" + title + ".flac";
  auto run = [](const std::vector<std::string>& argv) {
    int pid = spawn(argv, {});
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("failed: " + argv[0]);
  };
  run({"sox", "-n", "-r", "44100", "-c", "2", file, "synth", "60", "sine", "440", "vol", "0.1"});
  run({"metaflac", "--set-tag=TITLE=" + title, "--set-tag=ARTIST=" + artist, "--set-tag=ALBUM=" + album, file});
  std::vector<std::string> argv{"mpv",
                                "--no-config",
                                "--ao=null",
                                "--no-video",
                                "--really-quiet",
                                std::string("--script=") + kPlugin,
                                "--loop-file=inf",
                                file};
  // --pause goes right after the program name, among the options before the file; mpv is not
  // waited for and runs until the destructor ends it.
  if (paused) argv.insert(argv.begin() + 1, "--pause");
  pid_ = spawn(argv, {"DBUS_SESSION_BUS_ADDRESS=" + bus.Address()});
}

Mpv::~Mpv() { end(pid_); }

}  // namespace testbus
