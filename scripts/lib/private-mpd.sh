# A private MPD for the demo and the CPU measurement, sourced by them: a
# configuration, a Unix socket, a database and a state file in a directory of
# its own, a FIFO output (44100:16:2) with a software mixer, and generated
# tracks: a tone sweeping up or down, with its own spectrogram embedded as
# the cover picture. It never touches a system MPD.
#
#   private_mpd_start DIR "artist|title|album|seconds" ...
#       makes the tracks, starts MPD on DIR/socket, queues them on repeat and
#       plays; sets PRIVATE_MPD_PID and exports MPD_HOST=DIR/socket. The FIFO
#       is $PRIVATE_MPD_FIFO when set, else DIR/fifo.
#   private_mpd_stop
#       ends it.

private_mpd_start() {
  local dir=$1
  shift
  mkdir -p "$dir/music"
  local n=0 track artist title album seconds file
  for track in "$@"; do
    IFS='|' read -r artist title album seconds <<<"$track"
    n=$((n + 1))
    file=$(printf '%s/music/%02d.flac' "$dir" "$n")
    # Quiet low-rate mono sweeps, up and down by turns: small files that
    # decode with almost no work and walk across a spectrum's bars.
    local sweep=55:11000
    [ $((n % 2)) = 0 ] && sweep=11000:55
    sox -q -n -r 22050 -c 1 -b 16 "$file" synth "$seconds" sine "$sweep" vol 0.3
    sox "$file" -n spectrogram -x 240 -y 240 -r -o "$dir/cover$n.png"
    metaflac --remove-all-tags --set-tag="ARTIST=$artist" --set-tag="TITLE=$title" \
      --set-tag="ALBUM=$album" --set-tag="TRACKNUMBER=$n" --set-tag="DATE=2026" \
      --import-picture-from="$dir/cover$n.png" "$file"
  done
  cat >"$dir/mpd.conf" <<CONF
music_directory "$dir/music"
db_file "$dir/database"
state_file "$dir/state"
log_file "$dir/log"
bind_to_address "$dir/socket"
auto_update "no"
zeroconf_enabled "no"
audio_output {
  type "fifo"
  name "fifo"
  path "${PRIVATE_MPD_FIFO:-$dir/fifo}"
  format "44100:16:2"
  mixer_type "software"
}
CONF
  mpd --no-daemon "$dir/mpd.conf" 2>"$dir/stderr" &
  PRIVATE_MPD_PID=$!
  export MPD_HOST=$dir/socket
  local i
  for i in $(seq 100); do
    [ -S "$MPD_HOST" ] && mpc -q status >/dev/null 2>&1 && break
    sleep 0.05
  done
  mpc -q update --wait
  mpc -q add /
  mpc -q repeat on
  mpc -q volume 80
  mpc -q play
}

private_mpd_stop() {
  if [ -n "${PRIVATE_MPD_PID:-}" ]; then
    kill "$PRIVATE_MPD_PID" 2>/dev/null || true
    wait "$PRIVATE_MPD_PID" 2>/dev/null || true
    PRIVATE_MPD_PID=
  fi
}
