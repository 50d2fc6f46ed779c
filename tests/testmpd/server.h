// A private MPD for tests: a configuration, a Unix socket, a database and a
// state file in a temporary directory, a null output with a software mixer,
// and a music directory of short tagged tracks generated with sox and
// metaflac. Nothing here touches a system MPD.
#pragma once

#include <string>
#include <vector>

namespace testmpd {

// What is missing to run one ("mpd", "sox", "metaflac"), or empty.
std::string Missing();

struct Track {
  std::string file, artist, title, album;
  int seconds;
};

// A TCP port on 127.0.0.1 that nothing listens on right now.
int FreePort();

// The tracks every server's music directory holds, in queue order.
const std::vector<Track>& Tracks();

// A track of the sound tests: a sine tone in 44.1 kHz, 16 bit, stereo FLAC.
struct Tone {
  std::string file, title;
  double hz = 1000;  // 0: silence
  double dbfs = 0;   // the sine's peak level
  int seconds = 30;
  std::string cover;  // a picture file embedded in the track, or empty
};

class Server {
 public:
  // Makes the directory and starts MPD with the tracks queued, stopped.
  // `password`, when set, is needed for everything. A `tcpPort` other
  // than 0 opens 127.0.0.1:tcpPort beside the socket.
  explicit Server(std::string password = "", int tcpPort = 0);
  // Makes the directory and starts MPD with `tones` queued, stopped; its only
  // output is a FIFO at Fifo() in 44100:16:2, without a mixer.
  explicit Server(const std::vector<Tone>& tones);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const std::string& Socket() const { return socket_; }
  const std::string& Dir() const { return dir_; }
  std::string Fifo() const { return dir_ + "/fifo"; }

  // Ends MPD (it saves its state) and starts it again on the same files.
  void Stop();
  void Start();
  bool Running() const { return pid_ > 0; }

  // Commands, through libmpdclient; each aborts the test on failure.
  void Play(unsigned position = 0);
  void Pause();
  void Next();
  void Volume(unsigned percent);

  // What the player reports now: the mixer volume (-1 without a mixer) and
  // the state ("play", "pause", "stop").
  struct Status {
    int volume;
    std::string state;
  };
  Status Now();

 private:
  void run(const std::vector<std::string>& command);
  // Writes the configuration with `output`, starts MPD and queues `files`.
  void begin(const std::string& output, int tcpPort, const std::vector<std::string>& files);
  std::string dir_, socket_, password_;
  int pid_ = -1;
};

}  // namespace testmpd
