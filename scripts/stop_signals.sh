# Sourced by the shell scripts that end on the stop signals (steps.sh for run.sh and test.sh,
# install-deps.sh, .ci/run): sets the array stop_signals to their names as scripts/stop_signals
# lists them, the list that the Python code (bootqemu.stop_signals) reads as well, and offers
# exit_on_stop_signals.
read_stop_signals() {
  local line words
  stop_signals=()
  while read -r line; do
    case $line in
      "#"* | "") ;;
      *) read -ra words <<< "$line"; stop_signals+=("${words[@]}") ;;
    esac
  done < "$(dirname -- "${BASH_SOURCE[0]}")/stop_signals"
}
read_stop_signals

# exit_on_stop_signals: from now on each stop signal ends the script with 128+N, its EXIT trap
# running; for a script that has nothing of its own to end first.
exit_on_stop_signals() {
  local name
  for name in "${stop_signals[@]}"; do
    # shellcheck disable=SC2064 # the status, known now
    trap "exit $((128 + $(kill -l "$name")))" "$name"
  done
}
