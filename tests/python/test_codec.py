"""decode, encode and probe: round trips, the same bytes as the qfax program,
and netpbm's Group 3 programs as an independent coder and decoder."""

import numpy as np
import pytest
from PIL import Image

import qffaxu
from conftest import pack, run, sample_page, tool

CODINGS = ["g3", "g3-2d", "g4", "mh"]
# Widths that end inside a byte, a fax line, and a narrow strip.
SIZES = [(1728, 120), (1003, 77), (9, 5)]


@pytest.mark.parametrize("coding", CODINGS)
@pytest.mark.parametrize("lsb", [False, True])
@pytest.mark.parametrize("width,height", SIZES)
def test_round_trip(coding, lsb, width, height):
    image = sample_page(width, height, seed=width + height)
    data = qffaxu.encode(image, coding, lsb=lsb)
    assert isinstance(data, bytes) and len(data) > 0
    back = qffaxu.decode(data, coding, width, height, lsb=lsb)
    assert back.dtype == np.bool_ and back.shape == (height, width)
    assert np.array_equal(back, image)
    packed = qffaxu.decode(data, coding, width, height, lsb=lsb, packed=True)
    assert packed.dtype == np.uint8 and packed.shape == (height, (width + 7) // 8)
    assert np.array_equal(packed, pack(image))
    # Packed rows code to the same bytes as the bool image.
    assert qffaxu.encode(packed, coding, lsb=lsb, packed=True, width=width) == data


@pytest.mark.parametrize("coding", CODINGS)
@pytest.mark.parametrize("lsb", [False, True])
def test_encode_gives_the_bytes_qfax_writes(tmp_path, qfax, coding, lsb):
    image = sample_page(1728, 64, seed=7)
    Image.fromarray(image).save(tmp_path / "page.pbm")
    out = tmp_path / "page.raw"
    args = [qfax, tmp_path / "page.pbm", out, "-c", coding]
    if lsb:
        args += ["--fill-order", "2"]
    run(args)
    data = qffaxu.encode(image, coding, lsb=lsb)
    assert data == out.read_bytes()


def test_decode_measures_a_group4_stream_to_the_end_of_its_data():
    # White rows at the bottom are rows of the page.
    image = np.ones((300, 1728), bool)
    image[20:140] = sample_page(1728, 120, seed=9)
    for lsb in (False, True):
        back = qffaxu.decode(qffaxu.encode(image, "g4", lsb=lsb), "g4", 1728, lsb=lsb)
        assert np.array_equal(back, image)


def test_decode_reads_what_pbmtog3_codes(tmp_path):
    # Enough rows for the probe to measure the height.
    image = sample_page(1728, 150, seed=3)
    Image.fromarray(image).save(tmp_path / "page.pbm")
    stream = run([tool("pbmtog3"), tmp_path / "page.pbm"]).stdout
    assert np.array_equal(qffaxu.decode(stream, "g3", 1728, 150), image)
    # Without a height the probe measures it.
    assert np.array_equal(qffaxu.decode(stream, "g3", 1728), image)


def test_g3topbm_reads_what_encode_codes(tmp_path):
    image = sample_page(1728, 90, seed=4)
    (tmp_path / "page.g3").write_bytes(qffaxu.encode(image, "g3"))
    pbm = run([tool("g3topbm"), tmp_path / "page.g3"]).stdout
    (tmp_path / "back.pbm").write_bytes(pbm)
    back = np.asarray(Image.open(tmp_path / "back.pbm"))
    assert np.array_equal(back, image)


@pytest.mark.parametrize("coding", ["g3", "g3-2d"])
def test_probe_finds_a_group3_stream(coding):
    image = sample_page(1728, 150, seed=11)
    found = qffaxu.probe(qffaxu.encode(image, coding))
    assert found is not None
    assert found["kind"] == "stream"
    assert (found["coding"], found["width"], found["height"]) == (coding, 1728, 150)
    assert found["offset"] == 0 and found["lsb"] is False
    lsb = qffaxu.probe(qffaxu.encode(image, coding, lsb=True))
    assert lsb["lsb"] is True and lsb["coding"] == coding


def test_probe_reads_a_fax_file_header(tmp_path, qfax):
    image = sample_page(1728, 60, seed=12)
    Image.fromarray(image).save(tmp_path / "page.pbm")
    run([qfax, tmp_path / "page.pbm", tmp_path / "page.fax", "--dpi", "204,98"])
    found = qffaxu.probe((tmp_path / "page.fax").read_bytes())
    assert found["kind"] == "fax file"
    assert (found["width"], found["height"], found["offset"]) == (1728, 60, 512)
    assert found["dpi"] == (204, 98)


@pytest.mark.parametrize("data", [b"", b"plain text, not a fax\n" * 40, bytes(range(256)) * 8])
def test_probe_finds_nothing_in_other_bytes(data):
    assert qffaxu.probe(data) is None


def test_decode_takes_any_contiguous_byte_buffer():
    image = sample_page(200, 30, seed=5)
    data = qffaxu.encode(image, "g4")
    for buffer in (bytearray(data), memoryview(data), np.frombuffer(data, dtype=np.uint8)):
        assert np.array_equal(qffaxu.decode(buffer, "g4", 200, 30), image)


def test_encode_takes_views_and_pillow_images():
    image = sample_page(300, 40, seed=6)
    wide = np.ones((40, 600), dtype=bool)
    wide[:, ::2] = image  # a view with a stride of two
    assert qffaxu.encode(wide[:, ::2], "g4") == qffaxu.encode(image, "g4")
    assert qffaxu.encode(Image.fromarray(image), "g4") == qffaxu.encode(image, "g4")
    grey = Image.fromarray(np.where(image, 255, 0).astype(np.uint8), mode="L")
    assert qffaxu.encode(grey, "g4") == qffaxu.encode(image, "g4")
