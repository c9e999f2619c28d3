# Sourced by the benchmark scripts: installs the sound server if missing, starts a private
# PulseAudio server with a null sink for this shell (PULSE_SERVER exported) and stops it on exit.
missing=()
for p in pulseaudio pulseaudio-utils libasound2-plugins alsa-utils; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq && $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

dir=$(mktemp -d)
server=""
cleanup() {
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null || true
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
mkdir -p "$dir/run" "$dir/home"
export PULSE_RUNTIME_PATH="$dir/run" HOME="$dir/home" PULSE_SERVER="unix:$dir/pulse.sock"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  -L "module-native-protocol-unix socket=$dir/pulse.sock auth-anonymous=1" \
  -L "module-null-sink sink_name=capsule rate=44100 format=s16le channels=2" \
  -L module-always-sink >"$dir/server.log" 2>&1 &
server=$!
for _ in $(seq 100); do [ -S "$dir/pulse.sock" ] && break; sleep 0.05; done
pactl set-default-sink capsule

