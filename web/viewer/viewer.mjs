// The fax viewer: opens a file from the file input or a drop, and shows each
// page on its own canvas at the page's pixel size (98-dpi pages with their
// rows doubled when stretched); zoom only scales the canvases by CSS.
// Pages are decoded and drawn when they come near the view, and canvases far
// from it are let go, so a file of thousands of pages opens at once.
import * as qffaxu from '../dist/qffaxu.mjs';

const $ = (id) => document.getElementById(id);
const pagesView = $('pages');
const thumbsView = $('thumbs');
// Canvases kept drawn at most; the farthest from the current page go first.
const KEEP_DRAWN = 16;

const state = { name: '', pages: [], current: 0, zoom: 'fit', drawn: new Map(), pending: null, wentTo: null };
let observer = null;
let thumbObserver = null;

function setStatus(text, kind = 'ready') {
  $('status').textContent = text;
  document.body.dataset.state = kind;
}

const isTiff = (b) => b.length >= 4 && ((b[0] === 0x49 && b[1] === 0x49 && b[2] === 42 && b[3] === 0) || (b[0] === 0x4d && b[1] === 0x4d && b[2] === 0 && b[3] === 42));

// A fax stream's one page; a page without a recorded resolution at the fax
// width is a fine-mode fax page.
function streamPage(bytes, { coding, width, height, lsb }, xDpi = 0, yDpi = 0) {
  const page = qffaxu.decode(bytes, { coding, width, height, lsb });
  if (!(xDpi > 0 && yDpi > 0)) [xDpi, yDpi] = width === 1728 ? [204, 196] : [200, 200];
  return { ...page, xDpi, yDpi };
}

async function openFile(file) {
  setStatus('Opening…', 'busy');
  $('rawform').hidden = true;
  try {
    await qffaxu.init();
    const bytes = new Uint8Array(await file.arrayBuffer());
    state.name = file.name.replace(/\.[^.]*$/, '') || 'page';
    if (isTiff(bytes)) {
      show(qffaxu.readTiff(bytes));
      return;
    }
    const found = qffaxu.probe(bytes);
    if (found) {
      show([streamPage(bytes.subarray(found.offset), found, found.xDpi, found.yDpi)]);
      return;
    }
    // Group 4 streams (and mh) carry no size the probe can find: ask for it.
    state.pending = bytes;
    $('rawform').hidden = false;
    setStatus('Give the stream’s coding and size.', 'asking');
  } catch (error) {
    setStatus(error.message, 'error');
  }
}

$('rawform').addEventListener('submit', (event) => {
  event.preventDefault();
  try {
    const options = {
      coding: $('rawcoding').value,
      width: Number($('rawwidth').value),
      height: $('rawheight').value ? Number($('rawheight').value) : undefined,
      lsb: $('rawlsb').checked,
    };
    show([streamPage(state.pending, options)]);
    $('rawform').hidden = true;
  } catch (error) {
    setStatus(error.message, 'error');
  }
});

const stretchOn = () => $('stretch').checked;
const halfHeight = (p) => p.xDpi > 0 && p.yDpi > 0 && Math.abs(p.xDpi - 2 * p.yDpi) <= p.xDpi * 0.1;
const shownHeight = (p) => (stretchOn() && halfHeight(p) ? 2 * p.height : p.height);

function show(pages) {
  observer?.disconnect();
  thumbObserver?.disconnect();
  state.pages = pages;
  state.drawn.clear();
  state.current = 0;
  pagesView.replaceChildren();
  thumbsView.replaceChildren();
  observer = new IntersectionObserver(onPagesSeen, { root: pagesView, rootMargin: '50% 0px' });
  thumbObserver = new IntersectionObserver(onThumbsSeen, { root: thumbsView, rootMargin: '100% 0px' });
  const pageFrag = document.createDocumentFragment();
  const thumbFrag = document.createDocumentFragment();
  pages.forEach((page, i) => {
    const box = document.createElement('div');
    box.className = 'page';
    box.dataset.page = String(i + 1);
    const note = document.createElement('p');
    note.className = 'damage';
    note.hidden = true;
    note.textContent = `Page ${i + 1}: the coded data are damaged; some rows may be wrong.`;
    box.append(note);
    pageFrag.append(box);
    const thumb = document.createElement('a');
    thumb.className = 'thumb';
    thumb.dataset.page = String(i + 1);
    thumb.title = `Page ${i + 1}`;
    const label = document.createElement('span');
    label.textContent = String(i + 1);
    thumb.append(label);
    thumb.addEventListener('click', () => go(i));
    thumbFrag.append(thumb);
  });
  pagesView.append(pageFrag);
  thumbsView.append(thumbFrag);
  layout();
  for (const box of pagesView.children) observer.observe(box);
  for (const thumb of thumbsView.children) thumbObserver.observe(thumb);
  pagesView.scrollTop = 0;
  pagesView.focus();
  updateInfo();
  setStatus('', 'ready');
}

// Each page box at the zoom: the page's width (1:1) or the view's (fit),
// with the page's aspect kept until its canvas is drawn.
function layout() {
  state.pages.forEach((page, i) => {
    const box = pagesView.children[i];
    box.classList.toggle('fit', state.zoom === 'fit');
    box.style.width = state.zoom === 'fit' ? '' : `${page.width}px`;
    box.style.aspectRatio = `${page.width} / ${shownHeight(page)}`;
  });
  $('fit').setAttribute('aria-pressed', String(state.zoom === 'fit'));
  $('actual').setAttribute('aria-pressed', String(state.zoom === 'actual'));
}

