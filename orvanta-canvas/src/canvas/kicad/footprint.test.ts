import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import { FpArc, FpLine, FpPoly, FpText, Footprint, Net, OptBoolPair, Pad, PadDrill, PolyArc, Zone } from './board';
import { log } from './parser';

let warn: MockInstance;
beforeEach(() => {
  warn = vi.spyOn(log, 'warn').mockImplementation(() => {});
  vi.spyOn(log, 'info').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());
const warnings = (): string[] => warn.mock.calls.map((c) => String(c[0]));
const round = (v: number): number => Math.round(v * 1e6) / 1e6;

const FP = `(footprint "Lib:R_0603" (version 20241229) (generator "pcbnew") (layer "F.Cu")
  (at 10 20 90)
  (property "Reference" "R9" (at 0 -1.4 0) (layer "F.SilkS") (uuid "p1") (effects (font (size 1 1))))
  (property "Value" "10k" (at 0 1.4 0) (layer "F.Fab") (hide yes) (uuid "p2") (effects (font (size 1 1))))
  (property "Sheetfile" "x.kicad_sch")
  (attr smd exclude_from_bom)
  (fp_text reference "R1" (at 0 0) (layer "F.SilkS") (effects (font (size 1 1))))
  (fp_line (start -1 -0.5) (end 1 -0.5) (stroke (width 0.12) (type solid)) (layer "F.SilkS"))
  (fp_text user "\${REFERENCE} \${VALUE} \${FOOTPRINT_LIBRARY} \${FOOTPRINT_NAME} \${Sheetfile} \${LAYER}"
    (at 0 0) (layer "F.Fab"))
  (pad "1" smd roundrect (at -0.8 0) (size 0.8 0.9) (layers "F.Cu" "F.Mask") (net 3 "GND") (pinfunction "A"))
  (pad "2" smd roundrect (at 0.8 0) (size 0.8 0.9) (layers "F.Cu" "F.Mask") (net "VCC"))
)`;

describe('Footprint', () => {
  it('takes the reference from fp_text first, the value from the property, and reads the attributes', () => {
    const fp = new Footprint(FP);
    expect([fp.reference, fp.value, fp.library_link, fp.layer]).toEqual(['R1', '10k', 'Lib:R_0603', 'F.Cu']);
    expect(Object.entries(fp.attr).filter(([, v]) => v).map(([k]) => k)).toEqual(['smd', 'exclude_from_bom']);
    expect(Object.keys(fp.attr)).toHaveLength(9);
    expect([...fp.properties.keys()]).toEqual(['Reference', 'Value', 'Sheetfile']);
    expect(fp.properties.get('Value')!.hide).toBe(true);
    expect(fp.items).toHaveLength(3 + 2 + 2);
    expect(warnings()).toEqual([]);
  });

  it('reads a property with a position or a layer as a placed field, however few its items', () => {
    const cases: [string, boolean, number, number, string][] = [
      // property, placed field, x, y, layer
      ['(property "Reference" "R1" (at 1 2 0) (layer "F.Fab"))', true, 1, 2, 'F.Fab'],
      ['(property "Value" "V" (at 0 3))', true, 0, 3, 'F.SilkS'],
      ['(property "Value" "V" (layer "B.SilkS"))', true, 0, 0, 'B.SilkS'],
      ['(property "Sheetfile" "x.kicad_sch")', false, 0, 0, 'F.SilkS'],
    ];
    for (const [prop, placed, x, y, layer] of cases) {
      const p = [...new Footprint(`(footprint "X" ${prop})`).properties.values()][0]!;
      expect([p.has_symbol_prop, p.at.position.x, p.at.position.y, p.layer], prop).toEqual([placed, x, y, layer]);
    }
    expect(warnings()).toEqual([]);
  });

  it('reads an older-form property for its value only, with the reader warning for the rest', () => {
    const fp = new Footprint('(footprint "X" (property "Sheetname" "Root" (uuid "u")))');
    const p = fp.properties.get('Sheetname')!;
    expect([p.value, p.has_symbol_prop, p.uuid]).toEqual(['Root', false, undefined]);
    expect(warnings()).toEqual(['No definition found for element uuid,u in expression Root,uuid,u']);
  });

  it('answers its text variables', () => {
    const fp = new Footprint(FP);
    const user = fp.drawings.find((d) => d instanceof FpText && d.type === 'user') as FpText;
    expect(user.shown_text).toBe('R1 10k Lib R_0603 x.kicad_sch F.Cu');
    expect(['NET_NAME(1)', 'NET_CLASS(1)', 'PIN_NAME(1)', 'NET_NAME(2)', 'NET_CLASS(2)', 'NET_NAME(9)', 'NOPE']
      .map((n) => fp.resolve_text_var(n))).toEqual(['3', 'GND', 'A', undefined, 'VCC', undefined, undefined]);
    const bare = new Footprint('(footprint (layer "F.Cu"))');
    const names = (f: Footprint) => [f.resolve_text_var('FOOTPRINT_LIBRARY'), f.resolve_text_var('FOOTPRINT_NAME')];
    expect(names(bare)).toEqual([undefined, undefined]);
    const nolib = new Footprint('(footprint "Only")');
    expect(names(nolib)).toEqual(['Only', 'Only']);
  });

  it('boxes its drawings through its placement, starting from 0.5 x 0.5 around its position', () => {
    const empty = new Footprint('(footprint "E" (at 3 4))');
    const b = empty.raw_bbox;
    expect([b.x, b.y, b.w, b.h]).toEqual([2.75, 3.75, 0.5, 0.5]);
    expect(b.context).toBe(empty);
    const fp = new Footprint(FP);
    const r = fp.raw_bbox;
    // the line from (-1, -0.5) to (1, -0.5) turned by 90 degrees about (10, 20)
    expect([r.x, r.y, r.w, r.h].map(round)).toEqual([9.5, 19, 0.75, 2]);
  });

  it('indexes pads by number, the later one winning, and rebuilds the index', () => {
    const fp = new Footprint('(footprint "X" (pad "1" smd rect (uuid "a")) (pad "1" smd rect (uuid "b")))');
    expect(fp.pad_by_number('1')!.uuid).toBe('b');
    fp.pads.pop();
    fp.rebuildPadIndex();
    expect(fp.pad_by_number('1')!.uuid).toBe('a');
  });
});

describe('Pad', () => {
  it.each([
    ['(pad "" smd rect)', ''],
    ['(pad ~ thru_hole circle)', '~'],
    ['(pad 1 smd rect)', undefined],
    ['(pad "A1" smd rect)', 'A1'],
  ])('%s has the number %j', (src, number) => {
    const p = new Pad(src);
    expect(p.number).toBe(number);
    expect(p.type).not.toBe('thru_hole_missing');
  });

  it('defaults the type to thru_hole and reads shapes, chamfers and primitives', () => {
    expect(new Pad('(pad "1")').type).toBe('thru_hole');
    const p = new Pad(`(pad "1" smd custom (at 1 2 45) (size 1 1) (layers "F.Cu")
      (chamfer_ratio 0.2) (chamfer top_left bottom_right)
      (options (clearance outline) (anchor rect))
      (primitives (gr_poly (pts (xy 0 0) (xy 1 0) (xy 1 1)) (width 0) (fill yes))
        (gr_circle (center 0 0) (end 1 0) (width 0.1))))`);
    expect([p.type, p.shape, p.at!.rotation]).toEqual(['smd', 'custom', 45]);
    expect(p.chamfer).toEqual({ top_left: true, bottom_right: true });
    expect([p.options!.clearance, p.options!.anchor]).toEqual(['outline', 'rect']);
    expect(p.primitives!.map((g) => g.constructor.name)).toEqual(['GrPoly', 'GrCircle']);
    expect(p.primitives![0]!.parent).toBe(p);
    expect(new Pad('(pad "1" smd rect (primitives))').primitives).toBeUndefined();
  });

  it.each([
    ['(drill 0.8)', false, 0.8, 0, [0, 0]],
    ['(drill oval 1.2 0.8 (offset 0.1 0))', true, 1.2, 0.8, [0.1, 0]],
    ['(drill)', false, 0, 0, [0, 0]],
  ] as [string, boolean, number, number, [number, number]][])('%s', (src, oval, d, w, off) => {
    const dr = new PadDrill(src);
    expect([dr.oval, dr.diameter, dr.width, dr.offset.x, dr.offset.y]).toEqual([oval, d, w, ...off]);
  });

  it.each([
    ['(tenting front back)', true, true],
    ['(tenting front)', true, undefined],
    ['(tenting (front yes) (back none))', true, undefined],
    ['(tenting (front no))', false, undefined],
    ['(tenting (front true) (back maybe))', true, false],
  ])('%s', (src, front, back) => {
    const t = new OptBoolPair(src);
    expect([t.front, t.back]).toEqual([front, back]);
  });

  it.each([
    ['(net 3 "GND")', 3, 'GND'],
    ['(net "GND")', undefined, 'GND'],
    ['(net 0 "")', 0, ''],
  ])('%s has number %j and name %j', (src, number, name) => {
    const n = new Net(src);
    expect([n.number, n.name]).toEqual([number, name]);
    expect(new Pad(`(pad "1" smd rect ${src})`).netname).toBe(name);
  });
});

describe('graphic items', () => {
  it('converts a legacy arc (centre, start, angle) into the three-point form', () => {
    const a = new FpArc('(fp_arc (start 0 0) (end 1 0) (angle 90) (layer "F.SilkS") (width 0.12))');
    expect(a.angle).toBeUndefined();
    // end = start turned clockwise on the screen by the angle
    expect([a.start.x, a.start.y].map(round)).toEqual([1, 0]);
    expect([a.end.x, a.end.y].map(round)).toEqual([0, 1]);
    expect([a.mid.x, a.mid.y].map(round)).toEqual([round(Math.SQRT1_2), round(Math.SQRT1_2)]);
    expect([round(a.arc.center.x), round(a.arc.center.y), round(a.arc.radius), a.width]).toEqual([0, 0, 1, 0.12]);
  });

  it('keeps a negative legacy angle turning the other way', () => {
    const a = new FpArc('(fp_arc (start 0 0) (end 1 0) (angle -90) (layer "F.SilkS") (width 0.1))');
    expect([a.start.x, a.start.y].map(round)).toEqual([0, -1]);
    expect([a.end.x, a.end.y].map(round)).toEqual([1, 0]);
    expect([a.mid.x, a.mid.y].map(round)).toEqual([round(Math.SQRT1_2), -round(Math.SQRT1_2)]);
  });

  it('takes the width from the width element, else from a non-zero stroke, else 0; arcs default to the stroke', () => {
    expect(new FpLine('(fp_line (start 0 0) (end 1 0) (width 0.3) (stroke (width 0.1)))').width).toBe(0.3);
    expect(new FpLine('(fp_line (start 0 0) (end 1 0) (stroke (width 0.1) (type solid)))').width).toBe(0.1);
    expect(new FpLine('(fp_line (start 0 0) (end 1 0))').width).toBe(0);
    const arc = new FpArc('(fp_arc (start 1 0) (mid 0 1) (end -1 0) (stroke (width 0) (type solid)))');
    expect([arc.width, arc.arc.width]).toEqual([0, 0]);
    const arc2 = new FpArc('(fp_arc (start 1 0) (mid 0 1) (end -1 0))');
    expect(arc2.width).toBe(1);
  });

  it('reads point lists with arcs into a polyline and refuses other elements', () => {
    const p = new FpPoly('(fp_poly (pts (xy 0 0) (arc (start 1 0) (mid 0 1) (end -1 0)) (xy 5 5)) (layer "F.Cu"))');
    expect(p.pts[1]).toBeInstanceOf(PolyArc);
    expect(p.polyline.length).toBeGreaterThan(10);
    expect(p.polyline[0]).toMatchObject({ x: 0, y: 0 });
    expect(p.polyline[p.polyline.length - 1]).toMatchObject({ x: 5, y: 5 });
    expect(() => new FpPoly('(fp_poly (pts (xy 0 0) (xz 1 2)))')).toThrow(new Error('No matched for xz,1,2'));
    p.pts = p.pts.slice(0, 1);
    p.rebuildPolylineCache();
    expect(p.polyline).toHaveLength(1);
  });

  it('reads zones with their nested records', () => {
    const z = new Zone(`(zone (net 1) (net_name "GND") (layer "F.Cu") (uuid "z") (hatch edge 0.5)
      (connect_pads yes (clearance 0.3)) (min_thickness 0.25) (filled_areas_thickness no)
      (keepout (tracks not_allowed) (vias allowed)) (attr (teardrop (type padvia)))
      (fill yes (thermal_gap 0.5) (smoothing fillet) (radius 1))
      (polygon (pts (xy 0 0) (xy 1 0) (xy 1 1)))
      (filled_polygon (layer "F.Cu") (island) (pts (xy 0 0) (xy 1 0) (xy 1 1))))`);
    expect([z.net, z.net_name, z.hatch, z.connect_pads]).toEqual([1, 'GND', { style: 'edge', pitch: 0.5 },
      { type: 'yes', clearance: 0.3 }]);
    expect([z.keepout!.tracks, z.keepout!.vias, z.attr!.teardrop!.type]).toEqual(['not_allowed', 'allowed', 'padvia']);
    expect([z.fill!.fill, z.fill!.mode, z.fill!.thermal_gap, z.fill!.smoothing, z.fill!.radius])
      .toEqual([true, 'solid', 0.5, { style: 'fillet' }, 1]);
    const filled = z.filled_polygons![0]!;
    expect([z.polygons!.length, filled.island, filled.layer]).toEqual([1, true, 'F.Cu']);
    expect(warnings()).toEqual([]);
  });
});
