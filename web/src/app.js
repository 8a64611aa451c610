// The page: opens a file, runs the codec's jobs on it through the engine,
// and shows what comes back.
'use strict';

const $ = (id) => document.getElementById(id);
const number = (n) => n.toLocaleString('en');
const bytesText = (n) => number(n) + (n === 1 ? ' byte' : ' bytes');
const msText = (ms) => (ms < 10 ? ms.toFixed(1) : Math.round(ms).toString()) + ' ms';
const capital = (text) => text.charAt(0).toUpperCase() + text.slice(1);
const hexText = (n) => '0x' + n.toString(16).toUpperCase();
const EMBEDDED = 2; // decode flag: the stream ends at its end code, whatever follows

// ---- The engine: in a Web Worker, or in the page where none can start ----

// A worker made from the engine's own source: a page opened from a file may
// not load a worker script, but it may start one from a Blob.
function startWorker() {
  return new Promise((resolve, reject) => {
    let worker, url;
    try {
      const source = '(' + velpackEngine.toString() + ')(self);';
      url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
      worker = new Worker(url);
    } catch (err) {
      reject(err);
      return;
    }
    worker.onmessage = (event) => {
      URL.revokeObjectURL(url);
      if (event.data.type === 'ready') {
        resolve({ port: worker, ...event.data, stop: () => worker.terminate() });
      } else {
        worker.terminate();
        reject(new Error(event.data.message));
      }
    };
    worker.onerror = (event) => {
      event.preventDefault();
      worker.terminate();
      reject(new Error(event.message || 'the worker did not start'));
    };
  });
}

// The engine in the page, through a stand-in for the worker's two members;
// it pauses between the batches of a walk, but one decode or encode holds
// the page until it is done.
function startInPage() {
  return new Promise((resolve, reject) => {
    const page = { onmessage: null };
    const scope = {
      onmessage: null,
      postMessage: (message) => setTimeout(() => page.onmessage({ data: message })),
    };
    page.postMessage = (message) => setTimeout(() => scope.onmessage({ data: message }));
    page.onmessage = (event) => {
      if (event.data.type === 'ready') resolve({ port: page, ...event.data, stop() {} });
      else reject(new Error(event.data.message));
    };
    velpackEngine(scope);
  });
}

class Cancelled extends Error {}

class Engine {
  static async start() {
    try {
      return new Engine(await startWorker(), 'worker');
    } catch (err) {
      return new Engine(await startInPage(), 'page');
    }
  }

  constructor(started, mode) {
    this.mode = mode;
    this.kindNames = started.kindNames;
    this.maxPlainSize = started.maxPlainSize;
    this.pending = new Map();
    this.nextId = 1;
    this.attach(started);
  }

  attach(started) {
    this.port = started.port;
    this.stop = started.stop;
    this.port.onmessage = (event) => this.receive(event.data);
  }

  // Runs a job; onProgress gets its progress messages.
  run(job, onProgress) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, onProgress });
      this.port.postMessage(Object.assign({ id }, job));
    });
  }

  receive(message) {
    const job = this.pending.get(message.id);
    if (!job) return;
    if (message.type === 'progress') {
      if (job.onProgress) job.onProgress(message);
      return;
    }
    this.pending.delete(message.id);
    if (message.type === 'done') job.resolve(message);
    else job.reject(new Error(message.message));
  }

  // Drops every job; a worker is stopped where it is and replaced.
  async cancel() {
    const jobs = [...this.pending.values()];
    this.pending.clear();
    jobs.forEach((job) => job.reject(new Cancelled()));
    if (this.mode === 'worker' && jobs.length > 0) {
      this.stop();
      this.attach(await startWorker());
    }
  }
}

// ---- Busy: one job at a time, with its progress and time ----

