// What the browser tests share: where things are, the velpack executable,
// a static server on 127.0.0.1, Debian's Chromium, downloads, and inputs
// made here.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');

// The built page, the velpack executable of the CMake build, the sample
// corpus, and where the tests leave screenshots and files.
export const WEB_DIR = path.resolve(process.env.VELPACK_WEB_DIR || path.join(root, 'build-web'));
export const VELPACK = path.resolve(process.env.VELPACK_EXE || path.join(root, 'build', 'velpack'));
export const VELKIT = path.resolve(process.env.VELKIT_EXE || path.join(path.dirname(VELPACK), 'velkit'));
export const CORPUS = path.resolve(process.env.VELPACK_CORPUS || path.join(root, '..', 'shared', 'corpus'));
export const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
export const OUT = path.join(WEB_DIR, 'test-output');
fs.mkdirSync(OUT, { recursive: true });

export function sha256(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

// Runs `velpack -e` or `-d` on a file; returns the output's bytes and what
// velpack printed.
export function velpack(command, input, output) {
  const printed = execFileSync(VELPACK, [command, input, output], { encoding: 'utf8' });
  return { bytes: fs.readFileSync(output), printed };
}

// Runs velkit with `args`; returns what it printed.
export function velkit(...args) {
  return execFileSync(VELKIT, args, { encoding: 'utf8' });
}

// What `velkit scan --json` reports of an image file: its first line's
// object (the image's).
export function velkitScan(image) {
  return JSON.parse(velkit('scan', '--json', image).split('\n')[0]);
}

// A file in the output folder.
export function fixture(name, bytes) {
  const file = path.join(OUT, name);
  fs.writeFileSync(file, bytes);
  return file;
}

// A sample file from the corpus, or null (with the reason) when it is absent.
export function corpusFile(name) {
  const file = path.join(CORPUS, name);
  return fs.existsSync(file) ? file : null;
}

// ---- Inputs made here ----

// xorshift32: the same bytes on every run.
function random(seed) {
  let x = seed >>> 0 || 1;
  return (n) => {
    x ^= x << 13; x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5; x >>>= 0;
    return x % n;
  };
}

// Data with what game files hold: runs, repeats near and far, counting
// sequences, 16-bit words, and noise.
export function structuredData(size, seed = 1) {
  const r = random(seed);
  const out = new Uint8Array(size);
  let n = 0;
  const put = (b) => { if (n < size) out[n++] = b & 0xFF; };
  while (n < size) {
    const piece = r(6), length = 4 + r(300);
    if (piece === 0) { const v = r(256); for (let i = 0; i < length; i++) put(v); }
    else if (piece === 1 && n > 4096) { const from = n - 1 - r(4096); for (let i = 0; i < length; i++) put(out[from + i]); }
    else if (piece === 2) { const v = r(256), d = 1 + r(3); for (let i = 0; i < length; i++) put(v + i * d); }
    else if (piece === 3) { const w = r(65536); for (let i = 0; i < length; i += 2) { put(w + i); put((w + i) >> 8); } }
    else if (piece === 4 && n > 128) { for (let i = 0; i < length; i++) put(out[n - 8 * (1 + r(16))] ^ (r(8) === 0 ? 1 : 0)); }
    else { for (let i = 0; i < length / 4; i++) put(r(256)); }
  }
  return out;
}

// A stream of exactly `count` codes before its end code, of five kinds in
// turn, each of which decodes (the copies reach only bytes already written).
export function streamOfCodes(count) {
  const codes = [
    [0x07, 1, 2, 3, 4, 5, 6, 7, 8], // LITERAL, 8 bytes
    [0xFC, 0x00, 0x00],             // COPY_FAR: 4 bytes from distance 1
    [0xF1, 0x00, 0x55],             // BYTE_RUN: 4 bytes of 0x55
    [0xF8, 0x01, 0x10],             // BYTE_UP: 5 bytes from 0x10
    [0xFE, 0x00],                   // COPY_STRIDE8: 3 bytes from distance 8
  ];
  const parts = [[0x01]];
  for (let i = 0; i < count; i++) parts.push(codes[i % codes.length]);
  parts.push([0xFF]);
  return Uint8Array.from(parts.flat());
}

// A 4-bit TIM: CLUT rows of 16 colours each (16-bit values), and
// pixels[y][x] the indices; the width a multiple of 4 (whole 16-bit units).
export function tim4(rows, pixels) {
  const height = pixels.length, width = pixels[0].length;
  const words = (list) => list.flatMap((w) => [w & 0xFF, w >> 8]);
  const dwords = (list) => list.flatMap((d) => [d & 0xFF, (d >> 8) & 0xFF, (d >> 16) & 0xFF, d >>> 24]);
  const clut = words(rows.flat());
  const image = pixels.flatMap((row) => {
    const bytes = [];
    for (let x = 0; x < width; x += 2) bytes.push(row[x] | row[x + 1] << 4);
    return bytes;
  });
  return Uint8Array.from([
    ...dwords([0x10, 0x08]),
    ...dwords([12 + clut.length]), ...words([0, 480, 16, rows.length]), ...clut,
    ...dwords([12 + image.length]), ...words([320, 0, width / 4, height]), ...image,
  ]);
}

// A TIM colour as the PNG holds it: [r, g, b, a], 5 bits a channel widened
// to 8, 0x0000 transparent.
export function rgbaOf(colour) {
  const wide = (v) => (v << 3) | (v >> 2);
  return [wide(colour & 31), wide((colour >> 5) & 31), wide((colour >> 10) & 31), colour === 0 ? 0 : 255];
}

// The RGBA pixels of a canvas, row after row.
export function canvasPixels(page, selector) {
  return page.$eval(selector, (canvas) =>
    [...canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data]);
}

export const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A]);

