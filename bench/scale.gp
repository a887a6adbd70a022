# SPDX-License-Identifier: MIT
# The plot of bench/scale, from the files it writes:
#   gnuplot -e "data='<sweep>'; cpu='<cmp>'; out='docs/scale.png'" bench/scale.gp
# Left: latency against offered load; sweep columns: offered polls/s, answered polls/s,
# p50, p99, p99.9 (ms). Right: CPU per poll of zelhost and its floor against the
# outstations; cmp columns: outstations, then all threads (closed loop zelhost, floor;
# 2 polls/s each zelhost, floor), then one thread in the same order (microseconds).
if (!exists("data")) data = "sweep.dat"
if (!exists("cpu")) cpu = "cmp.dat"
if (!exists("out")) out = "scale.png"

set terminal pngcairo size 1400,520 font "sans,11"
set output out
set multiplot layout 1,2
set grid
set key top left
set logscale y
set xlabel "offered polls per second (telemetry, spread over every channel)"
set ylabel "reply latency, ms"
set format x "%.0s%c"
plot data using 1:3 with linespoints lw 2 title "p50", \
     ""   using 1:4 with linespoints lw 2 title "p99", \
     ""   using 1:5 with linespoints lw 2 title "p99.9"

set logscale x
set format x "%g"
set xlabel "outstations, each on a connection of its own"
set ylabel "server CPU per answered poll, µs"
set key bottom left
plot cpu using 1:2 with linespoints lw 2 dt 1 lc 1 title "zelhost, closed loop, all threads", \
     ""  using 1:3 with linespoints lw 2 dt 2 lc 1 title "floor, closed loop, all threads", \
     ""  using 1:4 with linespoints lw 2 dt 1 lc 2 title "zelhost, 2 polls/s each, all threads", \
     ""  using 1:5 with linespoints lw 2 dt 2 lc 2 title "floor, 2 polls/s each, all threads", \
     ""  using 1:6 with linespoints lw 2 dt 1 lc 3 title "zelhost, closed loop, one thread", \
     ""  using 1:7 with linespoints lw 2 dt 2 lc 3 title "floor, closed loop, one thread"
unset multiplot
