# SPDX-License-Identifier: MIT
# Latency against offered load, from the sweep bench/scale writes:
#   gnuplot -e "data='<file>'; out='docs/scale.png'" bench/scale.gp
# Columns: offered polls/s, answered polls/s, p50, p99, p99.9 (ms).
if (!exists("data")) data = "sweep.dat"
if (!exists("out")) out = "scale.png"

set terminal pngcairo size 900,520 font "sans,11"
set output out
set grid
set key top left
set logscale y
set xlabel "offered polls per second (telemetry, spread over every channel)"
set ylabel "reply latency, ms"
set format x "%.0s%c"
plot data using 1:3 with linespoints lw 2 title "p50", \
     ""   using 1:4 with linespoints lw 2 title "p99", \
     ""   using 1:5 with linespoints lw 2 title "p99.9"
