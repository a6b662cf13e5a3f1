"""CCITT fax codec and black-and-white image converter.

Images are NumPy arrays: 2-D ``bool`` with True for white (the way Pillow's
one-bit images read, so ``Image.fromarray`` shows them as they are), or, with
``packed=True``, ``uint8`` rows of ``(width + 7) // 8`` bytes with the first
pixel in the most significant bit and a set bit for black (the codec's own
layout, as in PBM and TIFF files).

Codings are ``"g3"`` (Group 3, one-dimensional), ``"g3-2d"`` (Group 3,
two-dimensional), ``"g4"`` (Group 4) and ``"mh"`` (byte-aligned 1-D rows).

Wrong arguments raise :class:`UsageError` (a ``ValueError``), or
:class:`UsageTypeError` (also a ``TypeError``) for a keyword that is not an
option or an argument of the wrong type; their messages name the Python
parameters.  Failures of the work raise :class:`DamagedError` when damaged data
stopped it and :class:`FailedError` otherwise.  Each :class:`Error` carries
``kind`` ("usage", "damaged", "failed"), its message and the converter's
messages.  Ctrl-C stops a conversion with ``KeyboardInterrupt``; its output is
not written.
"""

import operator as _operator
import os as _os
import warnings as _warnings
from dataclasses import dataclass, field

from . import _qffaxu

