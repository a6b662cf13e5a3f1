"""Failures raise exceptions that carry the converter's message and kind."""

import re
import warnings

import numpy as np
import pytest

import qffaxu
from conftest import sample_page

IMAGE = sample_page(1728, 120, 41)
G4 = qffaxu.encode(IMAGE, "g4")

MH = qffaxu.encode(IMAGE, "mh")
HUGE = np.broadcast_to(np.ones((1, 1), bool), (2**32 + 1, 1))  # no memory behind it

# (call, exception class, words the message holds, words it must not hold).  No
# message names a command-line option or the command.
ARGUMENTS = [
    (lambda: qffaxu.decode(G4, "g5", 1728, 120), qffaxu.UsageError, ["coding=", "'g5'"], []),
    (lambda: qffaxu.decode(G4, 5, 1728, 120), qffaxu.UsageTypeError, ["coding=", "int"], []),
    (lambda: qffaxu.decode(G4, "g4", 0, 120), qffaxu.UsageError, ["width=", "not 0"], []),
    (lambda: qffaxu.decode(G4, "g4", "wide", 120), qffaxu.UsageTypeError, ["width=", "str"], []),
    (lambda: qffaxu.decode(G4, "g4", 1728, 2**40), qffaxu.UsageError, ["height="], []),
    # A coding that cannot be measured needs height=.
    (lambda: qffaxu.decode(MH, "mh", 1728), qffaxu.UsageError, ["height=", "'mh'"],
     ["give --height"]),
    (lambda: qffaxu.decode(G4, "g4", 199999, 20000), qffaxu.UsageError,
     ["page limit", "packed=True"], []),
    (lambda: qffaxu.decode(G4, "g4", 1728, 120, bogus=1), TypeError, ["bogus"], []),
    (lambda: qffaxu.encode(np.zeros((0, 8), bool), "g4"), qffaxu.UsageError,
     ["at least one row and one column"], []),
    (lambda: qffaxu.encode(np.zeros((2, 1), np.uint8), "g4", packed=True, width=20),
     qffaxu.UsageError, ["width=20"], []),
    (lambda: qffaxu.encode(np.zeros((3, 3)), "g4"), qffaxu.UsageTypeError,
     ["bool", "float64"], []),
    (lambda: qffaxu.encode(np.zeros((3, 3), bool), "g4", width=3), qffaxu.UsageError,
     ["width=", "packed=True"], []),
    (lambda: qffaxu.encode(np.zeros(3, bool), "g4"), qffaxu.UsageError, ["2-D"], []),
    (lambda: qffaxu.encode(np.ones((1, 200000), bool), "g4"), qffaxu.UsageError,
     ["width", "200000"], []),
    (lambda: qffaxu.encode(HUGE, "g4"), qffaxu.UsageError, ["4294967297 x 1", "page limit"], []),
    (lambda: qffaxu.convert("in.tif", "out.tif", bogus=1), qffaxu.UsageTypeError,
     ["unknown keyword 'bogus'"], ["option"]),
    (lambda: qffaxu.pages("in.tif", to="pdf"), qffaxu.UsageTypeError, ["pages()", "'to'"], []),
    (lambda: qffaxu.convert("in.tif", "out.tif", strict="yes"), qffaxu.UsageTypeError,
     ["strict=", "True or False"], []),
    (lambda: qffaxu.convert(3, "out.tif"), qffaxu.UsageTypeError, ["src=", "int"], []),
    (lambda: qffaxu.convert("in\0.tif", "out.tif"), qffaxu.UsageError, ["src=", "NUL"], []),
    (lambda: qffaxu.pages(b"in\0.tif"), qffaxu.UsageError, ["path=", "NUL"], []),
    # Checked by the converter; its words become the keywords.
    (lambda: qffaxu.convert("in.tif", "out.xyz"), qffaxu.UsageError,
     ["cannot tell the output kind", "to="], []),
    (lambda: qffaxu.convert("in.tif", "out.tif", pages="x"), qffaxu.UsageError,
     ["pages=", "'x'"], []),
    (lambda: qffaxu.convert("in.tif", "out.tif", tile=(10, 10)), qffaxu.UsageError,
     ["tile=", "multiples of 16", "'10x10'"], []),
    # The library's option table checks every keyword the same way.
    (lambda: qffaxu.convert("in.tif", "out.tif", threshold=101), qffaxu.UsageError,
     ["threshold=", "from 0 to 100", "'101'"], []),
    (lambda: qffaxu.pages("in.tif", width=-5), qffaxu.UsageError, ["width=", "'-5'"], []),
    (lambda: qffaxu.convert("in.tif", "out.tif", to="gif"), qffaxu.UsageError,
     ["to=", "'gif'", "pdf or png"], ["tif,"]),
    (lambda: qffaxu.convert("in.tif", "out.tif", fill_order="2"), qffaxu.UsageTypeError,
     ["fill_order=", "str"], []),
    (lambda: qffaxu.convert("in.tif", "out.tif", strict=True, no_check=True), qffaxu.UsageError,
     ["(no_check=True)"], ["no-check"]),
    (lambda: qffaxu.convert("in.tif", "out.tif", tile=64, rows_per_strip=8), qffaxu.UsageError,
     ["(rows_per_strip=)"], []),
    (lambda: qffaxu.convert("in.tif", "out.pbm", tile=64), qffaxu.UsageError,
     ["TIFF output only", "(tile=)"], []),
]


