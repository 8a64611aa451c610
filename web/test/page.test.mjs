// The stream inspector in a real browser (Debian's Chromium), served on
// 127.0.0.1 and opened from a file, checked against the velpack executable.
import assert from 'node:assert/strict';
import { createCipheriv } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  CORPUS, FILE_URL, OUT, PNG_SIGNATURE, WEB_DIR, canvasPixels, corpusFile, download, fixture, idle,
  inkOf, launch, openFile, openPage, rgbaOf, serve, sha256, streamOfCodes, structuredData, text,
  tim4, velkit, velkitScan, velpack,
} from './support.mjs';

let browser, server;
before(async () => {
  assert.ok(fs.existsSync(path.join(WEB_DIR, 'index.html')), `no page in ${WEB_DIR}: run web/build.sh`);
  browser = await launch();
  server = await serve(WEB_DIR);
});
after(async () => {
  await browser?.close();
  server?.close();
});

const SAMPLE = 'map16_flare_maps.bin';
const IMAGE_SAMPLE = 'gfx16_frozenbubble_backgrnd_tim.bin'; // 640 × 480, 16 bits a pixel
const IMAGE_ROW_BYTES = 1280;
const noCorpus = (name) => (corpusFile(name) ? false : `sample corpus not found (${path.join(CORPUS, name)}): skipped; the generated data below covers the same paths`);

// A plain file made here that does not begin with the marker.
function generatedFile(name, size, seed) {
  const data = structuredData(size, seed);
  data[0] = 0x00;
  return fixture(name, data);
}

// The page asked for nothing but itself, and reported no error.
function assertClean(page, base) {
  const foreign = page.requests.filter((url) =>
    !url.startsWith(base) && !url.startsWith('blob:') && !url.startsWith('data:'));
  assert.deepEqual(foreign, [], 'requests beyond the page');
  assert.deepEqual(page.errors, [], 'errors in the page');
}

async function clickResult(page, kind) {
  return download(page, `#results li[data-result="${kind}"] a`);
}

// The whole path a user takes with one plain file: its stream made by
// velpack opened, shown and decoded; the plain file encoded both ways.
async function roundTrip(page, plainFile) {
  const plain = fs.readFileSync(plainFile);
  const streamFile = path.join(OUT, path.basename(plainFile) + '.cmp');
  const greedy = velpack('-e', plainFile, streamFile).bytes;

  await openFile(page, streamFile);
  assert.match(await text(page, '#verdict'), /^A compressed stream: /);
  assert.equal(await page.$$eval('#warnings li', (items) => items.length), 0);
  assert.match(await text(page, '#greedy'), /gives exactly this stream/);
  assert.ok(await inkOf(page, '#map') > 0, 'the map is drawn');
  assert.ok(await inkOf(page, '#chart') > 0, 'the chart is drawn');
  const legend = await page.$$eval('#legend tbody tr', (rows) => rows.map((r) => r.cells[0].firstChild.textContent));
  assert.ok(legend.includes('LITERAL') && legend.includes('END'), `legend: ${legend}`);

  await page.click('#decode');
  await idle(page);
  const decoded = await clickResult(page, 'decode');
  const expected = velpack('-d', streamFile, path.join(OUT, 'expected.bin')).bytes;
  assert.equal(decoded.name, path.basename(plainFile));
  assert.equal(sha256(decoded.bytes), sha256(expected), 'decoded download = velpack -d');

  // A plain file is searched for streams, which an encode stops (on some
  // files that search takes long).
  await openFile(page, plainFile, { actions: true });
  assert.match(await text(page, '#verdict'), /^Not a compressed stream/);
  assert.equal(await page.$eval('#decode', (b) => b.disabled), true);
  await page.click('#encode-greedy');
  await idle(page);
  const packed = await clickResult(page, 'encode-greedy');
  assert.equal(packed.name, path.basename(plainFile) + '.cmp');
  assert.equal(sha256(packed.bytes), sha256(greedy), 'greedy download = velpack -e');

  await page.click('#encode-smallest');
  await idle(page);
  const smallest = await clickResult(page, 'encode-smallest');
  const smallestFile = fixture('smallest.cmp', smallest.bytes);
  const back = velpack('-d', smallestFile, path.join(OUT, 'smallest.bin'));
  assert.doesNotMatch(back.printed, /WARNING/);
  assert.equal(sha256(back.bytes), sha256(plain), 'the smallest stream decodes back');
  assert.ok(smallest.bytes.length <= greedy.length, 'the smallest stream is no larger');
  return { greedy, smallest: smallest.bytes };
}

describe('served over http', () => {
  test('a corpus sample: stream shown and decoded, plain file encoded', { skip: noCorpus(SAMPLE) }, async () => {
    const page = await openPage(browser, server.url);
    assert.equal(await page.evaluate(() => document.body.dataset.engine), 'worker');
    const { greedy, smallest } = await roundTrip(page, corpusFile(SAMPLE));
    // The smallest stream is not what the greedy encoder makes: the check says so.
    assert.notDeepEqual(smallest, greedy);
    await openFile(page, fixture('smallest.cmp', smallest));
    assert.match(await text(page, '#greedy'), /^Not what the greedy encoder makes/);
    assertClean(page, server.url);
    await page.close();
  });

  test('generated data: stream shown and decoded, plain file encoded', async () => {
    const page = await openPage(browser, server.url);
    await roundTrip(page, generatedFile('generated.bin', 200000, 5));
    assertClean(page, server.url);
    await page.close();
  });

  test('the stream map of a sample file, saved as a screenshot', async (t) => {
    const page = await openPage(browser, server.url);
    let file = corpusFile(IMAGE_SAMPLE);
    if (!file) {
      t.diagnostic(`sample corpus not found: the screenshot shows generated data`);
      file = generatedFile('screenshot.bin', 300000, 9);
    }
    const streamFile = path.join(OUT, path.basename(file) + '.cmp');
    velpack('-e', file, streamFile);
    await openFile(page, streamFile);
    await page.$eval('#row-bytes', (input, rowBytes) => {
      input.value = rowBytes;
      input.dispatchEvent(new Event('change'));
    }, String(IMAGE_ROW_BYTES));
    assert.match(await text(page, '#map-caption'), /1,280 a row/);
    await (await page.$('#map-section')).screenshot({ path: path.join(OUT, 'stream-map.png') });
    await page.screenshot({ path: path.join(OUT, 'page.png'), fullPage: true });
    assertClean(page, server.url);
    await page.close();
  });
});