// A job that may take long on some files (the search for streams) offers a
// Stop button, onStop, and gives way to the actions, which stay enabled.
const busy = {
  timer: 0,
  onStop: null,
  start(label, onStop = null) {
    document.body.dataset.state = 'busy';
    $('busy').hidden = false;
    $('busy-label').textContent = label;
    this.onStop = onStop;
    $('stop').hidden = !onStop;
    setActions(onStop !== null);
    $('progress').removeAttribute('value');
    const started = performance.now();
    clearInterval(this.timer);
    this.timer = setInterval(() => {
      $('elapsed').textContent = ((performance.now() - started) / 1000).toFixed(1) + ' s';
    }, 100);
    $('elapsed').textContent = '';
  },
  // Stops a job that can be stopped; resolves once the engine is ready again.
  async stopJob() {
    const onStop = this.onStop;
    this.onStop = null;
    if (onStop) await onStop();
  },
  progress(done, total) {
    $('progress').value = total > 0 ? done / total : 0;
  },
  stop() {
    clearInterval(this.timer);
    this.onStop = null;
    $('stop').hidden = true;
    $('busy').hidden = true;
    document.body.dataset.state = 'idle';
    setActions(true);
  },
};

// ---- The open file ----

let engine = null;
// The file shown; `within` is {name, offset} for a stream found inside a
// file, which every job then reads as an embedded stream (flags).
// `streamSize` and `plainSize`: the stream's own bytes and its content's.
const current = { name: '', bytes: null, stream: false, flags: 0, within: null, generation: 0,
  urls: [], streamSize: 0, plainSize: 0 };
const codes = { list: null };
// The last file opened whole, and the streams found in it (null: not looked
// for yet); `order` lists the likeliest first (see likelihood), `opened` is
// the one last shown.
const found = { name: '', bytes: null, streams: null, order: [], shown: 0, opened: -1,
  candidates: 0, ms: 0, align: 1, minSize: 64 };

// On a stream, encoding means repacking its content.
const ACTION_LABELS = {
  plain: { greedy: 'Encode (greedy, as velpack -e)', smallest: 'Encode (smallest)' },
  stream: { greedy: 'Repack its content (greedy, as velpack -e)', smallest: 'Repack its content (smallest)' },
};

function setActions(enabled) {
  const open = enabled && current.bytes !== null;
  const labels = ACTION_LABELS[current.stream ? 'stream' : 'plain'];
  $('encode-greedy').textContent = labels.greedy;
  $('encode-smallest').textContent = labels.smallest;
  $('decode').disabled = !open || !current.stream;
  $('encode-greedy').disabled = !open;
  $('encode-smallest').disabled = !open;
  $('scan').disabled = !open || current.within !== null || busy.onStop !== null;
}

const map = new StreamMap($('map'), $('tooltip'), $('map-announce'), (index) => table.goTo(index));
const table = new CodeTable({
  body: $('codes'), pageLabel: $('page-label'), first: $('page-first'), previous: $('page-previous'),
  next: $('page-next'), last: $('page-last'), form: $('find'), input: $('find-input'),
}, (index) => map.moveTo(index, false));

async function openFile(file) {
  openBytes(file.name, new Uint8Array(await file.arrayBuffer()));
}

// Every file comes in here, and so does a stream made on the page: a file
// opened whole, whose streams inside are not looked for yet.
async function openBytes(name, bytes) {
  // Jobs take the bytes' whole buffer: a view into a larger one would send more.
  if (bytes.byteOffset !== 0 || bytes.byteLength !== bytes.buffer.byteLength) bytes = bytes.slice();
  Object.assign(found, { name, bytes, streams: null, order: [], shown: 0, opened: -1 });
  await show(name, bytes, null);
}

// Shows a file, or (within: {name, offset}) a stream found inside one;
// shown() runs once the page is laid out for it, before the codec's work.
async function show(name, bytes, within, shown = () => {}) {
  await engine.cancel();
  busy.stop();
  const generation = ++current.generation;
  current.urls.forEach((url) => URL.revokeObjectURL(url));
  Object.assign(current, { name, bytes, stream: false, flags: within ? EMBEDDED : 0, within,
    urls: [], streamSize: 0, plainSize: 0 });
  $('summary').hidden = false;
  for (const id of ['map-section', 'picture-section', 'chart-section', 'codes-section']) $(id).hidden = true;
  resetPicture();
  $('within').hidden = !within;
  if (within) {
    $('within-text').textContent =
      `The stream found at ${hexText(within.offset)} in ${found.name}, read up to its end code.`;
  }
  $('scan-section').hidden = Boolean(within);
  showFound();
  $('file-facts').textContent = `${name}: ${bytesText(bytes.length)}`;
  $('verdict').textContent = '';
  $('warnings').replaceChildren();
  $('greedy').textContent = '';
  $('results').replaceChildren();
  shown();
  await inspect(generation);
}

