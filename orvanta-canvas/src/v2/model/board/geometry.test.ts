import { beforeAll, describe, expect, it, vi } from 'vitest';
import { log } from '../../../canvas/kicad/parser';
import { Footprint, GrArc, KicadPCB, type Pad } from '../../../canvas/kicad/board';
import { KicadSch } from '../../../canvas/kicad/schematic';
import { installEditItems, type EditItem } from '../edit-item';
import { hitDistance, padWorldPosition } from '../hit-geometry';
import { courtyardPolygons } from './courtyard';

beforeAll(() => {
  vi.spyOn(log, 'info').mockImplementation(() => {});
  installEditItems();
});

const line = (a: [number, number], b: [number, number], layer = 'F.CrtYd') =>
  `(fp_line (start ${a[0]} ${a[1]}) (end ${b[0]} ${b[1]}) (stroke (width 0.05) (type solid)) (layer "${layer}"))`;

const fp = (body: string, at = '(at 0 0)') => new Footprint(`(footprint "T" (layer "F.Cu") ${at} ${body})`);

const round = (pts: { x: number; y: number }[]) => pts.map((p) => [+p.x.toFixed(6) + 0, +p.y.toFixed(6) + 0]);

describe('courtyardPolygons', () => {
  it('chains unordered lines whose ends nearly meet into one closed polygon', () => {
    // the last line is drawn backwards, and ends miss each other by up to 0.01
    const f = fp([line([0, 0], [4, 0]), line([0.01, -0.01], [2, 3]), line([4.01, 0.01], [2, 3.01])].join(' '));
    expect(round(courtyardPolygons(f, 'front')[0]!)).toEqual([[0, 0], [4, 0], [2, 3.01]]);
    expect(courtyardPolygons(f, 'front')).toHaveLength(1);
    expect(courtyardPolygons(f, 'back')).toEqual([]);
  });

  it.each([
    ['two lines', [line([0, 0], [4, 0]), line([4, 0], [2, 3])]],
    ['a gap over 0.01', [line([0, 0], [4, 0]), line([4, 0], [2, 3]), line([2, 3], [0.02, 0])]],
  ])('drops an open outline: %s', (_n, lines) => {
    expect(courtyardPolygons(fp(lines.join(' ')), 'front')).toEqual([]);
  });

  it('turns circles, rectangles and polygons into polygons placed with the footprint', () => {
    const f = fp(
      '(fp_circle (center 0 0) (end 1 0) (stroke (width 0.05)) (layer "B.CrtYd"))' +
        '(fp_rect (start -1 -2) (end 1 2) (stroke (width 0.05)) (layer "F.CrtYd"))',
      '(at 10 20 90)',
    );
    const [circle] = courtyardPolygons(f, 'back');
    expect(circle).toHaveLength(64);
    // the first vertex at angle 0, local (1, 0), placed turned by 90 degrees: (10, 19)
    expect(round([circle![0]!])).toEqual([[10, 19]]);
    expect(round(courtyardPolygons(f, 'front')[0]!)).toEqual([[8, 21], [8, 19], [12, 19], [12, 21]]);
  });
});

const BOARD = new KicadPCB('t.kicad_pcb', `(kicad_pcb (version 20240108) (generator "t")
  (net 0 "")
  (footprint "T" (layer "F.Cu") (at 50 50 90)
    (pad "1" smd rect (at 2 0 90) (size 2 1) (layers "F.Cu"))
    (pad "2" thru_hole circle (at -2 0 90) (size 1.5 1.5) (drill 0.8) (layers "*.Cu"))
    ${line([-4, -3], [4, -3])} ${line([4, -3], [4, 3])} ${line([4, 3], [-4, 3])} ${line([-4, 3], [-4, -3])}
    (fp_line (start -6 0) (end -5 0) (stroke (width 0.2) (type solid)) (layer "F.SilkS")))
  (segment (start 0 0) (end 10 0) (width 0.5) (layer "F.Cu") (net 0))
  (via (at 20 20) (size 0.8) (drill 0.4) (layers "F.Cu" "B.Cu") (net 0))
  (gr_circle (center 0 30) (end 2 30) (stroke (width 0.2) (type solid)) (fill solid) (layer "F.SilkS"))
  (gr_circle (center 0 40) (end 2 40) (stroke (width 0.2) (type solid)) (fill none) (layer "F.SilkS"))
  (gr_arc (start 0 60) (mid 2 62) (end 4 60) (stroke (width 0.2) (type solid)) (layer "F.SilkS"))
  (gr_poly (pts (xy 0 70) (xy 4 70) (xy 0 74)) (stroke (width 0.2) (type solid)) (fill yes) (layer "F.SilkS"))
  (gr_rect (start 0 80) (end 4 84) (stroke (width 0.2) (type solid)) (fill none) (layer "F.SilkS"))
  (gr_text "AB" (at 0 90) (layer "F.SilkS") (effects (font (size 1 2))))
  (arc (start 0 100) (mid 2 102) (end 4 100) (width 0.4) (layer "F.Cu") (net 0)))`);
const F = BOARD.footprints[0]!;
const [P1, P2] = F.pads as [Pad, Pad];

