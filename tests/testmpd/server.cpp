/*
 * Runs a private MPD from a temporary directory for tests. Each constructor generates FLAC tracks
 * with sox, tags them with metaflac and hands begin an output block. begin writes mpd.conf, starts
 * mpd, has it scan the music directory and queues the files. Every later command opens its own
 * libmpdclient connection on the Unix socket and sends the password when one is set. Stop and
 * Start end and restart mpd on the same configuration.
 */
#include "testmpd/server.h"

#include <fcntl.h>
#include <mpd/client.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace testmpd {
namespace {

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (::access((dirs.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Runs a program to its end; throws when it fails.
void exec(const std::vector<std::string>& argv) {
  // The child leaves with 127 when exec fails, so a missing program shows up as a failed exit
  // status and the throw below.
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("failed: " + argv[0]);
}

struct Connection {
  mpd_connection* c = nullptr;
  Connection(const std::string& socket, const std::string& password) {
    // Port 0 with a path as the host makes libmpdclient use the Unix socket; 5000 is the timeout
    // in milliseconds.
    c = mpd_connection_new(socket.c_str(), 0, 5000);
    if (c == nullptr || mpd_connection_get_error(c) != MPD_ERROR_SUCCESS) fail("connect");
    if (!password.empty() && !mpd_run_password(c, password.c_str())) fail("password");
  }
  ~Connection() {
    if (c != nullptr) mpd_connection_free(c);
  }
  void check(bool ok, const char* what) {
    if (!ok) fail(what);
  }
  // Appends the library's own error text when a connection object exists, then throws; it never
  // returns.
  [[noreturn]] void fail(const char* what) {
    std::string msg = std::string("mpd ") + what;
    if (c != nullptr) msg += std::string(": ") + mpd_connection_get_error_message(c);
    throw std::runtime_error(msg);
  }
};

}  // namespace

std::string Missing() {
  for (const char* p : {"mpd", "sox", "metaflac"}) {
    if (!onPath(p)) return p;
  }
  return "";
}

const std::vector<Track>& Tracks() {
  static const std::vector<Track> tracks{
      {"one.flac", "Ada", "First Light", "Dawn", 40},
      {"two.flac", "Bo", "Second Wind", "Dawn", 40},
      {"three.flac", "Cy", "Third Time", "Dusk", 40},
  };
  return tracks;
}

int FreePort() {
  // Binding to port 0 lets the kernel choose a free loopback port, which getsockname reads back;
  // the socket is closed before the number is returned.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(sa.sin_port);
}

namespace {

// A new directory for a server, with its music directory.
std::string makeDir() {
  char tmpl[] = "/tmp/sondril-mpd-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
  std::filesystem::create_directory(std::string(tmpl) + "/music");
  return tmpl;
}

}  // namespace

Server::Server(const std::vector<Tone>& tones) : dir_(makeDir()) {
  std::vector<std::string> files;
  for (const Tone& t : tones) {
    const std::string path = dir_ + "/music/" + t.file;
    std::vector<std::string> sox{"sox", "-q", "-n", "-r", "44100", "-c",
                                 "2",   "-b", "16", path, "synth", std::to_string(t.seconds)};
    // A positive hz gives a sine at that pitch and at the tone's dB level; otherwise a 1000 Hz
    // sine at volume 0 makes the track silent.
    if (t.hz > 0) {
      for (const std::string& a :
           {std::string("sine"), std::to_string(t.hz), std::string("vol"), std::to_string(t.dbfs) + "dB"}) {
        sox.push_back(a);
      }
    } else {
      for (const char* a : {"sine", "1000", "vol", "0"}) sox.push_back(a);
    }
    exec(sox);
    // Clears any tags before setting TITLE, and imports a cover picture only when one is named.
    std::vector<std::string> tag{"metaflac", "--remove-all-tags", "--set-tag=TITLE=" + t.title};
    if (!t.cover.empty()) tag.push_back("--import-picture-from=" + t.cover);
    tag.push_back(path);
    exec(tag);
    files.push_back(t.file);
  }
  // A fifo output writes the decoded 44100 Hz, 16-bit stereo samples to Fifo(); port 0 keeps the
  // server on its socket alone.
  begin("audio_output {\n  type \"fifo\"\n  name \"fifo\"\n  path \"" + Fifo() +
            "\"\n  format \"44100:16:2\"\n  mixer_type \"none\"\n}\n",
        0, files);
}

Server::Server(std::string password, int tcpPort) : dir_(makeDir()), password_(std::move(password)) {
  const std::string music = dir_ + "/music";
  std::vector<std::string> files;
  for (const Track& t : Tracks()) {
    const std::string path = music + "/" + t.file;
    // Quiet, low-rate mono: small files that decode quickly.
    exec({"sox", "-q", "-n", "-r", "8000", "-c", "1", "-b", "16", path, "synth", std::to_string(t.seconds), "sine",
          "440", "vol", "0.1"});
    exec({"metaflac", "--remove-all-tags", "--set-tag=ARTIST=" + t.artist, "--set-tag=TITLE=" + t.title,
          "--set-tag=ALBUM=" + t.album, path});
    files.push_back(t.file);
  }
  // A null output with a software mixer, so that setvol has a volume to change while nothing is
  // played aloud.
  begin("audio_output {\n  type \"null\"\n  name \"null\"\n  mixer_type \"software\"\n}\n", tcpPort, files);
}

void Server::begin(const std::string& output, int tcpPort, const std::vector<std::string>& files) {
  socket_ = dir_ + "/socket";
  const std::string music = dir_ + "/music";
  std::ofstream conf(dir_ + "/mpd.conf");
  // With auto_update set to no, the database is filled only by the explicit update below; the TCP
  // address is added only for a non-zero port.
  conf << "music_directory \"" << music << "\"\n"
       << "db_file \"" << dir_ << "/database\"\n"
       << "state_file \"" << dir_ << "/state\"\n"
       << "log_file \"" << dir_ << "/log\"\n"
       << "bind_to_address \"" << socket_ << "\"\n"
       << (tcpPort != 0 ? "bind_to_address \"127.0.0.1\"\nport \"" + std::to_string(tcpPort) + "\"\n" : "")
       << "auto_update \"no\"\n"
       << "zeroconf_enabled \"no\"\n"
       << "restore_paused \"no\"\n"
       << output;
  // With a password set, an empty default_permissions leaves a client that has not sent it with no
  // rights; Connection sends it on every connect.
  if (!password_.empty()) conf << "password \"" << password_ << "@read,add,control,admin\"\ndefault_permissions \"\"\n";
  conf.close();
  Start();
  run({"update"});
  // Queue the tracks once the database has them.
  for (int i = 0; i < 200; ++i) {
    // Polls until no update job is running, up to 200 tries 20 ms apart, then queues the files
    // either way; add fails for a file the database does not have yet.
    Connection c(socket_, password_);
    mpd_status* st = mpd_run_status(c.c);
    c.check(st != nullptr, "status");
    const unsigned updating = mpd_status_get_update_id(st);
    mpd_status_free(st);
    if (updating == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (const std::string& f : files) run({"add", f});
}

Server::~Server() {
  // Stops mpd only if it is running; the error_code keeps remove_all from throwing out of a
  // destructor.
  if (pid_ > 0) Stop();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void Server::Start() {
  pid_ = ::fork();
  if (pid_ == 0) {
    const std::string conf = dir_ + "/mpd.conf";
    // What it says before its log file is open goes to a file beside it.
    const int err = ::open((dir_ + "/stderr").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (err >= 0) ::dup2(err, 2);
    ::execlp("mpd", "mpd", "--no-daemon", conf.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Ready once the socket answers.
  for (int i = 0; i < 500; ++i) {
    // Each try connects with a one-second timeout; a child that has already exited is reaped and
    // reported at once rather than waited on for all 500 tries.
    mpd_connection* c = mpd_connection_new(socket_.c_str(), 0, 1000);
    const bool ok = c != nullptr && mpd_connection_get_error(c) == MPD_ERROR_SUCCESS;
    if (c != nullptr) mpd_connection_free(c);
    if (ok) return;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("mpd ended at start; see " + dir_ + "/log");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("mpd did not start");
}

void Server::Stop() {
  ::kill(pid_, SIGTERM);
  int status = 0;
  // An MPD that does not end within five seconds (an output stuck in a
  // write) is killed, so that a test never waits on it for ever.
  for (int i = 0; i < 250; ++i) {
    // Reaps mpd once it has exited; the socket file is unlinked on both paths so that none is left
    // for the next Start.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      ::unlink(socket_.c_str());
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  ::unlink(socket_.c_str());
}

void Server::Play(unsigned position) { run({"play", std::to_string(position)}); }
// pause with the argument 1 pauses whatever the current state is, rather than toggling.
void Server::Pause() { run({"pause", "1"}); }
void Server::Next() { run({"next"}); }
void Server::Volume(unsigned percent) { run({"setvol", std::to_string(percent)}); }

Server::Status Server::Now() {
  Connection c(socket_, password_);
  mpd_status* st = mpd_run_status(c.c);
  c.check(st != nullptr, "status");
  Status out{mpd_status_get_volume(st), ""};
  switch (mpd_status_get_state(st)) {
    case MPD_STATE_PLAY: out.state = "play"; break;
    case MPD_STATE_PAUSE: out.state = "pause"; break;
    case MPD_STATE_STOP: out.state = "stop"; break;
    case MPD_STATE_UNKNOWN: break;
  }
  mpd_status_free(st);
  return out;
}

void Server::run(const std::vector<std::string>& command) {
  Connection c(socket_, password_);
  const char* a[3] = {nullptr, nullptr, nullptr};
  // Only the first two arguments are passed, and a[2] stays null to end the list: {"play", "2"}
  // sends play with "2", while a command with no arguments has a null a[0], which ends the list at
  // once.
  for (size_t i = 1; i < command.size() && i < 3; ++i) a[i - 1] = command[i].c_str();
  c.check(mpd_send_command(c.c, command[0].c_str(), a[0], a[1], a[2], nullptr), command[0].c_str());
  // Reads the reply; an error from mpd makes it false, and check throws with the command's name.
  c.check(mpd_response_finish(c.c), command[0].c_str());
}

}  // namespace testmpd