// Walks the file as a stream and shows what it holds; in a file opened
// whole that is not one clean stream, looks for the streams inside.
async function inspect(generation) {
  const list = new CodeList();
  busy.start('Reading the codes…');
  let walk;
  try {
    const job = { op: 'inspect', bytes: current.bytes.buffer, flags: current.flags };
    walk = await engine.run(job, (progress) => {
      list.add(progress.records, progress.operands);
      busy.progress(progress.done, progress.total);
    });
  } catch (err) {
    if (err instanceof Cancelled) return;
    busy.stop();
    $('verdict').textContent = 'The codec stopped: ' + err.message;
    return;
  }
  if (generation !== current.generation) return;
  busy.stop();
  if (walk.notStream) {
    $('verdict').textContent = `${capital(walk.notStream)}. Encode it to make one.`;
    setActions(true);
    await showPicture(generation);
    if (generation !== current.generation) return;
    if (!current.within && found.streams === null) await findStreams(generation);
    return;
  }
  current.stream = true;
  current.streamSize = walk.streamSize;
  current.plainSize = walk.outputSize;
  setActions(true);
  codes.list = list;
  showVerdict(walk);
  showStream(walk);
  if (walk.warnings.length === 0) {
    if (!current.within && found.streams === null) {
      $('scan-summary').textContent =
        'Not looked for: the file is one clean stream. Find streams looks inside it all the same.';
    }
    await checkGreedy(generation);
    if (generation === current.generation) await showPicture(generation);
    return;
  }
  $('greedy').textContent = 'A damaged stream is never what the greedy encoder makes.';
  await showPicture(generation);
  if (generation !== current.generation) return;
  if (!current.within && found.streams === null) await findStreams(generation);
}

function showVerdict(walk) {
  const damaged = walk.warnings.length > 0;
  const share = walk.outputSize > 0 ? ` (${(100 * walk.streamSize / walk.outputSize).toFixed(1)}%)` : '';
  $('verdict').textContent = (damaged
    ? 'A damaged stream (or no stream at all, though it begins with 0x01): '
    : 'A compressed stream: ') +
    `${bytesText(walk.streamSize)} in ${number(walk.codeCount)} codes, ` +
    `decoding to ${bytesText(walk.outputSize)}${share}.`;
  $('warnings').replaceChildren(...walk.warnings.map((text) => {
    const item = document.createElement('li');
    item.textContent = 'WARNING: ' + text;
    return item;
  }));
}

function showStream(walk) {
  const names = engine.kindNames;
  if (map.show(codes.list, walk.outputSize, names, Number($('row-bytes').value) || 0)) {
    $('map-section').hidden = false;
    showCaption();
    showLegend(walk.kinds, names);
  }
  $('chart-section').hidden = false;
  drawKindChart($('chart'), walk.kinds, names);
  $('codes-section').hidden = false;
  table.show(codes.list, names);
}

function showCaption() {
  const { size, rowBytes, across, down, cell } = map.layout;
  const scale = cell > 1 ? `each byte a square of ${cell} × ${cell} pixels`
    : across * down > 1 ? `each pixel ${number(across * down)} bytes, in the kind of most of them`
      : 'each byte one pixel';
  $('map-caption').textContent =
    `${bytesText(size)} of decoded data, ${number(rowBytes)} a row, ${scale}. ` +
    'Point at the map to see the code that wrote a byte; click to find it in the table.';
}

