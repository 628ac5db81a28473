// The part preview element <ov-part-preview> in headless Chromium: the built preview script
// (web/build/orvanta-canvas.js) on a bare page, one fresh page per test. Ends with
// "N passed, N failed"; exits non-zero on failure.
//
//   npm run build -w web && node tests/page/preview.mjs [name filter]
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { browserHome } from './browser-home.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const script = resolve(here, '../../web/build/orvanta-canvas.js');
const ORIGIN = 'https://ov.test';

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

// ---- fixtures ------------------------------------------------------------

const PROPS = `
  (property "Reference" "R1" (at 0 -1.6 0) (layer "F.SilkS") (effects (font (size 1 1) (thickness 0.15))))
  (property "Value" "10k" (at 0 1.6 0) (layer "F.Fab") (effects (font (size 1 1) (thickness 0.15))))`;
const SMD_PADS = `
  (pad "1" smd roundrect (at -0.8 0) (size 0.8 0.9) (layers "F.Cu" "F.Mask" "F.Paste") (roundrect_rratio 0.25))
  (pad "2" smd roundrect (at 0.8 0) (size 0.8 0.9) (layers "F.Cu" "F.Mask" "F.Paste") (roundrect_rratio 0.25))`;
const line = (layer, y = -0.6) =>
  `\n  (fp_line (start -1.5 ${y}) (end 1.5 ${y}) (stroke (width 0.12) (type solid)) (layer "${layer}"))`;
/** A small two-pad footprint without a placement of its own, as KiCad 9 writes a library footprint. */
const footprint = (body = '', { version = 20241229, name = 'R_Test' } = {}) =>
  `(footprint "${name}" (version ${version}) (generator "pcbnew") (layer "F.Cu")${PROPS}` +
  `${line('F.SilkS')}${SMD_PADS}${body}\n)\n`;
const lib = (symbols) => `(kicad_symbol_lib (version 20241209) (generator "kicad_symbol_editor") ${symbols})`;

// ---- helpers -------------------------------------------------------------

/** Puts elements into the page: [{ kind, text, width, height }], each in its own sized box. */
async function place(p, specs) {
  await p.evaluate((all) => {
    for (const [i, s] of all.entries()) {
      const holder = document.createElement('div');
      holder.id = `holder${i}`;
      holder.style.cssText = `width:${s.width ?? 400}px;height:${s.height ?? 300}px`;
      const el = document.createElement('ov-part-preview');
      el.id = `el${i}`;
      el.style.cssText = 'width:100%;height:100%';
      if (s.kind !== undefined) el.setAttribute('kind', s.kind);
      el.append(document.createTextNode(s.text));
      holder.append(el);
      document.body.append(holder);
    }
  }, specs);
}

/** The element's shadow state: message, hint, rows, canvas size. */
const state = (p, i = 0) => p.evaluate((id) => {
  const root = document.getElementById(id).shadowRoot;
  const c = root.querySelector('.box canvas');
  return {
    msg: root.querySelector('.box .msg')?.textContent ?? null,
    hint: root.querySelector('.hint').style.visibility !== 'hidden',
    layers: [...root.querySelectorAll('.ov-layer-row')].map((r) => r.dataset.layer),
    labels: [...root.querySelectorAll('.ov-layer-name')].map((r) => r.textContent),
    off: [...root.querySelectorAll('.ov-layer-row.off')].map((r) => r.dataset.layer),
    heading: root.querySelector('.layers .group-h')?.textContent ?? null,
    canvas: c ? [c.style.width, c.style.height] : null,
  };
}, `el${i}`);

/** Waits until the element shows a message or a drawn canvas whose layer rows satisfy the check. */
async function settled(p, i = 0, check = () => true) {
  const end = Date.now() + 8000;
  for (;;) {
    const s = await state(p, i);
    if ((s.msg !== null || (s.canvas && s.hint)) && check(s)) return s;
    if (Date.now() > end) throw new Error(`element ${i} did not settle: ${JSON.stringify(s)}`);
    await p.waitForTimeout(20);
  }
}

