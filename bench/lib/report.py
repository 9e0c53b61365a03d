"""The end of a benchmark's run: its table printed and written to NAME.txt,
its chart drawn to NAME.png, and the chart named on the last line printed."""
import os


def publish(out_dir, name, lines, draw):
    """draw(png path) returns the chart's path, or None when there was no
    figure to draw."""
    os.makedirs(out_dir, exist_ok=True)
    text_path = os.path.join(out_dir, name + ".txt")
    png = draw(os.path.join(out_dir, name + ".png"))
    lines = lines + ["table: %s" % text_path, "chart: %s" % (png or "none (no ratio to draw)")]
    with open(text_path, "w") as f:
        f.write("\n".join(lines) + "\n")
    print("\n".join(lines), flush=True)
