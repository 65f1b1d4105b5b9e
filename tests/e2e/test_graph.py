"""The graph of related documents in the real window: it starts from the
folder in view (not every folder), draws only its strongest links with a
control for more, shows its progress while the service works, and its
cancel stops the waiting and the service's computation."""
import json
import os
import re
import shutil
import tempfile

import pytest
from selenium.webdriver.common.by import By

import conftest
from page import click_first, environment, side_open, wait, wait_for_value

NOTES = 200
EDGE_STEP = 60
STOPPED = "关系图的计算已停止"
UUID = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")


@pytest.fixture(scope="module")
def folders():
    """A small folder, and one of 200 notes in groups of five that share a
    word of their own; the two of a pair in a group share one more."""
    small = tempfile.mkdtemp(prefix="raz-e2e-graph-small-")
    for name in ("apples.md", "orchard.md"):
        with open(os.path.join(small, name), "w", encoding="utf-8") as f:
            f.write("# Fruit\n\napples grow in the orchard\n")
    notes = tempfile.mkdtemp(prefix="raz-e2e-graph-notes-")
    for i in range(NOTES):
        with open(os.path.join(notes, f"note-{i:03d}.md"), "w", encoding="utf-8") as f:
            f.write(f"# Note {i}\n\nshared words about notes\ngroupword{i // 5} and pairword{i // 2}\n")
    yield small, notes
    shutil.rmtree(small, ignore_errors=True)
    shutil.rmtree(notes, ignore_errors=True)


def logged_app(name, **variables):
    """An application whose service writes every operation it receives
    into a log of its own (`s.log`), with `variables` set for it."""
    log = os.path.join(tempfile.mkdtemp(prefix=f"raz-e2e-{name}-log-"), "operations.jsonl")
    with environment(RAZ_STANDIN_LOG=log, **variables):
        with conftest.launch(f"raz-e2e-{name}-") as s:
            s.log = log
            yield s
    shutil.rmtree(os.path.dirname(log), ignore_errors=True)


@pytest.fixture(scope="module")
def app():
    yield from logged_app("graph")


@pytest.fixture(scope="module")
def slow_app():
    """A service whose graphs take half a minute unless stopped."""
    yield from logged_app("graph-slow", RAZ_STANDIN_DELAY_MS="30000", RAZ_STANDIN_DELAY_OPERATION="explore_graph")


@pytest.fixture(scope="module")
def paced_app():
    """A service whose graphs take three seconds: long enough to leave the
    view while one is under way, short enough to wait for."""
    yield from logged_app("graph-paced", RAZ_STANDIN_DELAY_MS="3000", RAZ_STANDIN_DELAY_OPERATION="explore_graph")


def operations(app, name):
    """The args of every `name` operation the service received, in order."""
    if not os.path.exists(app.log):
        return []
    with open(app.log, encoding="utf-8") as f:
        found = [json.loads(line) for line in f if line.strip()]
    return [o["args"] for o in found if o.get("operation") == name]


def add_roots(app, *paths):
    ok, roots = app.invoke("list_roots", {})
    assert ok, roots
    for path in paths:
        if not any(r["path"] == path for r in roots):
            ok, answer = app.invoke("add_root", {"path": path})
            assert ok, answer
    app.driver.execute_script("location.reload()")
    for path in paths:
        wait(app.driver, lambda d: d.find_elements(By.CSS_SELECTOR, f'#roots li[data-path="{path}"] button.root-open'), 20)


def open_folder(d, path):
    side_open(d)
    # (The side panel may draw its roots again meanwhile.)
    click_first(d, f'#roots li[data-path="{path}"] button.root-open', 20)
    wait(d, lambda d: d.find_element(By.ID, "view-folder").is_displayed(), 20)


def nav(d, element_id):
    side_open(d)
    wait(d, lambda d: d.find_element(By.ID, element_id).is_displayed())
    d.find_element(By.ID, element_id).click()


def drawn_edges(d):
    return {(int(e.get_attribute("data-source")), int(e.get_attribute("data-target")))
            for e in d.find_elements(By.CSS_SELECTOR, "#explore-canvas .edge")}


def stats(d):
    return d.find_element(By.ID, "explore-stats").text


