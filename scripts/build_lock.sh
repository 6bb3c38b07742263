# Sourced by run.sh and test.sh, after they have set `me` (the name their messages start with).

# fail STATUS MESSAGE: says "<me>: MESSAGE" on standard error and ends the script with STATUS.
fail() {
  echo "$me: $2" >&2
  exit "$1"
}

# lock_build FOLDER: waits until no other run.sh or test.sh works in FOLDER, then holds it until
# this script, and whatever it runs there, has ended (the lock goes with file descriptor 9).
lock_build() {
  mkdir -p "$1"
  exec 9> "$1/.lock"
  if ! flock -n 9; then
    echo "$me: another run.sh or test.sh works in $1/; waiting until it has ended" >&2
    flock 9
  fi
}
