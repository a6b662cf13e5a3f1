"""qffaxu.archive: many files converted on the local scheduler and on a
distributed cluster (with a worker killed mid-run), against a serial run of qfax."""

import glob
import os
import signal
import subprocess
import sys

import numpy as np
import pytest
from PIL import Image

from qffaxu import archive
from conftest import run, sample_page

FILES = 100
PAGES_PER_FILE = 3


@pytest.fixture(scope="module")
def sources(tmp_path_factory):
    """An archive of 300 small pages: 100 three-page TIFFs in nested folders."""
    root = tmp_path_factory.mktemp("archive")
    paths = []
    for i in range(FILES):
        folder = root / ("a" if i % 2 else "b/c") / f"box{i % 5}"
        folder.mkdir(parents=True, exist_ok=True)
        pages = [Image.fromarray(sample_page(320 + 8 * (i % 4), 40 + j, 1000 * i + j))
                 for j in range(PAGES_PER_FILE)]
        path = folder / f"doc{i:03}.tif"
        pages[0].save(path, compression="group4", save_all=True, append_images=pages[1:],
                      dpi=(200, 200))
        paths.append(str(path))
    return root, paths


@pytest.fixture(scope="module")
def serial(sources, qfax, tmp_path_factory):
    """The outputs of qfax run on one file at a time: {relative path: bytes}."""
    root, paths = sources
    out = tmp_path_factory.mktemp("serial")
    expected = {}
    for path in paths:
        rel = os.path.relpath(path, root)
        target = out / rel
        target.parent.mkdir(parents=True, exist_ok=True)
        run([qfax, path, target, "-c", "g3-2d"])
        expected[rel] = target.read_bytes()
    return expected


def outputs(out_dir):
    """{relative path: bytes} of every file under out_dir, temporary ones included."""
    found = {}
    for path in glob.glob(os.path.join(out_dir, "**"), recursive=True, include_hidden=True):
        if os.path.isfile(path):
            with open(path, "rb") as f:
                found[os.path.relpath(path, out_dir)] = f.read()
    return found


def check_rows(rows, paths, root, out_dir, statuses=("clean",)):
    assert [r.source for r in rows] == paths
    for r in rows:
        assert r.status in statuses, r
        assert r.output == os.path.join(out_dir, os.path.relpath(r.source, root))
        assert r.bytes_in == os.path.getsize(r.source)
        assert r.bytes_out == os.path.getsize(r.output)
        assert r.error == ""
        assert (r.pages, r.damaged, r.left_out) == (PAGES_PER_FILE, 0, 0)


def test_local_scheduler(sources, serial, tmp_path):
    root, paths = sources
    out = str(tmp_path / "out")
    rows = archive.convert(paths, out, to="tiff", compression="g3-2d")
    check_rows(rows, paths, str(root), out)
    assert all(r.worker == "" for r in rows)
    assert outputs(out) == serial
    # The pages came through: a page read back by Pillow.
    with Image.open(rows[7].output) as im:
        im.seek(2)
        assert np.array_equal(np.asarray(im), sample_page(320 + 8 * 3, 42, 7002))


def test_rerun_skips_finished_files_and_redoes_partial_ones(sources, serial, tmp_path):
    root, paths = sources
    out = str(tmp_path / "out")
    first = archive.convert(paths, out, to="tiff", compression="g3-2d")
    # What a killed run leaves: some outputs never renamed into place, with their
    # temporary files half-written beside them.
    redo = {3, 42, 77}
    for i in redo:
        target = first[i].output
        os.unlink(target)
        folder, name = os.path.split(target)
        with open(os.path.join(folder, f".{name}.qfax-Ab12Cd"), "wb") as f:
            f.write(serial[os.path.relpath(target, out)][:100])
    done = []
    rows = archive.convert(paths, out, to="tiff", compression="g3-2d", on_result=done.append)
    assert sorted(i for i, r in enumerate(rows) if r.status == "clean") == sorted(redo)
    assert all(r.status == "skipped" for i, r in enumerate(rows) if i not in redo)
    # Skipped files give their outputs' page counts.
    check_rows(rows, paths, str(root), out, ("clean", "skipped"))
    assert sorted(done, key=lambda r: r.source) == sorted(rows, key=lambda r: r.source)
    assert outputs(out) == serial  # and no temporary file is left
    table = archive.format_table(rows).splitlines()
    assert len(table) == 1 + FILES
    assert table[0].split()[:2] == ["status", "pages"]
    assert table[4].split()[:5] == ["clean", "3", "0", str(rows[3].bytes_in), str(rows[3].bytes_out)]
    assert table[1].split()[:2] == ["skipped", "3"]


