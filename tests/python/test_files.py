"""File names in every form Python gives them, and Ctrl-C during a conversion."""

import glob
import os
import pathlib
import signal
import struct
import subprocess
import sys
import time

import numpy as np
import pytest

import qffaxu
from conftest import pack, sample_page

PAGE = sample_page(64, 16, 3)


def write_pbm(path):
    with open(path, "wb") as f:
        f.write(b"P4\n64 16\n" + pack(PAGE).tobytes())


# A name that is not UTF-8, as bytes and as the str the file system encoding gives.
LATIN = b"caf\xe9"
NAME_FORMS = [
    ("str", lambda folder, stem: os.path.join(os.fsdecode(folder), stem.decode() + ".pbm")),
    ("path", lambda folder, stem: pathlib.Path(os.fsdecode(folder)) / (stem.decode() + ".pbm")),
    ("bytes", lambda folder, stem: os.path.join(folder, stem + b".pbm")),
    ("str not utf-8", lambda folder, stem: os.fsdecode(os.path.join(folder, LATIN + stem + b".pbm"))),
    ("bytes not utf-8", lambda folder, stem: os.path.join(folder, LATIN + stem + b".pbm")),
]


@pytest.mark.parametrize("form,name", NAME_FORMS, ids=[f for f, _ in NAME_FORMS])
def test_file_name_forms(tmp_path, form, name):
    folder = os.fsencode(tmp_path)
    src, dst = name(folder, b"in"), name(folder, b"out")
    write_pbm(os.fsencode(src))
    r = qffaxu.convert(src, dst, to="pbm")
    assert r.status == "clean" and r.bytes_out == os.path.getsize(os.fsencode(dst))
    with open(os.fsencode(dst), "rb") as f:
        assert f.read() == b"P4\n64 16\n" + pack(PAGE).tobytes()
    with qffaxu.pages(src) as pages:
        assert np.array_equal(next(pages).image, PAGE)
    # A failure names the file as os.fsdecode gives it back.
    missing = name(folder, b"missing")
    with pytest.raises(qffaxu.FailedError) as e:
        qffaxu.convert(missing, dst)
    assert e.value.message.startswith(os.fsdecode(missing) + ": cannot open")


def many_page_tiff(path, page, count):
    """A little-endian TIFF of `count` Group 4 pages that all point at one strip:
    a small file that takes long to convert."""
    height, width = page.shape
    strip = qffaxu.encode(page, "g4")
    entries = [(256, 4, width), (257, 4, height), (258, 3, 1), (259, 3, 4), (262, 3, 0),
               (273, 4, 8), (277, 3, 1), (278, 4, height), (279, 4, len(strip))]
    ifd_size = 2 + 12 * len(entries) + 4
    first = 8 + len(strip) + (len(strip) & 1)
    out = bytearray(b"II*\0" + struct.pack("<I", first) + strip)
    out += b"\0" * (first - len(out))
    for i in range(count):
        out += struct.pack("<H", len(entries))
        for tag, kind, value in entries:
            out += struct.pack("<HHII", tag, kind, 1, value)
        out += struct.pack("<I", first + (i + 1) * ifd_size if i + 1 < count else 0)
    path.write_bytes(out)


CHILD = """
import sys, time, qffaxu
try:
    qffaxu.convert(sys.argv[1], sys.argv[2], compression="g3-2d")
    print("finished", flush=True)
except KeyboardInterrupt:
    print("interrupted", time.monotonic(), flush=True)
"""


def test_ctrl_c_stops_a_conversion_and_writes_nothing(tmp_path):
    src = tmp_path / "many.tif"
    many_page_tiff(src, sample_page(1728, 2200, 9), 3000)
    out_dir = tmp_path / "out"
    out_dir.mkdir()
    dst = out_dir / "out.tif"
    child = subprocess.Popen([sys.executable, "-c", CHILD, str(src), str(dst)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        # The temporary output appears once the conversion has begun.
        deadline = time.monotonic() + 60
        while not glob.glob(str(out_dir / ".out.tif.qfax-*")):
            assert child.poll() is None, child.communicate()
            assert time.monotonic() < deadline, "the conversion never started"
            time.sleep(0.01)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        stdout, stderr = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    words = stdout.split()
    assert words and words[0] == "interrupted", (stdout, stderr)
    assert float(words[1]) - sent < 0.5
    assert list(out_dir.iterdir()) == []
