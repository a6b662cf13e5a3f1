"""Shared helpers for the qffaxu tests: sample pages, the built qfax, and the
independent programs (netpbm, libtiff's tools) used as oracles.

The tests run from CTest with PYTHONPATH set to the build tree's python/
folder and QFX_QFAX naming the built qfax."""

import os
import shutil
import subprocess

import numpy as np
import pytest


def sample_page(width, height, seed):
    """A page-like image (True: white): black bars, dots and runs of every length."""
    rng = np.random.default_rng(seed)
    page = np.ones((height, width), dtype=bool)
    for _ in range(max(3, height // 6)):
        y = int(rng.integers(0, height))
        x = int(rng.integers(0, width))
        h = int(rng.integers(1, max(2, height // 8)))
        w = int(rng.integers(1, max(2, width // 3)))
        page[y:y + h, x:x + w] = False
    # A band of short runs, the kind text makes.
    y0 = height // 3
    band = rng.random((max(1, height // 10), width)) < 0.3
    page[y0:y0 + band.shape[0]] ^= band
    return page


def pack(image):
    """Packed rows of an image, set bit = black, first pixel in the top bit."""
    return np.packbits(~image, axis=1)


def tool(name):
    """The path of an oracle program; the test fails when it is missing
    (scripts/setup.sh installs them)."""
    path = shutil.which(name)
    if path is None:
        pytest.fail(f"{name} is missing; scripts/setup.sh installs it")
    return path


def run(args, **kwargs):
    return subprocess.run([str(a) for a in args], check=True, capture_output=True, **kwargs)


@pytest.fixture(scope="session")
def qfax():
    path = os.environ.get("QFX_QFAX") or shutil.which("qfax")
    if not path or not os.path.exists(path):
        pytest.fail("QFX_QFAX does not name the built qfax")
    return path


@pytest.fixture(scope="session")
def fixtures_dir():
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.join(here, "..", "fixtures")
