"""The web view stays on the platform: refused URLs go to the opener once,
new windows and downloads open nothing, and the page stays where it was."""
import os

from conftest import PLATFORM_PORT

CONTAINMENT_PAGE = """<!doctype html><meta charset="utf-8">
<a id="foreign" href="https://www.exemplo.com.br/mercado">fora</a>
<a id="loopback" href="http://127.0.0.1:%(port)d/privado">loopback</a>
<a id="mail" href="mailto:suporte@velmoraft.com.br">mail</a>
<a id="phone" href="tel:+551140028922">tel</a>
<a id="download" href="/relatorio.csv" download>baixar</a>
<iframe id="foreign-frame" src="https://quadro.exemplo.com/embutido"></iframe>
<iframe id="about-frame" src="about:blank"></iframe>
<iframe id="data-frame" src="data:text/html,<script>parent.postMessage('data','*')</script>"></iframe>
<script>
const instance = Math.random().toString(36).slice(2);
const report = (what) => fetch("/report", {method: "POST", body: JSON.stringify({instance, ...what})});
const seen = new Set();
addEventListener("message", (e) => seen.add(e.data));
const blob = new Blob(["<script>parent.postMessage('blob','*')<\\/script>"], {type: "text/html"});
const blobFrame = document.createElement("iframe");
blobFrame.src = URL.createObjectURL(blob);
document.body.appendChild(blobFrame);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
(async () => {
  await report({step: "loaded"});
  for (const id of ["foreign", "loopback", "mail", "phone", "download"]) {
    document.getElementById(id).click();
    await sleep(400);
  }
  const popup = window.open("https://janela.exemplo.com/nova");
  await sleep(400);
  await sleep(600);
  const aboutLoaded = document.getElementById("about-frame").contentDocument !== null;
  await report({step: "done", popup: popup === null ? "null" : "object", seen: [...seen].sort(),
                aboutLoaded, href: location.href});
})();
</script>"""


def test_refused_urls_go_to_the_opener_once_and_the_page_stays(launch, platform, home):
    platform.serve_page("/", CONTAINMENT_PAGE % {"port": PLATFORM_PORT})
    platform.serve_page("/relatorio.csv", b"a;b\n1;2\n",
                        headers={"Content-Type": "text/csv", "Content-Disposition": "attachment"})
    shell = launch()
    shell.wait_window()
    loaded = platform.wait_report(lambda r: r.get("step") == "loaded")
    done = platform.wait_report(lambda r: r.get("step") == "done", timeout=30)

    assert done["instance"] == loaded["instance"], "the page was reloaded or replaced"
    assert done["href"] == f"http://localhost:{PLATFORM_PORT}/"
    assert platform.paths_requested().count("/") == 1
    # data:, blob: and about:blank frames loaded in place.
    assert done["seen"] == ["blob", "data"]
    assert done["aboutLoaded"] is True
    # window.open got no window.
    assert done["popup"] == "null"

    opened = sorted(args[0] for args in shell.opened())
    assert all(len(args) == 1 for args in shell.opened())
    assert opened == sorted([
        "https://www.exemplo.com.br/mercado",
        f"http://127.0.0.1:{PLATFORM_PORT}/privado",
        "mailto:suporte@velmoraft.com.br",
        "tel:+551140028922",
        "https://quadro.exemplo.com/embutido",
    ])

    # Nothing was downloaded anywhere in the user's home.
    written = [f for _, _, files in os.walk(home) for f in files if f.startswith("relatorio")]
    assert written == []
