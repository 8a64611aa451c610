// The stream map: the plain bytes a stream decodes to, in rows on a canvas,
// each coloured by the kind of code that wrote it; and the bar chart of
// bytes per kind.
const MAP_WIDTH = 768;       // canvas pixels across, at most
const MAP_AUTO_HEIGHT = 512; // an automatic layout fits in this height
const MAP_MAX_HEIGHT = 2048; // no layout is taller
const MAP_MAX_CELL = 12;     // pixels across one byte, at most
const MAP_LIMIT = 64 << 20;  // plain bytes the map draws, at most
const MAP_DIM = 0.85;        // how far other kinds fade when one is lit
const MAP_BACKGROUND = [255, 255, 255];

// Where bytes go: `rowBytes` plain bytes a row; a cell (one square of
// `cell` pixels) covers `across` bytes of a row and `down` rows.
function mapLayout(size, rowBytes) {
  let across = 1, cell = 1;
  if (!rowBytes) {
    for (cell = MAP_MAX_CELL; cell > 1; cell--) {
      if (Math.ceil(size / Math.floor(MAP_WIDTH / cell)) * cell <= MAP_AUTO_HEIGHT) break;
    }
    rowBytes = Math.floor(MAP_WIDTH / cell);
    if (cell === 1 && Math.ceil(size / rowBytes) > MAP_AUTO_HEIGHT) {
      across = Math.ceil(size / (MAP_WIDTH * MAP_AUTO_HEIGHT));
      rowBytes = MAP_WIDTH * across;
    }
  } else {
    across = Math.ceil(rowBytes / MAP_WIDTH);
    cell = Math.max(1, Math.min(MAP_MAX_CELL, Math.floor(MAP_WIDTH / Math.ceil(rowBytes / across))));
  }
  const columns = Math.ceil(rowBytes / across);
  const rows = Math.max(1, Math.ceil(size / rowBytes));
  let down = 1;
  if (rows * cell > MAP_MAX_HEIGHT) {
    cell = 1;
    down = Math.ceil(rows / MAP_MAX_HEIGHT);
  }
  return { size, rowBytes, across, down, cell, columns, cellRows: Math.ceil(rows / down) };
}

// The kind of each plain byte, from the codes.
function byteKinds(codes, size) {
  const kinds = new Uint8Array(size);
  for (let i = 0; i < codes.count; i++) {
    const [records, j] = codes.locate(i);
    const n = recordOutputSize(records, j);
    if (n === 0) continue;
    const from = recordOutputOffset(records, j);
    kinds.fill(recordKind(records, j), from, Math.min(size, from + n));
  }
  return kinds;
}

// The kind of each cell: the kind of most of its bytes; 255 past the end.
function cellKinds(kinds, layout) {
  const { size, rowBytes, across, down, columns, cellRows } = layout;
  const cells = new Uint8Array(columns * cellRows).fill(255);
  const tally = new Uint32Array(KIND_STYLES.length);
  for (let cy = 0; cy < cellRows; cy++) {
    for (let cx = 0; cx < columns; cx++) {
      const first = cx * across, last = Math.min(rowBytes, first + across);
      tally.fill(0);
      let seen = 0;
      for (let r = cy * down; r < (cy + 1) * down; r++) {
        const start = r * rowBytes;
        for (let b = start + first; b < start + last && b < size; b++) {
          tally[kinds[b]]++;
          seen++;
        }
      }
      if (seen === 0) continue;
      let best = 0;
      for (let k = 1; k < tally.length; k++) if (tally[k] > tally[best]) best = k;
      cells[cy * columns + cx] = best;
    }
  }
  return cells;
}

class StreamMap {
  // onPick(index): a code was chosen (click, Enter) to be shown elsewhere.
  constructor(canvas, tooltip, announce, onPick) {
    this.canvas = canvas;
    this.context = canvas.getContext('2d');
    this.tooltip = tooltip;
    this.announce = announce;
    this.onPick = onPick;
    this.codes = null;
    this.cursor = -1;
    this.highlight = null;
    canvas.addEventListener('mousemove', (e) => this.hover(e));
    canvas.addEventListener('mouseleave', () => { this.tooltip.hidden = true; });
    canvas.addEventListener('click', (e) => this.click(e));
    canvas.addEventListener('keydown', (e) => this.key(e));
    canvas.addEventListener('blur', () => { this.tooltip.hidden = true; });
  }

  // Draws the codes' plain bytes; returns false (and draws nothing) when
  // there are too many.
  show(codes, size, kindNames, rowBytes) {
    this.codes = codes;
    this.kindNames = kindNames;
    this.cursor = -1;
    this.tooltip.hidden = true;
    if (size > MAP_LIMIT || size === 0) {
      this.layout = null;
      this.canvas.width = this.canvas.height = 0;
      return false;
    }
    this.kinds = byteKinds(codes, size);
    this.arrange(rowBytes);
    return true;
  }

