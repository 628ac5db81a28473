// Paints a footprint or a board with the recording renderer (tests, benchmarks and screenshots).

import { KicadPCB } from '../../kicad/board';
import { RecordingRenderer } from '../../graphics/null-renderer';
import type { Renderer } from '../../graphics/renderer';
import theme from '../../themes/kicad-default';
import { LayerSet } from './layers';
import { BoardPainter } from './painter';

const PREVIEW_LAYERS = [
  [0, 'F.Cu', 'signal'], [31, 'B.Cu', 'signal'], [32, 'B.Adhes', 'user'], [33, 'F.Adhes', 'user'],
  [34, 'B.Paste', 'user'], [35, 'F.Paste', 'user'], [36, 'B.SilkS', 'user'], [37, 'F.SilkS', 'user'],
  [38, 'B.Mask', 'user'], [39, 'F.Mask', 'user'], [40, 'Dwgs.User', 'user'], [41, 'Cmts.User', 'user'],
  [42, 'Eco1.User', 'user'], [43, 'Eco2.User', 'user'], [44, 'Edge.Cuts', 'user'], [45, 'Margin', 'user'],
  [46, 'B.CrtYd', 'user'], [47, 'F.CrtYd', 'user'], [48, 'B.Fab', 'user'], [49, 'F.Fab', 'user'],
] as const;

/** A minimal board around one footprint's text, with the twenty layers of a two-layer board. */
export function board_for_footprint(footprint_text: string): KicadPCB {
  const layers = PREVIEW_LAYERS.map(([n, name, type]) => `(${n} "${name}" ${type})`).join(' ');
  return new KicadPCB('footprint.kicad_pcb', `(kicad_pcb (version 20241229) (layers ${layers})\n${footprint_text}\n)`);
}

export function paint_board(board: KicadPCB, gfx: Renderer = new RecordingRenderer()) {
  const layers = new LayerSet(board, theme.board);
  const painter = new BoardPainter(gfx, layers, theme.board);
  painter.paint(board);
  return { gfx, layers, painter };
}
