// The board's view layers: stacking order, visibility and colours from the board theme.

import { Color } from '../../base/color';
import type { KicadPCB } from '../../kicad/board';
import type { BoardTheme } from '../../themes/kicad-default';
import { ViewLayer, ViewLayerNames, ViewLayerSet as BaseLayerSet } from '../base/view-layers';

export const CopperLayerNames = ['F.Cu', ...Array.from({ length: 30 }, (_, i) => `In${i + 1}.Cu`), 'B.Cu'];

export enum LayerNames {
  dwgs_user = 'Dwgs.User',
  cmts_user = 'Cmts.User',
  eco1_user = 'Eco1.User',
  eco2_user = 'Eco2.User',
  edge_cuts = 'Edge.Cuts',
  margin = 'Margin',
  anchors = ':Anchors',
  non_plated_holes = ':NonPlatedHoles',
  via_holes = ':Via:Holes',
  pad_holes_netname = ':Pad:Holes:NetName',
  pad_holes = ':Pad:Holes',
  pad_hole_walls = ':Pad:HoleWalls',
  via_hole_walls = ':Via:HoleWalls',
  pads_front_netname = ':Pads:Front:NetName',
  pads_front = ':Pads:Front',
  f_cu = 'F.Cu',
  f_mask = 'F.Mask',
  f_silks = 'F.SilkS',
  f_adhes = 'F.Adhes',
  f_paste = 'F.Paste',
  f_crtyd = 'F.CrtYd',
  f_fab = 'F.Fab',
  pads_back_netname = ':Pads:Back:NetName',
  pads_back = ':Pads:Back',
  b_cu = 'B.Cu',
  b_mask = 'B.Mask',
  b_silks = 'B.SilkS',
  b_adhes = 'B.Adhes',
  b_paste = 'B.Paste',
  b_crtyd = 'B.CrtYd',
  b_fab = 'B.Fab',
  drawing_sheet = ':DrawingSheet',
  grid = ':Grid',
}

export const HoleLayerNames = [
  LayerNames.non_plated_holes,
  LayerNames.via_holes,
  LayerNames.pad_holes,
  LayerNames.pad_hole_walls,
  LayerNames.via_hole_walls,
] as string[];

export enum CopperVirtualLayerNames {
  bb_via_holes = 'BBViaHoles',
  bb_via_hole_walls = 'BBViaHoleWalls',
  zones = 'Zones',
}

export function virtual_layer_for(physical: string, suffix: CopperVirtualLayerNames): string {
  return `:${physical}:${suffix}`;
}

/** The copper layers from start to end inclusive; from start to B.Cu when end comes first. */
export function copper_layers_between(start: string, end: string): string[] {
  const a = CopperLayerNames.indexOf(start);
  let b = CopperLayerNames.indexOf(end);
  if (a < 0) return [];
  if (b < a) b = CopperLayerNames.length - 1;
  return CopperLayerNames.slice(a, b + 1);
}

const ORDER: string[] = [
  'Dwgs.User', 'Cmts.User', 'Eco1.User', 'Eco2.User', 'Edge.Cuts', 'Margin',
  ...Array.from({ length: 9 }, (_, i) => `User.${i + 1}`),
  ':Anchors', ':NonPlatedHoles', ':Via:Holes', ':Pad:Holes:NetName', ':Pad:Holes', ':Pad:HoleWalls',
  ':Via:HoleWalls', ':Pads:Front:NetName', ':Pads:Front',
  'F.Cu', 'F.Mask', 'F.SilkS', 'F.Adhes', 'F.Paste', 'F.CrtYd', 'F.Fab',
  ...Array.from({ length: 30 }, (_, i) => `In${i + 1}.Cu`),
  ':Pads:Back:NetName', ':Pads:Back',
  'B.Cu', 'B.Mask', 'B.SilkS', 'B.Adhes', 'B.Paste', 'B.CrtYd', 'B.Fab',
  ':DrawingSheet', ':Grid',
];

export class LayerSet extends BaseLayerSet {
  constructor(
    board: KicadPCB,
    public theme: BoardTheme,
  ) {
    super();
    const have = new Map(board.layers.map((l) => [l.canonical_name, l]));
    const layers: ViewLayer[] = [];
    const visible_of = (name: string) => () => this.by_name(name)?.visible ?? false;
    const any_copper = () => CopperLayerNames.some((n) => this.by_name(n)?.visible);
    for (const name of ORDER) {
      if (!name.startsWith(':') && !have.has(name)) continue;
      if (CopperLayerNames.includes(name)) {
        for (const s of [
          CopperVirtualLayerNames.bb_via_holes,
          CopperVirtualLayerNames.bb_via_hole_walls,
          CopperVirtualLayerNames.zones,
        ]) {
          const v = virtual_layer_for(name, s);
          layers.push(new ViewLayer(this, v, visible_of(name), this.color_for(v)));
        }
      }
      let visible: boolean | (() => boolean) = true;
      if (HoleLayerNames.includes(name)) visible = any_copper;
      else if (name === ':Pads:Front' || name === ':Pads:Front:NetName') visible = visible_of('F.Cu');
      else if (name === ':Pads:Back' || name === ':Pads:Back:NetName') visible = visible_of('B.Cu');
      else if (name === ':Pad:Holes:NetName') visible = visible_of(':Pad:Holes');
      layers.push(new ViewLayer(this, name, visible, this.color_for(name)));
    }
    this.add(...layers);
  }

  *copper_layers(): IterableIterator<ViewLayer> {
    for (const n of CopperLayerNames) {
      const l = this.by_name(n);
      if (l) yield l;
    }
  }

  color_for(name: string): Color {
    const t = this.theme;
    const netname = new Color(1, 1, 1, 0.8);
    switch (name) {
      case ViewLayerNames.drawing_sheet:
        return t.worksheet ?? Color.white;
      case LayerNames.pads_front:
        return t.copper['f'] ?? Color.white;
      case LayerNames.pads_back:
        return t.copper['b'] ?? Color.white;
      case LayerNames.non_plated_holes:
        return t.non_plated_hole ?? Color.white;
      case LayerNames.via_holes:
        return t.via_hole ?? Color.white;
      case LayerNames.via_hole_walls:
        return t.via_through ?? Color.white;
      case LayerNames.pad_holes:
        return t.background ?? Color.white;
      case LayerNames.pad_hole_walls:
        return t.pad_through_hole ?? Color.white;
      case LayerNames.pads_front_netname:
      case LayerNames.pads_back_netname:
      case LayerNames.pad_holes_netname:
        return netname;
    }
    const m = /^:(.+\.Cu):(\w+)$/.exec(name);
    if (m) {
      if (m[2] === CopperVirtualLayerNames.zones) return this.color_for(m[1]!);
      if (m[2] === CopperVirtualLayerNames.bb_via_holes) return this.color_for(LayerNames.via_holes);
      return this.color_for(LayerNames.via_hole_walls);
    }
    if (CopperLayerNames.includes(name)) {
      return t.copper[name.toLowerCase().replace('.cu', '')] ?? Color.white;
    }
    const key = name.replace('.', '_').toLowerCase() as keyof BoardTheme;
    const c = t[key];
    return c instanceof Color ? c : Color.white;
  }
}
