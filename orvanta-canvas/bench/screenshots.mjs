// Screenshots and paint figures in headless Chromium (Debian's /usr/bin/chromium through playwright-core).
//
//   node bench/screenshots.mjs            writes bench/screenshots/*.png and prints the figures
//   ONLY=demo_vme_wren,Xilinx_FFG1926 node bench/screenshots.mjs   figures of those cases only
//
// Reads KiCad's stock libraries and demos from /usr/share/kicad; a benchmark, not a test.
import { build } from 'esbuild';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const KICAD = '/usr/share/kicad';
const out = join(here, 'screenshots');
if (!existsSync(KICAD)) {
  console.log(`${KICAD} is absent: nothing to draw`);
  process.exit(0);
}
mkdirSync(out, { recursive: true });

const bundle = await build({
  entryPoints: [join(here, 'paint-entry.ts')], bundle: true, write: false, format: 'iife', target: 'es2022',
});
const script = bundle.outputFiles[0].text;

const fp = (lib, name) => ['fp', readFileSync(join(KICAD, 'footprints', `${lib}.pretty`, `${name}.kicad_mod`), 'utf8')];
const sym = (lib, name, unit = 1) =>
  ['sym', readFileSync(join(KICAD, 'symbols', `${lib}.kicad_sym`), 'utf8'), name, unit];
const cases = {
  R_0603_1608Metric: fp('Resistor_SMD', 'R_0603_1608Metric'),
  QFN_16_thermal_pad: fp('Package_DFN_QFN', 'QFN-16-1EP_3x3mm_P0.5mm_EP1.7x1.7mm'),
  BGA_100: fp('Package_BGA', 'BGA-100_11.0x11.0mm_Layout10x10_P1.0mm_Ball0.5mm_Pad0.4mm_NSMD'),
  JST_XH_oval_THT: fp('Connector_JST', 'JST_XH_B2B-XH-A_1x02_P2.50mm_Vertical'),
  Device_R: sym('Device', 'R'),
  LM358_unit_1: sym('Amplifier_Operational', 'LM358', 1),
  LM358_unit_3: sym('Amplifier_Operational', 'LM358', 3),
  demo_pic_programmer: ['pcb', readFileSync(join(KICAD, 'demos/pic_programmer/pic_programmer.kicad_pcb'), 'utf8')],
  // a stock footprint with leader dimensions on User.2, on a board that has that layer
  Smolhaj_leaders: ['pcb', '(kicad_pcb (version 20241229) (layers (0 "F.Cu" signal) (31 "B.Cu" signal) ' +
    '(37 "F.SilkS" user) (36 "B.SilkS" user) (50 "User.1" user) (51 "User.2" user))\n' +
    readFileSync(join(KICAD, 'footprints/Symbol.pretty/Smolhaj_Scale_0.1.kicad_mod'), 'utf8') + ')'],
  dimensions: ['pcb', readFileSync(join(here, 'dimensions.kicad_pcb'), 'utf8')],
  // the largest stock demo board, footprint and symbol, for the paint figures
  demo_vme_wren: ['pcb', readFileSync(join(KICAD, 'demos/vme-wren/vme-wren.kicad_pcb'), 'utf8')],
  Xilinx_FFG1926: fp('Package_BGA', 'Xilinx_FFG1926_FFG1927_FFG1928_FFG1930'),
  XC7VX1140T_unit_1: sym('FPGA_Xilinx_Virtex7', 'XC7VX1140T-FLG1928', 1),
};

// ONLY=name,name... draws those cases only (no screenshots are written then)
const only = process.env.ONLY ? new Set(process.env.ONLY.split(',')) : null;
if (only) for (const name of Object.keys(cases)) if (!only.has(name)) delete cases[name];

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
try {
  for (const dpr of [1, 2]) {
    const page = await browser.newPage({ viewport: { width: 800, height: 600 }, deviceScaleFactor: dpr });
    await page.setContent(
      '<!doctype html><body style="margin:0"><canvas style="width:800px;height:600px;display:block">');
    await page.addScriptTag({ content: script });
    for (const [name, args] of Object.entries(cases)) {
      const r = await page.evaluate((a) => globalThis.ovPaint(...a), args);
      const total = Object.values(r.commands).reduce((a, b) => a + b, 0);
      // record and canvas paint: medians of three, the first with the code cold
      console.log(`${name} dpr ${dpr}: read ${r.read_ms.toFixed(1)} ms, record ${r.record_ms.toFixed(1)} ms, ` +
        `canvas paint ${r.paint_ms.toFixed(1)} ms, ` +
        `redraw ${r.redraw_ms.toFixed(1)} ms (pan, median of 5), frame every ${r.frame_ms.toFixed(1)} ms while panning, ` +
        `${total} commands, ${r.differing} pixels differ from the background`);
      if (dpr === 1) {
        console.log(`  commands per layer: ${JSON.stringify(r.commands)}`);
        if (!only) await page.locator('canvas').screenshot({ path: join(out, `${name}.png`) });
      }
      if (r.differing === 0) throw new Error(`${name}: nothing was drawn`);
    }
    await page.close();
  }
} finally {
  await browser.close();
}
writeFileSync(join(out, 'README.txt'),
  'Screenshots written by bench/screenshots.mjs (KiCad 9 stock parts and demo).\n');
