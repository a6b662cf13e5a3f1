"""pages() on multi-page files written by other programs, convert() read back
by libtiff through Pillow, and Pillow images in and out."""

import os
import struct
import subprocess
import warnings

import numpy as np
import pytest
from PIL import Image

import qffaxu
from conftest import pack, run, sample_page, tool


def multipage_tiff(tmp_path, pages):
    """A TIFF of (image, Pillow compression, dpi) pages, joined by libtiff's tiffcp."""
    parts = []
    for i, (image, compression, dpi) in enumerate(pages):
        part = tmp_path / f"part{i}.tif"
        Image.fromarray(image).save(part, compression=compression, dpi=dpi)
        parts.append(part)
    path = tmp_path / "pages.tif"
    run([tool("tiffcp")] + parts + [path])
    return path


def handmade_tiff(pages):
    """A little-endian TIFF with one strip per page: pages are (tags, strip bytes)
    with tags {tag: (type, value)}; the strip tags are filled in."""
    out = bytearray(b"II*\0\0\0\0\0")
    link = 4
    for tags, strip in pages:
        offset = len(out)
        out += strip + b"\0" * (len(strip) % 2)
        tags = {**tags, 273: (4, offset), 279: (4, len(strip))}
        struct.pack_into("<I", out, link, len(out))
        out += struct.pack("<H", len(tags))
        for tag in sorted(tags):
            kind, value = tags[tag]
            packed = struct.pack("<HH", value, 0) if kind == 3 else struct.pack("<I", value)
            out += struct.pack("<HHI", tag, kind, 1) + packed
        link = len(out)
        out += b"\0\0\0\0"
    return bytes(out)


PAGES = [
    (sample_page(1728, 200, 1), "group4", (204, 196)),
    (sample_page(1003, 77, 2), "group3", (300, 300)),
    (sample_page(2480, 150, 3), "tiff_lzw", (200, 100)),
]


def test_pages_of_a_multipage_tiff(tmp_path):
    path = multipage_tiff(tmp_path, PAGES)
    reader = qffaxu.pages(path)
    assert reader.count == 3
    got = list(reader)
    assert [p.number for p in got] == [1, 2, 3]
    for page, (image, _, dpi) in zip(got, PAGES):
        assert page.image.dtype == np.bool_
        assert np.array_equal(page.image, image)
        assert (page.width, page.height) == (image.shape[1], image.shape[0])
        assert page.dpi == dpi and page.resolution_recorded and not page.damaged
        assert np.array_equal(np.asarray(page), image)


def test_pages_packed_and_selected(tmp_path):
    path = multipage_tiff(tmp_path, PAGES)
    with qffaxu.pages(path, packed=True, pages="2-3") as reader:
        assert reader.count == 2
        got = list(reader)
    assert [p.number for p in got] == [2, 3]
    for page, (image, _, _) in zip(got, PAGES[1:]):
        assert page.image.dtype == np.uint8
        assert np.array_equal(page.image, pack(image))


def test_pages_of_a_headerless_stream_and_a_pbm(tmp_path):
    image = sample_page(1728, 160, 9)
    (tmp_path / "page.g4").write_bytes(qffaxu.encode(image, "g4"))
    (got,) = qffaxu.pages(tmp_path / "page.g4", format="g4", width=1728, height=160)
    assert np.array_equal(got.image, image)
    assert got.dpi == (204, 196) and not got.resolution_recorded
    # A measured Group 3 stream.
    (tmp_path / "page.g3").write_bytes(qffaxu.encode(image, "g3-2d"))
    (got,) = qffaxu.pages(tmp_path / "page.g3")
    assert np.array_equal(got.image, image)
    # Several PBM images in one file, written by Pillow.
    with open(tmp_path / "two.pbm", "wb") as f:
        for im in PAGES[:2]:
            Image.fromarray(im[0]).save(f, format="PPM")
    got = list(qffaxu.pages(tmp_path / "two.pbm"))
    assert len(got) == 2
    assert all(np.array_equal(p.image, im[0]) for p, im in zip(got, PAGES))


