"""The reader's cost with a 16 MiB text: read_document to the first screen
drawn (two animation frames after the text view is in the page), and the
frame time while the view scrolls a page per frame. Starts the application
as the end-to-end tests do (tests/e2e/conftest.py) and prints medians."""
import argparse
import os
import shutil
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

MEASURE = """
const [path, done] = arguments;
(async () => {
  const t0 = performance.now();
  const doc = await window.__RAZ__.invoke('read_document', { path });
  const t1 = performance.now();
  const { virtualText } = await import('/assets/app/virtual-text.js');
  const holder = document.createElement('div');
  holder.style.cssText = 'position:fixed;left:0;top:0;width:1000px;height:700px;z-index:99;background:#fff';
  holder.className = 'reader';
  const view = virtualText(doc.body);
  view.node.style.height = '700px';
  holder.append(view.node);
  document.body.append(holder);
  view.render();
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const t2 = performance.now();
  const frames = [];
  let last = performance.now();
  for (let i = 0; i < 120; i += 1) {
    view.node.scrollTop += 640;
    await new Promise((r) => requestAnimationFrame(r));
    const now = performance.now();
    frames.push(now - last);
    last = now;
  }
  holder.remove();
  done({ bytes: doc.body.length, read: t1 - t0, first: t2 - t0, frames });
})().catch((e) => done({ error: String(e) }));
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    os.environ["RAZ_ZODU_BIN"] = os.path.abspath(args.app)
    import conftest  # noqa: E402  (reads RAZ_ZODU_BIN)
    conftest.APP = os.environ["RAZ_ZODU_BIN"]
    folder = tempfile.mkdtemp(prefix="raz-bench-reader-")
    path = os.path.join(folder, "big.txt")
    with open(path, "w", encoding="utf-8") as f:
        for i in range(280_000):  # 60 bytes a line: 16 MiB
            f.write(f"{i + 1:08d} {'x' * 50}\n")
    try:
        with conftest.launch("raz-bench-reader-", log_name="bench-reader-webdriver.log") as s:
            d = s.driver
            d.set_script_timeout(120)
            ok, value = s.invoke("add_root", {"path": folder})
            assert ok, value
            reads, firsts, frames = [], [], []
            for _ in range(args.runs):
                r = d.execute_async_script(MEASURE, path)
                if "error" in r:
                    raise SystemExit(r["error"])
                reads.append(r["read"])
                firsts.append(r["first"])
                frames.extend(r["frames"][1:])
            frames.sort()
            print(f"text: {r['bytes'] / 1048576:.1f} MiB, {args.runs} runs")
            print(f"read_document round trip: median {statistics.median(reads):.0f} ms")
            print(f"read_document to first screen drawn: median {statistics.median(firsts):.0f} ms")
            print(f"scroll frame time: median {statistics.median(frames):.1f} ms, "
                  f"p95 {frames[int(len(frames) * 0.95)]:.1f} ms, max {frames[-1]:.1f} ms")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
