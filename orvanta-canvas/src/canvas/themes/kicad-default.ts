// KiCad's default colour scheme: a dark navy board and a paper-coloured schematic.

import { Color } from '../base/color';

const c = (css: string) => Object.freeze(Color.from_css(css)) as Color;

const board = {
  background: c('rgb(0, 16, 35)'),
  worksheet: c('rgb(200, 114, 171)'),
  f_adhes: c('rgb(132, 0, 132)'),
  b_adhes: c('rgb(0, 0, 132)'),
  f_paste: c('rgba(180, 160, 154, 0.902)'),
  b_paste: c('rgba(0, 194, 194, 0.902)'),
  f_silks: c('rgb(242, 237, 161)'),
  b_silks: c('rgb(232, 178, 167)'),
  f_mask: c('rgba(216, 100, 255, 0.400)'),
  b_mask: c('rgba(2, 255, 238, 0.400)'),
  f_crtyd: c('rgb(255, 38, 226)'),
  b_crtyd: c('rgb(38, 233, 255)'),
  f_fab: c('rgb(175, 175, 175)'),
  b_fab: c('rgb(88, 93, 132)'),
  dwgs_user: c('rgb(194, 194, 194)'),
  cmts_user: c('rgb(89, 148, 220)'),
  eco1_user: c('rgb(180, 219, 210)'),
  eco2_user: c('rgb(216, 200, 82)'),
  edge_cuts: c('rgb(208, 210, 205)'),
  margin: c('rgb(255, 38, 226)'),
  pad_through_hole: c('rgb(227, 183, 46)'),
  non_plated_hole: c('rgb(26, 196, 210)'),
  via_hole: c('rgb(227, 183, 46)'),
  via_through: c('rgb(236, 236, 236)'),
  user_1: c('rgb(194, 194, 194)'),
  user_2: c('rgb(89, 148, 220)'),
  user_3: c('rgb(180, 219, 210)'),
  user_4: c('rgb(216, 200, 82)'),
  user_5: c('rgb(194, 194, 194)'),
  user_6: c('rgb(89, 148, 220)'),
  user_7: c('rgb(180, 219, 210)'),
  user_8: c('rgb(216, 200, 82)'),
  user_9: c('rgb(232, 178, 167)'),
  copper: {} as Record<string, Color>,
};

const copper: Record<string, Color> = {
  f: c('rgb(200, 52, 52)'),
  b: c('rgb(77, 127, 196)'),
};
const inner = [
  'rgb(127, 200, 127)', 'rgb(206, 125, 44)', 'rgb(79, 203, 203)', 'rgb(219, 98, 139)',
  'rgb(167, 165, 198)', 'rgb(40, 204, 217)', 'rgb(232, 178, 167)', 'rgb(242, 237, 161)',
  'rgb(141, 203, 129)', 'rgb(237, 124, 51)', 'rgb(91, 195, 235)', 'rgb(247, 111, 142)',
  'rgb(167, 165, 198)', 'rgb(40, 204, 217)', 'rgb(232, 178, 167)', 'rgb(242, 237, 161)',
];
for (let i = 1; i <= 30; i++) {
  // from In17 on, the colours of In10 to In16 repeat
  const src = i <= 16 ? i : 10 + ((i - 17) % 7);
  copper[`in${i}`] = c(inner[src - 1]!);
}
board.copper = Object.freeze(copper) as Record<string, Color>;

const schematic = {
  background: c('rgb(245, 244, 239)'),
  worksheet: c('rgb(132, 0, 0)'),
  component_body: c('rgb(255, 255, 194)'),
  component_outline: c('rgb(132, 0, 0)'),
  pin: c('rgb(132, 0, 0)'),
  note: c('rgb(0, 0, 194)'),
  fields: c('rgb(132, 0, 132)'),
  reference: c('rgb(0, 100, 100)'),
  value: c('rgb(0, 100, 100)'),
  erc_error: c('rgba(230, 9, 13, 0.800)'),
  wire: c('rgb(0, 150, 0)'),
  bus: c('rgb(0, 0, 132)'),
  junction: c('rgb(0, 150, 0)'),
  no_connect: c('rgb(0, 0, 132)'),
  label_local: c('rgb(15, 15, 15)'),
  label_global: c('rgb(132, 0, 0)'),
  label_hier: c('rgb(114, 86, 0)'),
  netclass_flag: c('rgb(72, 72, 72)'),
  rule_area: c('rgb(255, 0, 0)'),
  sheet: c('rgb(132, 0, 0)'),
  sheet_background: c('rgba(255, 255, 255, 0.000)'),
  sheet_fields: c('rgb(132, 0, 132)'),
  sheet_name: c('rgb(0, 100, 100)'),
  sheet_filename: c('rgb(114, 86, 0)'),
};

export type BoardTheme = Readonly<typeof board>;
export type SchematicTheme = Readonly<typeof schematic>;
export interface Theme {
  readonly name: string;
  readonly friendly_name: string;
  readonly board: BoardTheme;
  readonly schematic: SchematicTheme;
}

const theme: Theme = Object.freeze({
  name: 'kicad',
  friendly_name: 'KiCad',
  board: Object.freeze(board),
  schematic: Object.freeze(schematic),
});

export default theme;