def test_a_page_that_cannot_be_read_is_left_out(tmp_path):
    base = {256: (3, 16), 257: (3, 2), 258: (3, 1), 259: (3, 1), 262: (3, 0), 278: (3, 2)}
    unknown = {**base, 259: (3, 60000)}  # a compression nothing decodes
    path = tmp_path / "mixed.tif"
    path.write_bytes(handmade_tiff([(base, b"\xf0\x0f\x00\xff"), (unknown, b"\0" * 4),
                                    (base, b"\x0f\xf0\xff\x00")]))
    with pytest.warns(qffaxu.DamagedWarning, match="compression 60000"):
        got = list(qffaxu.pages(path))
    assert [p.number for p in got] == [1, 3]
    first = np.ones((2, 16), dtype=bool)
    first[0, :4] = first[0, 12:] = first[1, 8:] = False
    assert np.array_equal(got[0].image, first)
    assert np.array_equal(got[1].image, ~first)
    with pytest.raises(qffaxu.DamagedError, match="compression 60000") as e:
        list(qffaxu.pages(path, strict=True))
    assert e.value.kind == "damaged"


def test_a_damaged_page_is_given_and_marked(tmp_path):
    image = sample_page(1728, 200, 21)
    path = tmp_path / "page.tif"
    Image.fromarray(image).save(path, compression="group4")
    with Image.open(path) as im:
        offset, count = im.tag_v2[273][0], im.tag_v2[279][0]
    data = bytearray(path.read_bytes())
    data[offset + count // 2: offset + count // 2 + 16] = b"\xff" * 16
    path.write_bytes(data)
    with pytest.warns(qffaxu.DamagedWarning, match="damaged"):
        (page,) = list(qffaxu.pages(path))
    assert page.damaged and page.image.shape == image.shape
    # The rows before the damage are right.
    assert np.array_equal(page.image[:20], image[:20])
    with pytest.raises(qffaxu.DamagedError):
        list(qffaxu.pages(path, strict=True))


@pytest.mark.parametrize("coding", ["g3", "g3-2d", "g4", "none"])
def test_convert_to_tiff_reads_back_in_libtiff(tmp_path, coding):
    path = multipage_tiff(tmp_path, PAGES)
    out = tmp_path / f"out-{coding}.tif"
    result = qffaxu.convert(path, out, compression=coding)
    assert result.status == "clean" and result.pages == 3 and result.damaged == 0
    assert result.bytes_in == path.stat().st_size and result.bytes_out == out.stat().st_size
    with Image.open(out) as im:
        for i, (image, _, dpi) in enumerate(PAGES):
            im.seek(i)
            assert im.mode == "1"
            assert np.array_equal(np.asarray(im), image)
            assert tuple(round(v) for v in im.info["dpi"]) == dpi
    info = run([tool("tiffinfo"), out]).stdout.decode()
    scheme = {"g3": "CCITT Group 3", "g3-2d": "CCITT Group 3", "g4": "CCITT Group 4",
              "none": "None"}[coding]
    assert info.count(f"Compression Scheme: {scheme}") == 3


def test_pillow_in_both_directions():
    image = sample_page(640, 90, 31)
    data = qffaxu.encode(image, "g4")
    shown = Image.fromarray(qffaxu.decode(data, "g4", 640, 90))
    assert shown.mode == "1" and shown.size == (640, 90)
    # True is white in both.
    assert np.array_equal(np.asarray(shown), image)
    assert qffaxu.encode(shown, "g4") == data


def test_convert_keywords_become_options(tmp_path):
    path = multipage_tiff(tmp_path, PAGES)
    out = tmp_path / "out.tif"
    r = qffaxu.convert(path, out, to="tiff", coding="g3-2d", pages="1,3", dpi=(100, 50),
                       fill_order=2, rows_per_strip=16)
    assert r.status == "clean" and r.pages == 2
    info = run([tool("tiffinfo"), out]).stdout.decode()
    assert info.count("Resolution: 100, 50 pixels/inch") == 2
    assert info.count("FillOrder: lsb-to-msb") == 2
    assert info.count("Rows/Strip: 16") == 2
    assert "2-d encoding" in info
    with Image.open(out) as im:
        im.seek(1)
        assert np.array_equal(np.asarray(im), PAGES[2][0])


def test_a_page_too_large_unpacked_is_refused_and_read_packed():
    """A white 199999 x 10737 page in tiny strips: 2 GB as one byte a pixel,
    past the page limit, so only its packed rows (268 MB) are handed back."""
    path = os.path.join(os.path.dirname(__file__), "..", "fixtures", "repro",
                        "tif_wide_tiny_strips_g4.tif")
    with pytest.raises(qffaxu.FailedError, match="read it with packed=True"):
        next(iter(qffaxu.pages(path)))
    page = next(iter(qffaxu.pages(path, packed=True)))
    assert page.image.shape == (10737, (199999 + 7) // 8)
    assert not page.image.any()
