# Sourced by the whole-run balance scripts, in the directory of a basin made
# by water_balance_basin.py, with launch (the program and its launcher),
# python and tolerance set.

# Runs the first hour alone, then the whole run; exits on a failed run.
run_first_hour_and_run() {
  local control
  for control in first_hour.ctl basin.ctl; do
    if ! timeout 300 env OMP_NUM_THREADS=2 "${launch[@]}" "$control" >"console_$control.txt" 2>&1; then
      echo "FAIL: $control did not run through"; tail -5 "console_$control.txt"; exit 1
    fi
    # The first hour's stacks and grids are the start of the balance; the
    # run starts its snow pack from the basin's grids again.
    [ "$control" = first_hour.ctl ] &&
      { mv output first_hour_output && mkdir output && cp snow_solid.asc snow_liquid.asc output/ || exit 1; }
  done
}

# The balance of every subbasin and of the basin, to tolerance (the
# subbasins to subbasin_tolerance where it is set).
whole_run_balance() {
  "$python" "$(dirname "${BASH_SOURCE[0]}")/../support/water_balance.py" . first_hour_storage.txt \
    --first-output first_hour_output --tolerance "$tolerance" \
    ${subbasin_tolerance:+--subbasin-tolerance "$subbasin_tolerance"}
}
