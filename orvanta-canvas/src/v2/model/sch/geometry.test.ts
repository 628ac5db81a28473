import { beforeAll, describe, expect, it, vi } from 'vitest';
import { log } from '../../../canvas/kicad/parser';
import { BusEntry, KicadSch, KicadSymbolLib, SchematicSymbol, Wire } from '../../../canvas/kicad/schematic';
import { makeSchematicSymbol } from '../../tools/sch/item-factory';
import { installEditItems, isEditItem, registerEditItem, type EditItem } from '../edit-item';

beforeAll(() => {
  vi.spyOn(log, 'info').mockImplementation(() => {});
});

const eff = '(effects (font (size 1.27 1.27)))';
// a body from (-2, -1) to (4, 3) in library space (y up) for unit 1, and a pin of unit 0 reaching x = -6
const LIB = new KicadSymbolLib('t.kicad_sym', `(kicad_symbol_lib (version 20241209)
  (symbol "BOX"
    (property "Reference" "U" (at 0 5 0) ${eff})
    (property "Value" "BOX" (at 1 -2 0) ${eff})
    (symbol "BOX_0_1" (pin input line (at -2 0 180) (length 4) (name "A" ${eff}) (number "1" ${eff})))
    (symbol "BOX_1_1" (rectangle (start -2 -1) (end 4 3) (stroke (width 0.254)) (fill (type none))))
    (symbol "BOX_2_1" (rectangle (start -20 -20) (end 20 20) (stroke (width 0.254)) (fill (type none))))))`);

function place(at = { x: 100, y: 50 }, rotation = 0): { sch: KicadSch; s: SchematicSymbol & EditItem } {
  const sch = new KicadSch('t.kicad_sch', '(kicad_sch (version 20250114))');
  const s = makeSchematicSymbol(sch, LIB.by_name('BOX')!, 'T:BOX', at, { rotation });
  return { sch, s: s as SchematicSymbol & EditItem };
}

const box = (b: { x: number; y: number; w: number; h: number }) =>
  [b.x, b.y, b.w, b.h].map((v) => Math.round(v * 1e6) / 1e6);

describe('edit items', () => {
  it('are installed by the first placement and only once', () => {
    const { s } = place();
    expect(isEditItem(s)).toBe(true);
    const bbox = (SchematicSymbol.prototype as unknown as EditItem).bbox;
    installEditItems();
    expect((SchematicSymbol.prototype as unknown as EditItem).bbox).toBe(bbox);
    expect(s.flags).toBe(0);
    expect(isEditItem({ bbox: () => 0, clone: () => 0 })).toBe(false);
  });

  it('install a class registered late at once', () => {
    installEditItems();
    class Marker {
      at = { x: 1, y: 2 };
    }
    registerEditItem(Marker, {
      bbox: (m) => ({ x: m.at.x, y: m.at.y, w: 0, h: 0 }) as never,
      move: (m, d) => {
        m.at.x += d.x;
      },
    });
    const m = new Marker() as Marker & EditItem;
    expect(m.hitTest({ x: 1.5, y: 2 }, 0.5)).toBe(true); // the box's edge counts
    expect(m.hitTest({ x: 1.51, y: 2 }, 0.5)).toBe(false);
    expect(m.bbox().x).toBe(1);
    m.move!({ x: 3, y: 0 });
    expect(m.bbox().x).toBe(4);
  });

  it('cache the box until it is dropped, and every transform drops it', () => {
    const { s } = place();
    const b = s.bbox();
    expect(s.bbox()).toBe(b);
    s.at!.position.x += 10;
    expect(s.bbox()).toBe(b); // stale until dropped
    s.invalidateBBox();
    expect(s.bbox().x).toBeCloseTo(b.x + 10);
    s.move!({ x: -10, y: 0 });
    expect(box(s.bbox())).toEqual(box(b));
  });
});

