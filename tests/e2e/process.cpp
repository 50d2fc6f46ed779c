/*
 * Starts the programs under test as child processes and collects what they do: Exec runs one to
 * completion through pipes, Terminal drives one on a pseudo-terminal, and Background leaves one
 * running with its output going to temporary files. Each of them builds the environment with
 * environment(), picks the command line with Launcher, and runs execChild in the forked child.
 * TempDir, StuckFifo and the /proc helpers set up files and inspect processes for the tests. Each
 * class that starts a process kills and reaps it in its destructor unless Wait has already reaped
 * it.
 */
#include "e2e/process.h"

#include "e2e_emulator.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

extern char** environ;

namespace e2e {
namespace {

// Starts from the runner's own environment, keyed by name, so an entry in opts.env replaces the
// inherited value or removes it; the result comes out sorted by name, and inherited entries
// without '=' are dropped.
std::vector<std::string> environment(const Options& opts) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (auto& [k, v] : opts.env) {
    if (v)
      env[k] = *v;
    else
      env.erase(k);
  }
  std::vector<std::string> out;
  for (auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

[[noreturn]] void execChild(const std::vector<std::string>& command, const Options& opts,
                            const std::vector<std::string>& env) {
  // A failed chdir ends the child with 127, the same status as a failed execve, so the parent sees
  // both failures the same way.
  if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(127);
  std::vector<char*> argv;
  for (auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  for (auto& a : opts.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // Signals the test runner may have blocked or ignored are the program's own again.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  // execve does no PATH search, so the first word of the command must be a path the child can open
  // from its working directory.
  execve(argv[0], argv.data(), envp.data());
  _exit(127);
}

int decodeStatus(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  // A child killed by a signal is reported shell-style: SIGKILL (9) gives 137.
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

}  // namespace

std::vector<std::string> Launcher(const std::string& program) {
  std::vector<std::string> command;
  std::string_view built = kBuildDir;
  // The character after the build-directory prefix must be '/': with a build directory "/b",
  // "/b/x" gets the emulator but "/bx" does not.
  if (!kEmulator.empty() && program.starts_with(built) && program.size() > built.size() && program[built.size()] == '/')
    command.assign(kEmulator.begin(), kEmulator.end());
  command.push_back(program);
  return command;
}

Result Exec(const std::string& program, const Options& opts) {
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps the parent's ends of the pipes out of the program; dup2 makes copies on 0, 1
  // and 2 that stay open across execve.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
  auto env = environment(opts);
  auto command = Launcher(program);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execChild(command, opts, env);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // With SIGPIPE ignored, writing to a program that has closed its input fails with an error
  // instead of killing the test runner.
  signal(SIGPIPE, SIG_IGN);
  std::string input = opts.input;
  if (input.empty()) {
    // With no input, standard input is closed at once, so the program reads end-of-file right
    // away.
    close(in[1]);
    in[1] = -1;
  }
  Result r;
  auto deadline = std::chrono::steady_clock::now() + opts.timeout;
  // Counts the output streams, stdout and stderr, that have not reached end-of-file; the loop ends
  // when both have.
  int open = 2;
  size_t written = 0;
  while (open > 0) {
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // Past the deadline the program is killed; wait4 below still reaps it, so its status reports
      // the signal.
      kill(pid, SIGKILL);
      break;
    }
    // Once standard input is closed, only the first two entries are polled.
    if (poll(fds, in[1] >= 0 ? 3 : 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP is included so that a stream whose writer has gone is read once more, and that
      // read returns 0 and closes it.
      if (fds[i].revents & (POLLIN | POLLHUP)) {
        char buf[4096];
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
        } else {
          fds[i].fd = -1;
          close(i == 0 ? out[0] : err[0]);
          (i == 0 ? out[0] : err[0]) = -1;
          --open;
        }
      }
    }
    if (in[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      // Partial writes are resumed from `written` on the next round; a failed write (EPIPE once
      // the reader is gone) closes the pipe like a finished one.
      ssize_t n = write(in[1], input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if (n <= 0 || written == input.size()) {
        close(in[1]);
        in[1] = -1;
      }
    }
    if (out[0] < 0 && open > 0 && err[0] < 0) break;
  }
  if (in[1] >= 0) close(in[1]);
  if (out[0] >= 0) close(out[0]);
  if (err[0] >= 0) close(err[0]);
  int st = 0;
  rusage usage{};
  // ru_maxrss is kept as the kernel reports it, in KiB on Linux.
  wait4(pid, &st, 0, &usage);
  r.status = decodeStatus(st);
  r.maxResidentKiB = usage.ru_maxrss;
  return r;
}

Terminal::Terminal(const std::string& program, const Options& opts, int cols, int rows) {
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  auto env = environment(opts);
  auto command = Launcher(program);
  // forkpty gives the child the terminal's other side as its standard streams and sets the window
  // size, so the program sees cols x rows.
  pid_ = forkpty(&master_, nullptr, nullptr, &ws);
  if (pid_ < 0) throw std::runtime_error("forkpty");
  if (pid_ == 0) execChild(command, opts, env);
}

Terminal::~Terminal() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

// Returns false on timeout or when no more can be read; callers take false as "nothing more for
// now".
bool Terminal::readSome(std::chrono::milliseconds timeout) {
  pollfd fd{master_, POLLIN, 0};
  int r = poll(&fd, 1, static_cast<int>(timeout.count()));
  if (r <= 0) return false;
  char buf[4096];
  ssize_t n = read(master_, buf, sizeof buf);
  if (n <= 0) return false;  // EIO once the program has closed the terminal
  output_.append(buf, static_cast<size_t>(n));
  return true;
}

bool Terminal::WaitFor(const std::string& text, std::chrono::milliseconds timeout) {
  return WaitUntil([&](const std::string& out) { return out.find(text) != std::string::npos; }, timeout);
}

bool Terminal::WaitUntil(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The predicate is asked before any reading, so output already collected can satisfy it at once.
  while (!done(output_)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readSome(left)) return false;
  }
  return true;
}

void Terminal::Signal(int sig) { kill(pid_, sig); }

void Terminal::Type(const std::string& keys) {
  if (::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
    throw std::runtime_error("writing to the terminal failed");
  }
}

int Terminal::Wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int st = 0;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid_, SIGKILL);  // a program that does not end is a failure, not a hang of the suite
      waitpid(pid_, &st, 0);
      break;
    }
    // Output is read in slices of at most 100 ms while waiting, so a program writing much is not
    // held up by a full terminal buffer.
    if (readSome(std::min(left, std::chrono::milliseconds(100)))) continue;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      // After the program has been reaped, what it left in the terminal is read without waiting.
      while (readSome(std::chrono::milliseconds(0))) {
      }
      break;
    }
  }
  // Cleared so the destructor does not signal a process that has already been reaped.
  pid_ = -1;
  return decodeStatus(st);
}

