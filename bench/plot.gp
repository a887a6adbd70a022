# SPDX-License-Identifier: MIT
# How the costs grow, from the series kz_bench_report --data writes:
#   gnuplot -e "data='<dir>'; out='docs/performance.png'" bench/plot.gp
if (!exists("data")) data = "."
if (!exists("out")) out = "performance.png"

set terminal pngcairo size 1500,480 font "sans,11"
set output out
set multiplot layout 1,3
set grid
set key top left
set yrange [0:*]

set title "All teleindication"
set xlabel "configured groups of 8 points"
set ylabel "µs per request-to-reply cycle"
plot data."/all_yx.dat" using 1:2 with linespoints lw 2 title "driver", \
     ""                 using 1:4 with linespoints lw 2 title "with the searches", \
     ""                 using 1:3 with linespoints lw 2 dt 2 title "floor (host calls and frame)"

set title "Telemetry of a full group with changed teleindication"
set xlabel "changed groups"
plot data."/telemetry.dat" using 1:2 with linespoints lw 2 title "driver", \
     ""                    using 1:4 with linespoints lw 2 title "with the searches", \
     ""                    using 1:3 with linespoints lw 2 dt 2 title "floor (host calls and frame)"

set title "Creation and release"
set xlabel "points per family"
set ylabel "ms per creation and release"
set xrange [0:*]
plot data."/create.dat" using 1:($2/1000) with linespoints lw 2 title "driver on the stand-in host"

unset multiplot
