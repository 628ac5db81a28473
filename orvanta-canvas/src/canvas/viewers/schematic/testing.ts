// Places one library symbol unit on an otherwise empty schematic and paints it with the recording
// renderer (tests, benchmarks and screenshots).

import { KicadSch, type LibSymbol, SchematicSymbol } from '../../kicad/schematic';
import { RecordingRenderer } from '../../graphics/null-renderer';
import type { Renderer } from '../../graphics/renderer';
import theme from '../../themes/kicad-default';
import { LayerSet } from './layers';
import { SchematicPainter } from './painter';

const q = (s: string) => `"${s.replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"`;

/** A placed symbol of one unit at (x, y) and the given angle, with the library's fields and every pin. */
export function place_symbol(lib: LibSymbol, unit = 1, x = 0, y = 0, angle = 0, extra = ''): SchematicSymbol {
  const parent = { lib_symbols: { by_name: () => lib }, resolve_text_var: () => undefined };
  const props = [...lib.properties.values()].map((p) => {
    const at = p.at?.position;
    const e = p.effects;
    const c = e?.font.color;
    const color = c && !c.is_transparent_black ? `(color ${c.r_255} ${c.g_255} ${c.b_255} ${c.a})` : '';
    const size = e ? `(font (size ${e.font.size.y} ${e.font.size.x}) ${color})` : '';
    const j = e && (e.justify.horizontal !== 'center' || e.justify.vertical !== 'center')
      ? `(justify ${[e.justify.horizontal, e.justify.vertical].filter((v) => v !== 'center').join(' ')})` : '';
    const hide = p.hide || e?.hide ? ' (hide yes)' : '';
    return `(property ${q(p.name ?? '')} ${q(p.text ?? '')} (at ${x + (at?.x ?? 0)} ${y - (at?.y ?? 0)} ` +
      `${p.at?.rotation ?? 0}) (effects ${size} ${j}${hide}))`;
  });
  const pins = [...new Set(lib.pins.concat(lib.children.flatMap((c) => c.pins)).map((p) => p.number.text))]
    .map((n) => `(pin ${q(n)})`);
  const text = `(symbol (lib_id ${q(lib.name ?? '')}) (at ${x} ${y} ${angle}) (unit ${unit}) ${extra} ` +
    `${props.join(' ')} ${pins.join(' ')})`;
  return new SchematicSymbol(text, parent as unknown as KicadSch);
}

export function paint_items(items: unknown[], gfx: Renderer = new RecordingRenderer()) {
  const layers = new LayerSet(theme.schematic);
  const painter = new SchematicPainter(gfx, layers, theme.schematic);
  gfx.state.stroke_width = 0.1524;
  painter.paint({ items });
  return { gfx, layers, painter };
}

export function paint_schematic(sch: KicadSch, gfx: Renderer = new RecordingRenderer()) {
  return paint_items(sch.items, gfx);
}