@pytest.mark.parametrize("call,cls,words,absent", ARGUMENTS)
def test_wrong_arguments(call, cls, words, absent):
    with pytest.raises(cls) as e:
        call()
    text = str(e.value)
    for w in words:
        assert w in text
    for w in absent + ["--", "qfax"]:
        assert w not in text
    if isinstance(e.value, qffaxu.Error):
        assert isinstance(e.value, ValueError) and e.value.kind == "usage"
        assert e.value.message == text
        if e.value.result is not None:  # from the converter: its messages are spelt alike
            assert e.value.result.status == "usage"
            assert all("--" not in m for m in e.value.messages)


def test_failures(tmp_path):
    with pytest.raises(qffaxu.FailedError) as e:
        qffaxu.convert(tmp_path / "missing.tif", tmp_path / "out.tif")
    assert e.value.kind == "failed"
    assert e.value.message == f"{tmp_path / 'missing.tif'}: cannot open: No such file or directory"
    assert e.value.messages == ["error: " + e.value.message]
    assert not (tmp_path / "out.tif").exists()
    text = tmp_path / "notes.txt"
    text.write_text("not a fax page\n" * 50)
    with pytest.raises(qffaxu.FailedError, match="not a kind of file qfax reads"):
        qffaxu.convert(text, tmp_path / "out.tif")
    with pytest.raises(qffaxu.FailedError, match="not a kind of file qfax reads"):
        list(qffaxu.pages(text))
    with pytest.raises(qffaxu.FailedError, match="cannot open"):
        qffaxu.pages(tmp_path / "missing.tif")  # raised when opened, before any page is asked for
    assert list(tmp_path.iterdir()) == [text]


def test_failures_of_the_stream_name_its_keywords(tmp_path):
    (tmp_path / "s.mh").write_bytes(MH)
    with pytest.raises(qffaxu.FailedError) as e:
        qffaxu.convert(tmp_path / "s.mh", tmp_path / "out.tif", format="mh", width=1728)
    assert "give its height for a mh stream" in e.value.message
    assert e.value.message.endswith("(height=)") and "--" not in e.value.message
    assert e.value.messages == ["error: " + e.value.message]
    with pytest.raises(qffaxu.FailedError, match=r"offset of 99999 bytes .*\(offset=\)$"):
        list(qffaxu.pages(tmp_path / "s.mh", format="mh", width=1728, height=120, offset=99999))