describe('opened from a file (file://)', () => {
  test('works in a worker started from the page itself', async () => {
    const page = await openPage(browser, FILE_URL);
    assert.equal(await page.evaluate(() => document.body.dataset.engine), 'worker');
    await roundTrip(page, corpusFile(SAMPLE) || generatedFile('generated.bin', 200000, 5));
    assertClean(page, 'file://');
    await page.close();
  });

  // Two ways a browser may refuse a worker: at once, or once it starts.
  const refusals = {
    'Worker throws': () => {
      window.Worker = function () { throw new DOMException('refused', 'SecurityError'); };
    },
    'the worker fails to start': () => {
      const Real = window.Worker;
      window.Worker = function () {
        return new Real(URL.createObjectURL(new Blob(['throw new Error("refused")'])));
      };
    },
  };
  for (const [refusal, before] of Object.entries(refusals)) {
    test(`without a worker (${refusal}) the page does the work itself`, async () => {
      const page = await openPage(browser, FILE_URL, before);
      assert.equal(await page.evaluate(() => document.body.dataset.engine), 'page');
      assert.match(await text(page, '#engine'), /runs in the page/);
      const plainFile = generatedFile('in-page.bin', 150000, 11);
      const streamFile = fixture('in-page.cmp', velpack('-e', plainFile, path.join(OUT, 'in-page.tmp')).bytes);
      await openFile(page, streamFile);
      assert.match(await text(page, '#greedy'), /gives exactly this stream/);
      assert.ok(await inkOf(page, '#map') > 0);
      await page.click('#decode');
      await idle(page);
      const decoded = await clickResult(page, 'decode');
      assert.equal(sha256(decoded.bytes), sha256(fs.readFileSync(plainFile)));
      page.errors = page.errors.filter((e) => !/refused/.test(e)); // the refusal itself
      assertClean(page, 'file://');
      await page.close();
    });
  }
});

describe('damage and other files', () => {
  const stream = velpack('-e', generatedFile('damage.bin', 20000, 3), path.join(OUT, 'damage.cmp')).bytes;
  // Each damaged stream: the page warns exactly as velpack -d does, and its
  // decoded download is velpack's output.
  const damaged = {
    'cut short': stream.subarray(0, Math.floor(stream.length * 0.6)),
    'bytes after the end code': Buffer.concat([stream, Buffer.from([0x00, 0x41])]),
    'a copy from before the start': Buffer.from([0x01, 0x00, 0x41, 0xFC, 0x10, 0x00, 0xFF]),
    'a code cut off by the end': Buffer.from([0x01, 0x00, 0x41, 0xF1, 0x05]),
  };
  test('a damaged stream shows velpack\'s warnings and decodes as velpack does', async () => {
    const page = await openPage(browser, server.url);
    for (const [i, [name, bytes]] of Object.entries(damaged).entries()) {
      const file = fixture(`damaged-${i}.cmp`, bytes);
      const expected = velpack('-d', file, path.join(OUT, 'damaged.out'));
      const warnings = expected.printed.split('\n').filter((line) => line.startsWith('WARNING: '));
      await openFile(page, file);
      assert.match(await text(page, '#verdict'), /^A damaged stream/, name);
      assert.deepEqual(await page.$$eval('#warnings li', (items) => items.map((i) => i.textContent)),
        warnings, name);
      assert.match(await text(page, '#greedy'), /never what the greedy encoder makes/, name);
      await page.click('#decode');
      await idle(page);
      const decoded = await clickResult(page, 'decode');
      assert.equal(sha256(decoded.bytes), sha256(expected.bytes), name);
    }
    // The code that goes wrong is marked in the table.
    assert.match(await text(page, '#codes tr.trouble'), /cut off by the end of the input/);
    assertClean(page, server.url);
    await page.close();
  });

  test('files that are no stream say why, and encode as velpack -e', async () => {
    const page = await openPage(browser, server.url);
    const cases = [
      { name: 'empty', bytes: Buffer.alloc(0), verdict: /^Empty input/ },
      { name: 'other first byte', bytes: Buffer.from([0x02, 0xFF]), verdict: /does not begin with the byte 0x01/ },
    ];
    for (const c of cases) {
      const file = fixture(c.name + '.bin', c.bytes);
      await openFile(page, file);
      assert.match(await text(page, '#verdict'), c.verdict, c.name);
      assert.equal(await page.$eval('#map-section', (s) => s.hidden), true, c.name);
      await page.click('#encode-greedy');
      await idle(page);
      const packed = await clickResult(page, 'encode-greedy');
      assert.equal(sha256(packed.bytes), sha256(velpack('-e', file, path.join(OUT, 'other.cmp')).bytes), c.name);
    }
    assertClean(page, server.url);
    await page.close();
  });

  test('a stream whose content outgrows memory: an error, and the page goes on', async () => {
    // Eight million long copies decode to 2.2 GB, more than the module may hold.
    const copies = 8000000;
    const huge = Buffer.alloc(3 + 3 * copies + 1, 0xFF);
    huge.set([0x01, 0x00, 0x41]);
    for (let i = 0; i < copies; i++) huge.set([0xFD, 0x00], 3 + 3 * i);
    const page = await openPage(browser, server.url);
    await openFile(page, fixture('huge.cmp', huge));
    assert.match(await text(page, '#verdict'), /decoding to 2,200,000,001 bytes/);
    assert.match(await text(page, '#greedy'), /^Not checked against the greedy encoder: input too large/);
    await page.click('#decode');
    await idle(page);
    assert.equal(await text(page, '#results li.failed'), 'Decoding failed: out of memory.');
    fs.rmSync(path.join(OUT, 'huge.cmp'));
    const plainFile = generatedFile('after.bin', 5000, 2);
    await openFile(page, fixture('after.cmp', velpack('-e', plainFile, path.join(OUT, 'after.tmp')).bytes));
    await page.click('#decode');
    await idle(page);
    assert.equal(sha256((await clickResult(page, 'decode')).bytes), sha256(fs.readFileSync(plainFile)));
    assertClean(page, server.url);
    await page.close();
  });

  test('a file dropped on the page is opened', async () => {
    const page = await openPage(browser, server.url);
    const bytes = [...streamOfCodes(10)];
    await page.evaluate((content) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(content)], 'dropped.cmp'));
      document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
    }, bytes);
    await page.waitForFunction(() => document.getElementById('file-facts').textContent.startsWith('dropped.cmp'));
    await idle(page);
    assert.match(await text(page, '#verdict'), /^A compressed stream: 42 bytes in 11 codes, decoding to 48 bytes/);
    await page.close();
  });
});