def test_the_graph_of_the_folder_in_view_draws_its_strongest_links_and_more_on_request(app, folders):
    small, notes = folders
    d = app.driver
    add_roots(app, small, notes)
    # The folder in view is the second root: the graph is of that folder.
    open_folder(d, notes)
    nav(d, "nav-explore")
    shown = wait(d, lambda d: stats(d).startswith("显示 ") and d.find_elements(By.CSS_SELECTOR, "#explore-canvas .edge")
                 and stats(d), 20)
    assert d.find_element(By.ID, "explore-scope").get_attribute("value") == notes
    asked = operations(app, "explore_graph")
    assert asked and asked[-1]["scope"] == notes, asked
    assert all(a["scope"] for a in asked), asked  # never every folder at once
    assert all(UUID.fullmatch(a["request_id"]) for a in asked), asked
    assert not d.find_element(By.ID, "explore-cancel").is_displayed()

    # What is drawn is the service's strongest links, no more than the bound.
    ok, whole = app.invoke("explore_graph", {"scope": notes, "requestId": "e2e-graph-whole"})
    assert ok, whole
    edges = [(e["source"], e["target"]) for e in whole["edges"]]
    assert len(edges) > 2 * EDGE_STEP, len(edges)
    assert drawn_edges(d) == set(edges[:EDGE_STEP])
    assert shown.endswith(f"{EDGE_STEP}/{len(edges)} 条最强的关系"), shown

    # "Show more" adds the next strongest.
    d.find_element(By.ID, "explore-more-links").click()
    count = wait_for_value(d, lambda d: len(drawn_edges(d)), 2 * EDGE_STEP, 20)
    assert count == 2 * EDGE_STEP
    assert drawn_edges(d) == set(edges[:2 * EDGE_STEP])
    assert wait_for_value(d, stats, shown.replace(f"{EDGE_STEP}/", f"{2 * EDGE_STEP}/")) is not None


def test_a_graph_under_way_shows_its_progress_and_its_cancel_stops_it(slow_app, folders):
    small, notes = folders
    app = slow_app
    d = app.driver
    add_roots(app, notes)
    open_folder(d, notes)
    nav(d, "nav-explore")
    # While the service works: the progress and its cancel, the seconds counting.
    wait(d, lambda d: d.find_element(By.ID, "explore-cancel").is_displayed(), 20)
    assert wait_for_value(d, lambda d: stats(d).startswith("正在计算关系图… "), True) is True
    asked = wait(d, lambda d: operations(app, "explore_graph"), 10)
    assert asked[-1]["scope"] == notes, asked
    d.find_element(By.ID, "explore-cancel").click()
    assert wait_for_value(d, stats, "已取消关系图的计算") == "已取消关系图的计算"
    assert not d.find_element(By.ID, "explore-progress").is_displayed()
    # The service was asked to stop that very computation.
    stops = wait(d, lambda d: [c for c in operations(app, "cancel_query") if c["id"] == asked[-1]["request_id"]], 10)
    assert len(stops) == 1, stops
    assert not d.find_elements(By.CSS_SELECTOR, "#explore-canvas .edge")

    # And it does stop: a graph under way answers that it stopped as soon as
    # it is cancelled, long before its half minute.
    answer = d.execute_async_script(
        """
        const [scope, done] = arguments;
        const graph = window.__RAZ__.invoke('explore_graph', { scope, requestId: 'e2e-graph-stopped' });
        setTimeout(() => window.__RAZ__.invoke('cancel_query', { id: 'e2e-graph-stopped' }), 300);
        graph.then((value) => done(['answered', value]), (error) => done(['failed', String(error)]));
        """,
        notes,
    )
    assert answer == ["failed", STOPPED], answer


def test_leaving_the_view_stops_its_graph_and_coming_back_draws_it_again(paced_app, folders):
    small, notes = folders
    app = paced_app
    d = app.driver
    add_roots(app, notes)
    open_folder(d, notes)
    nav(d, "nav-explore")
    wait(d, lambda d: stats(d).startswith("显示 ") and d.find_elements(By.CSS_SELECTOR, "#explore-canvas .edge"), 30)
    # Drawn again, and left while the service works on it.
    d.find_element(By.ID, "explore-load").click()
    wait(d, lambda d: d.find_element(By.ID, "explore-cancel").is_displayed(), 10)
    under_way = wait(d, lambda d: len(operations(app, "explore_graph")) >= 2 and operations(app, "explore_graph"), 10)[-1]
    nav(d, "nav-manage")
    wait(d, lambda d: [c for c in operations(app, "cancel_query") if c["id"] == under_way["request_id"]], 10)
    # Back in the view: no progress left standing, the graph drawn anew.
    nav(d, "nav-explore")
    again = wait(d, lambda d: len(operations(app, "explore_graph")) >= 3 and operations(app, "explore_graph"), 10)[-1]
    assert again["scope"] == notes and again["request_id"] != under_way["request_id"], again
    shown = wait_for_value(d, lambda d: stats(d).startswith("显示 ") and bool(drawn_edges(d)), True, 30)
    assert shown is True, stats(d)
