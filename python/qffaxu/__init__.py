"""CCITT fax codec and black-and-white image converter.

Images are NumPy arrays: 2-D ``bool`` with True for white (the way Pillow's
one-bit images read, so ``Image.fromarray`` shows them as they are), or, with
``packed=True``, ``uint8`` rows of ``(width + 7) // 8`` bytes with the first
pixel in the most significant bit and a set bit for black (the codec's own
layout, as in PBM and TIFF files).

Codings are ``"g3"`` (Group 3, one-dimensional), ``"g3-2d"`` (Group 3,
two-dimensional), ``"g4"`` (Group 4) and ``"mh"`` (byte-aligned 1-D rows).

Failures raise :class:`Error`: :class:`UsageError` for wrong arguments or
options, :class:`DamagedError` when damaged data stopped the work,
:class:`FailedError` for anything else.  Each carries ``kind`` ("usage",
"damaged", "failed"), the converter's message and all its messages.
"""

import warnings as _warnings
from dataclasses import dataclass, field
from os import fspath as _fspath

from . import _qffaxu

__all__ = [
    "decode", "encode", "probe", "pages", "convert", "Page", "Pages", "Result",
    "Error", "UsageError", "DamagedError", "FailedError", "DamagedWarning",
]


class Error(Exception):
    """A failure of the codec or the converter."""

    kind = "failed"

    def __init__(self, message, messages=(), result=None):
        super().__init__(message)
        self.message = message
        self.messages = list(messages)
        self.result = result


class UsageError(Error, ValueError):
    """Wrong arguments or options."""

    kind = "usage"


class DamagedError(Error):
    """Damaged coded data (or pages that cannot be read) stopped the work."""

    kind = "damaged"


class FailedError(Error):
    """The work failed; nothing was written."""

    kind = "failed"


class DamagedWarning(UserWarning):
    """Coded data were damaged; some rows may be wrong."""


_STATUS = {_qffaxu.CLEAN: "clean", _qffaxu.INCOMPLETE: "incomplete",
           _qffaxu.FAILED: "failed", _qffaxu.USAGE: "usage"}


@dataclass
class Result:
    """What a conversion did."""

    status: str  # "clean", "incomplete", "failed" or "usage"
    pages: int = 0
    damaged: int = 0
    left_out: int = 0
    bytes_in: int = 0
    bytes_out: int = 0
    error: str = ""
    messages: list = field(default_factory=list)


def _result(d):
    return Result(status=_STATUS.get(d["status"], "failed"), pages=d["pages"],
                  damaged=d["damaged"], left_out=d["left_out"], bytes_in=d["bytes_in"],
                  bytes_out=d["bytes_out"], error=d["error"], messages=list(d["messages"]))


def _raise(d, strict=False):
    """Raises the exception for a failed status; returns the Result otherwise."""
    r = _result(d)
    if r.status == "usage":
        raise UsageError(r.error, r.messages, r)
    if r.status == "failed":
        cls = DamagedError if (r.damaged or r.left_out) else FailedError
        raise cls(r.error, r.messages, r)
    if r.status == "incomplete" and strict:
        warnings = [m[len("warning: "):] for m in r.messages if m.startswith("warning: ")]
        raise DamagedError("; ".join(warnings) or "damaged coded data", r.messages, r)
    return r


def _warn_damage(r, stacklevel=3):
    for m in r.messages:
        if m.startswith("warning: "):
            _warnings.warn(m[len("warning: "):], DamagedWarning, stacklevel=stacklevel)


def _option_words(options):
    """Keyword options as qfax's command-line words: to="tiff" -> --to tiff."""
    words = []
    for key, value in options.items():
        if value is None or value is False:
            continue
        name = {"coding": "compression"}.get(key, key)
        word = "--" + name.replace("_", "-")
        if value is True:
            words.append(word)
            continue
        if isinstance(value, (tuple, list)):
            value = ("x" if name == "tile" else ",").join(str(v) for v in value)
        words += [word, str(value)]
    return words


def decode(data, coding, width, height=None, lsb=False, *, packed=False, strict=False):
    """Decodes a headerless stream of ``width`` pixels per row into an image.

    ``height=None`` measures the stream: Group 3 by the probe, Group 4 to the
    end of its coded data (an ``mh`` stream needs its height).
    Damaged data still give the rows (with a :class:`DamagedWarning`), or raise
    :class:`DamagedError` with ``strict=True``.
    """
    image, d = _qffaxu.decode(data, coding, int(width), int(height or 0), bool(lsb),
                              bool(packed))
    r = _raise(d, strict)
    _warn_damage(r)
    return image