/** Pixels of the element's canvas near a colour (r, g, b), and a fingerprint of the whole picture. */
/** The canvas after the frames already asked for (wheel and drag draw in the next animation frame). */
const pixels = (p, i, rgb = [200, 52, 52]) => p.evaluate(async ([id, [r, g, b]]) => {
  await new Promise((done) => requestAnimationFrame(() => done()));
  const c = document.getElementById(id).shadowRoot.querySelector('.box canvas');
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let near = 0;
  let bg = 0;
  for (let k = 0; k < d.length; k += 4) {
    if (Math.abs(d[k] - r) + Math.abs(d[k + 1] - g) + Math.abs(d[k + 2] - b) < 40) near++;
    if (d[k] === 0 && d[k + 1] === 16 && d[k + 2] === 35) bg++;
  }
  return { near, drawn: d.length / 4 - bg, print: c.toDataURL() };
}, [`el${i}`, rgb]);

const canvasIs = (p, i, handle) => p.evaluate(([id, h]) =>
  document.getElementById(id).shadowRoot.querySelector('.box canvas') === h, [`el${i}`, handle]);
const canvasHandle = (p, i) => p.evaluateHandle((id) =>
  document.getElementById(id).shadowRoot.querySelector('.box canvas'), `el${i}`);
const clickRow = (p, i, layer) => p.evaluate(([id, l]) =>
  document.getElementById(id).shadowRoot.querySelector(`.ov-layer-row[data-layer="${l}"]`).click(), [`el${i}`, layer]);

// ---- tests ---------------------------------------------------------------

test('texts that draw nothing show their message, no hint and no layer rows', async (p) => {
  const derivedOnly = lib('(symbol "A" (extends "B")) (symbol "C" (extends "B"))');
  const cases = [
    // kind, text, message
    ['fp', ' \n\t ', 'No preview data'],
    ['sym', '', 'No preview data'],
    ['fp', footprint('', { version: 20300101 }),
      'Error: kicad_mod: "preview.kicad_mod" is version 20300101, outside the accepted dialect window ' +
      '[20211014, 20260206]'],
    ['fp', '(footprint "X" (layer "F.Cu"))',
      'Error: kicad_mod: "preview.kicad_mod" has no (version \u2026) header \u2014 not a valid document'],
    ['sym', derivedOnly, 'Error: part preview: the symbol library contains no placeable (non-derived) symbol'],
    // a reader message quoting the text shows it as text
    ['fp', '(footprint "<img src=x onerror=window.__pwned=1>" (version 20241229) \u0001)', null],
  ];
  await place(p, cases.map(([kind, text]) => ({ kind, text })));
  for (const [i, [, , want]] of cases.entries()) {
    const s = await settled(p, i);
    if (want === null) assert.match(s.msg, /^Error: .*<img src=x onerror=window.__pwned=1>/s, `case ${i}`);
    else assert.equal(s.msg, want, `case ${i}`);
    assert.equal(s.hint, false, `case ${i}`);
    assert.deepEqual([s.layers, s.heading, s.canvas], [[], null, null], `case ${i}`);
  }
  assert.deepEqual(await p.evaluate(() => [document.getElementById('el5').shadowRoot.querySelectorAll('img').length,
    window.__pwned ?? null]), [0, null]);
});

test('a footprint without a placement is drawn, with its layers in panel order', async (p) => {
  // "SYM" is not "sym": the footprint pipeline
  await place(p, [{ kind: 'SYM', text: footprint() }]);
  const s = await settled(p, 0, (x) => x.layers.length > 0);
  assert.equal(s.msg, null);
  assert.equal(s.hint, true);
  assert.equal(s.heading, 'Layers');
  assert.deepEqual(s.layers, ['F.Cu', 'F.Paste', 'F.SilkS', 'F.Mask', 'F.Fab']);
  assert.deepEqual(s.labels, ['F.Cu', 'F.Paste', 'F.Silkscreen', 'F.Mask', 'F.Fab']);
  // the 400 by 300 element: the box less its 1 px border on each side
  const box = await p.evaluate(() => {
    const r = document.getElementById('el0').shadowRoot.querySelector('.box').getBoundingClientRect();
    return [Math.round(r.width), Math.round(r.height)];
  });
  assert.deepEqual(s.canvas, [`${box[0] - 2}px`, `${box[1] - 2}px`]);
  const px = await pixels(p, 0);
  assert.ok(px.near > 500, `copper pixels: ${px.near}`);
});

