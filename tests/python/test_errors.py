"""Failures raise exceptions that carry the converter's message and kind."""

import re
import warnings

import numpy as np
import pytest

import qffaxu
from conftest import sample_page

IMAGE = sample_page(1728, 120, 41)
G4 = qffaxu.encode(IMAGE, "g4")

USAGE = [
    (lambda: qffaxu.decode(G4, "g5", 1728, 120), "the coding is g3, g3-2d, g4 or mh, not 'g5'"),
    (lambda: qffaxu.decode(G4, "g4", 0, 120), "the width is from 1 to"),
    (lambda: qffaxu.encode(np.zeros((0, 8), bool), "g4"), "at least one row and one column"),
    (lambda: qffaxu.encode(np.zeros((2, 1), np.uint8), "g4", packed=True, width=20),
     "the rows are shorter than the width"),
    (lambda: qffaxu.convert("in.tif", "out.tif", bogus=1), "unknown option '--bogus'"),
    (lambda: qffaxu.convert("in.tif", "out.xyz"), "cannot tell the output kind"),
    (lambda: qffaxu.convert("in.tif", "out.tif", pages="x"), "--pages"),
]


@pytest.mark.parametrize("call,text", USAGE)
def test_usage_errors(call, text):
    with pytest.raises(qffaxu.UsageError) as e:
        call()
    assert e.value.kind == "usage" and text in e.value.message and text in str(e.value)
    assert isinstance(e.value, qffaxu.Error) and isinstance(e.value, ValueError)
    assert e.value.result.status == "usage"
    assert any(text in m for m in e.value.messages)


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


def test_damaged_data_warn_or_raise(tmp_path):
    cut = G4[: len(G4) // 2]
    with pytest.warns(qffaxu.DamagedWarning, match="damaged coded data"):
        rows = qffaxu.decode(cut, "g4", 1728, 120)
    assert rows.shape == IMAGE.shape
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
    with pytest.raises(qffaxu.DamagedError, match="--strict") as e:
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