  // Lays the bytes out again, `rowBytes` a row (0: to fit the map).
  arrange(rowBytes) {
    if (!this.kinds) return;
    this.layout = mapLayout(this.kinds.length, rowBytes);
    this.cells = cellKinds(this.kinds, this.layout);
    const { columns, cellRows, cell } = this.layout;
    this.canvas.width = columns * cell;
    this.canvas.height = cellRows * cell;
    this.paint();
  }

  // Lights up one kind (the others fade), or none.
  setHighlight(kind) {
    this.highlight = kind;
    this.paint();
  }

  paint() {
    if (!this.layout) return;
    const { columns, cellRows, cell } = this.layout;
    const width = columns * cell, height = cellRows * cell;
    const image = this.context.createImageData(width, height);
    const px = image.data;
    for (let y = 0; y < height; y++) {
      const row = Math.floor(y / cell) * columns;
      for (let x = 0; x < width; x++) {
        const kind = this.cells[row + Math.floor(x / cell)];
        let rgb = MAP_BACKGROUND;
        if (kind !== 255) rgb = KIND_RGB[kind][onStripe(x, y) ? 0 : 1];
        const at = (y * width + x) * 4;
        const fade = this.highlight !== null && kind !== 255 && kind !== this.highlight;
        for (let c = 0; c < 3; c++) px[at + c] = fade ? rgb[c] + (255 - rgb[c]) * MAP_DIM : rgb[c];
        px[at + 3] = 255;
      }
    }
    this.context.putImageData(image, 0, 0);
    if (this.cursor >= 0) this.outline(this.cursor);
  }

  // The plain byte under a mouse event, or -1.
  byteAt(event) {
    if (!this.layout) return -1;
    const { rowBytes, across, down, cell, columns, size } = this.layout;
    const scale = this.canvas.width / this.canvas.clientWidth;
    const cx = Math.floor((event.offsetX * scale) / cell), cy = Math.floor((event.offsetY * scale) / cell);
    if (cx < 0 || cx >= columns || cy < 0) return -1;
    const byte = cy * down * rowBytes + cx * across;
    return byte < size ? byte : -1;
  }

  describe(index) {
    const code = this.codes.get(index);
    const name = this.kindNames[code.kind];
    const operands = code.operands;
    const trouble = codeTrouble(code);
    return [
      `code #${(index + 1).toLocaleString('en')}: ${name} (${hex2(code.code)})${operands ? ', ' + operands : ''}`,
      `stream offset ${code.offset.toLocaleString('en')}, ${code.streamSize} bytes`,
      `output ${code.outputOffset.toLocaleString('en')}, ${code.outputSize} bytes`,
    ].concat(trouble ? [trouble] : []);
  }

  // Puts the tooltip beside canvas pixel (x, y), in CSS pixels.
  place(lines, x, y) {
    this.tooltip.textContent = lines.join('\n');
    this.tooltip.hidden = false;
    const box = this.canvas.parentElement.clientWidth;
    this.tooltip.style.left = Math.min(x + 14, Math.max(0, box - this.tooltip.offsetWidth)) + 'px';
    this.tooltip.style.top = y + 14 + 'px';
  }

  hover(event) {
    const byte = this.byteAt(event);
    if (byte < 0) {
      this.tooltip.hidden = true;
      return;
    }
    const lines = this.describe(this.codes.atOutput(byte));
    const { across, down } = this.layout;
    if (across * down > 1) lines.push(`this pixel: ${across * down} bytes from ${byte.toLocaleString('en')}, the most common kind shown`);
    this.place(lines, event.offsetX + this.canvas.offsetLeft, event.offsetY + this.canvas.offsetTop);
  }

  click(event) {
    const byte = this.byteAt(event);
    if (byte < 0) return;
    this.moveTo(this.codes.atOutput(byte), false);
    this.onPick(this.cursor);
  }

  // The drawn codes run from the first to the last that writes bytes.
  lastDrawn() {
    let i = this.codes.count - 1;
    while (i > 0 && this.codes.get(i).outputSize === 0) i--;
    return i;
  }

  key(event) {
    if (!this.layout) return;
    const last = this.lastDrawn();
    const at = this.cursor < 0 ? 0 : this.cursor;
    const rowOf = (delta) => {
      const byte = this.codes.outputOffset(at) + delta * this.layout.rowBytes * this.layout.down;
      return this.codes.atOutput(Math.max(0, Math.min(this.layout.size - 1, byte)));
    };
    const moves = {
      ArrowRight: () => Math.min(last, this.cursor + 1),
      ArrowLeft: () => Math.max(0, at - 1),
      ArrowDown: () => rowOf(1),
      ArrowUp: () => rowOf(-1),
      Home: () => 0,
      End: () => last,
    };
    if (moves[event.key]) {
      event.preventDefault();
      this.moveTo(moves[event.key](), true);
    } else if ((event.key === 'Enter' || event.key === ' ') && this.cursor >= 0) {
      event.preventDefault();
      this.onPick(this.cursor);
    }
  }