test('layer rows: "*.Cu" lists both faces, hidden items list nothing, names stay text', async (p) => {
  const evil = '<img src=x onerror=window.__pwned=1>';
  const body = `
  (pad "3" thru_hole circle (at 0 2.5) (size 1.6 1.6) (drill 0.8) (layers "*.Cu" "*.Mask"))
  (fp_text user "note" (at 0 3) (layer "Dwgs.User") hide (effects (font (size 1 1))))
  (property "Datasheet" "" (at 0 0 0) (layer "Cmts.User") (hide yes) (effects (font (size 1 1))))
  (fp_text user "shown" (at 0 -3) (layer "Eco1.User") (effects (font (size 1 1))))${line('User.1', 1)}
  ${line(evil, 1.2)}`;
  await place(p, [{ kind: 'fp', text: footprint(body) }]);
  const s = await settled(p, 0, (x) => x.layers.length > 0);
  assert.deepEqual(s.layers,
    ['F.Cu', 'B.Cu', 'F.Paste', 'F.SilkS', 'F.Mask', 'B.Mask', 'Eco1.User', 'F.Fab', 'User.1', evil]);
  assert.equal(s.labels.at(-1), evil);
  const markup = await p.evaluate(() => ({
    imgs: document.getElementById('el0').shadowRoot.querySelectorAll('img').length,
    pwned: window.__pwned ?? null,
  }));
  assert.deepEqual(markup, { imgs: 0, pwned: null });
});

test('hiding F.Cu removes the pad copper, and stays hidden for a new text', async (p) => {
  await place(p, [{ kind: 'fp', text: footprint() }]);
  let s = await settled(p, 0, (x) => x.layers.length > 0);
  const before = await pixels(p, 0);
  assert.ok(before.near > 500);
  await clickRow(p, 0, 'F.Cu');
  s = await state(p, 0);
  assert.deepEqual(s.off, ['F.Cu']);
  const row = await p.evaluate(() => {
    const r = document.getElementById('el0').shadowRoot.querySelector('.ov-layer-row[data-layer="F.Cu"]');
    return [r.getAttribute('role'), r.getAttribute('type'), r.getAttribute('aria-checked'),
      r.querySelector('.ov-layer-eyeglyph path').getAttribute('d').slice(0, 6)];
  });
  assert.deepEqual(row, ['switch', 'button', 'false', 'M2 6.5']);
  const hidden = await pixels(p, 0);
  assert.equal(hidden.near, 0);
  // a new text: the layer is still off, in the panel and on the canvas
  await p.evaluate((t) => { document.getElementById('el0').firstChild.data = t; }, footprint(line('B.SilkS', 1)));
  s = await settled(p, 0, (x) => x.layers.includes('B.SilkS'));
  assert.deepEqual(s.off, ['F.Cu']);
  assert.equal((await pixels(p, 0)).near, 0);
  // taken out of the page and put back: drawn again, the layer still off
  await p.evaluate(() => {
    const el = document.getElementById('el0');
    const holder = el.parentNode;
    el.remove();
    holder.append(el);
  });
  s = await settled(p, 0, (x) => x.layers.includes('B.SilkS'));
  assert.deepEqual(s.off, ['F.Cu']);
  assert.equal((await pixels(p, 0)).near, 0);
  await clickRow(p, 0, 'F.Cu');
  // The put-back element may still be finishing its own refresh: wait for the copper.
  const end = Date.now() + 8000;
  while ((await pixels(p, 0)).near <= 500) {
    assert.ok(Date.now() < end, 'the copper came back');
    await p.waitForTimeout(20);
  }
  assert.deepEqual((await state(p, 0)).off, []);
});

