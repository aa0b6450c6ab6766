# Sourced by the tests of the check scripts.
# expect NAME STATUS TEXT COMMAND...: runs the command; STATUS is its exit
# code and TEXT must appear in its output. Counts failures in `failed`.
failed=0
expect() {
  local name="$1" status="$2" text="$3" out rc
  shift 3
  out="$("$@" 2>&1)"
  rc=$?
  if [[ $rc -ne $status ]]; then
    echo "FAIL $name: exit $rc, wanted $status"$'\n'"$out"
    failed=$((failed + 1))
  elif [[ "$out" != *"$text"* ]]; then
    echo "FAIL $name: output lacks: $text"$'\n'"$out"
    failed=$((failed + 1))
  else
    echo "ok   $name"
  fi
}