describe('the map and the table', () => {
  // streamOfCodes: five kinds in turn, writing these many bytes each.
  const SIZES = [8, 4, 4, 5, 3], NAMES = ['LITERAL', 'COPY_FAR', 'BYTE_RUN', 'BYTE_UP', 'COPY_STRIDE8'];
  const codeAt = (byte) => {
    const cycle = SIZES.reduce((a, b) => a + b);
    let index = Math.floor(byte / cycle) * SIZES.length, rest = byte % cycle;
    for (const size of SIZES) {
      if (rest < size) return index;
      rest -= size;
      index++;
    }
  };
  // Where byte `byte` lies on the map, in page coordinates, from the layout the caption states.
  async function pointAt(page, byte) {
    const caption = await text(page, '#map-caption');
    const rowBytes = Number(/([\d,]+) a row/.exec(caption)[1].replace(/,/g, ''));
    const cell = Number((/a square of (\d+)/.exec(caption) || [0, 1])[1]);
    const across = Number((/each pixel ([\d,]+) bytes/.exec(caption) || [0, 1])[1]);
    await page.$eval('#map', (canvas) => canvas.scrollIntoView({ block: 'center' }));
    const box = await (await page.$('#map')).boundingBox();
    const scale = box.width / await page.$eval('#map', (c) => c.width);
    const x = (Math.floor((byte % rowBytes) / across) * cell + cell / 2) * scale;
    const y = (Math.floor(byte / rowBytes) * cell + cell / 2) * scale;
    return [box.x + x, box.y + y];
  }
  const selectedRow = (page) => page.$eval('#codes tr[aria-selected="true"]', (r) => r.cells[0].textContent);

  test('hover names the code, a click and the keyboard find it in the table, a kind lights up alone', async () => {
    const page = await openPage(browser, server.url);
    await openFile(page, fixture('codes.cmp', streamOfCodes(50)));
    const byte = 100;
    await page.mouse.move(...await pointAt(page, byte));
    const tip = await text(page, '#tooltip');
    const index = codeAt(byte);
    assert.match(tip, new RegExp(`^code #${index + 1}: ${NAMES[index % 5]} `), tip);
    assert.match(tip, /stream offset [\d,]+, \d+ bytes/);
    await page.mouse.click(...await pointAt(page, byte));
    assert.equal(await selectedRow(page), String(index + 1));

    await page.focus('#map');
    await page.keyboard.press('Home');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    assert.match(await text(page, '#map-announce'), /^code #3: BYTE_RUN/);
    await page.keyboard.press('Enter');
    assert.equal(await selectedRow(page), '3');
    assert.equal(await page.evaluate(() => document.activeElement.cells[0].textContent), '3');
    await page.keyboard.press('ArrowDown');
    assert.equal(await selectedRow(page), '4');

    // Lighting up LITERAL fades COPY_FAR's blue out of the map.
    const blue = () => page.$eval('#map', (canvas) => {
      const d = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      let n = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i] === 0x00 && d[i + 1] === 0x72 && d[i + 2] === 0xB2) n++;
      return n;
    });
    assert.ok(await blue() > 0);
    const literal = await page.$$('#legend tbody button');
    await literal[0].click();
    assert.equal(await literal[0].evaluate((b) => b.getAttribute('aria-pressed')), 'true');
    assert.equal(await blue(), 0);
    assertClean(page, server.url);
    await page.close();
  });

  test('a stream of 100,000 codes: the table shows a page at a time and every code is reachable', async () => {
    const page = await openPage(browser, server.url);
    const count = 100000;
    await openFile(page, fixture('many.cmp', streamOfCodes(count)));
    assert.match(await text(page, '#verdict'), / in 100,001 codes, /);
    assert.equal(await page.$$eval('#codes tr', (rows) => rows.length), 100);
    const size = (count / 5) * 24;
    await page.mouse.click(...await pointAt(page, size - 1));
    const last = codeAt(size - 1);
    assert.equal(await selectedRow(page), (last + 1).toLocaleString('en'));
    assert.equal(await page.$$eval('#codes tr', (rows) => rows.length), 100);
    await page.click('#page-first');
    assert.match(await text(page, '#page-label'), /^codes 1–100 of 100,001/);
    await page.type('#find-input', '50000');
    await page.keyboard.press('Enter');
    assert.equal(await selectedRow(page), '50,000');
    await page.$eval('#find-input', (input) => { input.value = ''; });
    await page.type('#find-input', '@1'); // the first code after the marker
    await page.keyboard.press('Enter');
    assert.equal(await selectedRow(page), '1');
    await page.click('#page-last');
    assert.match(await text(page, '#codes tr:last-child'), /END/);
    assertClean(page, server.url);
    await page.close();
  });
});