test('the text property wins over the content, whose later changes are ignored', async (p) => {
  await place(p, [{ kind: 'fp', text: footprint() }]);
  await settled(p, 0, (x) => x.layers.length > 0);
  await p.evaluate((t) => { document.getElementById('el0').text = t; }, footprint(line('B.SilkS', 1)));
  await settled(p, 0, (x) => x.layers.includes('B.SilkS'));
  await p.evaluate(() => { document.getElementById('el0').firstChild.data = ' '; });
  await p.waitForTimeout(150);
  const s = await state(p, 0);
  assert.deepEqual([s.msg, s.layers.includes('B.SilkS')], [null, true]);
  assert.equal(await p.evaluate(() => document.getElementById('el0').kind), 'fp');
});

test('a resize of 1 px keeps the canvas, one of 2 px builds a new one at the new size', async (p) => {
  await place(p, [{ kind: 'fp', text: footprint() }]);
  await settled(p, 0, (x) => x.layers.length > 0);
  const first = await canvasHandle(p, 0);
  const width = (w) => p.evaluate((px) => { document.getElementById('holder0').style.width = `${px}px`; }, w);
  await width(401);
  await p.waitForTimeout(150);
  assert.equal(await canvasIs(p, 0, first), true);
  await width(403);
  const end = Date.now() + 5000;
  while (await canvasIs(p, 0, first)) {
    if (Date.now() > end) throw new Error('no new canvas after a 2 px resize');
    await p.waitForTimeout(20);
  }
  const s = await settled(p, 0, (x) => x.canvas !== null);
  const box = await p.evaluate(() =>
    Math.round(document.getElementById('el0').shadowRoot.querySelector('.box').getBoundingClientRect().width));
  assert.equal(s.canvas[0], `${box - 2}px`);
});

test('exactly 2 px more in either direction rebuilds, and a hidden layer stays hidden on the new canvas', async (p) => {
  await place(p, [{ kind: 'fp', text: footprint() }]);
  await settled(p, 0, (x) => x.layers.length > 0);
  await clickRow(p, 0, 'F.Cu');
  const cases = [
    // holder size, whether the canvas is a new one (sizes count from the one the canvas was built at)
    [[400, 301], false],
    [[400, 302], true],
    [[401, 302], false],
    [[402, 302], true],
  ];
  for (const [[w, h], rebuilt] of cases) {
    const before = await canvasHandle(p, 0);
    await p.evaluate(([a, b]) => {
      document.getElementById('holder0').style.cssText = `width:${a}px;height:${b}px`;
    }, [w, h]);
    await p.waitForTimeout(150);
    const s = await settled(p, 0, (x) => x.canvas !== null);
    assert.equal(!(await canvasIs(p, 0, before)), rebuilt, `${w} by ${h}`);
    const box = await p.evaluate(() => {
      const r = document.getElementById('el0').shadowRoot.querySelector('.box').getBoundingClientRect();
      return [Math.round(r.width), Math.round(r.height)];
    });
    if (rebuilt) assert.deepEqual(s.canvas, [`${box[0] - 2}px`, `${box[1] - 2}px`], `${w} by ${h}`);
    assert.deepEqual(s.off, ['F.Cu'], `${w} by ${h}`);
    assert.equal((await pixels(p, 0)).near, 0, `${w} by ${h}`);
  }
});

test('a text set while the box is out of layout is drawn once the box is back at its old size', async (p) => {
  await place(p, [{ kind: 'fp', text: footprint() }]);
  await settled(p, 0, (x) => x.layers.length > 0);
  const first = await canvasHandle(p, 0);
  const shown = (on) => p.evaluate((v) => { document.getElementById('holder0').style.display = v ? '' : 'none'; }, on);
  await shown(false);
  await p.waitForTimeout(100);
  await p.evaluate((t) => { document.getElementById('el0').firstChild.data = t; }, footprint(line('B.SilkS', 1)));
  await p.waitForTimeout(150);
  await shown(true);
  const s = await settled(p, 0, (x) => x.layers.includes('B.SilkS'));
  assert.equal(s.msg, null);
  // the same size as before: the live canvas took the new text
  assert.equal(await canvasIs(p, 0, first), true);
});

