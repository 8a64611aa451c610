// The code table, a page of rows at a time, so that a stream of millions of
// codes costs no more to show than one of a hundred.
const TABLE_PAGE = 100;

class CodeTable {
  // elements: {body, pageLabel, first, previous, next, last, form, input};
  // onSelect(index): a row was chosen.
  constructor(elements, onSelect) {
    this.e = elements;
    this.onSelect = onSelect;
    this.codes = null;
    this.page = 0;
    this.selected = -1;
    const go = (page) => () => this.showPage(page(), false);
    elements.first.addEventListener('click', go(() => 0));
    elements.previous.addEventListener('click', go(() => this.page - 1));
    elements.next.addEventListener('click', go(() => this.page + 1));
    elements.last.addEventListener('click', go(() => this.pages() - 1));
    elements.form.addEventListener('submit', (event) => {
      event.preventDefault();
      this.find(elements.input.value);
    });
    elements.body.addEventListener('click', (event) => {
      const row = event.target.closest('tr');
      if (row) this.choose(Number(row.dataset.index));
    });
    elements.body.addEventListener('keydown', (event) => this.key(event));
  }

  show(codes, kindNames) {
    this.codes = codes;
    this.kindNames = kindNames;
    this.selected = -1;
    this.showPage(0, false);
  }

  pages() {
    return Math.max(1, Math.ceil(this.codes.count / TABLE_PAGE));
  }

  showPage(page, focusSelected) {
    this.page = Math.max(0, Math.min(this.pages() - 1, page));
    const from = this.page * TABLE_PAGE, to = Math.min(this.codes.count, from + TABLE_PAGE);
    const rows = [];
    for (let i = from; i < to; i++) rows.push(this.row(i));
    this.e.body.innerHTML = rows.join('');
    const e = this.e;
    e.pageLabel.textContent = `codes ${(from + 1).toLocaleString('en')}–${to.toLocaleString('en')} ` +
      `of ${this.codes.count.toLocaleString('en')} (page ${this.page + 1} of ${this.pages()})`;
    e.first.disabled = e.previous.disabled = this.page === 0;
    e.next.disabled = e.last.disabled = this.page === this.pages() - 1;
    const chosen = this.e.body.querySelector('[aria-selected="true"]');
    const focusable = chosen || this.e.body.firstElementChild;
    if (focusable) focusable.tabIndex = 0;
    if (focusSelected && chosen) {
      chosen.focus({ preventScroll: true });
      chosen.scrollIntoView({ block: 'nearest' });
    }
  }

  row(i) {
    const code = this.codes.get(i);
    const name = this.kindNames[code.kind];
    const trouble = codeTrouble(code);
    const cells = [
      (i + 1).toLocaleString('en'),
      code.offset.toLocaleString('en'),
      hex2(code.code),
      `<span class="swatch" style="background:${kindSwatch(code.kind)}"></span>${name}`,
      code.operands + (trouble ? ` <strong>(${trouble})</strong>` : ''),
      code.streamSize,
      code.outputOffset.toLocaleString('en'),
      code.outputSize,
    ];
    const selected = i === this.selected;
    return `<tr data-index="${i}" tabindex="-1" aria-selected="${selected}"` +
      `${trouble ? ' class="trouble"' : ''}>${cells.map((c) => `<td>${c}</td>`).join('')}</tr>`;
  }

  // Shows code `index` selected on its page, and focuses it.
  goTo(index) {
    this.selected = index;
    this.showPage(Math.floor(index / TABLE_PAGE), true);
  }

  choose(index) {
    this.goTo(index);
    this.onSelect(index);
  }

  // "#12" or "12": a code's number; "@0x1F" or "@31": the code at a stream offset.
  find(text) {
    const t = text.trim();
    const byOffset = t.startsWith('@');
    const value = Number(byOffset ? t.slice(1) : t.replace(/^#/, ''));
    if (!Number.isInteger(value) || value < 0) return;
    const index = byOffset ? this.codes.atStream(value) : value - 1;
    if (index >= 0 && index < this.codes.count) this.choose(index);
  }

  // Up and down move between rows, across pages; Enter shows the row's code on the map.
  key(event) {
    const row = event.target.closest('tr');
    if (!row) return;
    const index = Number(row.dataset.index);
    const moves = { ArrowDown: 1, ArrowUp: -1, PageDown: TABLE_PAGE, PageUp: -TABLE_PAGE };
    if (event.key in moves) {
      event.preventDefault();
      const next = Math.max(0, Math.min(this.codes.count - 1, index + moves[event.key]));
      this.choose(next);
    } else if (event.key === 'Enter') {
      event.preventDefault();
      this.choose(index);
    }
  }
}