describe('streams inside a file', () => {
  const SECTOR = 2048;
  // Random bytes, the same on every run: AES-CTR of zeros under a fixed key.
  const randomBytes = (n) => {
    const cipher = createCipheriv('aes-128-ctr', Buffer.alloc(16, 0x5A), Buffer.alloc(16));
    return Buffer.concat([cipher.update(Buffer.alloc(n)), cipher.final()]);
  };
  const hex = (n) => '0x' + n.toString(16).toUpperCase();
  const en = (n) => n.toLocaleString('en');

  // An image of random bytes with streams made by velpack -e at sector
  // offsets and between them, the first at offset 0 (so the image reads as
  // a damaged stream) and the last ending where the image ends.
  const SIZE = 48 * SECTOR;
  const plan = [
    { offset: 0, plain: 6000 },
    { offset: 5 * SECTOR + 777, plain: 9000 },
    { offset: 12 * SECTOR, plain: 200 }, // small: --min-size 1000 leaves it out
    { offset: 20 * SECTOR, plain: 12000 },
    { offset: 31 * SECTOR + 1, plain: 5000 },
    { offset: null, plain: 4000 }, // at the end, unaligned
  ];
  const image = randomBytes(SIZE);
  const placed = plan.map((p, i) => {
    const plain = generatedFile(`inside-${i}.bin`, p.plain, 40 + i);
    const stream = velpack('-e', plain, path.join(OUT, `inside-${i}.cmp`)).bytes;
    const offset = p.offset ?? SIZE - stream.length;
    stream.copy(image, offset);
    return { offset, streamSize: stream.length, plainSize: p.plain, plain: fs.readFileSync(plain) };
  });
  placed.slice(1).forEach((p, i) => assert.ok(placed[i].offset + placed[i].streamSize <= p.offset,
    'the streams of the image do not overlap'));
  assert.notEqual(placed.at(-1).offset % SECTOR, 0);
  const imageFile = fixture('image.bin', image);
  // The library's verdict on a greedy stream: likely from 1024 stream bytes on.
  const row = (p) => ({ offset: hex(p.offset), stream: en(p.streamSize), decoded: en(p.plainSize),
    verdict: p.streamSize >= 1024 ? 'likely' : 'weak (small)' });
  const rows = (page) => page.$$eval('#found tbody tr', (trs) => trs.map((tr) => ({
    offset: tr.cells[0].textContent, stream: tr.cells[1].textContent,
    decoded: tr.cells[2].textContent, verdict: tr.cells[3].textContent,
  })));
  async function findStreams(page, align, minSize) {
    await page.select('#scan-align', String(align));
    await page.$eval('#scan-min', (input, value) => { input.value = value; }, String(minSize));
    await page.click('#scan');
    await idle(page);
  }

  test('a file that is no single stream is searched; each stream found opens, decodes and leads back', async () => {
    const page = await openPage(browser, server.url);
    await watch(page, '#busy-label', 'textContent');
    await openFile(page, imageFile);
    assert.ok((await seen(page, '#busy-label')).includes('Looking for streams inside the file…'),
      'the search shows that the page is busy');
    assert.match(await text(page, '#verdict'), /^A damaged stream/);
    assert.equal(await page.$eval('#scan-section', (s) => s.hidden), false);
    // The least size a search takes stops where the library's limit does.
    assert.equal(await page.$eval('#scan-min', (input) => input.max), '16777215');
    assert.match(await text(page, '#scan-summary'), /streams found inside \([\d,]+ offsets tried at any offset, at least 64 bytes decoded/);

    // Every stream placed, with the library's verdict. Random bytes hold
    // small greedy streams too (a marker, a literal run and an end code is
    // what the greedy encoder makes of noise), weak and listed after the
    // likely ones; then those that merely decode. velkit scan gives each
    // stream the same verdict.
    const all = await rows(page);
    for (const p of placed) assert.deepEqual(all.find((r) => r.offset === hex(p.offset)), row(p));
    const TIERS = ['likely', 'weak (small)', 'unlikely'];
    const tier = (r) => TIERS.indexOf(r.verdict.replace(', smallest encoder', ''));
    for (const r of all) assert.notEqual(tier(r), -1, r.verdict);
    assert.ok(all.some((r) => tier(r) === 1) && all.some((r) => tier(r) === 2),
      'the image holds streams found by chance');
    const ranked = [...all].sort((a, b) => tier(a) - tier(b) || parseInt(a.offset, 16) - parseInt(b.offset, 16));
    assert.deepEqual(all, ranked, 'likeliest first, then by offset');
    const velkit = velkitScan(imageFile);
    const byOffset = (list) => [...list].sort((a, b) => a.offset - b.offset);
    assert.deepEqual(byOffset(all.map((r) => ({ offset: parseInt(r.offset, 16), verdict: TIERS[tier(r)].split(' ')[0],
      smallest: r.verdict.endsWith(', smallest encoder') }))),
    velkit.streams.map((s) => ({ offset: s.offset, verdict: s.verdict, smallest: s.smallest })),
    'the page and velkit scan give the same verdicts');

    // An unaligned one, opened from the keyboard: its map, its greedy check,
    // and a decode that gives back the file it was made from.
    const chosen = placed[1];
    await page.focus(`#found button[aria-label="Open the stream at ${hex(chosen.offset)}"]`);
    await page.keyboard.press('Enter');
    await idle(page);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'back');
    assert.equal(await page.$eval('#scan-section', (s) => s.hidden), true);
    assert.match(await text(page, '#within-text'), new RegExp(`at ${hex(chosen.offset)} in image\\.bin`));
    assert.match(await text(page, '#file-facts'), new RegExp(`^image\\.bin@${hex(chosen.offset)}: ${en(chosen.streamSize)} bytes`));
    assert.match(await text(page, '#verdict'), new RegExp(`^A compressed stream: ${en(chosen.streamSize)} bytes .* decoding to ${en(chosen.plainSize)} bytes`));
    assert.match(await text(page, '#greedy'), /gives exactly this stream/);
    assert.ok(await inkOf(page, '#map') > 0, 'the map is drawn');
    assert.equal(await page.$eval('#map-section', (s) => s.hidden), false);
    await page.click('#decode');
    await idle(page);
    const decoded = await clickResult(page, 'decode');
    assert.equal(decoded.name, `image.bin@${hex(chosen.offset)}.bin`);
    assert.equal(sha256(decoded.bytes), sha256(chosen.plain), 'decoded download = the original');

    // Back: the same list, without a new search, at the stream opened.
    await page.focus('#back');
    await page.keyboard.press('Enter');
    await idle(page);
    assert.equal(await page.$eval('#within', (p) => p.hidden), true);
    assert.match(await text(page, '#file-facts'), /^image\.bin: /);
    assert.deepEqual(await rows(page), all);
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')),
      `Open the stream at ${hex(chosen.offset)}`);

    // On disc sectors only the aligned ones; a larger minimum leaves the
    // small one out.
    const aligned = placed.filter((p) => p.offset % SECTOR === 0);
    await findStreams(page, SECTOR, 64);
    const likelyFirst = (list) => [...list].sort((a, b) => (a.verdict !== 'likely') - (b.verdict !== 'likely') ||
      parseInt(a.offset, 16) - parseInt(b.offset, 16));
    assert.deepEqual(await rows(page), likelyFirst(aligned.map(row)));
    assert.match(await text(page, '#scan-summary'),
      new RegExp(`^${aligned.length} streams found inside \\([\\d,]+ offsets? tried at multiples of 2,048 bytes`));
    await findStreams(page, SECTOR, 1000);
    assert.deepEqual(await rows(page), aligned.filter((p) => p.plainSize >= 1000).map(row));

    // The last one, opened with a click from the new list, decodes too.
    await page.click('#found tbody tr:last-child button');
    await idle(page);
    await page.click('#decode');
    await idle(page);
    assert.equal(sha256((await clickResult(page, 'decode')).bytes), sha256(aligned.at(-1).plain));
    assertClean(page, server.url);
    await page.close();
  });

  test('a long list shows a page at a time, and the way back finds a stream beyond the first page', async () => {
    const page = await openPage(browser, server.url);
    await openFile(page, fixture('noise.bin', randomBytes(8 << 20)));
    const count = Number(/^([\d,]+) streams found/.exec(await text(page, '#scan-summary'))[1].replace(/,/g, ''));
    assert.ok(count > 500, `${count} streams found by chance`);
    assert.equal((await rows(page)).length, 500);
    assert.equal(await text(page, '#found-more'), `Show ${Math.min(500, count - 500)} more (${en(count - 500)} not shown)`);
    while (await page.$eval('#found-more', (b) => !b.hidden)) await page.click('#found-more');
    const all = await rows(page);
    assert.equal(all.length, count);
    await page.click('#found tbody tr:last-child button');
    await idle(page);
    assert.match(await text(page, '#file-facts'), new RegExp(`^noise\\.bin@${all.at(-1).offset}: `));
    await page.click('#back');
    await idle(page);
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')),
      `Open the stream at ${all.at(-1).offset}`);
    assertClean(page, server.url);
    await page.close();
  });

  test('a long search can be stopped, and gives way to an encode', async () => {
    // A 16 MB tile map packed, twice, behind one byte that keeps the file
    // from being a stream itself: the search finds each stream and checks
    // that the greedy encoder makes it, a whole encode each, which takes
    // seconds even on a fast machine (the stop must come while it runs).
    const ids = [0, 1, 2, 3, 5, 17, 40];
    const words = randomBytes(8000000);
    const map = Buffer.alloc(2 * words.length);
    for (let i = 0; i < words.length; ++i) map[2 * i] = ids[words[i] % ids.length];
    const packedMap = velpack('-e', fixture('tile-ids.bin', map), path.join(OUT, 'tile-ids.cmp')).bytes;
    const file = fixture('tile-ids-inside.bin', Buffer.concat([Buffer.from([0x00]), packedMap, packedMap]));
    const page = await openPage(browser, server.url);
    await (await page.$('#file')).uploadFile(file);
    await page.waitForFunction(() => !document.getElementById('stop').hidden);
    assert.equal(await text(page, '#busy-label'), 'Looking for streams inside the file…');
    await page.click('#stop');
    await idle(page);
    assert.match(await text(page, '#scan-summary'), /^Stopped after [\d.]+ s\. Press Find streams/);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'scan');
    assert.equal(await page.$eval('#stop', (b) => b.hidden), true);
    // Searched again: the actions stay on, and an encode stops the search
    // (a new worker does it).
    await page.click('#scan');
    await page.waitForFunction(() => !document.getElementById('stop').hidden);
    assert.equal(await page.$eval('#scan', (b) => b.disabled), true);
    await page.click('#encode-greedy');
    await idle(page);
    assert.match(await text(page, '#scan-summary'), /^Stopped after/);
    const packed = await clickResult(page, 'encode-greedy');
    assert.equal(sha256(packed.bytes), sha256(velpack('-e', file, path.join(OUT, 'tile-ids-inside.cmp')).bytes));
    await findStreams(page, SECTOR, 64);
    assert.match(await text(page, '#scan-summary'), /offsets? tried at multiples of 2,048 bytes/);
    assertClean(page, server.url);
    await page.close();
  });

  test('a clean stream is not searched unless asked; a file with nothing inside says so', async () => {
    const page = await openPage(browser, server.url);
    const streamFile = fixture('alone.cmp', velpack('-e', generatedFile('alone.bin', 3000, 8), path.join(OUT, 'alone.tmp')).bytes);
    await openFile(page, streamFile);
    assert.match(await text(page, '#scan-summary'), /^Not looked for: the file is one clean stream/);
    assert.equal(await page.$$eval('#found tbody tr', (trs) => trs.length), 0);
    await findStreams(page, 1, 64);
    const size = fs.statSync(streamFile).size;
    assert.deepEqual(await rows(page), [{ offset: '0x0', stream: en(size), decoded: en(3000), verdict: 'likely' }]);

    await openFile(page, fixture('no-marker.bin', randomBytes(SECTOR * 4).map((b) => (b === 0x01 ? 0 : b))));
    assert.match(await text(page, '#scan-summary'), /^No stream found inside \(0 offsets tried at any offset/);
    assert.equal(await page.$eval('#found', (t) => t.hidden), true);
    assertClean(page, server.url);
    await page.close();
  });
});

