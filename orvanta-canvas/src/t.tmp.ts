import { listify } from './canvas/kicad/tokenizer';
console.log(JSON.stringify(listify('(a 1e20 1e999 -1e5 1.5e-3 100000000000000000000000)')));
