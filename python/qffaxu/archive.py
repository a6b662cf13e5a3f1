"""Converting archives of files, spread over a Dask cluster.

    results = qffaxu.archive.convert(sources, "out", to="pdf", client=client)

Each source becomes one output in ``out_dir`` (the sources' folders below their
common folder are kept).  An output is written under a temporary name in its
own folder and renamed when complete, so an output that exists is finished: a
run after an interrupted one (a killed worker, a stopped cluster) skips the
outputs that exist and converts the others again, removing what unfinished
conversions left.  On a ``distributed`` client the conversions run on the
cluster's workers, which must see the sources and ``out_dir`` at the same paths;
without one they run on the local threaded scheduler (conversions release the GIL).

From a shell::

    python3 -m qffaxu.archive SRC... -o DIR [--to KIND] [--scheduler ADDRESS]
"""

import argparse
import os
import sys
from dataclasses import dataclass, field

from . import _CONVERT_OPTIONS, _TABLE, _option_texts, _path, _qffaxu, _raise, _result

__all__ = ["convert", "FileResult", "format_table", "main"]


@dataclass
class FileResult:
    """One row of the table that :func:`convert` returns."""

    source: str  # names that are not UTF-8 as os.fsdecode gives them
    output: str
    status: str  # "clean", "incomplete", "failed", "usage" or "skipped" (output existed)
    pages: int = None  # of a skipped file: the output's, or None when it does not tell
    damaged: int = 0
    left_out: int = 0
    bytes_in: int = 0
    bytes_out: int = 0
    error: str = ""
    messages: list = field(default_factory=list)
    worker: str = ""  # the distributed worker that did it ("" on the local scheduler)


def _worker_name():
    """The address of the distributed worker running this task, or ""."""
    distributed = sys.modules.get("distributed")
    if distributed is None:
        return ""
    try:
        return distributed.get_worker().address
    except ValueError:  # not on a worker
        return ""


def _outputs(sources, out_dir, texts):
    """The output of each source: its path below the sources' common folder,
    named by the converter's rule for the output kind."""
    folders = [os.path.dirname(os.path.abspath(s)) for s in sources]
    root = os.path.commonpath(folders) if folders else ""
    kind = {k: v for k, v in texts.items() if k in ("to", "compression")}
    outputs = []
    for source, folder in zip(sources, folders):
        rel = os.path.relpath(folder, root)
        name = _qffaxu.output_name(os.fsencode(source), kind)
        if name is None:
            raise ValueError(f"cannot name outputs of kind {texts.get('to')!r}")
        outputs.append(os.path.normpath(os.path.join(out_dir, rel, name)))
    return outputs


def _remove_unfinished(output):
    """Removes the temporary files that interrupted conversions of `output` left."""
    _qffaxu.remove_unfinished(os.fsencode(output))


def _size(path):
    try:
        return os.stat(path).st_size
    except OSError:
        return 0


def _page_count(path):
    """The pages of a finished output, or None when they cannot be counted."""
    try:
        reader = _qffaxu.Pages(os.fsencode(path), {}, False)
    except Exception:
        return None
    try:
        opened = reader.opened()
        return opened["pages"] if opened["status"] == _qffaxu.CLEAN and opened["pages"] >= 0 \
            else None
    finally:
        reader.close()


def _convert_one(source, output, texts):
    if os.path.exists(output):
        _remove_unfinished(output)
        return FileResult(source, output, "skipped", _page_count(output),
                          bytes_in=_size(source), bytes_out=_size(output),
                          worker=_worker_name())
    folder = os.path.dirname(output)
    if folder:
        os.makedirs(folder, exist_ok=True)
    r = _result(_qffaxu.convert(_path(source, "source"), _path(output, "output"), texts))
    if r.status in ("clean", "incomplete"):
        _remove_unfinished(output)
    return FileResult(source, output, r.status, r.pages, r.damaged, r.left_out, r.bytes_in,
                      r.bytes_out, r.error, r.messages, _worker_name())


def _failed(source, output, error):
    return FileResult(source, output, "failed", bytes_in=_size(source), error=error,
                      worker=_worker_name())


def convert_one(source, output, texts):
    """Converts one file unless its output exists; returns its FileResult,
    also when the conversion fails in any way.  This is the task that runs on
    the workers."""
    try:
        return _convert_one(source, output, texts)
    except OSError as e:  # the output's folder cannot be made, ...
        return _failed(source, output, str(e))
    except Exception as e:
        return _failed(source, output, f"{type(e).__name__}: {e}")


def convert(sources, out_dir, to="pdf", client=None, *, on_result=None, progress=False,
            **options):
    """Converts every file in ``sources`` into ``out_dir``; returns a list of
    :class:`FileResult`, one per source in the order given.

    ``to`` is the output kind (pdf, tiff, pbm, pbm-plain, fax, raw, png, as the
    converter writes them); ``options`` are the converter's, as for
    :func:`qffaxu.convert`.  ``client`` is a ``distributed.Client`` or a
    scheduler address; None runs on the local threaded scheduler.
    ``on_result(row)`` is called as each file is done (in the caller's thread).
    A file that fails in any way (it cannot be read or converted, its output
    folder cannot be made, its output would be another source's) gives a
    failed row with its error; the others go on.  Sources are str (names
    that are not UTF-8 as os.fsdecode gives them), bytes or os.PathLike.
    ``progress=True`` shows Dask's progress display while the files are
    converted: ``dask.diagnostics.ProgressBar`` on the local scheduler,
    ``distributed.progress`` on a cluster (there the rows come once it is
    complete).
    """
    return _convert(sources, out_dir, _option_texts({"to": to, **options}), client, on_result,
                    progress)