  // Outlines code `index`; from the keyboard, also says what it is.
  moveTo(index, spoken) {
    this.cursor = index;
    this.paint();
    if (!spoken) return;
    const lines = this.describe(index);
    this.announce.textContent = lines.join('; ');
    const [x, y] = this.cellOf(this.codes.outputOffset(index));
    const scale = this.canvas.clientWidth / this.canvas.width;
    this.place(lines, x * scale + this.canvas.offsetLeft, y * scale + this.canvas.offsetTop);
  }

  // Canvas pixel of the cell that holds plain byte `byte`.
  cellOf(byte) {
    const { rowBytes, across, down, cell } = this.layout;
    const row = Math.floor(byte / rowBytes);
    return [Math.floor((byte % rowBytes) / across) * cell, Math.floor(row / down) * cell];
  }

  // Draws a frame round the cells of a code, one piece a row.
  outline(index) {
    const code = this.codes.get(index);
    if (code.outputSize === 0) return;
    const { rowBytes, across, cell } = this.layout;
    const c = this.context;
    const first = code.outputOffset, last = Math.min(this.layout.size, first + code.outputSize) - 1;
    for (let row = Math.floor(first / rowBytes); row <= Math.floor(last / rowBytes); row++) {
      const from = Math.max(first, row * rowBytes), to = Math.min(last, row * rowBytes + rowBytes - 1);
      const [x, y] = this.cellOf(from);
      const width = Math.floor((to % rowBytes) / across) * cell + cell - x;
      for (const [colour, inset] of [['#000', 0], ['#fff', 1]]) {
        c.strokeStyle = colour;
        c.lineWidth = 1;
        c.strokeRect(x - 1.5 + inset, y - 1.5 + inset, width + 3 - 2 * inset, cell + 3 - 2 * inset);
      }
    }
  }
}

// Two bars a kind, output bytes (in the kind's colours) and stream bytes
// (dark), on one scale; only kinds that occur.
function drawKindChart(canvas, kinds, kindNames) {
  const end = kindNames.indexOf('END'); // writes nothing
  const shown = kinds.map((k, i) => ({ ...k, kind: i })).filter((k) => k.codes > 0 && k.kind !== end);
  const label = 130, number = 90, bar = 12, gap = 10, width = 640;
  const rowHeight = 2 * bar + gap;
  canvas.width = width;
  canvas.height = Math.max(1, shown.length * rowHeight + gap);
  const c = canvas.getContext('2d');
  c.clearRect(0, 0, canvas.width, canvas.height);
  const most = Math.max(1, ...shown.map((k) => Math.max(k.output, k.stream)));
  const span = width - label - number;
  c.font = '12px system-ui, sans-serif';
  c.textBaseline = 'middle';
  shown.forEach((k, row) => {
    const y = gap + row * rowHeight;
    c.fillStyle = '#222';
    c.textAlign = 'right';
    c.fillText(kindNames[k.kind], label - 8, y + bar);
    const outWidth = Math.max(1, Math.round((k.output / most) * span));
    const swatch = c.createPattern(stripes(k.kind), 'repeat');
    c.fillStyle = swatch;
    c.fillRect(label, y, outWidth, bar);
    c.strokeStyle = '#222';
    c.strokeRect(label + 0.5, y + 0.5, outWidth - 1, bar - 1);
    const streamWidth = Math.max(1, Math.round((k.stream / most) * span));
    c.fillStyle = '#444';
    c.fillRect(label, y + bar, streamWidth, bar);
    c.fillStyle = '#222';
    c.textAlign = 'left';
    c.fillText(k.output.toLocaleString('en'), label + outWidth + 4, y + bar / 2);
    c.fillText(k.stream.toLocaleString('en'), label + streamWidth + 4, y + bar * 1.5);
  });
}

// A small tile of the kind's colours, as the map draws them.
function stripes(kind) {
  const tile = document.createElement('canvas');
  tile.width = tile.height = 4;
  const c = tile.getContext('2d');
  const image = c.createImageData(4, 4);
  for (let y = 0; y < 4; y++) {
    for (let x = 0; x < 4; x++) {
      const rgb = KIND_RGB[kind][onStripe(x, y) ? 0 : 1];
      image.data.set([...rgb, 255], (y * 4 + x) * 4);
    }
  }
  c.putImageData(image, 0, 0);
  return tile;
}