function draw(i) {
  if (state.drawn.has(i)) return state.drawn.get(i);
  const page = state.pages[i];
  const box = pagesView.children[i];
  const canvas = document.createElement('canvas');
  canvas.dataset.page = String(i + 1);
  try {
    const image = qffaxu.toImageData(page, { stretch: stretchOn() });
    canvas.width = image.width;
    canvas.height = image.height;
    canvas.getContext('2d').putImageData(image, 0, 0);
    box.querySelector('.damage').hidden = !page.damaged;
  } catch (error) {
    canvas.width = 1;
    canvas.height = 1;
    const note = box.querySelector('.damage');
    note.textContent = `Page ${i + 1} cannot be shown: ${error.message}`;
    note.hidden = false;
  }
  box.append(canvas);
  state.drawn.set(i, canvas);
  letGo();
  return canvas;
}

function letGo() {
  if (state.drawn.size <= KEEP_DRAWN) return;
  const far = [...state.drawn.keys()].sort((a, b) => Math.abs(b - state.current) - Math.abs(a - state.current));
  for (const i of far.slice(0, state.drawn.size - KEEP_DRAWN)) {
    state.drawn.get(i).remove();
    state.drawn.delete(i);
  }
}

function onPagesSeen(entries) {
  for (const entry of entries) if (entry.isIntersecting) draw(Number(entry.target.dataset.page) - 1);
  trackCurrent();
}

function onThumbsSeen(entries) {
  for (const entry of entries) {
    const thumb = entry.target;
    if (!entry.isIntersecting || thumb.querySelector('canvas')) continue;
    const page = state.pages[Number(thumb.dataset.page) - 1];
    const small = document.createElement('canvas');
    try {
      const image = qffaxu.toImageData(page, { stretch: stretchOn() });
      const scale = 110 / image.width;
      small.width = 110;
      small.height = Math.max(1, Math.round(image.height * scale));
      const full = document.createElement('canvas');
      full.width = image.width;
      full.height = image.height;
      full.getContext('2d').putImageData(image, 0, 0);
      const g = small.getContext('2d');
      g.imageSmoothingQuality = 'high';
      g.drawImage(full, 0, 0, small.width, small.height);
    } catch {
      small.width = small.height = 1;
    }
    thumb.prepend(small);
  }
}

// The current page: the last one whose top is above the middle of the view.
// A page chosen by key or thumbnail stays current until the view is
// scrolled away from where it went (the last pages cannot reach the top).
function trackCurrent() {
  const boxes = pagesView.children;
  if (!state.pages.length || pagesView.scrollTop === state.wentTo) return;
  state.wentTo = null;
  const middle = pagesView.scrollTop + pagesView.clientHeight / 2;
  let lo = 0;
  let hi = boxes.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (boxes[mid].offsetTop - pagesView.offsetTop <= middle) lo = mid;
    else hi = mid - 1;
  }
  if (lo !== state.current) {
    state.current = lo;
    updateInfo();
  }
}

function updateInfo() {
  const n = state.pages.length;
  $('pageinfo').textContent = n ? `Page ${state.current + 1} of ${n}` : 'No file';
  for (const t of thumbsView.querySelectorAll('.thumb.current')) t.classList.remove('current');
  const thumb = thumbsView.children[state.current];
  if (thumb) {
    thumb.classList.add('current');
    thumb.scrollIntoView({ block: 'nearest' });
  }
}

function go(i) {
  if (!state.pages.length) return;
  const target = Math.max(0, Math.min(state.pages.length - 1, i));
  state.current = target;
  draw(target);
  pagesView.children[target].scrollIntoView({ block: 'start' });
  state.wentTo = pagesView.scrollTop;
  updateInfo();
}

pagesView.addEventListener('scroll', () => requestAnimationFrame(trackCurrent), { passive: true });
document.addEventListener('keydown', (event) => {
  if (event.target instanceof HTMLInputElement || event.target instanceof HTMLSelectElement) return;
  const keys = { PageDown: 1, ArrowRight: 1, PageUp: -1, ArrowLeft: -1 };
  if (event.key in keys) go(state.current + keys[event.key]);
  else if (event.key === 'Home') go(0);
  else if (event.key === 'End') go(state.pages.length - 1);
  else return;
  event.preventDefault();
});
$('prev').addEventListener('click', () => go(state.current - 1));
$('next').addEventListener('click', () => go(state.current + 1));
$('fit').addEventListener('click', () => { state.zoom = 'fit'; layout(); go(state.current); });
$('actual').addEventListener('click', () => { state.zoom = 'actual'; layout(); go(state.current); });
$('stretch').addEventListener('change', () => {
  for (const canvas of state.drawn.values()) canvas.remove();
  state.drawn.clear();
  for (const thumb of thumbsView.querySelectorAll('.thumb canvas')) thumb.remove();
  layout();
  go(state.current);
});
$('save').addEventListener('click', () => {
  if (!state.pages.length) return;
  const i = state.current;
  draw(i).toBlob((blob) => {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = `${state.name}-page${i + 1}.png`;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 1000);
  }, 'image/png');
});
$('file').addEventListener('change', () => {
  const file = $('file').files[0];
  if (file) openFile(file);
});
let dragDepth = 0;
document.addEventListener('dragenter', (e) => { e.preventDefault(); dragDepth++; $('drop').hidden = false; });
document.addEventListener('dragleave', () => { if (--dragDepth <= 0) { dragDepth = 0; $('drop').hidden = true; } });
document.addEventListener('dragover', (e) => e.preventDefault());
document.addEventListener('drop', (e) => {
  e.preventDefault();
  dragDepth = 0;
  $('drop').hidden = true;
  const file = e.dataTransfer?.files?.[0];
  if (file) openFile(file);
});
qffaxu.init().then(() => setStatus('', 'idle'), (error) => setStatus(error.message, 'error'));
