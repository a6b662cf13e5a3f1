"""Run by check_pip.sh with the venv's interpreter, in a folder outside the checkout:
the pip-installed package must be the one imported, load its libraries from its own
folder, give a page back unchanged in every coding, and convert an archive of two files."""

import os
import sys

import numpy as np
import qffaxu
import qffaxu.archive


def read_pbm(path):
    """A binary PBM file's page (True: white); netpbm-style header without comments."""
    with open(path, "rb") as f:
        data = f.read()
    magic, width, height, pixels = data.split(maxsplit=3)
    assert magic == b"P4", magic
    width, height = int(width), int(height)
    rows = np.frombuffer(pixels, dtype=np.uint8)[: height * ((width + 7) // 8)]
    bits = np.unpackbits(rows.reshape(height, -1), axis=1)[:, :width]
    return bits == 0


def write_pbm(path, page):
    height, width = page.shape
    with open(path, "wb") as f:
        f.write(b"P4\n%d %d\n" % (width, height))
        f.write(np.packbits(~page, axis=1).tobytes())


package = os.path.dirname(os.path.abspath(qffaxu.__file__))
assert package.startswith(sys.prefix + os.sep), (package, sys.prefix)
assert os.path.dirname(qffaxu._qffaxu.__file__) == package, qffaxu._qffaxu.__file__
# The type stubs travel with the package.
for stub in ("py.typed", "__init__.pyi", "archive.pyi"):
    assert os.path.isfile(os.path.join(package, stub)), stub
memo = read_pbm(sys.argv[1])
for coding in ("g3", "g3-2d", "g4", "mh"):
    data = qffaxu.encode(memo, coding)
    back = qffaxu.decode(data, coding, memo.shape[1], memo.shape[0])
    assert back.shape == memo.shape and (back == memo).all(), coding

# Two files in two folders; the outputs keep the folders and give the pages back.
drawn = np.ones((300, 1728), dtype=bool)
drawn[40:60, 100:1600] = False
drawn[100:280:7, 300:900] = False
os.makedirs("archive/sub", exist_ok=True)
write_pbm("archive/memo.pbm", memo)
write_pbm("archive/sub/drawn.pbm", drawn)
rows = qffaxu.archive.convert(["archive/memo.pbm", "archive/sub/drawn.pbm"], "converted", to="pdf")
assert [(r.status, r.pages, r.damaged) for r in rows] == [("clean", 1, 0)] * 2, rows
for output, page in (("converted/memo.pdf", memo), ("converted/sub/drawn.pdf", drawn)):
    got = list(qffaxu.pages(output))
    assert len(got) == 1 and (got[0].image == page).all(), output
# Everything of ours that the work loaded (the libraries and the PDF container's module) came
# from the package's folder.
with open("/proc/self/maps") as maps:
    ours = {line.split()[-1] for line in maps if "qfaxconv" in line or "libQ" in line}
names = {os.path.basename(p) for p in ours}
assert {"libqfaxconv.so.0", "libQffaxu.so.0", "libQkrnu.so.0", "qfaxconv-pdf.so"} <= names, ours
assert all(os.path.dirname(p) == package for p in ours), ours
print(f"pip-installed package in {package}: round trips and archive conversion ok")