// ---- The page's server ----

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' };

// Serves `dir` on 127.0.0.1 at a free port: the only address the tests use.
export async function serve(dir) {
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    const file = path.join(dir, name === '/' ? 'index.html' : name);
    if (!file.startsWith(dir + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() };
}

export const FILE_URL = pathToFileURL(path.join(WEB_DIR, 'index.html')).href;

// ---- Chromium ----

// Debian's Chromium, headless, with a fresh profile and nothing that
// reaches the network by itself. The sandbox is off only for root, where
// Chromium will not start with it.
export async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'velpack-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--user-data-dir=${profile}`];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  // headless: false keeps puppeteer from adding a headless flag of its own.
  const browser = await puppeteer.launch({ executablePath: CHROMIUM, headless: false, args });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return browser;
}

// Opens the page; `before` runs in it before its own scripts. Collects the
// page's errors and every address it asks for.
export async function openPage(browser, url, before) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 1000 });
  page.errors = [];
  page.requests = [];
  page.on('pageerror', (err) => page.errors.push(err.message));
  page.on('console', (m) => { if (m.type() === 'error') page.errors.push(m.text()); });
  page.on('request', (request) => page.requests.push(request.url()));
  if (before) await page.evaluateOnNewDocument(before);
  await page.goto(url);
  await page.waitForFunction(() => document.body.dataset.state !== 'starting');
  return page;
}

// Gives the page a file through its file picker and waits until the page
// has read it (and checked it, for a stream, or searched it for streams);
// with `actions`, only until the actions may be used, which they may while
// the page searches.
export async function openFile(page, file, { actions = false } = {}) {
  const input = await page.$('#file');
  await input.uploadFile(file);
  const facts = `${path.basename(file)}: ${fs.statSync(file).size.toLocaleString('en')} byte`;
  await page.waitForFunction((facts) => document.getElementById('file-facts').textContent.startsWith(facts),
    {}, facts);
  if (actions) await page.waitForFunction(() => !document.getElementById('encode-greedy').disabled);
  else await idle(page);
}

export async function idle(page, timeout = 120000) {
  await page.waitForFunction(() => document.body.dataset.state === 'idle', { timeout, polling: 50 });
}

// Clicks what starts a download and returns the downloaded bytes.
export async function download(page, selector) {
  const folder = fs.mkdtempSync(path.join(OUT, 'download-'));
  const session = await page.browser().target().createCDPSession();
  await session.send('Browser.setDownloadBehavior',
    { behavior: 'allow', downloadPath: folder, eventsEnabled: true });
  let name = null;
  const done = new Promise((resolve, reject) => {
    session.on('Browser.downloadWillBegin', (e) => { name = e.suggestedFilename; });
    session.on('Browser.downloadProgress', (e) => {
      if (e.state === 'completed') resolve();
      if (e.state === 'canceled') reject(new Error('download canceled'));
    });
  });
  await page.click(selector);
  await done;
  const bytes = fs.readFileSync(path.join(folder, name));
  await session.detach();
  fs.rmSync(folder, { recursive: true, force: true });
  return { name, bytes };
}

// How many pixels of a canvas are not plain white or transparent.
export function inkOf(page, selector) {
  return page.$eval(selector, (canvas) => {
    if (canvas.width === 0 || canvas.height === 0) return 0;
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let ink = 0;
    for (let i = 0; i < data.length; i += 4) {
      if (data[i + 3] !== 0 && (data[i] !== 255 || data[i + 1] !== 255 || data[i + 2] !== 255)) ink++;
    }
    return ink;
  });
}

export const text = (page, selector) => page.$eval(selector, (e) => e.textContent);
