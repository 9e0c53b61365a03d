"""make install into a fresh home, a launch through the installed launcher,
and make uninstall leaving nothing behind."""
import configparser
import os
import shlex
import subprocess

from conftest import BUILD, IDENTIFIER, Shell

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def tree(path):
    return sorted(os.path.relpath(os.path.join(d, f), path)
                  for d, dirs, files in os.walk(path) for f in files + dirs)


def run_install(home, mode):
    env = {**os.environ, "HOME": home, "BUILD": BUILD}
    env.pop("PREFIX", None)
    env.pop("DATADIR", None)
    subprocess.run([os.path.join(ROOT, "scripts", "install"), mode], env=env, check=True,
                   capture_output=True)


def test_install_launch_and_uninstall(display, home, launch, platform):
    before = tree(home)
    run_install(home, "install")
    desktop_file = os.path.join(home, ".local/share/applications", IDENTIFIER + ".desktop")
    entry = configparser.ConfigParser(interpolation=None)
    entry.read(desktop_file)
    de = entry["Desktop Entry"]
    assert de["Name"] == "Velmora FT"
    assert de["Icon"] == IDENTIFIER
    assert os.path.isfile(os.path.join(home, ".local/share/icons/hicolor/256x256/apps", IDENTIFIER + ".png"))
    assert os.path.isfile(os.path.join(home, ".local/share/metainfo", IDENTIFIER + ".metainfo.xml"))
    # The ecosystem's own checkers accept what was installed.
    metainfo = os.path.join(home, ".local/share/metainfo", IDENTIFIER + ".metainfo.xml")
    for check in (["desktop-file-validate", desktop_file],
                  ["appstreamcli", "validate", "--no-net", metainfo]):
        out = subprocess.run(check, capture_output=True, text=True)
        assert out.returncode == 0 and "error" not in (out.stdout + out.stderr).lower(), \
            (check, out.stdout, out.stderr)
    exec_argv = shlex.split(de["Exec"])
    assert exec_argv[0] == os.path.join(home, ".local/opt/velmora-ft/velmora-desktop")

    shell = launch(binary=exec_argv[0])
    win = shell.wait_window()
    wm_class = display.run("xprop", "-id", str(win), "WM_CLASS").stdout
    assert f'"{de["StartupWMClass"]}"' in wm_class
    shell.close()
    assert shell.wait_exit() == 0

    run_install(home, "uninstall")
    # What the run itself wrote (settings, website data) is the user's; the
    # installed files and the folders made for them are gone.
    leftover = [p for p in tree(home) if p not in before and not p.startswith((".config", ".cache", ".local/share/" + IDENTIFIER, "stderr-"))]
    assert leftover in ([], [".local", ".local/share"]), leftover
