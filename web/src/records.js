// The walk's records (packed by glue.c, six 32-bit words a code), read by
// the engine and by the page.
const RECORD_WORDS = 6;

function recordKind(records, i) {
  return (records[i * RECORD_WORDS + 3] >>> 8) & 0x1F;
}

function recordOutputSize(records, i) {
  return records[i * RECORD_WORDS + 2] & 0xFFFF;
}

function recordStreamSize(records, i) {
  return records[i * RECORD_WORDS + 2] >>> 16;
}

function recordOutputOffset(records, i) {
  return records[i * RECORD_WORDS + 1];
}

// One record as an object.
function unpackCode(records, i) {
  const r = i * RECORD_WORDS;
  const w3 = records[r + 3], w4 = records[r + 4], w5 = records[r + 5];
  const patternSize = (w3 >>> 15) & 3;
  return {
    offset: records[r],
    outputOffset: records[r + 1],
    outputSize: recordOutputSize(records, i),
    streamSize: recordStreamSize(records, i),
    code: w3 & 0xFF,
    kind: (w3 >>> 8) & 0x1F,
    cut: ((w3 >>> 13) & 1) === 1,
    badReference: ((w3 >>> 14) & 1) === 1,
    step: (w3 << 0) >> 24,
    count: w4 & 0xFFFF,
    distance: w4 >>> 16,
    pattern: [w5 & 0xFF, (w5 >>> 8) & 0xFF, (w5 >>> 16) & 0xFF].slice(0, patternSize),
  };
}

// A stream's codes as the walk delivered them, in batches of records; read
// by index, by plain-data byte or by stream offset.
class CodeList {
  constructor() {
    this.batches = [];
    this.operands = [];
    this.batchSize = 0; // codes in every batch but the last
    this.count = 0;
  }

  // operands: the batch's operands in words, {texts, which} (see codec.js).
  add(records, operands) {
    const n = records.length / RECORD_WORDS;
    if (this.batches.length === 0) this.batchSize = n;
    this.batches.push(records);
    this.operands.push(operands);
    this.count += n;
  }

  // [records, index in them, batch] of code i.
  locate(i) {
    const b = Math.floor(i / this.batchSize);
    return [this.batches[b], i - b * this.batchSize, b];
  }

  // Code i as an object, its operands in words among its fields.
  get(i) {
    const [records, j, b] = this.locate(i);
    const code = unpackCode(records, j);
    const { texts, which } = this.operands[b];
    code.operands = texts[which[j]];
    return code;
  }

  kind(i) {
    const [records, j] = this.locate(i);
    return recordKind(records, j);
  }

  outputOffset(i) {
    const [records, j] = this.locate(i);
    return recordOutputOffset(records, j);
  }

  offset(i) {
    const [records, j] = this.locate(i);
    return records[j * RECORD_WORDS];
  }

  // The last code whose key is at most `value`, for a key that grows with
  // the index; -1 if none.
  lastAtMost(key, value) {
    let lo = 0, hi = this.count - 1, found = -1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (key.call(this, mid) <= value) {
        found = mid;
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    }
    return found;
  }

  // The code that wrote plain byte `byte` (codes that write nothing only
  // come last, after every byte).
  atOutput(byte) {
    return this.lastAtMost(this.outputOffset, byte);
  }

  // The code that occupies stream byte `offset`.
  atStream(offset) {
    return this.lastAtMost(this.offset, offset);
  }
}
