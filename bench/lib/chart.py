"""Charts drawn by gnuplot: the figures go to a data file beside the chart,
gnuplot draws a PNG."""
import math
import os
import subprocess


def _plot(script, path):
    result = subprocess.run(["gnuplot"], input=script.encode(), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=60)
    if result.returncode != 0 or not os.path.getsize(path):
        raise RuntimeError("gnuplot failed: " + result.stderr.decode(errors="replace")[-500:])
    return path


def _quote(text):
    """A gnuplot string, in a script or a data file; a line break in a
    label stays one."""
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def ratio_bars(path, title, groups, series, values, target, target_label,
               ylabel="ratio (median of paired rounds)", log=False):
    """Clustered bars: one cluster per group, one bar per series (values[g][s],
    None for no bar), and the target drawn as a horizontal line; `log` for a
    logarithmic scale, where ratios lie orders of magnitude apart. None when
    there is no figure to draw."""
    return ratio_panels(path, title, [("", groups, series, values, target, target_label)],
                        ylabel, log)


def ratio_panels(path, title, panels, ylabel="ratio (median of paired rounds)", log=False):
    """Panels of ratio_bars side by side in one PNG, each on its own scale with
    its own target line, for ratios whose targets lie far apart: panels is a
    list of (panel title, groups, series, values, target, target label).
    Panels without a figure are left out; None when none has one."""
    single = len(panels) == 1
    drawn = []
    for number, (subtitle, groups, series, values, target, target_label) in enumerate(panels):
        series = [s for s in series if any(values[g].get(s) is not None for g in groups)]
        if not series:
            continue
        data = path[:-4] + (".dat" if single else "-%d.dat" % (number + 1))
        with open(data, "w") as f:
            f.write("group " + " ".join(_quote(s) for s in series) + "\n")
            for g in groups:
                cells = ["NaN" if values[g].get(s) is None else "%.4f" % values[g][s]
                         for s in series]
                f.write(_quote(g) + " " + " ".join(cells) + "\n")
        figures = [target] + [v for g in groups for v in values[g].values() if v is not None]
        # Room above the tallest bar for its figure and the key's lines.
        yrange = "[0:%.3f]" % (max(figures) * (1.15 + 0.07 * (len(series) + 1)))
        if log:
            # From a whole decade at least half the smallest figure below it, so
            # a bar at the target still shows; room above for figures and key.
            positive = [v for v in figures if v > 0]
            yrange = "[1e%d:%.3f]" % (math.floor(math.log10(min(positive) / 2)),
                                      max(positive) * 6)
        plots = ", ".join("%s using %d:xtic(1) title columnheader(%d)" % (_quote(data), i + 2, i + 2)
                          for i in range(len(series)))
        # Each bar's figure above it. A cluster's bars sit side by side around
        # its middle, each a slot of 1 / (bars + the one-bar gap) wide.
        slot = 1 / (len(series) + 1)
        for i in range(len(series)):
            shift = (i - (len(series) - 1) / 2) * slot
            plots += (f', {_quote(data)} skip 1 using ($0 + {shift:.4f}):{i + 2}:'
                      f'(sprintf(${i + 2} < 0.1 ? "%.3f" : "%.2f", ${i + 2})) with labels '
                      'offset 0,0.6 notitle')
        drawn.append(f"""
set title {_quote(title if single else subtitle)}
set xrange [-0.6:{len(groups) - 0.4}]
set yrange {yrange}
unset arrow
set arrow from graph 0, first {target} to graph 1, first {target} nohead lw 2 lc rgb "#c62828" dt 2
plot {plots}, NaN with lines lw 2 lc rgb "#c62828" dt 2 title {_quote(target_label)}
""")
    if not drawn:
        return None
    frame, end = "", ""
    # gnuplot leaves room for one line of tic labels; a label of two lines
    # asks for the room itself.
    label_lines = max(g.count("\n") for panel in panels for g in panel[1]) + 1
    if label_lines > 1:
        frame = f"set bmargin {label_lines + 1}"
    if not single:
        frame += f"\nset multiplot layout 1,{len(drawn)} title {_quote(title)}"
        end = "unset multiplot"
    body = "\n".join(drawn)
    script = f"""
set terminal pngcairo size 900,480 font "sans,10" background "white"
set output {_quote(path)}
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set ylabel {_quote(ylabel)}
set key top left
set grid ytics
{"set logscale y" if log else ""}
{frame}
{body}
{end}
"""
    return _plot(script, path)


def timeline(path, title, panels, shade_from=None, shade_label=""):
    """Panels stacked one above the other, each with a line per series:
    panels is a list of (y label, {series: [(minute, value)]}). The minutes
    from `shade_from` on are shaded and labelled."""
    data = path[:-4] + ".dat"
    blocks, plots = 0, []
    with open(data, "w") as f:
        for ylabel, series in panels:
            lines = []
            for name, points in series.items():
                f.write("# %s: %s\n" % (ylabel, name))
                for x, y in points:
                    f.write("%g %.4f\n" % (x, y))
                f.write("\n\n")
                lines.append("%s index %d using 1:2 with linespoints lw 2 pt 7 title %s"
                             % (_quote(data), blocks, _quote(name)))
                blocks += 1
            plots.append((ylabel, ", ".join(lines)))
    shade = ""
    if shade_from is not None:
        shade = (f"set object 1 rect from first {shade_from}, graph 0 to graph 1, graph 1 "
                 f"behind fc rgb \"#eeeeee\" fs solid noborder\n"
                 f"set label 1 {_quote(shade_label)} at first {shade_from}, graph 0.92 right "
                 f"offset -1,0")
    body = "\n".join(f"set ylabel {_quote(ylabel)}\n{shade}\nplot {plot}"
                      for ylabel, plot in plots)
    last = max((x for _, series in panels for points in series.values() for x, _ in points),
               default=1)
    # A label a minute is readable up to half an hour; past that every 10th.
    step = 1 if last <= 30 else 10
    script = f"""
set terminal pngcairo size 900,{300 * len(panels) + 60} font "sans,10" background "white"
set output {_quote(path)}
set multiplot layout {len(panels)},1 title {_quote(title)}
set xlabel "minute"
set xtics {step}
set mxtics {step}
set yrange [0:*]
set key outside right
set grid
{body}
unset multiplot
"""
    return _plot(script, path)
