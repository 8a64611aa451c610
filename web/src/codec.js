// The codec's C interface (velpack_c.h) for JavaScript: byte arrays in,
// byte arrays and plain objects out. `M` is the instantiated WebAssembly
// module; every result is copied out of its memory before it is freed.
function makeCodec(M) {
  const OK = 0;
  // velpack_buffer, as glue.c pins it.
  const BUFFER_BYTES = 16, BUFFER_DATA = 0, BUFFER_SIZE = 4, BUFFER_WARNINGS = 8,
    BUFFER_STREAM_SIZE = 12;
  // velpack_scan_result and velpack_found, as glue.c pins them.
  const SCAN_BYTES = 12, SCAN_STREAMS = 0, SCAN_COUNT = 4, SCAN_CANDIDATES = 8;
  const FOUND_BYTES = 24, FOUND_OFFSET = 0, FOUND_STREAM_SIZE = 4, FOUND_PLAIN_SIZE = 8,
    FOUND_GREEDY = 12, FOUND_SMALLEST = 16, FOUND_VERDICT = 20;
  // velpack_web_picture_result, as picture.cpp pins it: 32-bit words.
  const PICTURE_BYTES = 44, PICTURE_ERROR = 0, PICTURE_BPP = 4, PICTURE_PNG = 24,
    PICTURE_PALETTE = 32, PICTURE_MESSAGE = 40;
  const METHODS = { greedy: 0, smallest: 1 };
  const MAX_WARNINGS = 8;
  const OPERANDS_BYTES = 32; // holds any code's operands in words

  class CodecError extends Error {
    constructor(status) {
      super(statusMessage(status));
      this.status = status;
    }
  }

  function text(pointer) {
    let end = pointer;
    while (M.HEAPU8[end] !== 0) end++;
    return new TextDecoder().decode(M.HEAPU8.subarray(pointer, end));
  }

  function statusMessage(status) {
    return text(M._velpack_status_message(status));
  }

  function allocate(bytes) {
    const pointer = M._malloc(Math.max(bytes, 1));
    if (pointer === 0) throw new CodecError(1); // out of memory
    return pointer;
  }

  // Runs fn(pointer, length) with a copy of `bytes` in the module's memory.
  function withInput(bytes, fn) {
    const pointer = allocate(bytes.length);
    M.HEAPU8.set(bytes, pointer);
    try {
      return fn(pointer, bytes.length);
    } finally {
      M._free(pointer);
    }
  }

  // Runs fn(buffer) with a zeroed velpack_buffer; returns its fields, the
  // bytes copied out, and frees it.
  function withBuffer(fn) {
    const buffer = allocate(BUFFER_BYTES);
    M.HEAPU8.fill(0, buffer, buffer + BUFFER_BYTES);
    try {
      const status = fn(buffer);
      if (status !== OK) throw new CodecError(status);
      const word = (at) => M.HEAPU32[(buffer + at) >>> 2];
      const data = word(BUFFER_DATA), size = word(BUFFER_SIZE);
      return {
        bytes: M.HEAPU8.slice(data, data + size),
        warningFlags: word(BUFFER_WARNINGS),
        streamSize: word(BUFFER_STREAM_SIZE),
      };
    } finally {
      M._velpack_free(buffer);
      M._free(buffer);
    }
  }

  function warningTexts(flags) {
    const texts = allocate(4 * MAX_WARNINGS);
    try {
      const n = M._velpack_warning_texts(flags, texts, MAX_WARNINGS);
      const out = [];
      for (let i = 0; i < Math.min(n, MAX_WARNINGS); i++)
        out.push(text(M.HEAPU32[(texts >>> 2) + i]));
      return out;
    } finally {
      M._free(texts);
    }
  }

  // flags: VELPACK_ANY_FIRST_BYTE (1), VELPACK_EMBEDDED (2).
  function decode(stream, flags = 0) {
    const r = withInput(stream, (p, n) => withBuffer((b) => M._velpack_decode(p, n, flags, b)));
    r.warnings = warningTexts(r.warningFlags);
    return r;
  }

  // method: 'greedy' (what velpack -e writes) or 'smallest'.
  function encode(data, method = 'greedy') {
    if (!(method in METHODS)) throw new TypeError('unknown method ' + method);
    return withInput(data, (p, n) =>
      withBuffer((b) => M._velpack_encode(p, n, METHODS[method], b))).bytes;
  }

  // Whether the stream is exactly what the greedy encoder makes of its content.
  function checkGreedy(stream, flags = 0) {
    const answer = allocate(4);
    try {
      const status = withInput(stream, (p, n) => M._velpack_check_greedy(p, n, flags, answer));
      if (status !== OK) throw new CodecError(status);
      return M.HEAP32[answer >>> 2] === 1;
    } finally {
      M._free(answer);
    }
  }

  // A walk over a copy of the stream; next(max) gives up to `max` codes as
  // packed records (see unpackCode), an empty array once it is over;
  // operands(records) then says the operands of those codes in words, as
  // {texts, which}: the distinct texts, and the index of each code's one.
  // Call close() when done, also after an error.
  function openWalk(stream, flags = 0) {
    const input = allocate(stream.length);
    M.HEAPU8.set(stream, input);
    const handle = allocate(4);
    const status = M._velpack_walk_open(input, stream.length, flags, handle);
    const walk = M.HEAPU32[handle >>> 2];
    M._free(handle);
    if (status !== OK) {
      M._free(input);
      throw new CodecError(status);
    }
    let records = 0, capacity = 0;
    const operandsText = allocate(OPERANDS_BYTES);
    return {
      next(max) {
        if (max > capacity) {
          M._free(records);
          records = allocate(max * RECORD_WORDS * 4);
          capacity = max;
        }
        const n = M._velpack_web_walk_batch(walk, records, max);
        const first = records >>> 2;
        return M.HEAPU32.slice(first, first + n * RECORD_WORDS);
      },
      // Codes alike in their fields share a text: one call into the codec each.
      operands(batch) {
        const n = batch.length / RECORD_WORDS;
        const texts = [], which = new Uint16Array(n), seen = new Map();
        for (let i = 0; i < n; i++) {
          const r = i * RECORD_WORDS;
          const key = batch[r + 3] + ',' + batch[r + 4] + ',' + batch[r + 5];
          let k = seen.get(key);
          if (k === undefined) {
            M._velpack_web_describe(records + r * 4, operandsText, OPERANDS_BYTES);
            k = texts.push(text(operandsText)) - 1;
            seen.set(key, k);
          }
          which[i] = k;
        }
        return { texts, which };
      },
      warningFlags: () => M._velpack_walk_warnings(walk),
      streamSize: () => M._velpack_walk_stream_size(walk) >>> 0,
      close() {
        M._velpack_walk_close(walk);
        M._free(operandsText);
        M._free(records);
        M._free(input);
      },
    };
  }

  // The streams inside a larger block (an archive, a disc image): those
  // that start at a multiple of `align` and decode cleanly, as embedded
  // streams, to at least `minSize` plain bytes. Returns {streams: [{offset,
  // streamSize, plainSize, greedy, smallest, verdict}] by offset, candidates:
  // offsets tried}; verdict is the library's word: 'likely', 'weak' or
  // 'unlikely'.
  // One thread: the module is built without threads.
  function scan(image, { align = 1, minSize = 64 } = {}) {
    const result = allocate(SCAN_BYTES);
    M.HEAPU8.fill(0, result, result + SCAN_BYTES);
    try {
      const status = withInput(image, (p, n) => M._velpack_scan(p, n, align, minSize, 1, result));
      if (status !== OK) throw new CodecError(status);
      const word = (at) => M.HEAPU32[at >>> 2];
      const list = word(result + SCAN_STREAMS), count = word(result + SCAN_COUNT);
      const streams = [];
      for (let i = 0; i < count; i++) {
        const f = list + i * FOUND_BYTES;
        streams.push({ offset: word(f + FOUND_OFFSET), streamSize: word(f + FOUND_STREAM_SIZE),
          plainSize: word(f + FOUND_PLAIN_SIZE), greedy: M.HEAP32[(f + FOUND_GREEDY) >>> 2] === 1,
          smallest: M.HEAP32[(f + FOUND_SMALLEST) >>> 2] === 1,
          verdict: verdictNames[M.HEAP32[(f + FOUND_VERDICT) >>> 2]] });
      }
      return { streams, candidates: word(result + SCAN_CANDIDATES) };
    } finally {
      M._velpack_scan_free(result);
      M._free(result);
    }
  }

  // The picture `data` holds, through the picture library: a TIM, or with
  // `raw` ({bpp, width, offset, paletteOffset: a number or null for grey})
  // raw pixels. Returns {bpp, width, height, clutRows, clutEntries, png,
  // palettePng (null without a CLUT)} of CLUT row `clutRow`, or {notPicture:
  // why}.
  function picture(data, raw = null, clutRow = 0) {
    const result = allocate(PICTURE_BYTES);
    M.HEAPU8.fill(0, result, result + PICTURE_BYTES);
    try {
      withInput(data, (p, n) => M._velpack_web_picture(p, n, raw ? raw.bpp : 0, raw ? raw.width : 0,
        raw ? raw.offset : 0, raw && raw.paletteOffset !== null ? raw.paletteOffset : -1, clutRow,
        result));
      const word = (at) => M.HEAPU32[(result + at) >>> 2];
      if (word(PICTURE_ERROR) !== 0) {
        const message = word(PICTURE_MESSAGE); // null when even the message found no memory
        return { notPicture: message === 0 ? 'out of memory' : text(message) };
      }
      const bytes = (at) => {
        const data = word(at);
        return data === 0 ? null : M.HEAPU8.slice(data, data + word(at + 4));
      };
      const [bpp, width, height, clutRows, clutEntries] = [0, 1, 2, 3, 4].map((i) => word(PICTURE_BPP + 4 * i));
      return { bpp, width, height, clutRows, clutEntries, png: bytes(PICTURE_PNG),
        palettePng: bytes(PICTURE_PALETTE) };
    } finally {
      M._velpack_web_picture_free(result);
      M._free(result);
    }
  }

  const kindNames = [];
  for (let k = 0; k < M._velpack_web_kind_count(); k++) kindNames.push(text(M._velpack_kind_name(k)));
  const verdictNames = [0, 1, 2].map((v) => text(M._velpack_verdict_name(v)));

  const maxPlainSize = M._velpack_web_max_plain_size();

  return { decode, encode, checkGreedy, openWalk, scan, picture, warningTexts, statusMessage, kindNames,
    maxPlainSize,
    CodecError };
}