def encode(image, coding, lsb=False, *, packed=False, width=None):
    """Codes an image into a headerless stream; returns the bytes.

    ``image`` is a 2-D bool array (True: white), a Pillow image, or with
    ``packed=True`` uint8 rows of ``width`` pixels (default: 8 per byte).
    """
    if hasattr(image, "mode") and hasattr(image, "convert") and not packed:
        import numpy
        image = numpy.asarray(image.convert("1"))
    import numpy
    data, d = _qffaxu.encode(numpy.asarray(image), coding, bool(lsb), bool(packed),
                             int(width or 0))
    _raise(d)
    return data


def probe(data):
    """What the raw probe finds in a file's bytes, or None.

    A dict: ``kind`` ("fax file" with a header, or "stream"), ``coding``,
    ``width``, ``height`` (measured for a stream), ``offset`` of the coded data,
    ``lsb`` (bytes least significant bit first) and ``dpi`` (None when not recorded).
    """
    found, d = _qffaxu.probe(data)
    _raise(d)
    return found


@dataclass
class Page:
    """A page of a file: the image with its resolution (pixels per inch)."""

    image: object
    width: int
    height: int
    dpi: tuple
    number: int  # in the file, from 1
    damaged: bool = False
    resolution_recorded: bool = True  # False: dpi is a default
    messages: list = field(default_factory=list)

    def __array__(self, dtype=None):
        return self.image if dtype is None else self.image.astype(dtype)


class Pages:
    """The pages of a file, read one at a time; what :func:`pages` returns.

    ``count`` is the number of pages the file holds (of those ``pages=``
    selects), or None when the file does not tell without reading them all.
    Use it as an iterator, and close it (or use ``with``) when done early.
    """

    def __init__(self, path, packed=False, strict=False, options=None):
        self._strict = strict
        self._reader = _qffaxu.Pages(_fspath(path), _option_words(options or {}), bool(packed))
        opened = _result(self._reader.opened())
        if opened.status in ("usage", "failed"):
            self._reader.close()
            _raise(self._reader.opened())
        self.count = opened.pages if opened.pages >= 0 else None

    def __iter__(self):
        return self

    def __next__(self):
        while True:
            page, d = self._reader.next()
            if page is not None:
                r = _raise(d, self._strict)
                _warn_damage(r)
                return Page(image=page["image"], width=page["width"], height=page["height"],
                            dpi=tuple(page["dpi"]), number=page["number"],
                            damaged=page["damaged"],
                            resolution_recorded=page["resolution_recorded"],
                            messages=r.messages)
            r = _result(d)
            if r.status == "failed" and r.left_out and not self._strict:
                # A page that cannot be read is left out; the next one follows.
                _warnings.warn(r.error + "; the page is left out", DamagedWarning, stacklevel=2)
                continue
            if r.status in ("usage", "failed"):
                self.close()
                _raise(d)
            self.close()
            raise StopIteration

    def close(self):
        self._reader.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def pages(path, *, packed=False, strict=False, **options):
    """The pages of a file (TIFF, PDF, PNG, PBM, fax file, headerless stream:
    what the converter reads) as :class:`Page` objects, through a
    :class:`Pages` iterator.  The file is opened at once: a file that cannot be
    opened raises here, one whose pages cannot be read when they are read.

    Options are the converter's reading options as keywords: ``pages="2-5"``,
    ``threshold=50``, ``dpi=(204, 196)``, and for headerless streams ``format``,
    ``width``, ``height``, ``lsb``, ``offset``.  A page with damaged coded data
    comes with ``damaged=True`` and a :class:`DamagedWarning`; a page that
    cannot be read is left out with a :class:`DamagedWarning`.  With
    ``strict=True`` either raises :class:`DamagedError`.
    """
    return Pages(path, packed, strict, options)


def convert(src, dst, **options):
    """Converts the file ``src`` into ``dst`` with qfax's options as keywords:
    ``to="pdf"`` (else the kind follows ``dst``'s extension),
    ``compression="g3-2d"`` (or ``coding=``), ``pages="2-5"``, ``dpi=(204, 196)``,
    ``tile=(256, 256)``, ``strict=True``, ...

    The output is written under a temporary name and renamed when complete.
    Returns a :class:`Result`; damaged data give ``status="incomplete"`` and a
    :class:`DamagedWarning` (with ``strict=True``, a :class:`DamagedError`).
    """
    d = _qffaxu.convert(_fspath(src), _fspath(dst), _option_words(options))
    r = _raise(d)
    _warn_damage(r)
    return r


def __getattr__(name):
    # qffaxu.archive needs Dask; it is imported when first used.
    if name == "archive":
        import importlib
        return importlib.import_module(".archive", __name__)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