// The kinds that occur, with their numbers; a kind that writes bytes is a
// button that lights it up alone on the map.
function showLegend(kinds, names) {
  const rows = kinds.map((k, kind) => ({ ...k, kind })).filter((k) => k.codes > 0);
  const body = $('legend').tBodies[0];
  body.replaceChildren(...rows.map((k) => {
    const row = body.insertRow();
    const swatch = document.createElement('span');
    swatch.className = 'swatch';
    swatch.style.background = kindSwatch(k.kind);
    const label = document.createElement(k.output > 0 ? 'button' : 'span');
    label.append(swatch, names[k.kind]);
    const what = document.createElement('span');
    what.className = 'what';
    what.textContent = KIND_STYLES[k.kind].what;
    if (k.output > 0) {
      label.type = 'button';
      label.setAttribute('aria-pressed', 'false');
      label.addEventListener('click', () => {
        const lit = label.getAttribute('aria-pressed') !== 'true';
        body.querySelectorAll('button').forEach((b) => b.setAttribute('aria-pressed', 'false'));
        label.setAttribute('aria-pressed', String(lit));
        map.setHighlight(lit ? k.kind : null);
      });
    }
    row.insertCell().append(label, what);
    for (const value of [k.codes, k.stream, k.output]) row.insertCell().textContent = number(value);
    return row;
  }));
}

async function checkGreedy(generation) {
  busy.start('Checking whether repacking gives the same stream…');
  $('greedy').textContent = 'Checking whether repacking gives the same stream…';
  try {
    const check = await engine.run({ op: 'check', bytes: current.bytes.buffer, flags: current.flags });
    if (generation !== current.generation) return;
    $('greedy').textContent = check.greedy === null
      ? `Not checked against the greedy encoder: ${check.reason}.`
      : check.greedy
        ? 'Repacking its content with the greedy encoder (velpack -e) gives exactly this stream.'
        : 'Not what the greedy encoder makes of its content: repacking it gives other bytes.';
  } catch (err) {
    if (err instanceof Cancelled) return;
    $('greedy').textContent = 'The check stopped: ' + err.message;
  }
  busy.stop();
}

// ---- Streams inside a file ----

const FOUND_PAGE = 500; // rows added at a time: an image may hold thousands of chance streams

// The form's settings; a minimum the form would refuse counts as the default.
function scanSettings() {
  const minSize = $('scan-min').valueAsNumber;
  return { align: Number($('scan-align').value),
    minSize: $('scan-min').checkValidity() && Number.isInteger(minSize) ? minSize : 64 };
}

// Looks for the streams inside the file opened whole, with the settings
// the form shows.
async function findStreams(generation) {
  const settings = scanSettings();
  const started = performance.now();
  // Stopping ends the worker where it is and starts a new one.
  busy.start('Looking for streams inside the file…', async () => {
    await engine.cancel();
    if (generation !== current.generation) return;
    busy.stop();
    const seconds = ((performance.now() - started) / 1000).toFixed(1);
    $('scan-summary').textContent = `Stopped after ${seconds} s. Press Find streams to look ` +
      'again; on disc sectors (2,048 bytes) it is much quicker.';
  });
  $('scan-summary').textContent = 'Looking for streams inside the file…';
  try {
    const r = await engine.run({ op: 'scan', bytes: found.bytes.buffer, ...settings });
    if (generation !== current.generation) return;
    const order = r.streams.map((s, i) => i);
    order.sort((a, b) => likelihood(r.streams[a]) - likelihood(r.streams[b]) || a - b);
    Object.assign(found, { streams: r.streams, order, shown: 0, opened: -1, candidates: r.candidates,
      ms: r.ms, ...settings });
    showFound();
  } catch (err) {
    if (err instanceof Cancelled) return;
    $('scan-summary').textContent = 'The search stopped: ' + err.message;
  }
  busy.stop();
}

// The library's verdict on each stream, likeliest first; the words are
// velkit scan's.
const VERDICTS = ['likely', 'weak', 'unlikely'];
const VERDICT_TEXT = { likely: 'likely', weak: 'weak (small)', unlikely: 'unlikely' };
function likelihood(s) {
  return VERDICTS.indexOf(s.verdict);
}

