#!/bin/sh
# As isolated.sh, but where other user ids stay real: run as root, a PID namespace alone (no
# user namespace, which would map no uid but root), so a test can start a copy as another user.
# Anywhere else it is isolated.sh, and such a test skips.
set -eu
isolate="unshare --pid --fork --mount-proc --kill-child"
if [ "$(id -u)" = 0 ] && $isolate true 2>/dev/null; then
  exec $isolate "$@"
fi
exec sh "$(dirname "$0")/isolated.sh" "$@"
