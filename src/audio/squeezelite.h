// The layout of squeezelite's visualiser export (its struct vis_t in
// output_vis.c), for the source that reads it and the tests that write it.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <ctime>

namespace audio {

// Where POSIX shared memory lives on Linux: shm_open("/squeezelite-<MAC>")
// is the file /dev/shm/squeezelite-<MAC>.
inline constexpr const char* SqueezeliteDir = "/dev/shm";

struct SqueezeliteVis {
  static constexpr uint32_t kSamples = 16384;  // VIS_BUF_SIZE: samples, not frames
  pthread_rwlock_t rwlock;                     // process-shared, made by squeezelite
  uint32_t buf_size;
  uint32_t buf_index;  // the next sample written
  bool running;
  uint32_t rate;
  time_t updated;
  int16_t buffer[kSamples];  // left, right, left, ...
};

}  // namespace audio