test('a drawing after a message is built once: the hint coming back does not rebuild it', async (p) => {
  await place(p, [{ kind: 'fp', text: '  ' }]);
  assert.equal((await settled(p, 0)).msg, 'No preview data');
  await p.evaluate(() => {
    const el = document.getElementById('el0');
    window.__canvases = [];
    new MutationObserver(() => {
      const c = el.shadowRoot.querySelector('.box canvas');
      if (c && !window.__canvases.includes(c)) window.__canvases.push(c);
    }).observe(el.shadowRoot, { childList: true, subtree: true });
  });
  await p.evaluate((t) => { document.getElementById('el0').firstChild.data = t; }, footprint());
  await settled(p, 0, (x) => x.layers.length > 0);
  await p.waitForTimeout(200);
  assert.equal(await p.evaluate(() => window.__canvases.length), 1);
});

test('wheel and drag move the camera, the right button does not, double-click fits again', async (p) => {
  await place(p, [{ kind: 'fp', text: footprint() }]);
  await settled(p, 0, (x) => x.layers.length > 0);
  const fitted = (await pixels(p, 0)).print;
  const c = await p.locator('#el0 canvas').boundingBox();
  const mid = [c.x + c.width / 2, c.y + c.height / 2];
  const print = async () => (await pixels(p, 0)).print;
  // right button: no pan
  await p.mouse.move(...mid);
  await p.mouse.down({ button: 'right' });
  await p.mouse.move(mid[0] + 60, mid[1] + 30, { steps: 4 });
  await p.mouse.up({ button: 'right' });
  assert.equal(await print(), fitted, 'right-button drag');
  // primary button: pans
  await p.mouse.move(...mid);
  await p.mouse.down();
  await p.mouse.move(mid[0] + 60, mid[1] + 30, { steps: 4 });
  await p.mouse.up();
  const panned = await print();
  assert.notEqual(panned, fitted, 'drag');
  // wheel: zooms
  await p.mouse.move(...mid);
  await p.mouse.wheel(0, -200);
  await p.waitForTimeout(50);
  assert.notEqual(await print(), panned, 'wheel');
  await p.mouse.dblclick(...mid);
  assert.equal(await print(), fitted, 'double-click');
});

test('a drag pans with the primary or the middle button only, and a second text keeps the camera', async (p) => {
  await place(p, [{ kind: 'fp', text: footprint() }]);
  await settled(p, 0, (x) => x.layers.length > 0);
  const fitted = (await pixels(p, 0)).print;
  const c = await p.locator('#el0 canvas').boundingBox();
  const mid = [c.x + c.width / 2, c.y + c.height / 2];
  for (const [button, pans] of [['right', false], ['middle', true], ['left', true]]) {
    await p.mouse.move(...mid);
    await p.mouse.down({ button });
    await p.mouse.move(mid[0] + 40, mid[1] + 20, { steps: 3 });
    await p.mouse.up({ button });
    assert.equal((await pixels(p, 0)).print !== fitted, pans, button);
    const cursor = await p.evaluate(() =>
      document.getElementById('el0').shadowRoot.querySelector('canvas').style.cursor);
    assert.equal(cursor, 'grab', button);
    if (pans) {
      await p.mouse.dblclick(...mid);
      assert.equal((await pixels(p, 0)).print, fitted, `${button}: double-click`);
    }
  }
  // pan, then a new text on the same canvas: not fitted again
  await p.mouse.move(...mid);
  await p.mouse.down();
  await p.mouse.move(mid[0] + 40, mid[1] + 20, { steps: 3 });
  await p.mouse.up();
  const panned = (await pixels(p, 0)).print;
  const first = await canvasHandle(p, 0);
  await p.evaluate((t) => { document.getElementById('el0').firstChild.data = t; }, footprint('', { name: 'R_Other' }));
  await p.waitForTimeout(150);
  await settled(p, 0, (x) => x.layers.length > 0);
  assert.equal(await canvasIs(p, 0, first), true);
  assert.equal((await pixels(p, 0)).print, panned);
});

