export { formatDouble, quoteString } from './format';
export { SexprWriter } from './sexpr-writer';
export { normalize, INDENT_CHAR, TOKEN_WRAP_THRESHOLD, XY_COLUMN_LIMIT } from './normalize';