describe('hitDistance', () => {
  it('places pads by the footprint', () => {
    // local (2, 0) turned by 90 degrees counterclockwise as seen: (0, -2)
    expect(round([padWorldPosition(P1)])).toEqual([[50, 48]]);
  });

  it.each([
    ['via, on its ring', () => BOARD.vias[0], [20.4, 20], 0],
    ['via, outside', () => BOARD.vias[0], [21.4, 20], 1],
    ['segment, beyond an end', () => BOARD.segments[0], [13, 4], 5 - 0.25],
    ['circle pad', () => P2, [50, 53.75], 1],
    // a 2 x 1 pad turned upright at (50, 48): spans y 47..49 and x 49.5..50.5
    ['turned rect pad, along its length', () => P1, [50, 46.5], 0.5],
    ['turned rect pad, across it', () => P1, [51, 48], 0.5],
    ['filled circle, inside', () => BOARD.drawings[0], [0.5, 30], 0],
    ['open circle, at the centre', () => BOARD.drawings[1], [0, 40], 1.9],
    ['track arc', () => BOARD.segments[1], [2, 103], 1 - 0.2],
    ['filled polygon, inside', () => BOARD.drawings[3], [1, 71], 0],
    ['open rect, inside', () => BOARD.drawings[4], [2, 82.5], 1.5 - 0.1],
    // "AB" in letters 2 wide and 1 high (written height first): 5.6 wide, 1.5 high, centred on (0, 90)
    ['text', () => BOARD.drawings[5], [3.8, 90], 1],
    ['graphic arc, under its middle', () => BOARD.drawings[2], [2, 63], 1 - 0.1],
    ['footprint, inside its courtyard', () => F, [47.5, 50], 0],
    // 1.5 from the courtyard line of width 0.05 (nearer than pad 1, 2.5 away)
    ['footprint, outside', () => F, [50, 44.5], 1.475],
  ])('%s', (_n, item, [x, y], d) => {
    expect(hitDistance(item(), { x: x!, y: y! }, 10)).toBeCloseTo(d as number, 6);
  });

  it('measures any other edit item to its box, and a plain object never hits', () => {
    const sch = new KicadSch('t.kicad_sch', '(kicad_sch (version 20250114) (junction (at 10 10) (diameter 2)))');
    expect(hitDistance(sch.junctions[0], { x: 14, y: 14 }, 10)).toBeCloseTo(Math.hypot(3, 3));
    expect(hitDistance({ at: { x: 0, y: 0 } }, { x: 0, y: 0 }, 10)).toBeNull();
  });

  it('gives null beyond the limit and hits through hitTest', () => {
    const via = BOARD.vias[0]! as unknown as EditItem;
    expect(hitDistance(via, { x: 21.4, y: 20 }, 0.99)).toBeNull();
    expect(via.hitTest({ x: 21.4, y: 20 }, 1)).toBe(true);
    expect(via.hitTest({ x: 21.4, y: 20 }, 0.99)).toBe(false);
  });
});

describe('board transforms', () => {
  it('turn a footprint with its pads and drop their cached boxes', () => {
    const f = F as Footprint & EditItem;
    const c = f.clone();
    const pad = c.pads[0] as Pad & EditItem;
    const before = pad.bbox();
    expect([before.w, before.h]).toEqual([1, 2]);
    c.rotate!({ x: 50, y: 50 }, false);
    expect(c.at!.rotation).toBe(0);
    expect(c.pads.map((p) => p.at!.rotation)).toEqual([0, 0]);
    const after = pad.bbox();
    expect([after.w, after.h]).toEqual([2, 1]);
    expect(round([padWorldPosition(pad)])).toEqual([[52, 50]]);
    // the original is untouched, and the clone has its own pad index
    expect(F.at!.rotation).toBe(90);
    expect(c.pad_by_number('1')).toBe(c.pads[0]);
  });

  it('move a zone with its outline and fill, whose own boxes follow', () => {
    const pcb = new KicadPCB('z.kicad_pcb', `(kicad_pcb (version 20240108) (generator "t")
      (zone (net 0) (net_name "") (layer "F.Cu") (hatch edge 0.5)
        (polygon (pts (xy 0 0) (xy 10 0) (xy 10 10) (xy 0 10)))
        (filled_polygon (layer "F.Cu") (pts (xy 1 1) (xy 9 1) (xy 9 9) (xy 1 9)))))`);
    const z = pcb.zones[0]! as (typeof pcb.zones)[0] & EditItem;
    const outline = z.polygons![0]! as unknown as EditItem;
    expect(outline.bbox().x).toBe(0);
    expect(hitDistance(z, { x: 5, y: 5 }, 0)).toBe(0);
    expect(hitDistance(z, { x: 0.5, y: 5 }, 1)).toBe(0.5); // outside the fill: distance to the outline
    z.move!({ x: 100, y: 0 });
    expect([z.bbox().x, outline.bbox().x]).toEqual([100, 100]);
    expect(hitDistance(z, { x: 105, y: 5 }, 0)).toBe(0);
  });

  it('rebuild an arc after a move and in a clone', () => {
    const a = BOARD.drawings[2] as GrArc & EditItem;
    const c = a.clone();
    c.move!({ x: 10, y: 0 });
    expect(c.arc.center.x).toBeCloseTo(a.arc.center.x + 10);
    expect(c.arc).not.toBe(a.arc);
    expect(c.bbox().x).toBeCloseTo(a.bbox().x + 10);
  });
});