describe('placed symbol geometry', () => {
  it.each([
    // rotation, box: the body and the pin of unit 0 (x -6..4, library y -1..3), flipped in y and turned
    [0, [94, 47, 10, 4]],
    [90, [97, 46, 4, 10]],
    [45, [97, 46, 4, 10]], // a started quarter counts as a whole one
    [180, [96, 49, 10, 4]],
    [270, [99, 44, 4, 10]],
  ])('at rotation %d spans %j', (rotation, expected) => {
    expect(box(place({ x: 100, y: 50 }, rotation).s.bbox())).toEqual(expected);
  });

  it('falls back to a 5.08 square when the library symbol is not found', () => {
    const { s } = place();
    s.lib_id = 'T:MISSING';
    s.invalidateBBox();
    expect(box(s.bbox())).toEqual([97.46, 47.46, 5.08, 5.08]);
  });

  it('turns and mirrors with its properties', () => {
    const { s } = place();
    const ref = s.properties.get('Reference')!.at!;
    expect([ref.position.x, ref.position.y]).toEqual([100, 45]);
    s.rotate!({ x: 100, y: 50 }, true);
    expect(s.at!.rotation).toBe(270);
    expect([ref.position.x, ref.position.y]).toEqual([95, 50]);
    expect(ref.rotation).toBe(0); // property angles stay
    s.mirrorH!(90);
    expect([s.at!.position.x, ref.position.x, s.mirror]).toEqual([80, 85, 'y']);
    s.mirrorV!(0);
    expect([s.at!.position.y, s.mirror]).toEqual([-50, 'x y']);
    s.mirrorH!(90);
    expect(s.mirror).toBe('x');
  });

  it('clones without dragging the schematic along', () => {
    const { sch, s } = place();
    const c = s.clone();
    expect(c).not.toBe(s);
    expect(c).toBeInstanceOf(SchematicSymbol);
    expect(c.parent).toBe(sch);
    const p = c.properties.get('Reference')!;
    expect(p).not.toBe(s.properties.get('Reference'));
    expect(p.parent).toBe(c);
    expect(c.pins[0]!.parent).toBe(c);
    c.move!({ x: 1, y: 1 });
    expect(s.at!.position.x).toBe(100);
    expect(c.bbox().x).toBeCloseTo(s.bbox().x + 1);
  });
});

describe('wires and bus entries', () => {
  it('hit a wire along its segments only, within tolerance plus half the stroke', () => {
    const sch = new KicadSch('t.kicad_sch', `(kicad_sch (version 20250114)
      (wire (pts (xy 0 0) (xy 10 0) (xy 10 10)) (stroke (width 0)) (uuid "a")))`);
    const w = sch.wires[0] as Wire & EditItem;
    installEditItems();
    expect(w.hitTest({ x: 5, y: 0.227 }, 0.1)).toBe(true);
    expect(w.hitTest({ x: 5, y: 0.228 }, 0.1)).toBe(false);
    expect(w.hitTest({ x: 5, y: 5 }, 0.1)).toBe(false); // inside the box, off the wire
    expect(box(w.bbox())).toEqual([-0.127, -0.127, 10.254, 10.254]);
    w.rotate!({ x: 0, y: 0 }, true);
    expect(w.pts.map((p) => [p.x, p.y])).toEqual([[0, 0], [0, -10], [10, -10]]);
  });

  it.each([
    ['rotate ccw', (e: BusEntry & EditItem) => e.rotate!({ x: 0, y: 0 }, true), [2, -1]],
    ['rotate cw', (e: BusEntry & EditItem) => e.rotate!({ x: 0, y: 0 }, false), [-2, 1]],
    ['mirror about x = c', (e: BusEntry & EditItem) => e.mirrorH!(0), [-1, 2]],
    ['mirror about y = c', (e: BusEntry & EditItem) => e.mirrorV!(0), [1, -2]],
  ])('a bus entry of size (1, 2) after %s has size %j', (_n, op, size) => {
    const sch = new KicadSch('t.kicad_sch', `(kicad_sch (version 20250114)
      (bus_entry (at 0 0) (size 1 2) (stroke (width 0)) (uuid "b")))`);
    installEditItems();
    const e = sch.bus_entries[0] as BusEntry & EditItem;
    op(e);
    expect([e.size!.x + 0, e.size!.y + 0]).toEqual(size);
  });
});
