#!/bin/sh
# The example game under Bazel with a shared cache: an HTTP cache (nginx
# with WebDAV PUT, on 127.0.0.1, in a temporary folder) takes the first
# build's results, a build from a second output root gets every kit action
# from it, and the outputs are make's, byte for byte; a changed source runs
# its own actions alone. Then the rules' failures: an input the rule does not
# declare fails the action (in the sandbox, the tool cannot read it; without
# the sandbox, the depfile check names it), and a failed action leaves
# nothing in the cache.
#
#   check_bazel.sh BINDIR SOURCEDIR EXAMPLEOUTPUTS
#
# Skipped (77) with the reason when bazel or nginx is missing.
set -eu
bin=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
made=$3
for tool in bazel nginx; do
  command -v $tool >/dev/null 2>&1 || { echo "no $tool (apt-get install bazel-bootstrap nginx): skipped"; exit 77; }
done
work=$(mktemp -d)
nginx_pid=
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  for base in "$work"/base*; do
    [ -d "$base" ] && (cd "$work/examples" && bazel --output_user_root="$work/root" --output_base="$base" shutdown >/dev/null 2>&1) || true
  done
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; exit 1; }
cp -R "$src/bazel" "$src/examples" "$work/"

# The cache: nginx serving a folder, PUT writing into it.
mkdir -p "$work/cache" "$work/nginx"
chmod 777 "$work/cache"
port=$((20000 + $$ % 20000))
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  access_log $work/nginx/access.log;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$port;
    root $work/cache;
    client_max_body_size 0;
    location / {
      dav_methods PUT;
      create_full_put_path on;
      dav_access user:rw group:rw all:rw;
    }
  }
}
CONF
[ "$(id -u)" = 0 ] && sed -i "1i user root root;" "$work/nginx/nginx.conf"
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
ready=
for _ in 1 2 3 4 5 6 7 8 9 10; do
  if curl -s -o /dev/null "http://127.0.0.1:$port/" 2>/dev/null || wget -q -O /dev/null "http://127.0.0.1:$port/" 2>/dev/null; then ready=1; break; fi
  sleep 0.5
done
[ -n "$ready" ] || { cat "$work/nginx/error.log" 2>/dev/null; echo "the cache server cannot start here: skipped"; exit 77; }

export KMT_KIT_BIN="$bin"
build() {  # BASE LOG [bazel options...]
  base=$1 log=$2
  shift 2
  (cd "$work/examples" && bazel --output_user_root="$work/root" --output_base="$work/$base" build \
     --remote_cache="http://127.0.0.1:$port" "$@" //:game >"$work/$log" 2>&1)
}
# "INFO: 10 processes: 9 remote cache hit, 1 internal." the numbers of each kind.
count() {  # LOG KIND
  sed -n 's/^INFO: [0-9]* processes*: //p' "$work/$1" | tail -n 1 | tr ',' '\n' |
    sed -n "s/^ *\([0-9]*\) $2.*/\1/p" | head -n 1
}
kit_actions=9  # four pictures, the container, the help, two languages, the archive

start=$(date +%s)
build base1 first.log || { cat "$work/first.log"; fail "the first build"; }
first_time=$(($(date +%s) - start))
ran=$(count first.log linux-sandbox)
[ "${ran:-0}" -eq $kit_actions ] || { cat "$work/first.log"; fail "the first build ran ${ran:-0} actions, not $kit_actions"; }

start=$(date +%s)
build base2 second.log || { cat "$work/second.log"; fail "the build from a second output root"; }
second_time=$(($(date +%s) - start))
hits=$(count second.log "remote cache hit")
ran=$(count second.log linux-sandbox)
[ "${hits:-0}" -eq $kit_actions ] && [ -z "$ran" ] ||
  { cat "$work/second.log"; fail "the second output root got ${hits:-0} cache hits and ran ${ran:-0} actions"; }
out="$work/base2/execroot/game/bazel-out/k8-fastbuild/bin"
if [ -d "$made" ]; then
  for f in GAME.VFS GAME.RIF lang/english.LAN lang/english.PAS lang/deutsch.LAN pictures/logo.VIF \
           pictures/title.VIF; do
    cmp "$out/$f" "$made/$f" || fail "$f is not make's"
  done
  cmp "$out/game.HLP" "$made/help/game.HLP" || fail "game.HLP is not make's"
fi

# A changed text: its own action and the archive's run, nothing else (a
# change that leaves a file's bytes as they were runs nothing after it).
sed -i 's/Pilot!/Pilotin!/' "$work/examples/lang/deutsch.txt"
build base2 changed.log || { cat "$work/changed.log"; fail "the build after a change"; }
ran=$(count changed.log linux-sandbox)
[ "${ran:-0}" -eq 2 ] || { cat "$work/changed.log"; fail "a changed translation ran ${ran:-0} actions, not 2"; }

# An input the rule does not declare: the container's manifest names a
# font the rule leaves out.
sed -i 's|glob(\["res/\*"\])|["res/theme.snd"]|' "$work/examples/BUILD.bazel"
if build base3 sandboxed.log; then cat "$work/sandboxed.log"; fail "an undeclared input built in the sandbox"; fi
grep -q "cannot open .*res/title.fnt" "$work/sandboxed.log" ||
  { cat "$work/sandboxed.log"; fail "the sandbox's refusal is not named"; }
if build base3 local.log --spawn_strategy=local; then cat "$work/local.log"; fail "an undeclared input built without the sandbox"; fi
grep -q "the tool read .*res/title.fnt, which the rule does not declare" "$work/local.log" ||
  { cat "$work/local.log"; fail "the depfile check did not name the undeclared input"; }
# Nothing of the failed action is in the cache: a fresh root fails the same.
if build base4 again.log --spawn_strategy=local; then cat "$work/again.log"; fail "a failed action's result came from the cache"; fi
echo "ok: $kit_actions kit actions ran in ${first_time}s, then $hits remote cache hits from a second output root in ${second_time}s; outputs equal make's"