// Records, in the page, an element's `property` at each change of it while
// the page is busy; seen() returns the record.
function watch(page, selector, property) {
  return page.evaluate((selector, property) => {
    const element = document.querySelector(selector);
    const record = (window.watched ??= {})[selector] = [];
    new MutationObserver(() => {
      if (document.body.dataset.state === 'busy') record.push(element[property]);
    }).observe(element, { attributes: true, childList: true, characterData: true, subtree: true });
  }, selector, property);
}
const seen = (page, selector) => page.evaluate((s) => window.watched[s], selector);

describe('a 16 MiB input', () => {
  test('the page stays live while the worker encodes it, and shows its progress', async () => {
    const page = await openPage(browser, server.url);
    const plainFile = generatedFile('large.bin', 0xFFFFFF, 17);
    await openFile(page, plainFile);
    // The page's own clock ticks while the codec works: the work is not on
    // the page's thread. The smallest-stream encoder's parse of 16 MiB takes
    // seconds on any machine, where the greedy encoder may be done within
    // one tick, so the clock is watched on it.
    await watch(page, '#elapsed', 'textContent');
    await page.click('#encode-smallest');
    await idle(page);
    const ticks = new Set((await seen(page, '#elapsed')).filter((t) => t !== ''));
    assert.ok(ticks.size >= 2, `the clock ticked while encoding: ${[...ticks]}`);
    await page.click('#encode-greedy');
    await idle(page);
    const packed = await clickResult(page, 'encode-greedy');
    const expected = velpack('-e', plainFile, path.join(OUT, 'large.cmp')).bytes;
    assert.equal(sha256(packed.bytes), sha256(expected));

    // Its stream, inspected: the walk says how far it got as it goes.
    await watch(page, '#progress', 'value');
    await page.click('#results li[data-result="encode-greedy"] button');
    await page.waitForFunction(() => document.getElementById('verdict').textContent !== '');
    await idle(page);
    const fractions = await seen(page, '#progress');
    assert.ok(fractions.some((f) => f > 0 && f < 1), `progress seen: ${fractions}`);
    assert.match(await text(page, '#verdict'), /^A compressed stream: .* decoding to 16,777,215 bytes/);
    assert.ok(await inkOf(page, '#map') > 0);
    assert.match(await text(page, '#greedy'), /gives exactly this stream/);
    assertClean(page, server.url);
    await page.close();
  });
});

