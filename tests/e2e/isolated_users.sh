#!/bin/sh
# As isolated.sh, but where user ids stay real: run as root, a PID namespace alone (no user
# namespace, which would map no uid but root), so a test can start a copy as another user;
# run as anyone else, a user namespace that maps that user's own id to itself, so programs that
# refuse to run as root (a compositor) still run, and a test that needs another user skips.
# Without namespaces it is isolated.sh.
set -eu
isolate="unshare --pid --fork --mount-proc --kill-child"
if [ "$(id -u)" = 0 ] && $isolate true 2>/dev/null; then
  exec $isolate "$@"
fi
own="unshare --user --map-current-user --pid --fork --mount-proc --kill-child"
if [ "$(id -u)" != 0 ] && $own true 2>/dev/null; then
  exec $own "$@"
fi
exec sh "$(dirname "$0")/isolated.sh" "$@"