test('two elements on one page keep their own canvas, camera and hidden layers', async (p) => {
  await place(p, [{ kind: 'fp', text: footprint() }, { kind: 'fp', text: footprint() }]);
  await settled(p, 0, (x) => x.layers.length > 0);
  await settled(p, 1, (x) => x.layers.length > 0);
  const a = await pixels(p, 0);
  const b = await pixels(p, 1);
  assert.equal(a.print, b.print);
  await clickRow(p, 0, 'F.Cu');
  const c = await p.locator('#el0 canvas').boundingBox();
  await p.mouse.move(c.x + c.width / 2, c.y + c.height / 2);
  await p.mouse.wheel(0, -300);
  await p.waitForTimeout(50);
  assert.deepEqual([(await state(p, 0)).off, (await state(p, 1)).off], [['F.Cu'], []]);
  assert.notEqual((await pixels(p, 0)).print, a.print);
  assert.equal((await pixels(p, 1)).print, b.print);
});

/** A resistor-like symbol; `pinAngle` turns its first pin. */
const symbol = (name, { extendsName = null, pinAngle = 90 } = {}) => extendsName
  ? `(symbol "${name}" (extends "${extendsName}") (property "Reference" "R" (at 0 0 0)
    (effects (font (size 1.27 1.27)))))`
  : `(symbol "${name}" (pin_names (offset 0)) (in_bom yes) (on_board yes)
    (property "Reference" "R" (at 2.032 0 90) (effects (font (size 1.27 1.27))))
    (property "Value" "${name}" (at 0 0 90) (effects (font (size 1.27 1.27))))
    (symbol "${name}_0_1" (rectangle (start -1.016 -2.54) (end 1.016 2.54)
      (stroke (width 0.254) (type default)) (fill (type none))))
    (symbol "${name}_1_1"
      (pin passive line (at 0 3.81 ${pinAngle === 90 ? 270 : pinAngle}) (length 1.27)
        (name "~" (effects (font (size 1.27 1.27)))) (number "1" (effects (font (size 1.27 1.27)))))
      (pin passive line (at 0 -3.81 90) (length 1.27)
        (name "~" (effects (font (size 1.27 1.27)))) (number "2" (effects (font (size 1.27 1.27)))))))`;

test('a symbol library: its first non-derived symbol is drawn, with no layer panel', async (p) => {
  await place(p, [
    { kind: 'sym', text: lib(`${symbol('R_Alias', { extendsName: 'R_Base' })} ${symbol('R_Base')}`) },
    { kind: 'sym', text: lib(symbol('R_Bad', { pinAngle: 45 })) },
  ]);
  const s = await settled(p, 0);
  assert.deepEqual([s.msg, s.hint, s.layers, s.heading], [null, true, [], null]);
  // the schematic's body colour on its paper-coloured ground
  const px = await pixels(p, 0, [132, 0, 0]);
  assert.ok(px.near > 100, `body pixels: ${px.near}`);
  const bad = await settled(p, 1);
  assert.equal(bad.msg, 'Error: Unexpected pin angle 45');
  // the footprint pipeline replaces the schematic one when the kind changes
  await p.evaluate((t) => {
    const el = document.getElementById('el0');
    el.firstChild.data = t;
    el.setAttribute('kind', 'fp');
  }, footprint());
  const fp = await settled(p, 0, (x) => x.layers.length > 0);
  assert.equal(fp.msg, null);
  assert.ok((await pixels(p, 0)).near > 500);
});

test('the box takes its colours from the tokens, which the host page may override', async (p) => {
  await place(p, [{ kind: 'fp', text: '' }]);
  await settled(p, 0);
  const look = () => p.evaluate(() => {
    const s = getComputedStyle(document.getElementById('el0').shadowRoot.querySelector('.box'));
    return [s.backgroundColor, s.borderTopColor];
  });
  assert.deepEqual(await look(), ['rgb(26, 26, 26)', 'rgb(58, 58, 58)']);
  await p.evaluate(() => document.documentElement.style.setProperty('--ov-bg-0', '#102030'));
  assert.deepEqual(await look(), ['rgb(16, 32, 48)', 'rgb(58, 58, 58)']);
});

