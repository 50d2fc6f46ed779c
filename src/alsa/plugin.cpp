// The sound tap: an ALSA PCM plug-in (type sondril) in front of another PCM.
// It hands every transfer to its slave unchanged and copies the samples into
// the shared-memory ring of alsa/ring.h for Sondril's meters.
//
//   pcm.tap { type sondril slave.pcm "hw:0" path "/dev/shm/sondril-tap" }
//
// It runs inside the player's process, in the thread that writes the sound,
// so it never blocks and never fails the stream: the ring is opened without
// blocking, written without locks, and when it cannot be had the sound plays
// on untapped and one line goes to ALSA's error log (once each time the
// device is opened; it is tried again at each set-up of the stream).
//
// The ring file: the path must be absolute and no part of it a symbolic
// link; an existing file must be a regular file with one link and not
// writable by everyone. A new one is made with mode 0660, in the group
// "audio" when the player is in it or runs as root (the players and
// Sondril share that group), else in the player's own group. The file is only ever grown to
// the ring's size, never shrunk.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "alsa/ring.h"

namespace {

tap::Sample sampleOf(snd_pcm_format_t f) {
  switch (f) {
    case SND_PCM_FORMAT_S16_LE: return tap::Sample::S16;
    case SND_PCM_FORMAT_S24_LE: return tap::Sample::S24;
    case SND_PCM_FORMAT_S24_3LE: return tap::Sample::S24_3;
    case SND_PCM_FORMAT_S32_LE: return tap::Sample::S32;
    case SND_PCM_FORMAT_FLOAT_LE: return tap::Sample::F32;
    default: return tap::Sample::None;
  }
}

// The group "audio" when this process is in it (or is root, which may give
// a file any group), else -1.
gid_t audioGroup() {
  char buf[4096];
  group g{}, *found = nullptr;
  if (getgrnam_r("audio", &g, buf, sizeof buf, &found) != 0 || found == nullptr) return gid_t(-1);
  if (getegid() == g.gr_gid || geteuid() == 0) return g.gr_gid;
  gid_t groups[64];
  const int n = getgroups(64, groups);
  for (int i = 0; i < n; ++i) {
    if (groups[i] == g.gr_gid) return g.gr_gid;
  }
  return gid_t(-1);
}

// Opens the directory that holds `path`'s last part, refusing symbolic
// links on the way; `last` gets the last part. -1 with errno on failure.
int openParent(const char* path, const char** last) {
  if (path[0] != '/') {
    errno = EINVAL;
    return -1;
  }
  int dir = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  const char* p = path;
  for (;;) {
    while (*p == '/') ++p;
    const char* end = std::strchr(p, '/');
    if (end == nullptr) break;
    char part[256];
    const size_t len = size_t(end - p);
    if (len >= sizeof part) {
      close(dir);
      errno = ENAMETOOLONG;
      return -1;
    }
    std::memcpy(part, p, len);
    part[len] = '\0';
    const int next = openat(dir, part, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int err = errno;
    struct stat st {};
    if (next < 0 && err == ENOTDIR && fstatat(dir, part, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      err = ELOOP;
    }
    close(dir);
    if (next < 0) {
      errno = err;
      return -1;
    }
    dir = next;
    p = end;
  }
  if (*p == '\0') {
    close(dir);
    errno = EISDIR;
    return -1;
  }
  *last = p;
  return dir;
}

struct Tap {
  snd_pcm_extplug_t ext{};
  char* path = nullptr;
  tap::Header* ring = nullptr;
  bool complained = false;  // one message for each opening of the device
  tap::Format format;
  unsigned sampleBits = 0;
  tap::Writer writer;
  // Frames of a transfer whose channels are not interleaved in one buffer
  // are gathered here first.
  alignas(8) std::byte gathered[8192];
};

// Maps the ring, making the file when there is none. Returns an error text
// or nullptr.
const char* openRing(Tap* t) {
  const char* last = nullptr;
  const int dir = openParent(t->path, &last);
  if (dir < 0) {
    if (errno == EINVAL) return "want an absolute path";
    return errno == ELOOP ? "a symbolic link" : strerror(errno);
  }
  const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  bool made = true;
  int fd = openat(dir, last, flags | O_CREAT | O_EXCL, 0660);
  if (fd < 0 && errno == EEXIST) {
    made = false;
    fd = openat(dir, last, flags);
  }
  const int openErr = errno;
  close(dir);
  if (fd < 0 && openErr == EISDIR) return "not a regular file";
  if (fd < 0) return openErr == ELOOP ? "a symbolic link" : strerror(openErr);
  struct stat st {};
  const char* why = nullptr;
  if (fstat(fd, &st) != 0) {
    why = strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
  } else if (st.st_nlink != 1) {
    why = "a file with more than one link";
  } else if ((st.st_mode & S_IWOTH) != 0) {
    why = "a file everyone may write";
  }
  // Someone else's file is left as it is: its start must be a ring's, or
  // nothing yet.
  if (why == nullptr && st.st_size > 0) {
    char head[16] = {};
    const ssize_t n = pread(fd, head, sizeof head, 0);
    static constexpr char zero[sizeof head] = {};
    uint32_t version = 0, headerBytes = 0;
    std::memcpy(&version, head + 8, 4);
    std::memcpy(&headerBytes, head + 12, 4);
    if (n < 0) {
      why = strerror(errno);
    } else if (std::memcmp(head, zero, size_t(n)) == 0) {
      // Zeros: a ring being made by another player at this moment.
    } else if (n < ssize_t(sizeof head) || std::memcmp(head, tap::kMagic, sizeof tap::kMagic) != 0) {
      why = "not a sound tap ring";
    } else if (version != tap::kVersion || headerBytes != tap::kHeaderBytes) {
      why = "a ring of another version";
    }
  }
  if (why == nullptr && made) {
    // The mode as asked, whatever the player's umask; the group the readers share.
    const gid_t audio = audioGroup();
    if (audio != gid_t(-1)) (void)!fchown(fd, uid_t(-1), audio);
    (void)fchmod(fd, 0660);
  }
  if (why == nullptr && st.st_size < off_t(tap::kFileBytes) && ftruncate(fd, off_t(tap::kFileBytes)) != 0) {
    why = strerror(errno);
  }
  void* map = MAP_FAILED;
  if (why == nullptr) {
    map = mmap(nullptr, tap::kFileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) why = strerror(errno);
  }
  close(fd);
  if (why != nullptr) return why;
  auto* h = static_cast<tap::Header*>(map);
  static constexpr char zero[8] = {};
  if (std::memcmp(h->magic, zero, sizeof zero) == 0) {
    tap::Writer::Stamp(h);
  } else if (std::memcmp(h->magic, tap::kMagic, sizeof tap::kMagic) != 0) {
    why = "not a sound tap ring";
  } else if (h->version != tap::kVersion || h->headerBytes != tap::kHeaderBytes || h->dataBytes != tap::kDataBytes) {
    why = "a ring of another version";
  }
  if (why != nullptr) {
    munmap(map, tap::kFileBytes);
    return why;
  }
  t->ring = h;
  return nullptr;
}

void closeRing(Tap* t) {
  if (t->ring != nullptr) munmap(t->ring, tap::kFileBytes);
  t->ring = nullptr;
}

Tap* tapOf(snd_pcm_extplug_t* ext) { return static_cast<Tap*>(ext->private_data); }

// Where frame `offset` of channel c starts.
const std::byte* at(const snd_pcm_channel_area_t& a, snd_pcm_uframes_t offset) {
  return static_cast<const std::byte*>(a.addr) + (a.first + a.step * offset) / 8;
}

// The ring gets the frames [offset, offset + size) of `areas`.
void copyToRing(Tap* t, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
  const unsigned channels = t->format.channels;
  const unsigned frameBits = t->sampleBits * channels;
  bool interleaved = true;
  for (unsigned c = 0; c < channels && interleaved; ++c) {
    interleaved = areas[c].addr == areas[0].addr && areas[c].step == frameBits &&
                  areas[c].first == areas[0].first + c * t->sampleBits && areas[0].first % 8 == 0;
  }
  if (interleaved) {
    t->writer.Write(t->ring, t->format, at(areas[0], offset), uint32_t(size));
    return;
  }
  // Channels apart (or in an odd order): gathered into frames a block at a time.
  const unsigned bytes = t->sampleBits / 8, frameBytes = bytes * channels;
  const snd_pcm_uframes_t block = sizeof t->gathered / frameBytes;
  while (size > 0) {
    const snd_pcm_uframes_t n = size < block ? size : block;
    std::byte* out = t->gathered;
    for (snd_pcm_uframes_t f = 0; f < n; ++f) {
      for (unsigned c = 0; c < channels; ++c, out += bytes) std::memcpy(out, at(areas[c], offset + f), bytes);
    }
    t->writer.Write(t->ring, t->format, t->gathered, uint32_t(n));
    offset += n;
    size -= n;
  }
}

snd_pcm_sframes_t transfer(snd_pcm_extplug_t* ext, const snd_pcm_channel_area_t* dst, snd_pcm_uframes_t dstOffset,
                           const snd_pcm_channel_area_t* src, snd_pcm_uframes_t srcOffset, snd_pcm_uframes_t size) {
  Tap* t = tapOf(ext);
  snd_pcm_areas_copy(dst, dstOffset, src, srcOffset, ext->channels, size, ext->format);
  // Playback: the player's frames are the source; capture: what the slave recorded.
  if (t->ring != nullptr && t->format.sample != tap::Sample::None) copyToRing(t, src, srcOffset, size);
  return snd_pcm_sframes_t(size);
}

int hwParams(snd_pcm_extplug_t* ext, snd_pcm_hw_params_t*) {
  Tap* t = tapOf(ext);
  t->format = {};
  const tap::Sample s = sampleOf(ext->format);
  // Formats the ring cannot say pass through untapped.
  if (s != tap::Sample::None && ext->channels >= 1 && ext->channels <= 8) {
    t->format = {s, ext->rate, ext->channels};
    t->sampleBits = unsigned(snd_pcm_format_physical_width(ext->format));
  }
  if (t->ring == nullptr && t->format.sample != tap::Sample::None) {
    // Tried again at each set-up: /dev/shm may appear after the player starts.
    const char* why = openRing(t);
    if (why != nullptr && !t->complained) {
      t->complained = true;
      SNDERR("sondril tap: ring %s unavailable, playing on without it: %s", t->path, why);
    }
  }
  return 0;
}

int closeTap(snd_pcm_extplug_t* ext) {
  Tap* t = tapOf(ext);
  closeRing(t);
  std::free(t->path);
  t->~Tap();
  std::free(t);
  return 0;
}

const snd_pcm_extplug_callback_t callbacks = {
    .transfer = transfer,
    .close = closeTap,
    .hw_params = hwParams,
    .hw_free = nullptr,
    .dump = nullptr,
    .init = nullptr,
    .query_chmaps = nullptr,
    .get_chmap = nullptr,
    .set_chmap = nullptr,
};

}  // namespace

// ALSA looks these two up by name; everything else stays inside.
#pragma GCC visibility push(default)
extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(sondril) {
  snd_config_t* slave = nullptr;
  const char* path = tap::kDefaultPath;
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, conf) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* id = nullptr;
    if (snd_config_get_id(n, &id) < 0) continue;
    if (std::strcmp(id, "comment") == 0 || std::strcmp(id, "type") == 0 || std::strcmp(id, "hint") == 0) continue;
    if (std::strcmp(id, "slave") == 0) {
      slave = n;
      continue;
    }
    if (std::strcmp(id, "path") == 0) {
      if (snd_config_get_string(n, &path) < 0 || path[0] == '\0') {
        SNDERR("sondril tap: path must be a file name");
        return -EINVAL;
      }
      continue;
    }
    SNDERR("sondril tap: unknown field %s", id);
    return -EINVAL;
  }
  if (slave == nullptr) {
    SNDERR("sondril tap: no slave defined");
    return -EINVAL;
  }
  // Made with malloc, not operator new: the plug-in needs no C++ runtime.
  void* mem = std::malloc(sizeof(Tap));
  if (mem == nullptr) return -ENOMEM;
  Tap* t = new (mem) Tap;
  t->path = strdup(path);
  if (t->path == nullptr) {
    t->~Tap();
    std::free(t);
    return -ENOMEM;
  }
  t->ext.version = SND_PCM_EXTPLUG_VERSION;
  t->ext.name = "Sondril sound tap";
  t->ext.callback = &callbacks;
  t->ext.private_data = t;
  int err = snd_pcm_extplug_create(&t->ext, name, root, slave, stream, mode);
  if (err < 0) {
    std::free(t->path);
    t->~Tap();
    std::free(t);
    return err;
  }
  // A pure tap: whatever format and channels the player asks, the slave gets.
  snd_pcm_extplug_set_param_link(&t->ext, SND_PCM_EXTPLUG_HW_FORMAT, 1);
  snd_pcm_extplug_set_param_link(&t->ext, SND_PCM_EXTPLUG_HW_CHANNELS, 1);
  *pcmp = t->ext.pcm;
  return 0;
}

SND_PCM_PLUGIN_SYMBOL(sondril)

}  // extern "C"
#pragma GCC visibility pop
