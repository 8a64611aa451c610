// The page's jobs on the codec, one at a time, as messages: the same code
// runs in a Web Worker (scope is the worker's self) or, where no worker can
// start, in the page (scope is a stand-in with the same two members).
//
//   in:  {id, op: 'inspect' | 'check' | 'decode' | 'encode' | 'repack' | 'scan' | 'picture',
//         bytes, flags, method, align, minSize, decode, raw, clutRow}
//   out: {type: 'ready', kindNames, maxPlainSize} or {type: 'failed', message}, once;
//        {id, type: 'progress', done, total, records, operands}  (inspect: codes so far)
//        {id, type: 'done', ...}  or  {id, type: 'error', message}
const WALK_BATCH = 32768; // codes per step of a walk, between two pauses (operands: Uint16Array)

let codecReady = null;

// A trap inside the module (which the codec's own errors never cause) leaves
// it unusable; the next job then gets a fresh one.
function codec() {
  if (!codecReady) codecReady = createVelpackModule().then(makeCodec);
  return codecReady;
}

// Lets the page paint and other messages in between two batches.
function pause() {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

function timed(fn) {
  const start = performance.now();
  const value = fn();
  return { value, ms: performance.now() - start };
}

// The walk in batches: each posted with the progress it makes; the sums
// per kind come with the end.
async function inspect(c, job, post) {
  const bytes = new Uint8Array(job.bytes);
  let walk;
  try {
    walk = c.openWalk(bytes, job.flags || 0);
  } catch (err) {
    if (err instanceof c.CodecError) return post({ type: 'done', notStream: err.message });
    throw err;
  }
  const kinds = c.kindNames.map(() => ({ codes: 0, output: 0, stream: 0 }));
  let codeCount = 0, outputSize = 0;
  try {
    for (;;) {
      const records = walk.next(WALK_BATCH);
      const n = records.length / RECORD_WORDS;
      if (n === 0) break;
      for (let i = 0; i < n; i++) {
        const k = kinds[recordKind(records, i)];
        k.codes++;
        k.output += recordOutputSize(records, i);
        k.stream += recordStreamSize(records, i);
      }
      const last = unpackCode(records, n - 1);
      outputSize = last.outputOffset + last.outputSize;
      codeCount += n;
      const operands = walk.operands(records);
      post({ type: 'progress', done: last.offset + last.streamSize, total: bytes.length, records,
        operands }, [records.buffer, operands.which.buffer]);
      await pause();
    }
    const warningFlags = walk.warningFlags();
    post({ type: 'done', codeCount, outputSize, kinds, warningFlags,
      warnings: c.warningTexts(warningFlags), streamSize: walk.streamSize() });
  } finally {
    walk.close();
  }
}

function check(c, job, post) {
  const bytes = new Uint8Array(job.bytes);
  try {
    const { value, ms } = timed(() => c.checkGreedy(bytes, job.flags || 0));
    post({ type: 'done', greedy: value, ms });
  } catch (err) {
    if (!(err instanceof c.CodecError)) throw err;
    post({ type: 'done', greedy: null, reason: err.message });
  }
}

function decode(c, job, post) {
  const { value, ms } = timed(() => c.decode(new Uint8Array(job.bytes), job.flags || 0));
  post({ type: 'done', bytes: value.bytes, warnings: value.warnings,
    streamSize: value.streamSize, ms }, [value.bytes.buffer]);
}

function encode(c, job, post) {
  const { value, ms } = timed(() => c.encode(new Uint8Array(job.bytes), job.method));
  post({ type: 'done', bytes: value, ms }, [value.buffer]);
}

// A stream's content encoded anew.
function repack(c, job, post) {
  const { value, ms } = timed(() => {
    const content = c.decode(new Uint8Array(job.bytes), job.flags || 0);
    return { plainSize: content.bytes.length, warnings: content.warnings,
      bytes: c.encode(content.bytes, job.method) };
  });
  post({ type: 'done', ...value, ms }, [value.bytes.buffer]);
}

// The picture the bytes hold, or (decode) the stream's content holds.
function picture(c, job, post) {
  let data = new Uint8Array(job.bytes);
  if (job.decode) data = c.decode(data, job.flags || 0).bytes;
  const value = c.picture(data, job.raw || null, job.clutRow || 0);
  post({ type: 'done', ...value }, [value.png, value.palettePng].filter(Boolean).map((b) => b.buffer));
}

// One call into the codec: the page shows that it is working, not how far.
function scan(c, job, post) {
  const { value, ms } = timed(() => c.scan(new Uint8Array(job.bytes),
    { align: job.align, minSize: job.minSize }));
  post({ type: 'done', streams: value.streams, candidates: value.candidates, ms });
}

const JOBS = { inspect, check, decode, encode, repack, scan, picture };

async function run(job) {
  const post = (message, transfer) => scope.postMessage(Object.assign({ id: job.id }, message),
    transfer || []);
  let c;
  try {
    c = await codec();
    await JOBS[job.op](c, job, post);
  } catch (err) {
    const known = c && err instanceof c.CodecError;
    if (!known) codecReady = null;
    const message = err instanceof RangeError ? 'out of memory' : (err && err.message) || String(err);
    post({ type: 'error', message });
  }
}

let jobs = Promise.resolve();
scope.onmessage = (event) => {
  jobs = jobs.then(() => run(event.data));
};

codec().then(
  (c) => scope.postMessage({ type: 'ready', kindNames: c.kindNames, maxPlainSize: c.maxPlainSize }),
  (err) => scope.postMessage({ type: 'failed', message: String(err && err.message || err) }));
