#!/bin/sh
# Runs a test program as an unprivileged user (nobody): root opens every device node, so the case of
# an interface the user may not open needs a user. Exit 77 (skipped) where that cannot be arranged.
if [ "$(id -u)" -ne 0 ]; then
  exec "$@"
fi
command -v setpriv >/dev/null 2>&1 || { echo "setpriv is missing: cannot run as a user"; exit 77; }
as_user="setpriv --reuid=65534 --regid=65534 --clear-groups"
$as_user test -x "$1" || { echo "the user nobody cannot run $1 (a build folder closed to others)"; exit 77; }
exec $as_user env HOME=/tmp TMPDIR=/tmp "$@"
