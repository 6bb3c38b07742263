# Sourced by run.sh and test.sh, after they have set `me` (the name their messages start with):
# their messages, the settings they check first, their steps and how a stop signal ends them,
# and their turns in a build folder.

# fail STATUS MESSAGE: says "<me>: MESSAGE" on standard error and ends the script with STATUS.
fail() {
  echo "$me: $2" >&2
  exit "$1"
}

# check_settings: ends the script with status 2 when its standard output is closed (every
# program it runs would fail on its first write, each in a way of its own) or no temporary
# folder can be made in TMPDIR.
check_settings() {
  { : 3>&1; } 2> /dev/null ||
    fail 2 "standard output is closed; give it a file, or /dev/null to throw the output away"
  local made
  if ! made=$(mktemp -d 2>&1); then
    fail 2 "no temporary folder can be made in ${TMPDIR:-/tmp} (${made##*: }); set TMPDIR to \
a folder you can write"
  fi
  rmdir -- "$made"
}

# stdout_gone: true when standard output is a pipe or socket whose reader has ended, so that a
# program that writes there is ended by SIGPIPE.
stdout_gone() {
  python3 -c 'import select, sys
poll = select.poll()
poll.register(1, select.POLLOUT)
sys.exit(0 if any(e & (select.POLLERR | select.POLLHUP) for _, e in poll.poll(0)) else 1)' \
    2> /dev/null
}

# step_failed STATUS STEP [MESSAGE]: ends the script after STEP (the configuration, ...) failed:
# with 128+13 when standard output's reader has ended (what failed was the writing), else with
# STATUS, and MESSAGE if given.
step_failed() {
  if stdout_gone; then
    fail $((128 + 13)) "standard output is gone (its reader has ended); $2 stopped"
  fi
  [ $# -lt 3 ] || fail "$1" "$3"
  exit "$1"
}

# The step that runs now, for the stop's message, and the process group it runs as.
step_name=
step_group=

# step NAME COMMAND...: runs COMMAND as a process group of its own, standard input /dev/null,
# and returns its status. A stop signal sent to this script alone (kill -TERM PID) reaches the
# command through the script's trap, which does not wait for it to end first.
step() {
  step_name=$1
  shift
  set -m
  "$@" < /dev/null &
  step_group=$!
  set +m
  local status=0
  wait "$step_group" || status=$?
  step_name=
  step_group=
  return "$status"
}

# install_packages [ARGUMENT]...: runs scripts/install-deps.sh, in the foreground: sudo may
# ask for a password on the terminal, and a stop signal sent to this script alone waits until
# the install has ended (apt-get is not cut off halfway).
install_packages() {
  step_name="the install"
  ./scripts/install-deps.sh "$@" ||
    step_failed 4 "the install" "installing packages failed (scripts/install-deps.sh, status $?)"
  step_name=
}

# end_group PGID: ends a step's process group as Ctrl-C does (SIGINT: make removes what it
# left half-made, the test programs remove their temporary files), then with TERM and KILL
# what still runs after 10 s each; returns once none of the group runs any more.
end_group() {
  local signal tries
  for signal in INT TERM KILL; do
    kill -"$signal" -- -"$1" 2> /dev/null || return 0
    for ((tries = 0; tries < 100; tries++)); do
      kill -0 -- -"$1" 2> /dev/null || return 0
      sleep 0.1
    done
  done
}

# stop SIGNAL: the trap of the stop signals (Ctrl-C's INT, TERM, HUP, and Ctrl-\'s QUIT, which
# would otherwise end the script alone): ends the step that runs, says so and ends the script
# with 128+N.
stop() {
  trap '' INT TERM HUP QUIT
  local number
  number=$(kill -l "$1")
  [ -z "$step_group" ] || end_group "$step_group"
  echo "$me: stopped by signal $number (SIG$1)${step_name:+ during $step_name}" >&2
  exit $((128 + number))
}
for stop_signal in INT TERM HUP QUIT; do
  trap "stop $stop_signal" "$stop_signal"
done

# lock_build FOLDER: waits until no other run.sh or test.sh works in FOLDER, then holds it until
# this script, and whatever it runs there, has ended (the lock goes with file descriptor 9).
lock_build() {
  local reason
  reason=$(mkdir -p -- "$1" 2>&1) || fail 3 "cannot make the build folder $1/ (${reason##*: })"
  reason=$({ : >> "$1/.lock"; } 2>&1) || fail 3 "cannot write $1/.lock (${reason##*: })"
  exec 9> "$1/.lock"
  if ! flock -n 9; then
    echo "$me: another run.sh or test.sh works in $1/; waiting until it has ended" >&2
    step "the wait for $1/" flock 9 || fail 3 "cannot lock $1/.lock (flock, status $?)"
  fi
}
