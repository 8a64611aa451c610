// How the page shows each kind of code. Colours are the Okabe–Ito palette,
// chosen to stay apart under the common colour blindnesses; sixteen kinds
// need more than its eight colours, so half of them are hatched (stripes
// of the colour and a paler tint), and the legend names every kind and can
// light one up alone. Index: the codec's kind number (LITERAL first ... END last).
const KIND_STYLES = [
  { colour: '#BBBBBB', hatch: false }, // LITERAL: no gain, neutral
  { colour: '#E69F00', hatch: true },  // NIBBLE_RUN
  { colour: '#E69F00', hatch: false }, // BYTE_RUN
  { colour: '#F0E442', hatch: true },  // NIBBLE_PAIR_RUN
  { colour: '#F0E442', hatch: false }, // PAIR_RUN
  { colour: '#D55E00', hatch: false }, // TRIPLE_RUN
  { colour: '#CC79A7', hatch: false }, // FIX1_INTERLEAVE
  { colour: '#CC79A7', hatch: true },  // FIX2_INTERLEAVE
  { colour: '#D55E00', hatch: true },  // FIX3_INTERLEAVE
  { colour: '#009E73', hatch: false }, // BYTE_UP
  { colour: '#009E73', hatch: true },  // BYTE_DOWN
  { colour: '#000000', hatch: false }, // BYTE_STEP
  { colour: '#000000', hatch: true },  // WORD_STEP
  { colour: '#0072B2', hatch: false }, // COPY_FAR
  { colour: '#56B4E9', hatch: false }, // COPY_LONG
  { colour: '#0072B2', hatch: true },  // COPY_STRIDE8
  { colour: '#FFFFFF', hatch: false }, // END: writes nothing, never drawn
];
const KIND_TINT = 0.6; // how far the hatch's second stripe is mixed towards white

function rgbOf(hex) {
  const v = parseInt(hex.slice(1), 16);
  return [(v >> 16) & 255, (v >> 8) & 255, v & 255];
}

// The two colours of a kind as [r, g, b]: the stripe and the gap between
// stripes (the same for a solid kind).
const KIND_RGB = KIND_STYLES.map(({ colour, hatch }) => {
  const c = rgbOf(colour);
  const tint = c.map((v) => Math.round(v + (255 - v) * KIND_TINT));
  return [c, hatch ? tint : c];
});

// Whether the pixel at (x, y) of a hatched area takes the stripe colour:
// diagonal stripes two pixels wide, four apart, fixed to the screen so that
// even one-pixel cells show them as a texture.
function onStripe(x, y) {
  return ((x + y) & 3) < 2;
}

// A CSS background for a legend swatch in the kind's style.
function kindSwatch(kind) {
  const { colour, hatch } = KIND_STYLES[kind];
  if (!hatch) return colour;
  const tint = 'rgb(' + KIND_RGB[kind][1].join(',') + ')';
  return `repeating-linear-gradient(45deg, ${colour} 0 3px, ${tint} 3px 6px)`;
}

const hex2 = (v) => v.toString(16).toUpperCase().padStart(2, '0');

// What went wrong with a code, if anything.
function codeTrouble(code) {
  if (code.cut) return 'cut off by the end of the input';
  if (code.badReference) return 'copies from before the start of the output';
  return '';
}