Background::Background(const std::string& program, const Options& opts) {
  // Output and error go to separate files made by mkstemp, and they are read back by path whenever
  // asked.
  char tmpl[] = "/tmp/sondril-bg-XXXXXX";
  const int out = mkstemp(tmpl);
  out_ = tmpl;
  char tmpl2[] = "/tmp/sondril-bg-XXXXXX";
  const int err = mkstemp(tmpl2);
  err_ = tmpl2;
  if (out < 0 || err < 0) throw std::runtime_error("mkstemp");
  auto env = environment(opts);
  auto command = Launcher(program);
  pid_ = fork();
  if (pid_ == 0) {
    // Standard input is /dev/null, so the program reads end-of-file at once.
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out, 1);
    dup2(err, 2);
    execChild(command, opts, env);
  }
  close(out);
  close(err);
}

Background::~Background() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  unlink(out_.c_str());
  unlink(err_.c_str());
}

void Background::Signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

int Background::Wait(std::chrono::milliseconds timeout) {
  // Once the program has been reaped, every later call returns the same status.
  if (pid_ <= 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int st = 0;
  while (waitpid(pid_, &st, WNOHANG) != pid_) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);  // a program that does not end is a failure, not a hang of the suite
      waitpid(pid_, &st, 0);
      break;
    }
    usleep(10000);
  }
  pid_ = -1;
  status_ = decodeStatus(st);
  return status_;
}

bool Background::WaitFor(const std::string& text, bool err, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if ((err ? Err() : Out()).find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    int st = 0;
    if (pid_ > 0 && waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      status_ = decodeStatus(st);
      // The program may have written the text just before ending, so the output is checked once
      // more after it has been reaped.
      return (err ? Err() : Out()).find(text) != std::string::npos;
    }
    usleep(10000);
  }
}

std::string Background::Out() const { return ReadFileText(out_); }
std::string Background::Err() const { return ReadFileText(err_); }

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "sondril-e2e-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so tmpl holds the created path afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Adding owner permissions first lets remove_all enter directories a test made unreadable; the
  // error_code keeps the destructor from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& name, const std::string& contents) const {
  std::filesystem::path p = std::filesystem::path(path_) / name;
  // Names may hold subdirectories, which are created as needed.
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << contents;
  return p.string();
}

std::string ReadFileText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

StuckFifo::StuckFifo(const std::string& path) {
  if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
  // The reader is opened first because opening a FIFO for writing without blocking fails while
  // nobody has it open for reading.
  reader_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (reader_ < 0 || writer < 0) throw std::runtime_error("open fifo");
  const char block[512] = {};
  // Writes zero-filled blocks until the FIFO buffer is full and a non-blocking write fails.
  while (write(writer, block, sizeof block) > 0) {
  }
  close(writer);
}

StuckFifo::~StuckFifo() { close(reader_); }

std::string StuckFifo::Drain() {
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = read(reader_, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  return got;
}

namespace {
std::string procText(int pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
}  // namespace

// wchan holds the name of the kernel function the process sleeps in.
bool BlockedOnPipe(int pid) { return procText(pid, "wchan").find("pipe_write") != std::string::npos; }

bool SignalPending(int pid, int sig) {
  std::istringstream status(procText(pid, "status"));
  for (std::string line; std::getline(status, line);) {
    // SigPnd lists signals pending for the thread and ShdPnd those pending for the whole process,
    // as hex masks with bit sig-1 for signal sig; for SIGINT (2) that is mask 0x2.
    if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) {
      if (std::stoull(line.substr(7), nullptr, 16) & (1ull << (sig - 1))) return true;
    }
  }
  return false;
}

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // done is asked once more after the deadline, so a condition that holds by then still counts.
  return done();
}

}  // namespace e2e