function foundSummary() {
  const where = found.align === 1 ? 'at any offset' : `at multiples of ${bytesText(found.align)}`;
  const tried = `${number(found.candidates)} ${found.candidates === 1 ? 'offset' : 'offsets'} tried ${where}, ` +
    `at least ${bytesText(found.minSize)} decoded, in ${msText(found.ms)}`;
  const n = found.streams.length;
  if (n === 0) return `No stream found inside (${tried}).`;
  const count = (v) => number(found.streams.filter((s) => s.verdict === v).length);
  return `${number(n)} ${n === 1 ? 'stream' : 'streams'} found inside (${tried}): ` +
    `${count('likely')} likely, listed first (an encoder's exact stream of its content), ` +
    `${count('weak')} weak (the same, but small: random bytes make some), ` +
    `${count('unlikely')} unlikely (no encoder's stream).`;
}

// The list as it stands: empty before a search, a page of rows at a time.
function showFound() {
  const body = $('found').tBodies[0];
  body.replaceChildren();
  $('found').hidden = !found.streams || found.streams.length === 0;
  $('found-more').hidden = true;
  if (!found.streams) {
    $('scan-summary').textContent = '';
    return;
  }
  $('scan-summary').textContent = foundSummary();
  found.shown = 0;
  showMoreFound(Math.max(FOUND_PAGE, found.order.indexOf(found.opened) + 1));
}

function showMoreFound(count) {
  const body = $('found').tBodies[0];
  const end = Math.min(found.order.length, found.shown + count);
  for (; found.shown < end; found.shown++) body.append(foundRow(found.order[found.shown]));
  const left = found.order.length - found.shown;
  $('found-more').hidden = left === 0;
  $('found-more').textContent = `Show ${number(Math.min(left, FOUND_PAGE))} more (${number(left)} not shown)`;
}

function foundRow(index) {
  const s = found.streams[index];
  const row = document.createElement('tr');
  row.dataset.index = index;
  if (likelihood(s) === 0) row.classList.add('likely');
  if (index === found.opened) row.classList.add('opened');
  const cells = [hexText(s.offset), number(s.streamSize), number(s.plainSize), VERDICT_TEXT[s.verdict] + (s.smallest ? ', smallest encoder' : '')];
  for (const value of cells) row.insertCell().textContent = value;
  const open = document.createElement('button');
  open.type = 'button';
  open.textContent = 'Open';
  open.setAttribute('aria-label', `Open the stream at ${hexText(s.offset)}`);
  open.addEventListener('click', () => openFound(index));
  row.insertCell().append(open);
  return row;
}

// Shows one stream of the list with everything a file gets.
async function openFound(index) {
  const s = found.streams[index];
  found.opened = index;
  const bytes = found.bytes.slice(s.offset, s.offset + s.streamSize);
  await show(`${found.name}@${hexText(s.offset)}`, bytes, { name: found.name, offset: s.offset },
    () => $('back').focus());
}

// Back to the file opened whole, its list as it was, at the stream opened.
async function backToFound() {
  await show(found.name, found.bytes, null, () => {
    const open = $('found').querySelector(`tr[data-index="${found.opened}"] button`);
    if (open) open.focus();
  });
}

// ---- The picture the data holds ----

// Decoded data beyond this size is not looked at as a picture.
const PICTURE_LIMIT = 64 << 20;
// A zoom whose canvas would pass this many pixels is not offered.
const CANVAS_LIMIT = 1 << 26;
const PALETTE_CELL = 16, PALETTE_ACROSS = 16; // palette swatches: pixels each, a row

// `raw`: the layout the user gave, or null for a TIM; `shown`: what was
// drawn ({width, height, bitmap}), or null.
const picture = { raw: null, clutRow: 0, scale: 1, shown: null, url: null };

function resetPicture() {
  Object.assign(picture, { raw: null, clutRow: 0, shown: null });
  showPictureView(false);
  $('picture-caption').textContent = '';
  $('raw').open = false;
}

// The picture drawn or not; drawn, it stands beside the map.
function showPictureView(shown) {
  $('picture-view').hidden = !shown;
  $('views').classList.toggle('side', shown);
}

