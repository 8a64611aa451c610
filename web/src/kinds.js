// How the page shows each kind of code. Colours are the Okabe–Ito palette,
// chosen to stay apart under the common colour blindnesses; sixteen kinds
// need more than its eight colours, so half of them are hatched (stripes
// of the colour and a paler tint), and the legend names every kind and can
// light one up alone. Index: the codec's kind number (LITERAL first ... END last).
// `what`: what a code of the kind writes, in a few words.
const KIND_STYLES = [
  { colour: '#BBBBBB', hatch: false, what: '1 to 240 bytes as they stand' }, // LITERAL: no gain, neutral
  { colour: '#E69F00', hatch: true, what: '3 to 18 bytes of one value below 16' }, // NIBBLE_RUN
  { colour: '#E69F00', hatch: false, what: '4 to 259 bytes of one value' }, // BYTE_RUN
  { colour: '#F0E442', hatch: true, what: 'a pair of values below 16, repeated' }, // NIBBLE_PAIR_RUN
  { colour: '#F0E442', hatch: false, what: 'a pair of bytes, repeated' }, // PAIR_RUN
  { colour: '#D55E00', hatch: false, what: 'three bytes, repeated' }, // TRIPLE_RUN
  { colour: '#CC79A7', hatch: false, what: 'pairs: one fixed byte, then one that varies' }, // FIX1_INTERLEAVE
  { colour: '#CC79A7', hatch: true, what: 'triples: two fixed bytes, then one that varies' }, // FIX2_INTERLEAVE
  { colour: '#D55E00', hatch: true, what: 'groups of four: three fixed bytes, then one that varies' }, // FIX3_INTERLEAVE
  { colour: '#009E73', hatch: false, what: 'bytes counting up by 1' }, // BYTE_UP
  { colour: '#009E73', hatch: true, what: 'bytes counting down by 1' }, // BYTE_DOWN
  { colour: '#000000', hatch: false, what: 'bytes changing by a fixed step' }, // BYTE_STEP
  { colour: '#000000', hatch: true, what: '16-bit words changing by a fixed step' }, // WORD_STEP
  { colour: '#0072B2', hatch: false, what: 'a copy of 4 to 19 bytes from up to 4,096 bytes back' }, // COPY_FAR
  { colour: '#56B4E9', hatch: false, what: 'a copy of 20 to 275 bytes from up to 256 bytes back' }, // COPY_LONG
  { colour: '#0072B2', hatch: true, what: 'a copy of 3 to 18 bytes from 8, 16 … 128 bytes back' }, // COPY_STRIDE8
  { colour: '#FFFFFF', hatch: false, what: 'the end of the stream' }, // END: writes nothing, never drawn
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
