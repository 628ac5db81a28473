// Render settings through which the previews obtain the theme.

import default_theme, { type BoardTheme, type SchematicTheme } from '../../canvas/themes/kicad-default';

export class BoardRenderSettings {
  constructor(public theme: BoardTheme = default_theme.board) {}
}

export class SchRenderSettings {
  /** Width of lines without a stroke width of their own, KiCad's 6 mil. */
  default_line_width = 0.1524;
  constructor(public theme: SchematicTheme = default_theme.schematic) {}
}

export function defaultBoardRenderSettings(): BoardRenderSettings {
  return new BoardRenderSettings();
}

export function defaultSchRenderSettings(): SchRenderSettings {
  return new SchRenderSettings();
}