// What the page calls the data a picture is read from.
function dataName() {
  return current.stream ? 'The decoded data' : 'The file';
}

// The PNG's name, after the data's: x.tim, x.cmp and x.tim.cmp give x.png;
// the stream found at 0x800 of x.bin gives x.bin@0x800.png, as in velkit.
function pictureName() {
  const base = current.stream ? streamBase(current.name) : current.name;
  return base.replace(/\.tim$/i, '') + '.png';
}

// Reads the data as a picture (a TIM, or raw pixels as the form says) and
// shows it.
async function showPicture(generation) {
  $('picture-section').hidden = false;
  if (current.stream && current.plainSize > PICTURE_LIMIT) {
    $('picture-caption').textContent =
      `${dataName()} (${bytesText(current.plainSize)}) is too large to show as a picture.`;
    return;
  }
  busy.start('Reading the picture…');
  try {
    const r = await engine.run({ op: 'picture', bytes: current.bytes.buffer, flags: current.flags,
      decode: current.stream, raw: picture.raw, clutRow: picture.clutRow });
    if (generation !== current.generation) return;
    await drawPicture(r);
  } catch (err) {
    if (err instanceof Cancelled) return;
    showPictureView(false);
    $('picture-caption').textContent = 'The picture could not be read: ' + err.message + '.';
  }
  busy.stop();
}

function pictureFacts(r) {
  const what = picture.raw
    ? `${dataName()} as raw pixels from byte ${number(picture.raw.offset)}`
    : `${dataName()} is a TIM picture`;
  const clut = r.clutRows === 0 ? ''
    : `, a CLUT of ${number(r.clutRows)} ${r.clutRows === 1 ? 'row' : 'rows'} of ${number(r.clutEntries)} colours`;
  return `${what}: ${number(r.width)} × ${number(r.height)} pixels, ${r.bpp} bits a pixel${clut}.`;
}

