import { beforeAll, describe, expect, it, vi } from 'vitest';
import { log } from '../../../canvas/kicad/parser';
import { Footprint, KicadPCB } from '../../../canvas/kicad/board';
import { ioFor } from '../registry';
import { serializeBoard, serializeFootprintFile } from './serializer';

beforeAll(() => {
  vi.spyOn(log, 'info').mockImplementation(() => {});
});

/** The laid-out text as one line without the spaces around parentheses. */
const flat = (text: string): string =>
  text.replace(/\s+/g, ' ').replace(/\( /g, '(').replace(/ \)/g, ')').trim();

const fp = (body: string) => flat(serializeFootprintFile(new Footprint(`(footprint "X" (version 20241229) ${body})`)));
const board = (body: string) => flat(serializeBoard(new KicadPCB('t.kicad_pcb', `(kicad_pcb (version 20241229)
  (net 0 "") (net 3 "GND") ${body})`)));

describe('serializeBoard', () => {
  it('writes the header defaults and every plot parameter default', () => {
    const text = board('');
    expect(text.startsWith('(kicad_pcb (version 20260206) (generator "pcbnew") (generator_version "10.0") ' +
      '(general (thickness 1.6) (legacy_teardrops no)) (paper "A4") (layers) (setup (pad_to_mask_clearance 0) ' +
      '(allow_soldermask_bridges_in_footprints no) (tenting (front yes) (back yes)) (covering (front no) (back no)) ' +
      '(plugging (front no) (back no)) (capping no) (filling no) (pcbplotparams ' +
      '(layerselection 0x00000000_00000000_00000030_80000001) ' +
      '(plot_on_all_layers_selection 0x00000000_00000000_00000000_00000000) (disableapertmacros no)')).toBe(true);
    expect(text).toContain('(dashed_line_dash_ratio 12) (dashed_line_gap_ratio 3) (svgprecision 4)');
    expect(text).toContain('(scaleselection 1) (outputdirectory "")))');
    expect(text).not.toContain('gerberprecision');
  });

  it('places a footprint without a position at the origin, and writes nets by name', () => {
    const text = board(`(footprint "R" (layer "F.Cu")
        (pad "1" smd rect (at 0 0) (size 1 1) (layers "F.Cu") (net 3 "GND"))
        (pad "2" smd rect (at 1 0) (size 1 1) (layers "F.Cu") (net 0 ""))
        (pad "3" smd rect (at 2 0) (size 1 1) (layers "F.Cu") (net "VCC")))
      (segment (start 0 0) (end 1 0) (width 0.2) (layer "F.Cu") (net 3) (uuid "s"))
      (via (at 1 1) (size 0.6) (drill 0.3) (layers "F.Cu" "B.Cu") (net 0) (uuid "v"))
      (zone (net 3) (net_name "GND") (layers) (layer "F.Cu") (uuid "z1") (hatch edge 0.5) (connect_pads (clearance 0))
        (min_thickness 0.25) (fill (thermal_gap 0.5) (thermal_bridge_width 0.5)))
      (zone (net 3) (layer "F.Cu") (uuid "z2") (keepout (tracks not_allowed)) (fill))
      (group "" (uuid "g0") (members))
      (group "G" (uuid "g1") (members "b" "a"))`);
    expect(text).toContain('(footprint "R" (layer "F.Cu") (at 0 0) (duplicate_pad_numbers_are_jumpers no)');
    expect([...text.matchAll(/\(pad "(\d)"[^]*?(?:\(net "(\w*)"\)|\(uuid|\)\))/g)].map((m) => m[2])).toEqual(
      ['GND', undefined, 'VCC'],
    );
    expect(text).toContain('(layer "F.Cu") (net "GND") (uuid "s"))');
    expect(text).toContain('(layers "F.Cu" "B.Cu") (net "") (uuid "v"))');
    expect(text).toContain('(zone (net "GND") (layer "F.Cu") (uuid "z1")');
    expect(text).toContain('(zone (layer "F.Cu") (uuid "z2")');
    expect(text).not.toContain('"g0"');
    expect(text).toContain('(group "G" (uuid "g1") (members "a" "b"))');
  });

  it('keeps a teardrop zone\'s name, uuid and thermal settings', () => {
    const text = board(`(zone (net 3) (layer "F.Cu") (uuid "t") (name "$teardrop_padvia$") (hatch full 0.1)
      (priority 30000) (attr (teardrop (type padvia))) (connect_pads yes (clearance 0)) (min_thickness 0.0254)
      (fill yes (thermal_gap 0.5) (thermal_bridge_width 0.5) (island_removal_mode 1)))`);
    expect(text).toContain('(uuid "t") (name "$teardrop_padvia$") (hatch full 0.1) (priority 30000) ' +
      '(attr (teardrop (type padvia))) (connect_pads yes (clearance 0)) (min_thickness 0.0254) (fill yes ' +
      '(thermal_gap 0.5) (thermal_bridge_width 0.5) (island_removal_mode 1))');
  });

  it.each([
    ['(sheetname "/power/")', '(placement (enabled yes) (sheetname "/power/"))'],
    ['(component_class "Regulators")', '(placement (enabled yes) (component_class "Regulators"))'],
    ['(group "G1")', '(placement (enabled yes) (group "G1"))'],
  ])('keeps a rule area\'s placement source %s', (source, written) => {
    const text = board(`(zone (layer "F.Cu") (uuid "z") (keepout (tracks allowed)) (placement (enabled yes) ${source})
      (fill) (polygon (pts (xy 0 0) (xy 1 0) (xy 1 1))))`);
    expect(text).toContain(`(footprints allowed)) ${written} (fill`);
  });

  it('refuses a board with generated objects rather than dropping them', () => {
    const pcb = new KicadPCB('t.kicad_pcb', `(kicad_pcb (version 20241229)
      (generated (uuid "g") (type tuning_pattern) (name "Tuning Pattern") (layer "F.Cu") (members "t1")))`);
    expect(() => serializeBoard(pcb)).toThrow(new Error(
      'serializeBoard: generated objects (such as tuning patterns) are not supported yet',
    ));
  });

  it('names a drawing it cannot write', () => {
    const pcb = new KicadPCB('t.kicad_pcb', '(kicad_pcb (version 20241229))');
    pcb.drawings.push({} as never);
    expect(() => serializeBoard(pcb)).toThrow(new Error('serializeBoard: unsupported drawing Object'));
  });
});

