import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import { FpLine, FpText, GrLine, KicadPCB, StackupLayer, Via } from './board';
import { log } from './parser';

let warn: MockInstance;
beforeEach(() => {
  warn = vi.spyOn(log, 'warn').mockImplementation(() => {});
  vi.spyOn(log, 'info').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

const board = (body: string): KicadPCB =>
  new KicadPCB('demo.kicad_pcb', `(kicad_pcb (version 20241229) (generator "pcbnew") ${body})`);

describe('KicadPCB', () => {
  it('replaces the general defaults whole', () => {
    expect(board('').general).toEqual({ thickness: 1.6, legacy_teardrops: false });
    expect(board('(general (thickness 1.2))').general).toEqual({ thickness: 1.2 });
  });

  it('sorts nets by number and resolves net references of both dialects', () => {
    const b = board(`(net 5 "B") (net 2 "A") (net 0 "")
      (segment (start 0 0) (end 1 0) (width 0.2) (layer "F.Cu") (net 2) (uuid "s1"))
      (segment (start 0 0) (end 1 0) (width 0.2) (layer "F.Cu") (net "VCC") (uuid "s2"))
      (segment (start 0 0) (end 1 0) (width 0.2) (layer "F.Cu") (net 9) (uuid "s3"))
      (segment (start 0 0) (end 1 0) (width 0.2) (layer "F.Cu") (uuid "s4"))`);
    expect(b.nets.map((n) => n.number)).toEqual([0, 2, 5]);
    expect([b.get_netname_by_number(2), b.get_netname_by_number(7), b.get_net_number_by_name('B')])
      .toEqual(['A', undefined, 5]);
    expect(b.segments.map((s) => (s as { netname: string }).netname)).toEqual(['A', 'VCC', '', '']);
  });

  it('keeps KiCad 10 nets without numbers in document order', () => {
    const b = board('(net 3 "C") (net "X") (net 1 "A")');
    expect(b.nets.map((n) => n.name)).toEqual(['C', 'X', 'A']);
  });

  it('keeps tracks in document order and splits segments from vias', () => {
    const b = board(`(segment (start 0 0) (end 1 0) (uuid "s")) (via (at 1 0) (size 0.6) (drill 0.3) (uuid "v"))
      (arc (start 0 0) (mid 1 1) (end 2 0) (uuid "a"))`);
    expect(b.tracks.map((t) => t.unique_id)).toEqual(['s', 'v', 'a']);
    expect(b.segments.map((t) => t.unique_id)).toEqual(['s', 'a']);
    expect(b.vias.map((t) => t.unique_id)).toEqual(['v']);
    expect(b.items.map((t) => (t as { unique_id?: string }).unique_id)).toEqual(['v', 's', 'a']);
  });

  it('reads the layer table', () => {
    const b = board('(layers (0 "F.Cu" signal) (31 "B.Cu" signal) (44 "Edge.Cuts" user) (50 "User.1" user "Notes"))');
    expect(b.layers.map((l) => [l.ordinal, l.canonical_name, l.type, l.user_name])).toEqual([
      [0, 'F.Cu', 'signal', undefined], [31, 'B.Cu', 'signal', undefined], [44, 'Edge.Cuts', 'user', undefined],
      [50, 'User.1', 'user', 'Notes'],
    ]);
  });

  it.each([
    ['(via blind (at 1 2) (size 0.6) (drill 0.3) (layers "F.Cu" "In1.Cu") (net 1))', 'blind'],
    ['(via (at 1 2) (size 0.6) (drill 0.3) (layers "F.Cu" "B.Cu") (net 1))', 'through-hole'],
    ['(via micro (at 1 2) (size 0.3) (drill 0.1) (tenting front) (capping yes) (free))', 'micro'],
  ])('%s is %s', (src, type) => {
    const v = new Via(src);
    expect(v.type).toBe(type);
    expect(warn).not.toHaveBeenCalled();
  });

  it('boxes only graphic shapes on Edge.Cuts', () => {
    expect(board('(gr_text "x" (at 0 0) (layer "Edge.Cuts"))').edge_cuts_bbox.valid).toBe(false);
    const b = board(`(gr_line (start 0 0) (end 10 0) (layer "Edge.Cuts"))
      (gr_rect (start 0 0) (end 5 8) (layer "Edge.Cuts"))
      (gr_line (start -50 -50) (end 0 0) (layer "F.SilkS"))`);
    const e = b.edge_cuts_bbox;
    expect([e.x, e.y, e.w, e.h]).toEqual([0, 0, 10, 8]);
  });

  it('answers FILENAME, KICAD_VERSION, its properties and the title block', () => {
    const b = board(`(title_block (title "Board") (rev "B") (comment 2 "second")) (property "VAR" "val")
      (gr_text "\${FILENAME} \${KICAD_VERSION} \${VAR} \${TITLE} \${REVISION} \${COMMENT2} \${COMMENT3}|\${NOPE}"
        (at 0 0) (layer "F.SilkS"))`);
    const t = b.drawings[0] as FpText;
    expect(t.shown_text).toBe('demo.kicad_pcb Orvanta PCB Editor Alpha val Board B second |${NOPE}');
  });

  it('lets board footprints fall back on the board, and finds them by uuid or reference', () => {
    const b = board(`(property "VAR" "val")
      (footprint "L:F" (layer "F.Cu") (uuid "f1") (at 0 0)
        (property "Reference" "U1" (at 0 0 0) (layer "F.SilkS") (uuid "r") (effects (font (size 1 1))))
        (fp_text user "\${REFERENCE}/\${VAR}" (at 0 0) (layer "F.Fab")))`);
    const fp = b.footprints[0]!;
    expect((fp.drawings[0] as FpText).shown_text).toBe('U1/val');
    expect([b.find_footprint('f1'), b.find_footprint('U1'), b.find_footprint('none')]).toEqual([fp, fp, undefined]);
  });

  it('takes the dash and gap ratios of board graphics from the plot parameters', () => {
    const b = board(`(setup (pad_to_mask_clearance 0)
      (pcbplotparams (layerselection 0x00000000_00000000_00000030_80000001)
      (dashed_line_dash_ratio 6) (dashed_line_gap_ratio 2) (plotreference yes)))
      (gr_line (start 0 0) (end 1 0) (layer "F.SilkS"))
      (footprint "L:F" (layer "F.Cu") (fp_line (start 0 0) (end 1 0) (layer "F.SilkS"))))`);
    const pp = b.setup!.pcbplotparams!;
    expect([pp['layerselection'], pp['plotreference'], pp['plotvalue'], pp['pdf_metadata']]).toEqual([
      '0x00000000_00000000_00000030_80000001', true, false, true,
    ]);
    const g = b.drawings[0] as GrLine;
    expect([g.stroke_params.dashed_line_dash_ratio, g.stroke_params.dashed_line_gap_ratio]).toEqual([6, 2]);
    const f = b.footprints[0]!.drawings[0] as FpLine;
    expect([f.stroke_params.dashed_line_dash_ratio, f.stroke_params.dashed_line_gap_ratio]).toEqual([6, 2]);
    expect(new FpLine('(fp_line (start 0 0) (end 1 0))').stroke_params.dashed_line_dash_ratio).toBe(12);
  });

  it('reads stackup layers with their sublayers', () => {
    const l = new StackupLayer(`(layer "dielectric 1" (type "prepreg") (thickness 0.1) (material "FR4") (epsilon_r 4.3)
      addsublayer (color "FR4 natural") (thickness 0.2) addsublayer (thickness 0.3))`);
    expect([l.name, l.type, l.thickness, l.material]).toEqual(['dielectric 1', 'prepreg', 0.1, 'FR4']);
    expect(l.sublayers).toEqual([{ color: 'FR4 natural', thickness: 0.2 }, { thickness: 0.3 }]);
    expect(warn).not.toHaveBeenCalled();
  });

  it('reads router-generated objects', () => {
    const b = board(`(generated (uuid "g") (type tuning_pattern) (name "Tuning Pattern") (layer "B.Cu")
      (base_line (pts (xy 1 2) (xy 3 4))) (end (xy 3 4)) (target_length 41.5) (rounded yes) (tuning_mode "diff_pair")
      (members "a" "b"))`);
    expect(b.generated[0]).toMatchObject({ uuid: 'g', type: 'tuning_pattern', target_length: 41.5, rounded: true,
      members: ['a', 'b'] });
    expect(warn).not.toHaveBeenCalled();
  });
});
