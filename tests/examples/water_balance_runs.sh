# Sourced by the whole-run balance scripts, in the directory of a basin made
# by water_balance_basin.py, with launch (the program and its launcher),
# python and tolerance set.

# Runs the first hour alone, the first day alone where the basin has
# "first_day.ctl", then the whole run; exits on a failed run.
run_first_hour_and_run() {
  local control controls=(first_hour.ctl)
  [ -f first_day.ctl ] && controls+=(first_day.ctl)
  for control in "${controls[@]}" basin.ctl; do
    if ! timeout 300 env OMP_NUM_THREADS=2 "${launch[@]}" "$control" >"console_$control.txt" 2>&1; then
      echo "FAIL: $control did not run through"; tail -5 "console_$control.txt"; exit 1
    fi
    # The first hour's stacks and grids are the start of the balance, the
    # first day's split its sums; the next run starts its snow pack from
    # the basin's grids again.
    [ "$control" != basin.ctl ] &&
      { mv output "${control%.ctl}_output" && mkdir output && cp snow_solid.asc snow_liquid.asc output/ || exit 1; }
  done
}

# The balance of every subbasin and of the basin, to tolerance (the
# subbasins to subbasin_tolerance where it is set); the first day's output
# splits the run's sums where it was run.
whole_run_balance() {
  local middle_output=
  [ -d first_day_output ] && middle_output=first_day_output
  "$python" "$(dirname "${BASH_SOURCE[0]}")/../support/water_balance.py" . first_hour_storage.txt \
    --first-output first_hour_output ${middle_output:+--middle-output "$middle_output"} --tolerance "$tolerance" \
    ${subbasin_tolerance:+--subbasin-tolerance "$subbasin_tolerance"}
}
