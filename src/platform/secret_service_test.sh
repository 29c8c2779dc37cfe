#!/usr/bin/env bash
# Runs the credential-store tests against a real Secret Service: a private session bus with a
# GNOME Keyring daemon unlocked by a throwaway password, both in a temporary home that is
# removed afterwards. Exits 77 (skipped) when dbus-daemon or gnome-keyring-daemon is missing.
set -euo pipefail
test_binary="$1"
command -v dbus-daemon >/dev/null && command -v gnome-keyring-daemon >/dev/null && command -v dbus-send >/dev/null || {
  echo "dbus-daemon or gnome-keyring-daemon is not installed; skipping"
  exit 77
}

home="$(mktemp -d)"
bus_pid=""
keyring_pid=""
cleanup() {
  for pid in $keyring_pid $bus_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$home"
}
trap cleanup EXIT

export HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$home/bus-address" &
bus_pid=$!
for _ in $(seq 50); do
  [ -s "$home/bus-address" ] && break
  sleep 0.1
done
DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$home/bus-address")"
export DBUS_SESSION_BUS_ADDRESS

printf 'kavaleon-test' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
keyring_pid=$!

for _ in $(seq 50); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
       org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
    status=0
    KAVALEON_TEST_SECRET_SERVICE=1 "$test_binary" --gtest_filter='SecretService.*' || status=$?
    exit "$status"
  fi
  sleep 0.1
done
echo "the keyring daemon did not come up on the private bus"
exit 1
