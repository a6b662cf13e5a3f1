"""Conversions release the GIL: threads are inside the library at once, and
give the results they give one at a time."""

import os
import subprocess
import sys
import threading

import numpy as np
from PIL import Image

import qffaxu
from conftest import sample_page

# Two threads convert from named pipes and a third reads pages from one.
# Opening a pipe for writing waits for its reader, and the readers wait for
# the data: the main thread opens all three pipes, while every reader is inside
# the library, before it writes anything.  A call that kept the GIL would stop
# the main thread at once, and the script would never finish.
OVERLAP = r"""
import os, sys, threading
import qffaxu

folder = sys.argv[1]
data = open(os.path.join(folder, "page.tif"), "rb").read()
pipes = [os.path.join(folder, f"pipe{i}") for i in range(3)]
for p in pipes:
    os.mkfifo(p)
results = {}

def convert(i):
    results[i] = qffaxu.convert(pipes[i], os.path.join(folder, f"out{i}.pbm"))

def read_pages():
    results[2] = [page.image for page in qffaxu.pages(pipes[2])]

threads = [threading.Thread(target=convert, args=(0,)), threading.Thread(target=convert, args=(1,)),
           threading.Thread(target=read_pages)]
for t in threads:
    t.start()
ends = [os.open(p, os.O_WRONLY) for p in reversed(pipes)]
print("opened", flush=True)
for fd in ends:
    os.write(fd, data)
    os.close(fd)
for t in threads:
    t.join()
print(results[0].status, results[1].status, len(results[2]), flush=True)
"""


def test_threads_are_inside_the_library_at_once(tmp_path):
    image = sample_page(1728, 200, 51)
    Image.fromarray(image).save(tmp_path / "page.tif", compression="group4")
    try:
        done = subprocess.run([sys.executable, "-c", OVERLAP, str(tmp_path)], capture_output=True,
                              text=True, timeout=30, env=os.environ)
    except subprocess.TimeoutExpired as e:
        raise AssertionError("a call into the library kept the GIL: the main thread could not "
                             f"run while it waited (output: {e.stdout!r})") from None
    assert done.returncode == 0, done.stderr
    assert done.stdout.split("\n")[:2] == ["opened", "clean clean 1"]
    for i in range(2):
        back = np.asarray(Image.open(tmp_path / f"out{i}.pbm"))
        assert np.array_equal(back, image)


def test_many_threads_give_the_serial_results(tmp_path):
    images = [sample_page(1728, 120 + 7 * i, 60 + i) for i in range(12)]
    codings = ["g3", "g3-2d", "g4", "mh"]
    serial = [qffaxu.encode(im, codings[i % 4]) for i, im in enumerate(images)]
    for i, im in enumerate(images):
        Image.fromarray(im).save(tmp_path / f"in{i}.pbm")
        qffaxu.convert(tmp_path / f"in{i}.pbm", tmp_path / f"serial{i}.tif", compression="g4")
    got = {}
    failures = []

    def work(i):
        try:
            for _ in range(3):
                c = codings[i % 4]
                data = qffaxu.encode(images[i], c)
                back = qffaxu.decode(data, c, 1728, images[i].shape[0])
                qffaxu.convert(tmp_path / f"in{i}.pbm", tmp_path / f"thread{i}.tif",
                               compression="g4")
                got[i] = (data, back)
        except Exception as e:  # reported by the main thread
            failures.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(images))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures
    for i, im in enumerate(images):
        assert got[i][0] == serial[i]
        assert np.array_equal(got[i][1], im)
        assert (tmp_path / f"thread{i}.tif").read_bytes() == (tmp_path / f"serial{i}.tif").read_bytes()