describe('serializeFootprintFile', () => {
  it.each([
    ['(attr virtual)', '(attr board_only exclude_from_pos_files exclude_from_bom)'],
    ['(attr through_hole exclude_from_bom dnp)', '(attr through_hole exclude_from_bom dnp)'],
    ['(pad "1" thru_hole circle (at 0 0) (size 1.6 1.6) (drill 0.8) (layers "*.Cu"))',
      '(pad "1" thru_hole circle (at 0 0) (size 1.6 1.6) (drill 0.8) (layers "*.Cu") (remove_unused_layers no))'],
    ['(pad "1" thru_hole oval (at 0 0 90) (size 1.6 2) (drill oval 0.8 1.2) (layers "*.Cu"))',
      '(pad "1" thru_hole oval (at 0 0 90) (size 1.6 2) (drill oval 0.8 1.2) (layers "*.Cu") ' +
        '(remove_unused_layers no))'],
    ['(pad "" np_thru_hole circle (at 0 0) (size 1 1) (drill 1 (offset 0.1 0)) (layers "*.Cu"))',
      '(pad "" np_thru_hole circle (at 0 0) (size 1 1) (drill 1 (offset 0.1 0)) (layers "*.Cu"))'],
    ['(model "a.step" (opacity 0.5) (offset (xyz 1 2 3)) (rotate (xyz 0 0 90)))',
      '(model "a.step" (opacity 0.5000) (offset (xyz 1 2 3)) (scale (xyz 1 1 1)) (rotate (xyz 0 0 90)))'],
    ['(model "b.step" hide (opacity 1))', '(model "b.step" (hide yes) (offset (xyz 0 0 0)) (scale (xyz 1 1 1)) ' +
      '(rotate (xyz 0 0 0)))'],
  ])('%s', (src, out) => {
    expect(fp(src)).toContain(out);
  });

  it('writes a library footprint without a position and with its fields first', () => {
    const text = fp(`(property "ki_fp_filters" "R_*") (property "Reference" "REF**" (at 0 -1.43 0) (layer "F.SilkS")
      (uuid "r") (effects (font (size 1 1) (thickness 0.15)) hide))`);
    expect(text).toBe('(footprint "X" (version 20260206) (generator "pcbnew") (generator_version "10.0") ' +
      '(layer "F.Cu") (property "Reference" "REF**" (at 0 -1.43 0) (layer "F.SilkS") (hide yes) (uuid "r") ' +
      '(effects (font (size 1 1) (thickness 0.15)))) (property "ki_fp_filters" "R_*") ' +
      '(duplicate_pad_numbers_are_jumpers no) (embedded_fonts no))');
  });

  it('keeps the position and layer of a property written with few items', () => {
    const io = ioFor('kicad_mod');
    const src = '(footprint "Z" (version 20241229) (layer "F.Cu") (property "Reference" "R1" (at 1 2 0) ' +
      '(layer "F.Fab")))';
    const text = io.serialize(io.parse(src, 'z.kicad_mod'));
    expect(flat(text)).toContain('(property "Reference" "R1" (at 1 2 0) (layer "F.Fab") (effects');
    const again = io.parse(text, 'z.kicad_mod').properties.get('Reference')!;
    expect([again.at.position.x, again.at.position.y, again.layer]).toEqual([1, 2, 'F.Fab']);
  });

  it.each([
    ['a footprint text box', 'kicad_mod', '(footprint "TB" (version 20241229) (layer "F.Cu") (fp_text_box "note" ' +
      '(start 0 0) (end 5 2) (layer "F.Fab") (effects (font (size 1 1)))))',
    'writeFootprint(TB): unsupported drawing FpTextBox'],
    ['footprint embedded files', 'kicad_mod', '(footprint "EF" (version 20241229) (layer "F.Cu") ' +
      '(embedded_files (file (name "a.step") (type model) (data "AAAA"))))',
    'writeFootprint(EF): embedded files are not supported yet'],
    ['board embedded files', 'kicad_pcb', '(kicad_pcb (version 20241229) ' +
      '(embedded_files (file (name "f.ttf") (type font) (data "AAAA"))))',
    'serializeBoard: embedded files are not supported yet'],
  ] as const)('refuses %s rather than dropping them', (_what, kind, src, message) => {
    const model = ioFor(kind).parse(src, `t.${kind}`);
    expect(() => ioFor(kind).serialize(model as never)).toThrow(new Error(message));
  });

  it('reads back what it writes through the footprint plugin', () => {
    const io = ioFor('kicad_mod');
    const src = `(footprint "Y" (version 20241229) (layer "F.Cu")
      (fp_text user "%R" (at 0 0 0) (layer "F.Fab") (effects (font (size 1 1))))
      (fp_poly (pts (xy 0 0) (arc (start 1 0) (mid 1.5 0.5) (end 1 1)) (xy 0 1)) (stroke (width 0.1) (type solid))
        (fill solid) (layer "F.SilkS") (uuid "p"))
      (pad "1" smd custom (at 0 0) (size 1 1) (layers "F.Cu") (options (clearance outline) (anchor rect))
        (primitives (gr_poly (pts (xy 0 0) (xy 1 0) (xy 1 1)) (width 0) (fill yes)))))`;
    const text = io.serialize(io.parse(src, 'y.kicad_mod'));
    expect(flat(text)).toContain('(primitives (gr_poly (pts (xy 0 0) (xy 1 0) (xy 1 1)) (width 0) (fill yes)))');
    expect(flat(text)).toContain('(pts (xy 0 0) (arc (start 1 0) (mid 1.5 0.5) (end 1 1)) (xy 0 1)) ' +
      '(stroke (width 0.1) (type solid)) (fill yes) (layer "F.SilkS") (uuid "p"))');
    expect(io.serialize(io.parse(text, 'y.kicad_mod'))).toBe(text);
  });
});
