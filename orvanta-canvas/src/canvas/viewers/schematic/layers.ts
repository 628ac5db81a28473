// The schematic's view layers.

import type { SchematicTheme } from '../../themes/kicad-default';
import { ViewLayer, ViewLayerSet } from '../base/view-layers';

export enum LayerNames {
  interactive = ':Interactive',
  marks = ':Marks',
  symbol_field = ':Symbol:Field',
  label = ':Label',
  junction = ':Junction',
  wire = ':Wire',
  symbol_foreground = ':Symbol:Foreground',
  notes = ':Notes',
  bitmap = ':Bitmap',
  symbol_pin = ':Symbol:Pin',
  symbol_background = ':Symbol:Background',
  drawing_sheet = ':DrawingSheet',
  grid = ':Grid',
}

export class LayerSet extends ViewLayerSet {
  constructor(public theme: SchematicTheme) {
    super();
    for (const name of Object.values(LayerNames)) {
      const visible = name !== LayerNames.interactive;
      const l = new ViewLayer(this, name, visible);
      if (name === LayerNames.drawing_sheet) l.color = theme.worksheet;
      this.add(l);
    }
  }
}
