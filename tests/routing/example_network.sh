# Sourced by the scripts that run the example basin with the channel routing
# on: swaps the basin's switched-off routing for the network in which
# subbasin 1 drains into 2 and 2 into 3.
# Usage: use_example_network CONTROL_FILE CHANNEL_VALUES [SHARE_OF_TG_3 [LAST_LINE]]
# LAST_LINE (such as a reservoir entry) ends the network.
use_example_network() {
  sed -i '/^\[routing_model\]$/,+2d' "$1"
  cat >>"$1" <<END

[routing_model]
1 module switch: routing without comparison
60 time interval in minutes
1.0 1000.0 20 2 smallest and largest specific discharge, table rows, parts of a step
qstat.txt 2001 routed discharge table and its write code
observed_none.txt observed discharge (absent)
0 column descriptors
0 offset of the efficiency criteria
TG 2 (AE=1, AT=1)
OL 1 ($2)
TG 3 (AE=1, AT=${3:-1})
OL 2 ($2)${4:+
$4}
END of the routing descriptions
END
}
