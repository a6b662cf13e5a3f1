"""PDF and PNG through the Python package: pages of PDFs that img2pdf makes,
PDFs we write read back by poppler, PNG both ways with Pillow, and archives
converted to PDF (the default) against serial qfax runs."""

import os

import numpy as np
import pytest
from PIL import Image

import qffaxu
from qffaxu import archive
from conftest import run, sample_page, tool

PAGES = [
    (sample_page(1728, 200, 71), (204, 196)),
    (sample_page(1003, 77, 72), (300, 300)),
    (sample_page(2480, 150, 73), (200, 100)),
]


def group4_tiff(tmp_path, pages=PAGES):
    """A multi-page Group 4 TIFF written by Pillow (libtiff), one resolution for all."""
    path = tmp_path / "pages.tif"
    first, *rest = [Image.fromarray(image) for image, _ in pages]
    first.save(path, compression="group4", save_all=True, append_images=rest, dpi=(200, 200))
    return path


def test_pages_of_a_pdf_made_by_img2pdf(tmp_path):
    tiff = group4_tiff(tmp_path)
    pdf = tmp_path / "pages.pdf"
    run([tool("img2pdf"), tiff, "-o", pdf])
    reader = qffaxu.pages(pdf)
    assert reader.count == 3
    got = list(reader)
    assert [p.number for p in got] == [1, 2, 3]
    for page, (image, _) in zip(got, PAGES):
        assert np.array_equal(page.image, image)
        assert page.dpi == (200, 200) and not page.damaged
    (second,) = qffaxu.pages(pdf, pages="2", packed=True)
    assert np.array_equal(second.image, np.packbits(~PAGES[1][0], axis=1))


@pytest.mark.parametrize("coding", ["g4", "g3-2d"])
def test_pdf_written_here_reads_back_in_poppler(tmp_path, coding):
    tiff = tmp_path / "pages.tif"
    for i, (image, dpi) in enumerate(PAGES):
        Image.fromarray(image).save(tmp_path / f"p{i}.tif", compression="group4", dpi=dpi)
    run([tool("tiffcp")] + [tmp_path / f"p{i}.tif" for i in range(3)] + [tiff])
    pdf = tmp_path / "out.pdf"
    r = qffaxu.convert(tiff, pdf, compression=coding)
    assert (r.status, r.pages, r.bytes_out) == ("clean", 3, pdf.stat().st_size)
    listing = run([tool("pdfimages"), "-list", pdf]).stdout.decode().splitlines()[2:]
    assert [line.split()[3:5] + line.split()[12:14] for line in listing] == [
        [str(im.shape[1]), str(im.shape[0]), str(dpi[0]), str(dpi[1])] for im, dpi in PAGES]
    assert all(line.split()[8] == "ccitt" for line in listing)
    run([tool("pdfimages"), "-png", pdf, tmp_path / "img"])
    for i, (image, _) in enumerate(PAGES):
        with Image.open(tmp_path / f"img-{i:03}.png") as im:
            assert np.array_equal(np.asarray(im.convert("1")), image)
    # And the package reads its own PDF back.
    assert all(np.array_equal(p.image, im) for p, (im, _) in zip(qffaxu.pages(pdf), PAGES))


def test_png_both_ways_with_pillow(tmp_path):
    image, dpi = PAGES[1]
    tiff = tmp_path / "page.tif"
    Image.fromarray(image).save(tiff, compression="group4", dpi=dpi)
    png = tmp_path / "page.png"
    assert qffaxu.convert(tiff, png).status == "clean"
    with Image.open(png) as im:
        assert np.array_equal(np.asarray(im.convert("1")), image)
    # Pillow's PNGs: one-bit, and grey thresholded at the converter's 50%.
    Image.fromarray(image).save(tmp_path / "bilevel.png", dpi=dpi)
    (page,) = qffaxu.pages(tmp_path / "bilevel.png")
    assert np.array_equal(page.image, image)
    assert page.dpi == dpi
    grey = np.where(image, 200, 40).astype(np.uint8)
    Image.fromarray(grey, mode="L").save(tmp_path / "grey.png")
    (page,) = qffaxu.pages(tmp_path / "grey.png")
    assert np.array_equal(page.image, image)
    # Several pages to a one-page kind: a file per page, as qfax writes them.
    qffaxu.convert(group4_tiff(tmp_path), tmp_path / "three.png")
    assert not (tmp_path / "three.png").exists()
    for i in (1, 2, 3):
        assert (tmp_path / f"three-{i}.png").exists()


def test_archive_to_pdf_by_default(tmp_path, qfax):
    (tmp_path / "in").mkdir()
    (tmp_path / "serial").mkdir()
    sources = []
    for i in range(6):
        path = tmp_path / "in" / f"doc{i}.tif"
        pages = [Image.fromarray(sample_page(400, 50 + j, 80 + 10 * i + j)) for j in range(2)]
        pages[0].save(path, compression="group4", save_all=True, append_images=pages[1:])
        sources.append(str(path))
        run([qfax, path, tmp_path / "serial" / f"doc{i}.pdf"])
    rows = archive.convert(sources, tmp_path / "out")
    assert [(r.status, r.pages) for r in rows] == [("clean", 2)] * 6
    for i, r in enumerate(rows):
        assert r.output == os.path.join(tmp_path / "out", f"doc{i}.pdf")
        with open(r.output, "rb") as f:
            assert f.read() == (tmp_path / "serial" / f"doc{i}.pdf").read_bytes()
    # Re-run: every output is there; the table counts their pages.
    again = archive.convert(sources, tmp_path / "out")
    assert [(r.status, r.pages) for r in again] == [("skipped", 2)] * 6