def test_each_file_has_its_own_result(sources, tmp_path):
    root, paths = sources
    good = paths[0]
    text = tmp_path / "in" / "notes.tif"
    text.parent.mkdir()
    text.write_text("not a fax page\n" * 50)
    image = sample_page(1728, 150, 5)
    damaged = tmp_path / "in" / "cut.tif"
    Image.fromarray(image).save(damaged, compression="group4")
    data = bytearray(damaged.read_bytes())
    with Image.open(damaged) as im:
        offset, count = im.tag_v2[273][0], im.tag_v2[279][0]
    data[offset + count // 2:offset + count // 2 + 20] = b"\xff" * 20
    damaged.write_bytes(data)
    out = str(tmp_path / "out")
    rows = archive.convert([good, str(text), str(damaged)], out, to="tiff")
    assert [r.status for r in rows] == ["clean", "failed", "incomplete"]
    assert rows[1].error.endswith('not a TIFF (it starts with "not a fax page"'
                                  '...); qfax reads PBM, PNG, TIFF and PDF files, fax files with '
                                  'a header, and headerless Group 3 and Group 4 streams')
    assert not os.path.exists(rows[1].output)
    assert (rows[2].pages, rows[2].damaged) == (1, 1) and os.path.exists(rows[2].output)
    assert any("damaged coded data" in m for m in rows[2].messages)
    assert archive._exit_status(rows) == 1


@pytest.fixture(scope="module")
def cluster():
    try:
        import distributed
    except ImportError:
        pytest.fail("dask.distributed is missing; scripts/setup.sh installs python3-distributed")
    with distributed.LocalCluster(n_workers=3, threads_per_worker=2, processes=True,
                                  dashboard_address=":0", worker_dashboard_address=None,
                                  silence_logs=50) as c, distributed.Client(c) as client:
        yield c, client


def test_distributed_with_a_worker_killed_mid_run(sources, serial, cluster, tmp_path):
    _, client = cluster
    root, paths = sources
    pids = client.run(os.getpid)
    assert len(pids) == 3
    victim = sorted(pids)[0]
    out = str(tmp_path / "out")
    seen = []

    def on_result(row):
        seen.append(row)
        if len(seen) == 5:  # most files are still queued on the workers
            os.kill(pids[victim], signal.SIGKILL)

    rows = archive.convert(paths, out, to="tiff", client=client, compression="g3-2d",
                           on_result=on_result)
    assert len(seen) == FILES
    # A file the killed worker finished before its result was collected is
    # converted again elsewhere, and found done.
    check_rows(rows, paths, str(root), out, ("clean", "skipped"))
    assert outputs(out) == serial  # identical, and nothing half-written left behind
    workers = {r.worker for r in rows}
    assert len(workers) >= 2 and "" not in workers
    # The nanny brought the killed worker back under a new process.
    client.wait_for_workers(3, timeout=30)
    assert pids[victim] not in client.run(os.getpid).values()


@pytest.fixture
def troubled(sources, tmp_path):
    """Good sources with every kind of trouble among them: (sources, what each gives)."""
    root, paths = sources
    bad = tmp_path / "bad"
    (bad / "folder.tif").mkdir(parents=True)
    latin = os.path.join(os.fsencode(bad), b"caf\xe9.tif")  # a name that is not UTF-8
    with open(paths[1], "rb") as f, open(latin, "wb") as g:
        g.write(f.read())
    twin = bad / "twin"
    twin.mkdir()
    (twin / "doc.tif").write_bytes(open(paths[2], "rb").read())
    (twin / "doc.pbm").write_bytes(b"P4\n8 1\n\0")
    blocked = bad / "blocked" / "doc.tif"  # its output folder is taken by a file
    blocked.parent.mkdir()
    blocked.write_bytes(open(paths[3], "rb").read())
    given = [paths[0], str(bad / "folder.tif"), os.fsdecode(latin), str(bad / "missing.tif"),
             twin / "doc.tif", str(twin / "doc.pbm"), paths[4].encode(), str(blocked)]
    expected = ["clean", "failed", "clean", "failed", "clean", "failed", "clean", "failed"]
    return given, expected


@pytest.mark.parametrize("where", ["local", "cluster"])
def test_a_failing_source_among_good_ones(troubled, request, tmp_path, where):
    given, expected = troubled
    client = request.getfixturevalue("cluster")[1] if where == "cluster" else None
    out = tmp_path / "out"
    out.mkdir()
    # The common folder of the sources is the test's tmp root; "blocked"'s
    # output folder would be out/<tmp>/bad/blocked.
    blocked_dir = os.path.dirname(archive._outputs([os.fsdecode(g) for g in given], str(out),
                                                   {"to": "tiff"})[-1])
    os.makedirs(os.path.dirname(blocked_dir), exist_ok=True)
    open(blocked_dir, "w").close()
    rows = archive.convert(given, out, to="tiff", client=client)
    assert [r.status for r in rows] == expected, [(r.source, r.error) for r in rows]
    assert [r.source for r in rows] == [os.fsdecode(g) for g in given]
    for i, r in enumerate(rows):
        if r.status == "clean":
            assert r.pages == 3 and os.path.getsize(os.fsencode(r.output)) == r.bytes_out
        elif i != 5:  # the left-out twin's output is the other twin's
            assert r.error and not os.path.exists(os.fsencode(r.output))
    assert "Is a directory" in rows[1].error or "folder" in rows[1].error
    assert "cannot open" in rows[3].error
    assert "already written from" in rows[5].error and rows[4].source in rows[5].error
    assert "Not a directory" in rows[7].error or "File exists" in rows[7].error
    table = archive.format_table(rows).splitlines()
    assert len(table) == 1 + len(given) and table[0].split()[7] == "worker"
    # Every source but the left-out twin went to a worker.
    workers = {line.split()[5] for i, line in enumerate(table[1:]) if i != 5}
    assert workers == ({"local"} if client is None else {r.worker for r in rows} - {""})
    assert client is None or len(workers) >= 1 and "local" not in workers


def test_command_line_with_troubled_sources(troubled, tmp_path):
    given, expected = troubled
    done = subprocess.run([sys.executable, "-m", "qffaxu.archive",
                           *[os.fsencode(g) for g in given], "-o", tmp_path / "o", "--to", "tiff"],
                          capture_output=True, timeout=60)
    assert done.returncode == 1, done.stderr
    lines = done.stdout.splitlines()
    # Nothing blocks the last one's output folder here.
    assert [line.split()[0].decode() for line in lines[1:]] == expected[:-1] + ["clean"]
    assert os.fsencode(given[2]) in lines[3]  # the name that is not UTF-8, as its bytes


def test_command_line(sources, serial, cluster, tmp_path):
    c, _ = cluster
    root, paths = sources
    env = dict(os.environ)
    some = paths[:10]
    for args in ([], ["--scheduler", c.scheduler_address]):
        out = str(tmp_path / ("cluster" if args else "local"))
        done = subprocess.run([sys.executable, "-m", "qffaxu.archive", *some, "-o", out,
                               "--to", "tiff", "-c", "g3-2d", *args], capture_output=True,
                              text=True, env=env, timeout=60)
        assert done.returncode == 0, done.stderr
        lines = done.stdout.splitlines()
        assert len(lines) == 1 + len(some)
        assert all(line.split()[:2] == ["clean", "3"] for line in lines[1:])
        got = outputs(out)
        assert got == {k: v for k, v in serial.items()
                       if os.path.join(str(root), k) in some}
    # The converter's options come from its table, a value also after "=";
    # a wrong one is a usage error of the command, in the converter's words.
    out = tmp_path / "options"
    done = subprocess.run([sys.executable, "-m", "qffaxu.archive", some[0], "-o", str(out),
                           "--to=png", "--threshold=40", "--raw-rows"], capture_output=True,
                          text=True, env=env, timeout=60)
    assert done.returncode == 0, done.stderr
    assert sorted(os.listdir(out)) == [os.path.splitext(os.path.basename(some[0]))[0] + "-"
                                       + n + ".png" for n in "123"]
    for args, words in ((["--to", "gif"], "not 'gif' (to=)"),
                        (["--threshold", "101"], "from 0 to 100, not '101' (threshold=)")):
        done = subprocess.run([sys.executable, "-m", "qffaxu.archive", some[0], "-o",
                               str(tmp_path / "x"), *args], capture_output=True, text=True,
                              env=env, timeout=60)
        assert done.returncode == 2 and words in done.stderr, done.stderr
        assert not (tmp_path / "x").exists()


def test_progress_is_shown_when_asked(sources, serial, cluster, tmp_path, capsys):
    _, client = cluster
    root, paths = sources
    some = paths[:6]
    for where, run_on in (("local", None), ("cluster", client)):
        for progress in (False, True):
            out = str(tmp_path / f"{where}-{progress}")
            rows = archive.convert(some, out, to="tiff", client=run_on, progress=progress,
                                   compression="g3-2d")
            assert [r.status for r in rows] == ["clean"] * len(some)
            shown = capsys.readouterr().out
            assert ("100% Completed" in shown) == progress, (where, shown)