// Stock footprints whose mask openings are drawn at width 0, and KiCad's own plot of them
// (tests/fixtures/kicad-width0: kicad-cli fp export svg): the mask alone on the canvas has the plot's
// proportions, where an outline stroked at the width in force swells every opening by about 1 mm.
const WIDTH0 = resolve(here, '../fixtures/kicad-width0');

/** Measures of the pixels a test accepts as drawn: their box's width / height and the widest empty gap / width. */
const measure = (p, source) => p.evaluate(async ([src, id]) => {
  let d;
  let w;
  let h;
  if (id) {
    await new Promise((done) => requestAnimationFrame(() => done()));
    const c = document.getElementById(id).shadowRoot.querySelector('.box canvas');
    [w, h] = [c.width, c.height];
    d = c.getContext('2d').getImageData(0, 0, w, h).data;
  } else {
    const img = new Image();
    img.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(src)}`;
    await img.decode();
    [w, h] = [img.naturalWidth * 40, img.naturalHeight * 40];
    const c = document.createElement('canvas');
    [c.width, c.height] = [w, h];
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0, w, h);
    d = g.getImageData(0, 0, w, h).data;
  }
  // the preview's background is (0, 16, 35); the plot's is transparent
  const drawn = (k) => (id ? Math.abs(d[k]) + Math.abs(d[k + 1] - 16) + Math.abs(d[k + 2] - 35) > 30 : d[k + 3] > 40);
  const cols = new Array(w).fill(false);
  let [x1, y1, x2, y2] = [w, h, -1, -1];
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      if (!drawn(4 * (y * w + x))) continue;
      cols[x] = true;
      x1 = Math.min(x1, x); x2 = Math.max(x2, x); y1 = Math.min(y1, y); y2 = Math.max(y2, y);
    }
  }
  let gap = 0;
  let run = 0;
  let runs = 0;
  for (let x = x1; x <= x2; x++) {
    if (cols[x] && (x === x1 || !cols[x - 1])) runs++;
    run = cols[x] ? 0 : run + 1;
    gap = Math.max(gap, run);
  }
  const cx = Math.round((x1 + x2) / 2);
  const cy = Math.round((y1 + y2) / 2);
  return { aspect: (x2 - x1 + 1) / (y2 - y1 + 1), gap: gap / (x2 - x1 + 1), px: [x2 - x1 + 1, y2 - y1 + 1],
    centre: [(x1 + x2) / 2, (y1 + y2) / 2], runs, hollow: x2 >= x1 && !drawn(4 * (cy * w + cx)) };
}, [source, source ? null : 'el0']);

test('width-0 mask openings have the proportions of KiCad\'s plot of the same footprint', async (p) => {
  for (const name of ['D_SMA-SMB_Universal_Handsoldering', 'SolderJumper-2_P1.3mm_Open_TrianglePad1.0x1.5mm']) {
    await p.evaluate(() => { document.body.textContent = ''; });
    await place(p, [{ kind: 'fp', text: readFileSync(join(WIDTH0, `${name}.kicad_mod`), 'utf8'), width: 800, height: 500 }]);
    const s = await settled(p, 0, (x) => x.layers.includes('F.Mask'));
    for (const l of s.layers) if (l !== 'F.Mask') await clickRow(p, 0, l);
    assert.deepEqual((await state(p, 0)).off, s.layers.filter((l) => l !== 'F.Mask'), name);
    // zoomed in about the mask until it spans most of the canvas, so that a pixel is a small part of it
    let ours = await measure(p, null);
    for (let i = 0; i < 20 && ours.px[0] < 500 && ours.px[1] < 300; i++) {
      await p.mouse.move(ours.centre[0] + 1, ours.centre[1] + 1);
      await p.mouse.wheel(0, -100);
      ours = await measure(p, null);
    }
    // the plot with its mask paths only
    const svg = readFileSync(join(WIDTH0, `${name}.svg`), 'utf8')
      .replace(/<path style="fill:#(?!D864FF)[^>]*>/g, '');
    const kicad = await measure(p, svg);
    const near = (a, b, tol) => Math.abs(a - b) <= tol * b;
    assert.ok(near(ours.aspect, kicad.aspect, 0.04), `${name}: aspect ${ours.aspect} (${ours.px}), KiCad ${kicad.aspect} (${kicad.px})`);
    assert.ok(near(ours.gap + 0.01, kicad.gap + 0.01, 0.1), `${name}: gap ${ours.gap}, KiCad ${kicad.gap}`);
  }
});

test('a dashed width-0 line and an unfilled width-0 polygon are drawn as thin lines where KiCad plots them', async (p) => {
  for (const [name, check] of [
    // the plot's seven dashes of 1.1 mm with gaps of 0.4 mm
    ['Width0_Dashed_Line', (ours, kicad) => assert.equal(ours.runs, kicad.runs, `dashes ${ours.runs}, KiCad ${kicad.runs}`)],
    // the outline alone, of the plot's proportions
    ['Width0_Unfilled_Polygon', (ours, kicad) => {
      assert.ok(ours.hollow && kicad.hollow, 'an outline, not a fill');
      assert.ok(Math.abs(ours.aspect - kicad.aspect) <= 0.04 * kicad.aspect, `aspect ${ours.aspect}, KiCad ${kicad.aspect}`);
    }],
  ]) {
    await p.evaluate(() => { document.body.textContent = ''; });
    await place(p, [{ kind: 'fp', text: readFileSync(join(WIDTH0, `${name}.kicad_mod`), 'utf8'), width: 800, height: 500 }]);
    await settled(p, 0, (x) => x.layers.includes('F.SilkS'));
    const ours = await measure(p, null);
    assert.ok(ours.px[0] > 100, `${name}: drawn ${ours.px}`);
    check(ours, await measure(p, readFileSync(join(WIDTH0, `${name}.svg`), 'utf8')));
  }
});

// ---- runner --------------------------------------------------------------

if (!existsSync(script)) {
  console.log(`no preview script at ${script} (npm run build -w web)`);
  console.log('0 passed, 1 failed');
  process.exit(1);
}
const only = process.argv[2];
const scratch = browserHome();
const browser = await chromium.launch({
  executablePath: process.env.OV_CHROMIUM ?? '/usr/bin/chromium',
  env: scratch.env,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run'],
});
let passed = 0;
let failed = 0;
const failures = [];
for (const { name, fn } of tests) {
  if (only && !name.includes(only)) continue;
  const context = await browser.newContext({ viewport: { width: 1000, height: 800 } });
  await context.route(`${ORIGIN}/**`, (route) => {
    const path = new URL(route.request().url()).pathname;
    if (path === '/orvanta-canvas.js') {
      return route.fulfill({ status: 200, contentType: 'text/javascript', body: readFileSync(script) });
    }
    if (path === '/') {
      return route.fulfill({ status: 200, contentType: 'text/html', body:
        '<!doctype html><html><head><script src="/orvanta-canvas.js" defer></script></head>' +
        '<body style="margin:0"></body></html>' });
    }
    return route.fulfill({ status: 404, body: 'not found' });
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.setDefaultTimeout(8000);
  try {
    await page.goto(`${ORIGIN}/`);
    await page.waitForFunction(() => !!customElements.get('ov-part-preview'));
    await fn(page);
    assert.deepEqual(errors, [], 'errors on the page');
    passed++;
    console.log(`ok - ${name}`);
  } catch (e) {
    failed++;
    failures.push(`${name}: ${String(e?.message ?? e).split('\n')[0]}`);
    console.log(`FAIL - ${name}\n  ${String(e?.stack ?? e).split('\n').join('\n  ')}`);
  } finally {
    await context.close();
  }
}
await browser.close();
scratch.remove();
for (const f of failures) console.log(`failed: ${f}`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
