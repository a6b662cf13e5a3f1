"""What a bool array costs over packed rows in qffaxu.decode and qffaxu.pages.

    PYTHONPATH=BUILD/python python3 bench/python_unpack.py [ROUNDS]

Decodes the same Group 4 fax pages (1728 x 2200) both ways, dense ones (bars,
dots and a band of short runs) and light ones (a letter's lines of text on
white), the two forms interleaved in each round, and prints per form the
median time per page and the median of the per-round ratios bool / packed.
"""

import os
import statistics
import sys
import tempfile
import time

import numpy as np

import qffaxu

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "python"))
from conftest import sample_page  # noqa: E402

PAGES = 20


def per_page(run):
    """Seconds per page of `run`, which decodes every page once and keeps
    none (as a loop over pages does)."""
    start = time.perf_counter()
    run()
    return (time.perf_counter() - start) / PAGES


def each(items, step):
    for item in items:
        step(item)


def letter(seed):
    """A white page with 40 lines of text-like short runs."""
    rng = np.random.default_rng(seed)
    page = np.ones((2200, 1728), bool)
    for y in range(200, 2000, 45):
        page[y:y + 24, 150:1550] = rng.random((24, 1400)) >= 0.12
    return page


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 15
    for kind, make_page in (("dense", sample_page_of), ("light", letter)):
        run(kind, [make_page(seed) for seed in range(PAGES)], rounds)


def sample_page_of(seed):
    return sample_page(1728, 2200, seed)


def run(kind, images, rounds):
    streams = [qffaxu.encode(im, "g4") for im in images]
    with tempfile.TemporaryDirectory() as folder:
        # For pages(): each stream as a one-page TIFF.
        parts = []
        for i, s in enumerate(streams):
            path = os.path.join(folder, f"p{i}.g4")
            with open(path, "wb") as f:
                f.write(s)
            parts.append(os.path.join(folder, f"p{i}.tif"))
            qffaxu.convert(path, parts[-1], format="g4", width=1728, height=2200)
        for form in (False, True):  # the results agree
            got = [qffaxu.decode(s, "g4", 1728, 2200, packed=form) for s in streams]
            want = [np.packbits(~im, axis=1) if form else im for im in images]
            assert all(np.array_equal(g, w) for g, w in zip(got, want))

        def decode(packed):
            return lambda: each(streams, lambda s: qffaxu.decode(s, "g4", 1728, 2200,
                                                                 packed=packed))

        def pages(packed):
            return lambda: each(parts, lambda p: next(iter(qffaxu.pages(p, packed=packed))))

        for name, make in (("decode", decode), ("pages", pages)):
            times = {False: [], True: []}
            ratios = []
            for _ in range(rounds):
                t_packed = per_page(make(True))
                t_bool = per_page(make(False))
                times[True].append(t_packed)
                times[False].append(t_bool)
                ratios.append(t_bool / t_packed)
            print(f"{kind} {name}: packed {statistics.median(times[True]) * 1e3:.3f} ms/page, "
                  f"bool {statistics.median(times[False]) * 1e3:.3f} ms/page, "
                  f"bool/packed median {statistics.median(ratios):.2f} over {rounds} rounds")


if __name__ == "__main__":
    main()
