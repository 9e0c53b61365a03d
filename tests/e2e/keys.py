"""Key presses the way a user makes them.

`Shell.key` sends its keys with `--window`, which xdotool delivers through
XSendEvent; GTK does not run window accelerators (the menu's keys) for such
synthetic events. These go through XTEST to the focused window instead."""


def press(shell, *keys):
    shell.display.xdotool("windowactivate", "--sync", str(shell.window))
    shell.display.xdotool("key", "--clearmodifiers", "--delay", "40", *keys)