describe('pictures', () => {
  // Two CLUT rows: the first with the transparent colour, black with its
  // STP bit, and colours apart in every channel; the second the same with
  // red and blue swapped. The pixels walk through every index.
  const ROW = [0x0000, 0x8000, 0x001F, 0x03E0, 0x7C00, 0x7FFF, 0x801F, 0x0C63,
    0x1084, 0x2529, 0x318C, 0x4210, 0x56B5, 0x6318, 0x7BDE, 0x3DEF];
  const ROWS = [ROW, ROW.map((c) => (c & 0x83E0) | (c & 31) << 10 | (c >> 10) & 31)];
  const WIDTH = 12, HEIGHT = 5;
  const INDICES = Array.from({ length: HEIGHT }, (_, y) => Array.from({ length: WIDTH }, (_, x) => (x + 3 * y) % 16));
  const timFile = fixture('pattern.tim', tim4(ROWS, INDICES));

  // Every pixel of the picture canvas, at `scale`, is the colour of its index in CLUT row `row`.
  async function assertDrawn(page, row, scale) {
    const pixels = await canvasPixels(page, '#picture');
    assert.equal(pixels.length, WIDTH * scale * HEIGHT * scale * 4, `the canvas at ${scale}×`);
    for (let y = 0; y < HEIGHT * scale; y++) {
      for (let x = 0; x < WIDTH * scale; x++) {
        const at = 4 * (y * WIDTH * scale + x);
        const expected = rgbaOf(ROWS[row][INDICES[Math.floor(y / scale)][Math.floor(x / scale)]]);
        assert.deepEqual(pixels.slice(at, at + 4), expected, `pixel (${x}, ${y}) at ${scale}×, CLUT row ${row}`);
      }
    }
  }

  test('a TIM is drawn at 1×, 2× and 4× with its palette, and its PNG is the one velkit writes', async () => {
    const page = await openPage(browser, server.url);
    await openFile(page, timFile);
    assert.equal(await page.$eval('#picture-section', (s) => s.hidden), false);
    assert.equal(await text(page, '#picture-caption'),
      'The file is a TIM picture: 12 × 5 pixels, 4 bits a pixel, a CLUT of 2 rows of 16 colours.');
    await assertDrawn(page, 0, 1);
    for (const scale of [4, 2]) {
      await page.click(`#picture-view [data-scale="${scale}"]`);
      assert.equal(await page.$eval(`#picture-view [data-scale="${scale}"]`, (b) => b.getAttribute('aria-pressed')), 'true');
      await assertDrawn(page, 0, scale);
    }

    // The palette: one swatch a colour, sixteen a row, at their centres.
    const palette = await canvasPixels(page, '#palette');
    const across = await page.$eval('#palette', (c) => c.width);
    assert.equal(across, 16 * 16);
    ROW.forEach((colour, i) => {
      const at = 4 * (8 * across + i * 16 + 8);
      assert.deepEqual(palette.slice(at, at + 4), rgbaOf(colour), `swatch ${i}`);
    });

    const png = await download(page, '#picture-download');
    assert.equal(png.name, 'pattern.png');
    assert.deepEqual(png.bytes.subarray(0, 8), PNG_SIGNATURE);
    velkit('tim', 'export', '-f', '-o', path.join(OUT, 'pattern-velkit.png'), timFile);
    assert.equal(sha256(png.bytes), sha256(fs.readFileSync(path.join(OUT, 'pattern-velkit.png'))), 'PNG = velkit tim export');

    // The second CLUT row: the picture in its colours, at the zoom chosen.
    await page.select('#clut-row', '1');
    await idle(page);
    await assertDrawn(page, 1, 2);
    const second = await download(page, '#picture-download');
    velkit('tim', 'export', '-f', '--clut', '1', '-o', path.join(OUT, 'pattern-velkit-1.png'), timFile);
    assert.equal(sha256(second.bytes), sha256(fs.readFileSync(path.join(OUT, 'pattern-velkit-1.png'))), 'PNG = velkit tim export --clut 1');
    assertClean(page, server.url);
    await page.close();
  });

  test('the TIM a stream decodes to is drawn; data that is none can be shown as raw pixels', async () => {
    const page = await openPage(browser, server.url);
    const streamFile = fixture('pattern.tim.cmp', velpack('-e', timFile, path.join(OUT, 'pattern.tmp')).bytes);
    await openFile(page, streamFile);
    assert.match(await text(page, '#picture-caption'), /^The decoded data is a TIM picture: 12 × 5 pixels/);
    await assertDrawn(page, 0, 1);
    assert.equal((await download(page, '#picture-download')).name, 'pattern.png');
    // ... and so is the one a stream found inside a file decodes to, named after its offset.
    const inside = Buffer.concat([Buffer.from([0x00]), fs.readFileSync(streamFile)]);
    await openFile(page, fixture('pictures.bin', inside));
    await page.click('#found button[aria-label="Open the stream at 0x1"]');
    await idle(page);
    await assertDrawn(page, 0, 1);
    assert.equal((await download(page, '#picture-download')).name, 'pictures.bin@0x1.png');

    // 8-bit pixels after their palette: 256 colours (512 bytes), then 32 × 6 pixels.
    const colours = Array.from({ length: 256 }, (_, i) => (i * 0x0421 + 0x8000 * (i & 1)) & 0xFFFF);
    const pixels = Array.from({ length: 32 * 6 }, (_, i) => (i * 7) % 256);
    const raw = Buffer.from([...colours.flatMap((c) => [c & 0xFF, c >> 8]), ...pixels]);
    const rawFile = fixture('raw.bin', raw);
    await openFile(page, fixture('raw.cmp', velpack('-e', rawFile, path.join(OUT, 'raw.tmp')).bytes));
    assert.match(await text(page, '#picture-caption'), /^The decoded data is no TIM picture \(.*\); it may be raw pixels\.$/);
    assert.equal(await page.$eval('#picture-view', (v) => v.hidden), true);
    await page.click('#raw summary');
    await page.select('#raw-bpp', '8');
    await page.type('#raw-width', '32');
    await page.$eval('#raw-offset', (input) => { input.value = '0x200'; });
    await page.type('#raw-palette', '0');
    await page.click('#raw-form button[type="submit"]');
    await idle(page);
    assert.equal(await text(page, '#picture-caption'),
      'The decoded data as raw pixels from byte 512: 32 × 6 pixels, 8 bits a pixel, a CLUT of 1 row of 256 colours.');
    const drawn = await canvasPixels(page, '#picture');
    pixels.forEach((index, i) => assert.deepEqual(drawn.slice(4 * i, 4 * i + 4), rgbaOf(colours[index]), `raw pixel ${i}`));
    // The PNG is velkit's of the same pixels and palette.
    fs.writeFileSync(path.join(OUT, 'raw-pixels.bin'), raw.subarray(512));
    fs.writeFileSync(path.join(OUT, 'raw-palette.bin'), raw.subarray(0, 512));
    velkit('tim', 'export', '-f', '--raw', '--bpp', '8', '--width', '32', '--palette', path.join(OUT, 'raw-palette.bin'),
      '-o', path.join(OUT, 'raw-velkit.png'), path.join(OUT, 'raw-pixels.bin'));
    const png = await download(page, '#picture-download');
    assert.equal(png.name, 'raw.png');
    assert.equal(sha256(png.bytes), sha256(fs.readFileSync(path.join(OUT, 'raw-velkit.png'))), 'PNG = velkit tim export --raw');

    // No palette: shades of grey, darker for lower indices.
    await page.$eval('#raw-palette', (input) => { input.value = ''; });
    await page.click('#raw-form button[type="submit"]');
    await idle(page);
    const grey = await canvasPixels(page, '#picture');
    const shade = (index) => grey.slice(4 * pixels.indexOf(index), 4 * pixels.indexOf(index) + 4);
    assert.deepEqual(shade(0), [0, 0, 0, 255], 'index 0: opaque black');
    assert.deepEqual(shade(255), [255, 255, 255, 255], 'index 255: white');
    const middle = shade(126);
    assert.ok(middle[0] === middle[1] && middle[1] === middle[2] && middle[0] > 100 && middle[0] < 160, `index 126: ${middle}`);
    assert.equal(await page.$eval('#palette-box', (b) => b.hidden), false);
    await page.click('#raw-off');
    await idle(page);
    assert.match(await text(page, '#picture-caption'), /^The decoded data is no TIM picture/);
    assert.equal(await page.$eval('#picture-view', (v) => v.hidden), true);
    assertClean(page, server.url);
    await page.close();
  });
});