async function drawPicture(r) {
  if (r.notPicture) {
    showPictureView(false);
    $('picture-caption').textContent = picture.raw
      ? `These settings make no picture: ${r.notPicture}.`
      : `${dataName()} is no TIM picture (${r.notPicture}); it may be raw pixels.`;
    return;
  }
  const decode = (png) => createImageBitmap(new Blob([png], { type: 'image/png' }),
    { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
  picture.shown = { width: r.width, height: r.height, bitmap: await decode(r.png) };
  $('picture-caption').textContent = pictureFacts(r);
  showPictureView(true);
  for (const button of document.querySelectorAll('#picture-view [data-scale]')) {
    button.disabled = r.width * r.height * Number(button.dataset.scale) ** 2 > CANVAS_LIMIT;
  }
  if (r.width * r.height * picture.scale ** 2 > CANVAS_LIMIT) picture.scale = 1;
  zoom(picture.scale);

  $('clut-choice').hidden = r.clutRows < 2;
  $('clut-row').replaceChildren(...Array.from({ length: r.clutRows }, (_, row) => new Option(
    `${row} of ${r.clutRows}`, String(row), false, row === picture.clutRow)));

  if (picture.url) URL.revokeObjectURL(picture.url);
  picture.url = URL.createObjectURL(new Blob([r.png], { type: 'image/png' }));
  current.urls.push(picture.url);
  $('picture-download').href = picture.url;
  $('picture-download').download = pictureName();
  $('picture-download').textContent = `Download ${pictureName()}`;

  $('palette-box').hidden = !r.palettePng;
  if (r.palettePng) {
    const strip = await decode(r.palettePng);
    const canvas = $('palette'), n = strip.width;
    canvas.width = Math.min(n, PALETTE_ACROSS) * PALETTE_CELL;
    canvas.height = Math.ceil(n / PALETTE_ACROSS) * PALETTE_CELL;
    const context = canvas.getContext('2d');
    context.imageSmoothingEnabled = false;
    for (let i = 0; i < n; i++) {
      context.drawImage(strip, i, 0, 1, 1, (i % PALETTE_ACROSS) * PALETTE_CELL,
        Math.floor(i / PALETTE_ACROSS) * PALETTE_CELL, PALETTE_CELL, PALETTE_CELL);
    }
    const row = r.clutRows > 1 ? `CLUT row ${picture.clutRow}: ` : '';
    const cut = r.clutEntries > n ? ` (the first ${number(n)} of ${number(r.clutEntries)})` : '';
    $('palette-caption').textContent = `${row}${number(n)} colours${cut}, left to right and down; ` +
      'the transparent colour (0x0000) shows the background.';
  }
}

// Draws the picture at `scale` pixels a pixel.
function zoom(scale) {
  picture.scale = scale;
  for (const button of document.querySelectorAll('#picture-view [data-scale]')) {
    button.setAttribute('aria-pressed', String(Number(button.dataset.scale) === scale));
  }
  const { width, height, bitmap } = picture.shown;
  const canvas = $('picture');
  canvas.width = width * scale;
  canvas.height = height * scale;
  canvas.setAttribute('aria-label', `The picture, ${width} × ${height} pixels, at ${scale}×`);
  const context = canvas.getContext('2d');
  context.imageSmoothingEnabled = false;
  context.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
}

// A number as typed: decimal or 0x hex; null when empty.
function offsetValue(text) {
  const t = text.trim();
  return t === '' ? null : Number(t);
}

function showRaw() {
  picture.raw = { bpp: Number($('raw-bpp').value), width: $('raw-width').valueAsNumber,
    offset: offsetValue($('raw-offset').value) ?? 0, paletteOffset: offsetValue($('raw-palette').value) };
  picture.clutRow = 0;
  return showPicture(current.generation);
}

// ---- Decode and encode ----

function downloadLink(bytes, name) {
  const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
  current.urls.push(url);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.textContent = `Download ${name}`;
  return link;
}

function addResult(...parts) {
  const item = document.createElement('li');
  item.append(...parts);
  $('results').prepend(item);
  return item;
}

// A stream's name without its .cmp, if it has one.
function streamBase(name) {
  return name.replace(/\.cmp$/i, '');
}

function plainName(name) {
  return /\.cmp$/i.test(name) ? streamBase(name) : name + '.bin';
}

async function runAction(label, job, show) {
  await busy.stopJob();
  const generation = current.generation;
  busy.start(label + '…');
  try {
    const result = await engine.run(job);
    if (generation === current.generation) show(result);
  } catch (err) {
    if (err instanceof Cancelled) return;
    addResult(`${label} failed: ${err.message}.`).className = 'failed';
  }
  busy.stop();
}

function decode() {
  const name = plainName(current.name), size = current.bytes.length;
  runAction('Decoding', { op: 'decode', bytes: current.bytes.buffer, flags: current.flags }, (r) => {
    const warnings = r.warnings.map((w) => ' WARNING: ' + w).join('');
    const item = addResult(
      `Decoded in ${msText(r.ms)}: ${bytesText(size)} → ${bytesText(r.bytes.length)}.${warnings} `,
      downloadLink(r.bytes, name));
    item.dataset.result = 'decode';
  });
}

// The button that opens a stream made here on the page.
function inspectButton(name, bytes) {
  const button = document.createElement('button');
  button.type = 'button';
  button.textContent = 'Inspect it';
  button.addEventListener('click', () => openBytes(name, bytes));
  return button;
}

function encode(method) {
  if (current.stream) {
    repack(method);
    return;
  }
  const name = current.name + '.cmp', size = current.bytes.length;
  const label = method === 'greedy' ? 'Encoding (greedy)' : 'Encoding (smallest)';
  runAction(label, { op: 'encode', bytes: current.bytes.buffer, method }, (r) => {
    const share = size > 0 ? ` (${(100 * r.bytes.length / size).toFixed(1)}%)` : '';
    const item = addResult(
      `Encoded (${method}) in ${msText(r.ms)}: ${bytesText(size)} → ${bytesText(r.bytes.length)}${share}. `,
      downloadLink(r.bytes, name), ' ', inspectButton(name, r.bytes));
    item.dataset.result = 'encode-' + method;
  });
}

// A stream's content encoded anew, beside the stream as it is.
function repack(method) {
  const name = `${streamBase(current.name)}.${method}.cmp`;
  const stream = current.bytes.subarray(0, current.streamSize);
  const label = method === 'greedy' ? 'Repacking (greedy)' : 'Repacking (smallest)';
  runAction(label, { op: 'repack', bytes: current.bytes.buffer, flags: current.flags, method }, (r) => {
    const size = r.bytes.length, was = stream.length;
    const same = size === was && r.bytes.every((b, i) => b === stream[i]);
    const change = same ? 'the same bytes as this stream'
      : size === was ? 'as large as this stream, other bytes'
        : `${bytesText(Math.abs(was - size))} ${size < was ? 'smaller' : 'larger'} than this stream, ` +
          `${(100 * size / was).toFixed(1)}% of it`;
    const warnings = r.warnings.map((w) => ' WARNING: ' + w).join('');
    const item = addResult(
      `Repacked (${method}) in ${msText(r.ms)}: its content, ${bytesText(r.plainSize)}, → ` +
      `${bytesText(size)}, beside this stream's ${bytesText(was)}: ${change}.${warnings} `,
      downloadLink(r.bytes, name), ' ', inspectButton(name, r.bytes));
    item.dataset.result = 'repack-' + method;
  });
}

// ---- Wiring ----

$('file').addEventListener('change', (event) => {
  if (event.target.files.length > 0) openFile(event.target.files[0]);
});
$('decode').addEventListener('click', decode);
$('scan-form').addEventListener('submit', (event) => {
  event.preventDefault();
  if (current.bytes && !current.within) findStreams(current.generation);
});
$('found-more').addEventListener('click', () => showMoreFound(FOUND_PAGE));
$('stop').addEventListener('click', async () => {
  await busy.stopJob();
  $('scan').focus();
});
$('back').addEventListener('click', backToFound);
$('encode-greedy').addEventListener('click', () => encode('greedy'));
$('encode-smallest').addEventListener('click', () => encode('smallest'));
for (const button of document.querySelectorAll('#picture-view [data-scale]')) {
  button.addEventListener('click', () => zoom(Number(button.dataset.scale)));
}
$('clut-row').addEventListener('change', async () => {
  picture.clutRow = Number($('clut-row').value);
  await busy.stopJob();
  showPicture(current.generation);
});
$('raw-form').addEventListener('submit', async (event) => {
  event.preventDefault();
  if (!current.bytes) return;
  await busy.stopJob();
  showRaw();
});
$('raw-off').addEventListener('click', async () => {
  if (!current.bytes) return;
  await busy.stopJob();
  Object.assign(picture, { raw: null, clutRow: 0 });
  showPicture(current.generation);
});
$('row-bytes').addEventListener('change', () => {
  if (!map.layout) return;
  map.arrange(Math.max(0, Math.floor(Number($('row-bytes').value) || 0)));
  showCaption();
});

// A file may be dropped anywhere on the page; elsewhere the browser would
// leave the page to show it.
const drop = $('drop');
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  drop.classList.add('over');
});
document.addEventListener('dragleave', (event) => {
  if (event.relatedTarget === null) drop.classList.remove('over');
});
document.addEventListener('drop', (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  const files = event.dataTransfer && event.dataTransfer.files;
  if (engine && files && files.length > 0) openFile(files[0]);
});

setActions(false);
$('file').disabled = true;
Engine.start().then((started) => {
  engine = started;
  $('scan-min').max = engine.maxPlainSize; // no stream holds more
  $('file').disabled = false;
  document.body.dataset.engine = engine.mode;
  document.body.dataset.state = 'idle';
  $('engine').textContent = engine.mode === 'worker'
    ? 'Ready. The work runs in a background thread, so the page stays responsive.'
    : 'Ready. This browser would not start a background thread here, so the work runs in ' +
      'the page: a long decode or encode holds the page until it is done.';
}, (err) => {
  document.body.dataset.state = 'failed';
  $('engine').textContent = 'The codec could not start in this browser: ' + err.message;
});
