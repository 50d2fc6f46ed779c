// Running the built programs as a user would: arguments, environment, working
// directory, standard streams, exit status; a pseudo-terminal where the
// program needs one.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

struct Options {
  std::vector<std::string> args;
  // Variables to set (a value) or remove (nullopt); the rest is inherited.
  std::map<std::string, std::optional<std::string>> env;
  std::string cwd;    // empty: inherit
  std::string input;  // written to standard input, which is then closed
  std::chrono::milliseconds timeout{20000};
};

struct Result {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
  // The most memory the program (with an emulator, the emulator) had
  // resident at once, in KiB.
  long maxResidentKiB = 0;
};

// Starts `program` with `opts` and collects what it writes until it ends.
// Programs built by this project are started through the build's emulator
// when it has one (see Launcher).
Result Exec(const std::string& program, const Options& opts);

// The command line that starts `program`: the program alone, or, for a program
// built by this project for another machine, the emulator (qemu-arm -L /)
// followed by the program, since the test machine may not run that machine's
// programs by itself.
std::vector<std::string> Launcher(const std::string& program);

// A program running on a pseudo-terminal: standard input, output and error
// all go to the terminal, which is 80 x 24 unless told otherwise.
class Terminal {
 public:
  Terminal(const std::string& program, const Options& opts, int cols = 80, int rows = 24);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Reads until `text` has appeared in the output; false on timeout or end.
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Reads until `done` holds for the output; false on timeout or end.
  bool WaitUntil(const std::function<bool(const std::string&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void Signal(int sig);
  // Types `keys` on the terminal's keyboard.
  void Type(const std::string& keys);
  // The process id of the program (of the emulator running it, if any).
  int Pid() const { return pid_; }
  // Reads to the end and returns the exit status (128 + signal when killed).
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  const std::string& Output() const { return output_; }

 private:
  bool readSome(std::chrono::milliseconds timeout);
  int master_ = -1;
  int pid_ = -1;
  std::string output_;
};

// A program running in the background with its standard output and error
// going to files, which can be read at any time; standard input is empty.
// It is killed at destruction if it is still running.
class Background {
 public:
  Background(const std::string& program, const Options& opts);
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  int Pid() const { return pid_; }
  void Signal(int sig);
  // Waits for the end and returns the exit status (128 + signal when
  // killed); kills the program when it does not end in time.
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Polls the output (Err() when `err`) until `text` appears; false on
  // timeout or when the program has ended without writing it.
  bool WaitFor(const std::string& text, bool err, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::string Out() const;
  std::string Err() const;

 private:
  std::string out_, err_;
  int pid_ = -1;
  int status_ = -1;
};

// A fresh temporary directory, removed with its contents at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& Path() const { return path_; }
  std::string Write(const std::string& name, const std::string& contents) const;

 private:
  std::string path_;
};

std::string ReadFileText(const std::string& path);

// A FIFO whose reader has stopped reading: its buffer is full, so a program
// that writes to it blocks until the test drains it.
class StuckFifo {
 public:
  explicit StuckFifo(const std::string& path);
  ~StuckFifo();
  StuckFifo(const StuckFifo&) = delete;
  StuckFifo& operator=(const StuckFifo&) = delete;
  // Reads what the FIFO holds now (the filling first).
  std::string Drain();

 private:
  int reader_ = -1;
};

// Whether the process (its main thread) waits in a write to a pipe or FIFO.
bool BlockedOnPipe(int pid);
// Whether `sig` is pending for the process, not yet taken by it.
bool SignalPending(int pid, int sig);
// Asks `done` every 10 ms until it holds; false if it never does in time.
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace e2e