describe('actions on a stream, the layout, the legend', () => {
  test('on a stream, both encoders repack its content, beside the stream as it is', async () => {
    const page = await openPage(browser, server.url);
    const plainFile = generatedFile('repack.bin', 60000, 21);
    const stream = velpack('-e', plainFile, path.join(OUT, 'repack.cmp')).bytes;
    await openFile(page, path.join(OUT, 'repack.cmp'));
    assert.match(await text(page, '#encode-greedy'), /^Repack its content \(greedy/);

    await page.click('#encode-greedy');
    await idle(page);
    assert.match(await text(page, '#results li[data-result="repack-greedy"]'),
      new RegExp(`its content, 60,000 bytes, → ${stream.length.toLocaleString('en')} bytes, beside this stream's ` +
        `${stream.length.toLocaleString('en')} bytes: the same bytes as this stream\\.`));
    const greedy = await download(page, '#results li[data-result="repack-greedy"] a');
    assert.equal(greedy.name, 'repack.greedy.cmp');
    assert.equal(sha256(greedy.bytes), sha256(stream));

    await page.click('#encode-smallest');
    await idle(page);
    const smallest = await download(page, '#results li[data-result="repack-smallest"] a');
    assert.equal(smallest.name, 'repack.smallest.cmp');
    assert.ok(smallest.bytes.length < stream.length, 'the smallest stream is smaller here');
    const saved = stream.length - smallest.bytes.length;
    assert.match(await text(page, '#results li[data-result="repack-smallest"]'),
      new RegExp(`→ ${smallest.bytes.length.toLocaleString('en')} bytes, beside this stream's ` +
        `${stream.length.toLocaleString('en')} bytes: ${saved.toLocaleString('en')} bytes? smaller than this stream`));
    const back = velpack('-d', fixture('repack.smallest.cmp', smallest.bytes), path.join(OUT, 'repack.back'));
    assert.equal(sha256(back.bytes), sha256(fs.readFileSync(plainFile)), 'the repacked stream decodes to the content');
    assertClean(page, server.url);
    await page.close();
  });

  test('400 px wide: nothing overflows, the Open buttons and the picture stay on the page', async () => {
    const page = await openPage(browser, server.url);
    await page.setViewport({ width: 400, height: 800 });
    const overflow = () => page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(await overflow() <= 400, `the empty page: ${await overflow()} px`);
    // A file searched for streams: the list with its Open buttons.
    const image = Buffer.concat([Buffer.from([0x00]), velpack('-e', generatedFile('narrow.bin', 30000, 4), path.join(OUT, 'narrow.cmp')).bytes]);
    await openFile(page, fixture('narrow-image.bin', image));
    assert.ok(await page.$$eval('#found tbody tr', (rows) => rows.length) > 0);
    assert.ok(await overflow() <= 400, `a list of streams: ${await overflow()} px`);
    const open = await page.$eval('#found tbody button', (b) => b.getBoundingClientRect().right);
    assert.ok(open <= 400, `the Open button ends at ${open} px`);
    // A stream, with its map, legend, chart and table of codes, and a TIM at 4×.
    await page.click('#found tbody button');
    await idle(page);
    assert.ok(await overflow() <= 400, `a stream: ${await overflow()} px`);
    await openFile(page, fixture('narrow.tim', tim4([Array.from({ length: 16 }, (_, i) => 0x8000 | i)],
      Array.from({ length: 64 }, () => Array.from({ length: 128 }, (_, x) => x % 16)))));
    await page.click('#picture-view [data-scale="4"]');
    assert.ok(await overflow() <= 400, `a picture at 4×: ${await overflow()} px`);
    assert.equal(await page.$eval('#picture', (c) => c.width), 512, 'the zoom is not shrunk to fit');
    await page.screenshot({ path: path.join(OUT, 'narrow.png'), fullPage: true });
    assertClean(page, server.url);
    await page.close();
  });

  test('the legend says what each kind does; one control chooses the file', async () => {
    const page = await openPage(browser, server.url);
    await openFile(page, fixture('kinds.cmp', streamOfCodes(10)));
    const legend = await page.$$eval('#legend tbody tr', (rows) => rows.map((r) =>
      [r.cells[0].firstChild.textContent, r.cells[0].querySelector('.what').textContent]));
    assert.deepEqual(legend, [
      ['LITERAL', '1 to 240 bytes as they stand'],
      ['BYTE_RUN', '4 to 259 bytes of one value'],
      ['BYTE_UP', 'bytes counting up by 1'],
      ['COPY_FAR', 'a copy of 4 to 19 bytes from up to 4,096 bytes back'],
      ['COPY_STRIDE8', 'a copy of 3 to 18 bytes from 8, 16 … 128 bytes back'],
      ['END', 'the end of the stream'],
    ]);
    // The file input is hidden behind its label: one thing to press, and it takes the keyboard.
    const shown = await page.$$eval('#drop label, #drop input, #drop button', (all) =>
      all.filter((e) => e.getBoundingClientRect().width > 2).map((e) => e.textContent.trim()));
    assert.deepEqual(shown, ['Choose a file']);
    await page.focus('#file');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'file');
    assertClean(page, server.url);
    await page.close();
  });
});