__all__ = [
    "decode", "encode", "probe", "pages", "convert", "Page", "Pages", "Result",
    "Error", "UsageError", "UsageTypeError", "DamagedError", "FailedError", "DamagedWarning",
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


class UsageTypeError(UsageError, TypeError):
    """A keyword that is not an option, or an argument of the wrong type."""


class DamagedError(Error):
    """Damaged coded data (or pages that cannot be read) stopped the work."""

    kind = "damaged"


class FailedError(Error):
    """The work failed; nothing was written."""

    kind = "failed"


class DamagedWarning(UserWarning):
    """Coded data were damaged; some rows may be wrong.

    ``page`` is the page it concerns (from 1; 0: none), ``rows`` the stretches
    of rows in which the decoder found the damage, as ``(first, last)`` pairs
    counted from 0 (empty when they are not known).
    """

    def __init__(self, message, page=0, rows=()):
        super().__init__(message)
        self.page = page
        self.rows = list(rows)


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


# The converter's options as keywords, from the library's option table
# (rows_per_strip=16 sets the option "rows-per-strip"): those that read pages,
# and those a conversion takes besides.  coding= is another name for
# compression=.
_TABLE = {o["name"].replace("-", "_"): o for o in _qffaxu.options()}
_READ_OPTIONS = frozenset(k for k, o in _TABLE.items() if o["scope"] == _qffaxu.SCOPE_READ)
_CONVERT_OPTIONS = _READ_OPTIONS | {k for k, o in _TABLE.items()
                                    if o["scope"] == _qffaxu.SCOPE_CONVERT} | {"coding"}
_FLAGS = frozenset(k for k, o in _TABLE.items() if o["kind"] == _qffaxu.VALUE_FLAG)
_ALIASES = {"coding": "compression"}
_CODINGS = ("g3", "g3-2d", "g4", "mh")
_MEASURED = ("g3", "g3-2d", "g4")  # the codings whose streams give their height
_INT32_MAX = 2**31 - 1

# How each severity of the library's messages begins among Result.messages.
_PREFIX = {_qffaxu.NOTE: "note: ", _qffaxu.DAMAGE: "warning: ", _qffaxu.ERROR: "error: "}
_WARNINGS = (_qffaxu.DAMAGE, _qffaxu.LEFT_OUT)


def _keyword(option):
    """How a message names an option: "(height=)", "(strict=True)"."""
    name = option.replace("-", "_")
    return f"{name}=True" if name in _FLAGS else f"{name}="


def _text(m):
    """A message's text, with the option it concerns as this package's keyword."""
    return m["text"] + (f" ({_keyword(m['option'])})" if m["option"] else "")


def _error_text(d):
    for m in d["messages"]:
        if m["severity"] in (_qffaxu.ERROR, _qffaxu.USAGE_ERROR):
            return _text(m)
    return d["error"]


def _result(d):
    return Result(status=_STATUS.get(d["status"], "failed"), pages=d["pages"],
                  damaged=d["damaged"], left_out=d["left_out"], bytes_in=d["bytes_in"],
                  bytes_out=d["bytes_out"], error=_error_text(d),
                  messages=[_PREFIX.get(m["severity"], "") + _text(m)
                            for m in d["messages"] if m["text"]])


def _damage(d):
    """The damage messages as (text, page, rows): a record without text is a
    further stretch of damaged rows of the message before it."""
    told = []
    for m in d["messages"]:
        if m["severity"] not in _WARNINGS:
            continue
        stretch = [(m["first_row"], m["last_row"])] if m["first_row"] >= 0 else []
        if m["text"] or not told:
            told.append((_text(m), m["page"], stretch))
        else:
            told[-1][2].extend(stretch)
    return told


def _raise(d, strict=False):
    """Raises the exception for a failed status; returns the Result otherwise."""
    r = _result(d)
    if r.status == "usage":
        raise UsageError(r.error, r.messages, r)
    if r.status == "failed":
        cls = DamagedError if (r.damaged or r.left_out) else FailedError
        raise cls(r.error, r.messages, r)
    if r.status == "incomplete" and strict:
        damage = [text for text, _, _ in _damage(d)]
        raise DamagedError("; ".join(damage) or "damaged coded data", r.messages, r)
    return r


def _warn_damage(d, stacklevel=3):
    for text, page, rows in _damage(d):
        _warnings.warn(DamagedWarning(text, page, rows), stacklevel=stacklevel)


def _option_texts(options, allowed=_CONVERT_OPTIONS, call="convert"):
    """Keyword options as the library's option names and texts:
    tile=(256, 256) -> {"tile": "256x256"}, strict=True -> {"strict": None}."""
    texts = {}
    for key, value in options.items():
        if key not in allowed:
            raise UsageTypeError(f"{call}() takes no keyword {key!r}" if key in _CONVERT_OPTIONS
                                 else f"{call}(): unknown keyword {key!r}")
        entry = _TABLE[_ALIASES.get(key, key)]
        kind = entry["kind"]
        if value is None:
            continue
        if kind == _qffaxu.VALUE_FLAG:
            if not isinstance(value, bool):
                raise UsageTypeError(f"{key}= is True or False, not {value!r}")
            if value:
                texts[entry["name"]] = None
            continue
        if kind == _qffaxu.VALUE_NUMBER:
            text = str(_whole(value, key))
        elif kind == _qffaxu.VALUE_PAIR:
            pair = value if isinstance(value, (tuple, list)) else (value,)
            if len(pair) not in (1, 2):
                raise UsageError(f"{key}= is a number or a pair of numbers, not {value!r}")
            text = entry["separators"][0].join(str(_whole(v, key)) for v in pair)
        elif kind == _qffaxu.VALUE_PAGES and not isinstance(value, str):
            text = str(_whole(value, key))
        else:
            if not isinstance(value, str):
                raise UsageTypeError(f"{key}= is a str, not {type(value).__name__}")
            text = value
        texts[entry["name"]] = text
    return texts


def _whole(value, name):
    """An int argument (the library checks its range)."""
    if isinstance(value, bool):
        raise UsageTypeError(f"{name}= is an int, not a bool")
    try:
        return _operator.index(value)
    except TypeError:
        raise UsageTypeError(f"{name}= is an int, not {type(value).__name__}") from None


def _int(value, name, low=1):
    """An int argument from `low` to 2**31 - 1."""
    n = _whole(value, name)
    if not low <= n <= _INT32_MAX:
        raise UsageError(f"{name}= is from {low} to {_INT32_MAX}, not {n}")
    return n


def _coding(coding):
    if not isinstance(coding, str):
        raise UsageTypeError(f"coding= is a str, not {type(coding).__name__}")
    if coding not in _CODINGS:
        raise UsageError(f"coding= is one of {', '.join(map(repr, _CODINGS))}, not {coding!r}")
    return coding


def _path(value, name):
    """A file name as the library takes it: str (in the file system's encoding,
    undecodable bytes included), bytes or os.PathLike."""
    try:
        encoded = _os.fsencode(value)
    except TypeError:
        raise UsageTypeError(f"{name}= is a file name (str, bytes or os.PathLike), not "
                             f"{type(value).__name__}") from None
    if not encoded:
        raise UsageError(f"{name}= is an empty file name")
    if b"\0" in encoded:
        raise UsageError(f"{name}= holds a NUL byte: {value!r}")
    return encoded


def _too_large(width, height):
    return (f"a page of {width} x {height} pixels as a bool array is {width * height} bytes, "
            f"past the page limit of {_qffaxu.MAX_PAGE_BYTES} bytes; read it with packed=True")


def decode(data, coding, width, height=None, lsb=False, *, packed=False, strict=False):
    """Decodes a headerless stream into an image.

    Parameters:
      data: the coded bytes (bytes, bytearray, memoryview or another
        contiguous buffer of bytes).
      coding: "g3", "g3-2d", "g4" or "mh".
      width: pixels per row, from 1.
      height: rows; None measures the stream: Group 3 by the probe, Group 4
        to the end of its coded data (an "mh" stream needs it).
      lsb: the bytes hold their first bit in the least significant bit.
      packed: return uint8 packed rows (set bit = black) instead of a bool
        array (True = white).
      strict: damaged data raise :class:`DamagedError` instead of giving the
        rows with a :class:`DamagedWarning`.

    Returns the image: a (height, width) bool array, or with ``packed=True`` a
    (height, (width + 7) // 8) uint8 array.  A bool array is refused past the
    page limit (``packed=True`` is eight times smaller).
    """
    coding = _coding(coding)
    width = _int(width, "width")
    if height is None:
        if coding not in _MEASURED:
            raise UsageError(f"height= is needed for coding={coding!r}: only "
                             f"{', '.join(map(repr, _MEASURED))} streams can be measured")
        rows = 0
    else:
        rows = _int(height, "height")
        if not packed and width * rows > _qffaxu.MAX_PAGE_BYTES:
            raise UsageError(_too_large(width, rows))
    image, d = _qffaxu.decode(data, coding, width, rows, bool(lsb), bool(packed))
    r = _raise(d, strict)
    if image is None:
        raise FailedError(_too_large(width, r.bytes_out // ((width + 7) // 8)),
                          r.messages, r)
    _warn_damage(d)
    return image


def encode(image, coding, lsb=False, *, packed=False, width=None):
    """Codes an image into a headerless stream; returns the bytes.

    Parameters:
      image: a 2-D bool array (True = white), a Pillow image, or with
        ``packed=True`` a 2-D uint8 array of packed rows (set bit = black,
        first pixel in the most significant bit).
      coding: "g3", "g3-2d", "g4" or "mh".
      lsb: write each byte's first bit in its least significant bit.
      packed: ``image`` holds packed rows.
      width: with ``packed=True``, the pixels of a row (default: 8 per byte).

    Images of no rows or columns, or past the page limit, are refused.
    """
    import numpy
    if hasattr(image, "mode") and hasattr(image, "convert") and not packed:
        image = numpy.asarray(image.convert("1"))
    coding = _coding(coding)
    a = numpy.asarray(image)
    if a.ndim != 2:
        raise UsageError(f"image= is a 2-D array, not {a.ndim}-D")
    if packed:
        if a.dtype != numpy.uint8:
            raise UsageTypeError(f"image= with packed=True is uint8 rows, not {a.dtype}")
        rows, stride = a.shape
        columns = stride * 8 if width is None else _int(width, "width")
        if columns > stride * 8:
            raise UsageError(f"width={columns} is more than rows of {stride} bytes hold")
    else:
        if a.dtype != numpy.bool_:
            raise UsageTypeError(f"image= is a bool array (True: white), or uint8 packed rows "
                                 f"with packed=True; not {a.dtype}")
        if width is not None:
            raise UsageError("width= goes with packed=True; a bool image has its own width")
        rows, columns = a.shape
        stride = (columns + 7) // 8
    if rows < 1 or columns < 1:
        raise UsageError(f"image= has at least one row and one column, not {rows} x {columns}")
    if rows * stride > _qffaxu.MAX_PAGE_BYTES:
        raise UsageError(f"image= of {rows} x {columns} pixels is past the page limit of "
                         f"{_qffaxu.MAX_PAGE_BYTES} bytes of packed rows")
    bits = numpy.ascontiguousarray(a) if packed else numpy.packbits(~a, axis=1)
    data, d = _qffaxu.encode(bits, columns, coding, bool(lsb))
    _raise(d)
    return data


def probe(data):
    """What the raw probe finds in a file's bytes, or None.

    Parameters:
      data: the file's bytes (bytes or another contiguous buffer of bytes).

    Returns a dict: ``kind`` ("fax file" with a header, or "stream"),
    ``coding``, ``width``, ``height`` (measured for a stream), ``offset`` of the
    coded data, ``lsb`` (bytes least significant bit first) and ``dpi`` (None
    when not recorded).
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
        texts = _option_texts(options or {}, _READ_OPTIONS, "pages")
        self._reader = _qffaxu.Pages(_path(path, "path"), texts, bool(packed))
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
                if page["image"] is None:
                    raise FailedError(f"page {page['number']}: "
                                      + _too_large(page["width"], page["height"]), r.messages, r)
                _warn_damage(d)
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

    Parameters:
      path: the file's name (str, bytes or os.PathLike).
      packed: pages as uint8 packed rows (set bit = black) instead of bool
        arrays (True = white); a page whose bool array would pass the page
        limit raises :class:`FailedError` (the next page follows).
      strict: a page with damaged data, or one that cannot be read, raises
        :class:`DamagedError`.
      options: the converter's reading options: ``pages="2-5"`` (or
        ``page=2``), ``threshold=50`` (percent luminance below which grey is
        black), ``dpi=(204, 196)``, and for headerless streams
        ``format="g4"``, ``width=1728``, ``height=1100``, ``lsb=True``,
        ``offset=0``; for PDF files ``password="..."`` and ``images=True``
        (every 1-bit image a page of its own).

    A page with damaged coded data comes with ``damaged=True`` and a
    :class:`DamagedWarning`; a page that cannot be read is left out with a
    :class:`DamagedWarning`.
    """
    return Pages(path, packed, strict, options)


def convert(src, dst, **options):
    """Converts the file ``src`` into ``dst``; returns a :class:`Result`.

    Parameters:
      src, dst: file names (str, bytes or os.PathLike).
      options: the converter's options as keywords: ``to="pdf"`` (else the
        kind follows ``dst``'s extension; pdf, tiff, pbm, pbm-plain, fax, raw,
        png), ``compression="g3-2d"`` (or ``coding=``), ``pages="2-5"`` (or
        ``page=2``), ``dpi=(204, 196)``, ``tile=(256, 256)``,
        ``rows_per_strip=16``, ``fill_order=2``, ``threshold=50``,
        ``stretch=True``, ``raw_rows=True``, ``no_check=True``,
        ``strict=True`` (damage stops the conversion), ``mark_damage=True``
        (PNG), ``password=``, ``images=True`` (PDF input), and for
        headerless inputs ``format``, ``width``, ``height``, ``lsb``,
        ``offset``.

    The output is written under a temporary name and renamed when complete;
    Ctrl-C stops the conversion with ``KeyboardInterrupt`` and writes nothing.
    Damaged data give ``status="incomplete"`` and a :class:`DamagedWarning`
    (with ``strict=True``, a :class:`DamagedError`).
    """
    texts = _option_texts(options)
    d = _qffaxu.convert(_path(src, "src"), _path(dst, "dst"), texts)
    r = _raise(d)
    _warn_damage(d)
    return r


def __getattr__(name):
    # qffaxu.archive needs Dask; it is imported when first used.
    if name == "archive":
        import importlib
        return importlib.import_module(".archive", __name__)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
