# control file of a small test basin
$set $basedir = /data/basin/
$set $grids = $basedir//grids/
$set $year = 2004
$set $stations = 17

[output_interval]
24     # hours between progress lines
InitialStateDirectory = $basedir//state/
  # indented comment
[standard_grids]
2      # count
$grids//dhm.asc dhm 0
$grids//zones_$year//.asc zones 0;
  $set $unused = 1
[meteo_data_count]
$stations
