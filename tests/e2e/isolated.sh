#!/bin/sh
# Runs the command with a process table of its own where the system allows it (a user and a
# PID namespace): the instance toggle of the copies under test then neither sees nor kills a
# murmel outside (the user's own popup, another test run's copies), nor can theirs kill ours.
# When the namespace ends, so does everything left in it (X server, window manager, copies).
# Without namespaces the command runs as it is, and the tests must not share the machine with
# another murmel.
set -eu
isolate="unshare --user --map-root-user --pid --fork --mount-proc --kill-child"
if $isolate true 2>/dev/null; then
  exec $isolate "$@"
fi
exec "$@"
