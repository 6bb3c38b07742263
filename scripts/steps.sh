# Sourced by run.sh and test.sh, after they have set `me` (the name their messages start with):
# their messages, the settings they check first, their steps and how a stop signal ends them,
# and their turns in a build folder.

# The stop signals by name (INT, TERM, HUP, QUIT), in stop_signals.
. scripts/stop_signals.sh

# fail STATUS MESSAGE: says "<me>: MESSAGE" on standard error and ends the script with STATUS.
fail() {
  echo "$me: $2" >&2
  exit "$1"
}

# The folder that check_settings has made in TMPDIR while it looks at it (stop removes it).
settings_probe=

# check_settings: ends the script with status 2 when its standard output is closed (every
# program it runs would fail on its first write, each in a way of its own), or when no
# temporary folder can be made in TMPDIR, or none that can hold a symbolic link and a socket
# as the emulated machine's folder does (tests/support/bootqemu/machine.py; a disk that holds
# neither, say). A TMPDIR whose path is long or holds commas, colons or blanks is fine.
check_settings() {
  { : 3>&1; } 2> /dev/null ||
    fail 2 "standard output is closed; give it a file, or /dev/null to throw the output away"
  local reason what=
  if ! settings_probe=$(mktemp -d 2>&1); then
    reason=$settings_probe
    settings_probe=
    fail 2 "no temporary folder can be made in ${TMPDIR:-/tmp} (${reason##*: }); set TMPDIR \
to a folder you can write"
  fi
  if ! reason=$(ln -s . "$settings_probe/link" 2>&1); then
    what="a symbolic link"
  # Python, once installed: the boot's own.
  elif command -v python3 > /dev/null && ! reason=$(cd -- "$settings_probe" &&
    "${blocked[@]}" python3 -c 'import socket, sys
try:
    socket.socket(socket.AF_UNIX).bind("socket")
except OSError as e:
    sys.exit(e.strerror)' 2>&1); then
    what="a socket"
  fi
  rm -rf -- "$settings_probe"
  settings_probe=
  if [ -n "$what" ]; then
    fail 2 "a folder made in ${TMPDIR:-/tmp} cannot hold $what (${reason##*: }), as the emulated \
machine's folder must; set TMPDIR to a folder on another disk"
  fi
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

# The step that runs now, for the stop's message, and the process group it runs as; while it
# starts, the last process started in the background before it; whether it takes the stop
# signals itself (the boot): "yes" or empty.
step_name=
step_group=
step_starting=
step_takes_stops=

# step NAME COMMAND...: runs COMMAND as a process group of its own, standard input /dev/null,
# and returns its status. A stop signal sent to this script alone (kill -TERM PID) reaches the
# command through the script's trap, which does not wait for it to end first.
step() {
  step_name=$1
  shift
  # A stop signal taken between the start and the line after it finds the group in $!.
  step_starting=${!:-none}
  set -m
  "$@" < /dev/null &
  step_group=$!
  step_starting=
  set +m
  local status=0
  wait "$step_group" || status=$?
  step_name=
  step_group=
  step_takes_stops=
  return "$status"
}

# "${blocked[@]}" COMMAND...: runs COMMAND with the stop signals blocked: one that comes while a
# Python program starts then waits until the program takes them (bootqemu.stop_signals), or goes
# with it, rather than end it half-started or show a traceback (Python's own Ctrl-C).
blocked=(env --block-signal="$(IFS=,; echo "${stop_signals[*]}")")
# env has the option from coreutils 9.1 on (Debian 12); without, such a signal is taken as it
# comes.
"${blocked[@]}" true 2> /dev/null || blocked=()

# stop_taking_step NAME PROGRAM ARGUMENT...: as step, for a program that takes the stop signals
# itself, ends what it started with them and says how it ended (scripts/boot.py): it starts with
# them blocked, and the stop signal this script takes is passed on to it (stop).
stop_taking_step() {
  step_takes_stops=yes
  step "$1" "${blocked[@]}" "${@:2}"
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

# This shell's own program: a step's process that still runs it has not started its command.
shell_program=$(readlink "/proc/$$/exe")

# holds_signal PID NUMBER: true once PID runs a program other than this shell in which signal
# NUMBER is blocked (it waits there, also across exec, until the program takes it) or caught.
# The program may be started through wrappers (a python3 that is a script): they run with the
# signal blocked.
holds_signal() {
  local program key value masked=0 caught=0
  program=$(readlink "/proc/$1/exe" 2> /dev/null) && [ "$program" != "$shell_program" ] ||
    return 1
  while read -r key value; do
    case $key in
      SigBlk:) masked=$((16#$value)) ;;
      SigCgt:) caught=$((16#$value)) ;;
    esac
  done 2> /dev/null < "/proc/$1/status" || return 1
  (((masked | caught) >> ($2 - 1) & 1))
}

# pass_stop NUMBER PID: passes signal NUMBER on to the step PID that takes the stop signals
# itself, once PID holds it (before, this shell or env, which has not yet blocked it, would die
# of it), and returns once the step has ended: what is left of it 30 s on goes as end_group
# ends a step.
pass_stop() {
  local tries
  for ((tries = 0; tries < 500; tries++)); do
    ! holds_signal "$2" "$1" || break
    kill -0 "$2" 2> /dev/null || return 0
    sleep 0.01
  done
  kill -"$1" "$2" 2> /dev/null || return 0
  for ((tries = 0; tries < 300; tries++)); do
    kill -0 "$2" 2> /dev/null || return 0
    sleep 0.1
  done
  end_group "$2"
}

# stop SIGNAL: the trap of the stop signals (scripts/stop_signals): ends the step that runs, says
# so and ends the script with 128+N; later ones change nothing. A step that takes the stop
# signals itself is passed this one, and when it ends with 128+N it has said so itself. A step
# that has just been started is found in $! if need be.
stop() {
  trap '' "${stop_signals[@]}"
  local number status=0
  number=$(kill -l "$1")
  [ ! -d "$settings_probe" ] || rm -rf -- "$settings_probe"
  if [ -z "$step_group" ] && [ -n "$step_starting" ] && [ "${!:-none}" != "$step_starting" ]; then
    step_group=$!
  fi
  if [ -n "$step_group" ] && [ -n "$step_takes_stops" ]; then
    pass_stop "$number" "$step_group"
    wait "$step_group" || status=$?
    [ "$status" -ne $((128 + number)) ] || exit "$status"
  elif [ -n "$step_group" ]; then
    end_group "$step_group"
  fi
  echo "$me: stopped by signal $number (SIG$1)${step_name:+ during $step_name}" >&2
  exit $((128 + number))
}
for stop_signal in "${stop_signals[@]}"; do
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
