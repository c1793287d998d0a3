#!/bin/sh
# Takes a picture of every VyrAdmin dialog and page, as a real X server (Xvfb) shows them,
# into a folder: the main dialog, the host dialog, the three configuration pages with the
# messages for a clients list too long to send and (against the peer) one whose write was
# not confirmed, the user page (a change refused as changed since read, a user added
# meanwhile, and a long message in its status line), the
# summary page with rows and the message for a month without accounting, the user list
# (all, and by a prefix), the service dialog (after a restart, and after a restart of the
# stopped accounting service with its warning), two messages and, against the server, the
# failed restart to an IP Address that is not on the host.
#
#   tool/gui/screenshots.sh [OUTDIR]          against VyrRadius started in a temporary home
#   tool/gui/screenshots.sh [OUTDIR] --peer   against sample data built into the picture taker
#
# OUTDIR defaults to build/screenshots; BUILD names the build folder (default build).
set -eu
cd "$(dirname "$0")/../.."
out=${1:-build/screenshots}
mode=${2:-server}
build=${BUILD:-build}
mkdir -p "$out"
out=$(cd "$out" && pwd)

cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target VyrAdminShots VyrRadius >/dev/null

shots=$(find "$build" -name VyrAdminShots -type f -perm -u+x | head -n 1)
server=$(find "$build" -name VyrRadius -type f -perm -u+x | head -n 1)

if [ "$mode" = "--peer" ]; then
  xvfb-run -a -s "-screen 0 1280x1024x24" "$shots" "$out" --peer
  exit 0
fi

# A home of its own: the program beside its folders, free loopback ports, one month of
# accounting summary for the summary page.
home=$(mktemp -d /tmp/vyradmin-shots.XXXXXX)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT INT TERM
cp "$server" "$home/VyrRadius"
cp -r config users "$home/"
# The server refuses folders holding secrets that other users may open.
mkdir -p "$home/logs"
chmod -R go-rwx "$home/config" "$home/users" "$home/logs"
ports=$(python3 -c 'import socket
s=[socket.socket() for _ in range(4)]
[x.bind(("127.0.0.1",0)) for x in s]
print(" ".join(str(x.getsockname()[1]) for x in s))')
set -- $ports
sed -i -e "s/^IPAddress *=.*/IPAddress = 127.0.0.1/" -e "s/^Auth *=.*/Auth = $1/" \
  -e "s/^Acct *=.*/Acct = $2/" -e "s/^AdminPort *=.*/AdminPort = $3/" "$home/config/VyrRadius.cfg"
admin=$3
# The TLS link on a free port too, never the shipped 7443.
sed -i "/^AdminTLSPort *=/d" "$home/config/VyrRadius.cfg"
echo "AdminTLSPort = $4" >>"$home/config/VyrRadius.cfg"
cat > "$home/logs/AcctSum.07.1999.log" <<'LINES'
07/08/1999 22:18:12;10.0.0.1;7;bob;abc123;3725;10240;204800
07/12/1999 08:01:55;10.0.0.1;3;bob;abc200;86461;3000000000;4000000000
07/20/1999 11:11:11;10.0.0.1;5;carol;abc300;120;10;20
07/30/1999 17:45:00;10.0.0.2;12;bob;abd007;59;512;1024
LINES

(cd "$home" && exec ./VyrRadius -debug >"$home/server.out" 2>&1) &
pid=$!
tries=0
until grep -q "Admin Server Listening" "$home/server.out" 2>/dev/null; do
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ] || ! kill -0 "$pid" 2>/dev/null; then
    echo "VyrRadius did not start:" >&2
    cat "$home/server.out" >&2
    exit 1
  fi
  sleep 0.1
done

# The administration secret the first start made for this machine, as it showed it.
secret=$(sed -n 's/^New Secret for Administration Workstation 127\.0\.0\.1: \([^ ]*\) .*/\1/p' \
  "$home/server.out")
[ -n "$secret" ] || secret=$(awk '$1 == "127.0.0.1" { print $2 }' "$home/config/Clients.cfg")
xvfb-run -a -s "-screen 0 1280x1024x24" "$shots" "$out" 127.0.0.1 "$admin" "$secret"
