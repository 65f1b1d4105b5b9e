"""The side panel's tree with one large folder, in the real window.

For each size a folder of that many empty files is made in a root of its
own; the root's row is unfolded by a click. The tree marks the moment the folder's
listing reaches the page (a performance mark, "tree-listing"); a loop of animation frames marks the first frame at which the
folder's first row is in the page, and the frame after it (the one after
that screen was painted). Then the tree is scrolled by a few rows every
frame, and by a jump of a screen every frame, for a fixed number of frames:
the gaps between frames are the time a frame takes (at 60 Hz, 16.7 ms is
the floor). Prints one line per size and measure, and the time per entry."""
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

import conftest  # noqa: E402
from selenium.webdriver.remote.remote_connection import RemoteConnection  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

FRAMES = 240

# Clicks the toggle of the root's row, then watches every frame until the
# first entry's row is in the page; reports the listing's arrival, the
# frame that first held the row and the frame after it.
EXPAND = """
const [root, first, done] = arguments;
performance.clearMarks('tree-listing');
const row = document.querySelector(`#roots li.root[data-path="${CSS.escape(root)}"]`);
const clicked = performance.now();
row.querySelector('.tree-toggle').click();
const limit = clicked + 600000;
function look(now) {
  if (document.querySelector(`#roots li[data-path="${CSS.escape(first)}"]`)) {
    const shown = now;
    const mark = performance.getEntriesByName('tree-listing').pop();
    const listed = mark ? { at: mark.startTime, path: mark.detail.path, size: mark.detail.size } : null;
    requestAnimationFrame((painted) => done({ clicked, listed, shown, painted,
      rows: document.querySelectorAll('#roots li').length }));
  } else if (performance.now() > limit) {
    done(null);
  } else {
    requestAnimationFrame(look);
  }
}
requestAnimationFrame(look);
"""

# Scrolls the tree by `step` px every frame for `frames` frames; gives the
# gaps between frames, the work of each frame (from its animation-frame
# callbacks to the end of its style, layout and paint: a message posted in
# the callback is handled only once the frame is drawn) and the most rows
# the page held.
SCROLL = """
const [step, frames, done] = arguments;
const s = document.getElementById('tree-scroll');
s.scrollTop = 0;
const gaps = [];
const work = [];
let most = 0;
let before = null;
let started = 0;
const channel = new MessageChannel();
channel.port1.onmessage = () => work.push(performance.now() - started);
function tick(now) {
  if (before !== null) gaps.push(now - before);
  before = now;
  started = performance.now();
  most = Math.max(most, document.querySelectorAll('#roots li').length);
  if (gaps.length >= frames) {
    setTimeout(() => done({ gaps, work: work.slice(2), most, end: s.scrollTop }), 50);
    return;
  }
  s.scrollTop = (s.scrollTop + step) % Math.max(1, s.scrollHeight - s.clientHeight);
  channel.port2.postMessage(null);
  requestAnimationFrame(tick);
}
requestAnimationFrame(tick);
"""


# Whether the service has no indexing task left.
IDLE = """
const done = arguments[0];
window.__RAZ__.invoke('get_index_status').then((s) => done(!s || !s.tasks || s.tasks.length === 0), () => done(false));
"""


def wait(predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return False


def make_folder(size):
    root = tempfile.mkdtemp(prefix=f"raz-bench-side-{size}-")
    for i in range(size):
        open(os.path.join(root, f"e{i:06d}.txt"), "wb").close()
    return root


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(p * len(values)))]


def main(sizes):
    folders = {}
    try:
        for size in sizes:
            folders[size] = make_folder(size)
        with conftest.launch("raz-bench-side-", log_name="webdriver-bench-side.log") as s:
            d = s.driver
            d.set_script_timeout(900)
            RemoteConnection.set_timeout(900)
            d.set_window_size(1280, 850)
            for size, root in folders.items():
                box = d.find_element(By.ID, "root-path")
                box.clear()
                box.send_keys(root)
                d.find_element(By.ID, "root-add").click()
                if not wait(lambda: d.find_elements(By.CSS_SELECTOR, f'#roots li.root[data-path="{root}"]'), 60):
                    raise RuntimeError(f"the root {root} did not appear")
            # The service indexes each root it is given: the listings are
            # measured once it has finished, not behind its walks.
            if not wait(lambda: d.execute_async_script(IDLE), 600):
                raise RuntimeError("the service did not finish indexing")
            print(f"{'entries':>8} {'click→listed':>13} {'listed→painted':>15} {'per entry':>10} {'rows':>5}"
                  f" {'scroll 3 rows a frame':>33} {'jump a screen a frame':>33}")
            print(f"{'':>55} work p50 / p95 / max [gap p50 / p95], ms")
            for size, root in folders.items():
                first = os.path.join(root, "e000000.txt")
                r = d.execute_async_script(EXPAND, root, first)
                if not r or not r["listed"]:
                    print(f"{size:>8} the first row never showed")
                    continue
                to_listed = r["listed"]["at"] - r["clicked"]
                to_paint = r["painted"] - r["listed"]["at"]
                rolls = []
                for step in (78, 700):
                    g = d.execute_async_script(SCROLL, step, FRAMES)
                    gaps, work = g["gaps"], g["work"]
                    rolls.append(f"{statistics.median(work):5.1f} /{percentile(work, 0.95):5.1f} /{max(work):5.1f}"
                                 f" [{statistics.median(gaps):4.1f} /{percentile(gaps, 0.95):5.1f}]")
                print(f"{size:>8} {to_listed:10.0f} ms {to_paint:12.1f} ms {to_paint * 1000 / size:7.2f} µs"
                      f" {r['rows']:>5} {rolls[0]:>33} {rolls[1]:>33}", flush=True)
                # Folded again, so that the next folder is measured alone.
                d.execute_script("document.getElementById('tree-scroll').scrollTop = 0")
                row = d.find_element(By.CSS_SELECTOR, f'#roots li.root[data-path="{root}"]')
                row.find_element(By.CSS_SELECTOR, ".tree-toggle").click()
                wait(lambda: not d.find_elements(By.CSS_SELECTOR, f'#roots li[data-path="{first}"]'), 30)
    finally:
        for root in folders.values():
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main([int(a) for a in sys.argv[1:]] or [10000, 30000, 100000])
