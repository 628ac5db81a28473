import { describe, expect, it } from 'vitest';
import { buildFootprintPreviewBoard, LAYER_UI_ORDER, wrapFootprintAsBoard } from './part-preview-doc';

const fp = (head: string, rest = '') =>
  `  ${head} (version 20241229) (generator "pcbnew") (layer "F.Cu")${rest}\n  (pad "1" smd rect (at 1 0) ` +
  '(size 1 1) (layers "F.Cu"))\n)\n';

describe('the footprint wrapper board', () => {
  it('puts a footprint without a placement at the origin, right after its library link', () => {
    const cases: [string, string, string][] = [
      // head of the footprint, library link read back, text that must follow the link
      ['(footprint "R_0603"', 'R_0603', '(footprint "R_0603" (at 0 0) (version'],
      ['(footprint "a \\"b\\" (c)"', 'a "b" (c)', '(footprint "a \\"b\\" (c)" (at 0 0) (version'],
      ['( footprint\n  Lib:R_0603', 'Lib:R_0603', '( footprint\n  Lib:R_0603 (at 0 0) (version'],
    ];
    for (const [head, link, follows] of cases) {
      const text = wrapFootprintAsBoard(fp(head));
      expect(text, head).toContain(follows);
      const board = buildFootprintPreviewBoard(fp(head));
      const placed = board.footprints[0]!;
      expect([placed.library_link, placed.at?.position.x, placed.at?.position.y, placed.at?.rotation], head)
        .toEqual([link, 0, 0, 0]);
    }
  });

  it('embeds a footprint with a placement of its own unchanged', () => {
    const own = fp('(footprint "X"', ' (at 3 4 90)');
    expect(wrapFootprintAsBoard(own)).toContain(own.trim());
    const at = buildFootprintPreviewBoard(own).footprints[0]!.at!;
    expect([at.position.x, at.position.y, at.rotation]).toEqual([3, 4, 90]);
  });

  it('is a KiCad 9 two-layer board with the twenty preview layers', () => {
    const text = wrapFootprintAsBoard(fp('(footprint "X"'));
    expect(text.split('\n').slice(0, 7)).toEqual([
      '(kicad_pcb', '  (version 20241229)', '  (generator "orvanta-preview")', '  (general (thickness 1.6))',
      '  (paper "A4")', '  (layers', '    (0 "F.Cu" signal)',
    ]);
    expect(text).toContain('    (9 "F.Adhes" user "F.Adhesive")\n');
    expect(text.endsWith(')\n')).toBe(true);
    const board = buildFootprintPreviewBoard(fp('(footprint "X"'));
    expect(board.layers.map((l) => l.canonical_name)).toEqual(LAYER_UI_ORDER);
    expect(board.layers.map((l) => l.ordinal)).toEqual(
      [0, 2, 9, 11, 13, 15, 5, 7, 1, 3, 17, 19, 21, 23, 25, 27, 31, 29, 35, 33]);
  });

  it('names the file and the window when the footprint is of another version', () => {
    expect(() => wrapFootprintAsBoard(fp('(footprint "X"').replace('20241229', '20211013'))).toThrow(
      'kicad_mod: "preview.kicad_mod" is version 20211013, outside the accepted dialect window [20211014, 20260206]');
  });
});
