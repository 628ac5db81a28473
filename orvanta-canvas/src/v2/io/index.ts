export { formatDouble, quoteString } from './format';
export { SexprWriter } from './sexpr-writer';
export { normalize, INDENT_CHAR, TOKEN_WRAP_THRESHOLD, XY_COLUMN_LIMIT } from './normalize';
export {
  ioFor,
  ioRegistry,
  checkVersion,
  SchIO,
  SymIO,
  PcbIO,
  FpIO,
  type IoKind,
  type IoModels,
  type IoPlugin,
} from './registry';
export {
  MIN_ACCEPTED_BOARD_VERSION,
  MIN_ACCEPTED_VERSION,
  PCB_OUTPUT_VERSION,
  SCH_OUTPUT_VERSION,
  SYM_OUTPUT_VERSION,
} from './versions';
export { serializeSchematic, serializeSymbolLib } from './sch/serializer';
export { serializeBoard, serializeFootprintFile } from './board/serializer';
export { writeLibSymbol, writeShape, writePts } from './sch/serializer-lib';
export { writeEffects, propertyHidden, writePaper, writeTitleBlock } from './sch/serializer-common';
export { writeFootprint } from './board/serializer-footprint';
export { makeBoardCtx, type BoardCtx } from './board/serializer-items';