def test_damaged_data_warn_or_raise(tmp_path):
    cut = G4[: len(G4) // 2]
    with pytest.warns(qffaxu.DamagedWarning, match="damaged coded data") as caught:
        rows = qffaxu.decode(cut, "g4", 1728, 120)
    assert rows.shape == IMAGE.shape
    # The warning carries the page and the damaged rows its text names.
    w = caught[0].message
    first = int(re.fullmatch(r"the stream: damaged coded data in rows (\d+)-119", str(w)).group(1))
    assert (w.page, w.rows) == (1, [(first, 119)])
    # Damage in two places: one warning, both stretches.
    g3 = bytearray(qffaxu.encode(IMAGE, "g3"))
    for at in (len(g3) // 4, 3 * len(g3) // 4):
        g3[at : at + 2] = b"\xff\xff"
    with pytest.warns(qffaxu.DamagedWarning, match="and 1 more place") as caught:
        qffaxu.decode(bytes(g3), "g3", 1728, 120)
    assert len(caught) == 1
    (a, b), (c, d) = caught[0].message.rows
    assert 0 < a <= b < c <= d < 120
    assert f"row{'s' if b > a else ''} {a}" in str(caught[0].message)
    with pytest.raises(qffaxu.DamagedError) as e:
        qffaxu.decode(cut, "g4", 1728, 120, strict=True)
    assert e.value.kind == "damaged"
    assert re.fullmatch(r"the stream: damaged coded data in rows \d+-119", e.value.message), e.value.message
    # A conversion from damaged data is written and says so; --strict stops it.
    (tmp_path / "cut.g4").write_bytes(cut)
    with pytest.warns(qffaxu.DamagedWarning):
        r = qffaxu.convert(tmp_path / "cut.g4", tmp_path / "out.tif", format="g4", width=1728,
                           height=120)
    assert (r.status, r.pages, r.damaged) == ("incomplete", 1, 1)
    assert (tmp_path / "out.tif").exists()
    with pytest.raises(qffaxu.DamagedError, match=r"\(strict=True\)") as e:
        qffaxu.convert(tmp_path / "cut.g4", tmp_path / "strict.tif", format="g4", width=1728,
                       height=120, strict=True)
    assert e.value.result.damaged == 1
    assert not (tmp_path / "strict.tif").exists()


def test_clean_data_warn_nothing(tmp_path):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert np.array_equal(qffaxu.decode(G4, "g4", 1728, 120, strict=True), IMAGE)


def test_wrong_python_types():
    with pytest.raises(TypeError):
        qffaxu.encode(np.zeros((3, 3)), "g4")  # floats: neither bool pixels nor packed rows
    with pytest.raises(TypeError):
        qffaxu.decode(np.zeros((2, 2), np.uint8), "g4", 8, 2)  # not a 1-D byte buffer


def test_page_limit_holds_for_bool_arrays(tmp_path):
    # 199999 x 1400 pixels: 35 MB of packed rows, 280 MB as bools.
    rows = np.zeros((1400, 25000), np.uint8)
    rows[::7, 100:3000] = 0x5A
    width = 199999
    g4 = tmp_path / "wide.g4"
    g4.write_bytes(qffaxu.encode(rows, "g4", packed=True, width=width))
    stream = dict(format="g4", width=width, height=1400)
    with pytest.raises(qffaxu.FailedError) as e:
        next(qffaxu.pages(g4, **stream))
    assert "page 1" in str(e.value) and "page limit" in str(e.value)
    assert "packed=True" in str(e.value)
    assert np.array_equal(next(qffaxu.pages(g4, packed=True, **stream)).image, rows)
    # A measured stream is refused once its height is known.
    g3 = qffaxu.encode(rows, "g3", packed=True, width=width)
    with pytest.raises(qffaxu.FailedError, match="199999 x 1400 pixels as a bool array"):
        qffaxu.decode(g3, "g3", width)
    assert np.array_equal(qffaxu.decode(g3, "g3", width, packed=True), rows)