def _convert(sources, out_dir, texts, client, on_result, progress):
    """convert() with the options as the library's names and texts."""
    wrong = _qffaxu.check(texts)
    if wrong is not None:
        _raise(wrong)
    sources = [os.fsdecode(s) for s in sources]
    if not sources:
        return []
    out_dir = os.fsdecode(out_dir)
    outputs = _outputs(sources, out_dir, texts)
    # Outputs are kept in the sources' folders; two sources that still meet on
    # one output (the same name with another extension, a source given twice)
    # leave the second one out.
    refused = {}
    first = {}
    for i, out in enumerate(outputs):
        if out in first:
            refused[i] = (f"{out} was already written from {sources[first[out]]}, another "
                          "source of this run")
        else:
            first[out] = i
    os.makedirs(out_dir, exist_ok=True)
    rows = [None] * len(sources)

    def done(i, row):
        rows[i] = row
        if on_result is not None:
            on_result(row)

    for i, error in refused.items():
        done(i, _failed(sources[i], outputs[i], error))
    todo = [i for i in range(len(sources)) if i not in refused]
    args = ([sources[i] for i in todo], [outputs[i] for i in todo], texts,
            lambda k, row: done(todo[k], row), progress)
    if client is None:
        _run_local(*args)
    else:
        _run_distributed(client, *args)
    return rows


def _run_local(sources, outputs, texts, done, progress):
    import contextlib
    import dask
    from dask.diagnostics import ProgressBar
    tasks = [dask.delayed(convert_one, pure=False)(s, o, texts) for s, o in zip(sources, outputs)]
    with ProgressBar() if progress else contextlib.nullcontext():
        results = dask.compute(*tasks, scheduler="threads")
    for i, row in enumerate(results):
        done(i, row)


def _run_distributed(client, sources, outputs, texts, done, progress):
    from distributed import Client, as_completed
    own = None
    if isinstance(client, str):
        client = own = Client(client)
    try:
        futures = client.map(convert_one, sources, outputs, [texts] * len(sources), pure=False)
        if progress:
            from distributed import progress as show_progress
            show_progress(futures, notebook=False)
        index = {f.key: i for i, f in enumerate(futures)}
        for future in as_completed(futures):
            i = index[future.key]
            try:
                row = future.result()
            except Exception as e:  # the task died with every worker it was given to
                row = FileResult(sources[i], outputs[i], "failed",
                                 bytes_in=_size(sources[i]), error=f"{type(e).__name__}: {e}")
            done(i, row)
    finally:
        if own is not None:
            own.close()


def format_table(rows):
    """The rows as a text table, one line per file: what it gave, the worker
    that converted it ("local" on the local scheduler), its source and its
    output or error."""
    head = ("status", "pages", "damaged", "bytes in", "bytes out", "worker", "source",
            "output / error")
    lines = [head]
    for r in rows:
        lines.append((r.status, "-" if r.pages is None else str(r.pages), str(r.damaged),
                      str(r.bytes_in), str(r.bytes_out), r.worker or "local", r.source,
                      r.error or r.output))
    widths = [max(len(line[k]) for line in lines) for k in range(6)]
    text = []
    for line in lines:
        cells = [line[k].rjust(widths[k]) if 0 < k < 5 else line[k].ljust(widths[k])
                 for k in range(6)]
        text.append("  ".join(cells + list(line[6:])))
    return "\n".join(text)


def _exit_status(rows):
    statuses = {r.status for r in rows}
    if statuses & {"failed", "usage"}:
        return 1
    return 3 if "incomplete" in statuses else 0


def main(argv=None):
    p = argparse.ArgumentParser(prog="python3 -m qffaxu.archive",
                                description="Converts files into a folder, on a Dask cluster "
                                            "with --scheduler, else on this machine.")
    p.add_argument("sources", nargs="+", metavar="SRC")
    p.add_argument("-o", "--out-dir", required=True, metavar="DIR")
    p.add_argument("--scheduler", metavar="ADDRESS", help="a distributed scheduler, e.g. tcp://host:8786")
    p.add_argument("--progress", action="store_true", help="show Dask's progress display")
    # The converter's options, from its option table; their values go to it as text.
    converter = []
    for key, o in _TABLE.items():
        if key not in _CONVERT_OPTIONS:
            continue
        names = [f"-{o['short']}"] if o["short"] else []
        names.append("--" + o["name"])
        converter.append(key)
        if o["kind"] == _qffaxu.VALUE_FLAG:
            p.add_argument(*names, action="store_true", default=None, help=o["help"])
        else:
            p.add_argument(*names, metavar=o["value_name"], help=o["help"],
                           **({"default": "pdf"} if key == "to" else {}))
    a = p.parse_args(argv)
    texts = {_TABLE[k]["name"]: None if v is True else v
             for k in converter if (v := getattr(a, k)) is not None}
    from qffaxu import archive  # the tasks must pickle by this module's name, not __main__
    try:
        rows = archive._convert(a.sources, a.out_dir, texts, a.scheduler, None, a.progress)
    except ValueError as e:
        print(f"qffaxu.archive: {e}", file=sys.stderr)
        return 2
    # Names that are not UTF-8 are printed as the bytes they are.
    sys.stdout.reconfigure(errors="surrogateescape")
    print(archive.format_table(rows))
    return _exit_status(rows)


if __name__ == "__main__":
    sys.exit(main())
