// KiCad text markup: ^{...} superscript, _{...} subscript, ~{...} overbar; groups nest.

export class MarkupNode {
  is_root = false;
  subscript = false;
  superscript = false;
  overbar = false;
  text = '';
  children: MarkupNode[] = [];
}

type Token = { kind: 'text'; text: string } | { kind: 'open'; control: string } | { kind: 'close' };

function tokenize(text: string): Token[] {
  const out: Token[] = [];
  let pending: string | null = null;
  let depth = 0;
  let cut = 0;
  const emit = (end: number) => {
    if (end > cut) out.push({ kind: 'text', text: text.slice(cut, end) });
  };
  for (let i = 0; i < text.length; i++) {
    const c = text[i]!;
    if (c === '_' || c === '^' || c === '~') {
      pending = c;
    } else if (c === '{' && pending) {
      depth++;
      emit(i - 1);
      out.push({ kind: 'open', control: pending });
      pending = null;
      cut = i + 1;
    } else if (c === '}' && depth > 0) {
      emit(i);
      out.push({ kind: 'close' });
      cut = i + 1;
      depth--;
    } else {
      pending = null;
    }
  }
  emit(text.length);
  return out;
}

export class Markup {
  root: MarkupNode;

  constructor(public text: string) {
    this.root = new MarkupNode();
    this.root.is_root = true;
    // no control character: one plain text node (or none), as the full scan would give
    if (!/[_^~]/.test(text)) {
      if (text) {
        const n = new MarkupNode();
        n.text = text;
        this.root.children.push(n);
      }
      return;
    }
    const stack: MarkupNode[] = [this.root];
    for (const t of tokenize(text)) {
      const top = stack[stack.length - 1]!;
      if (t.kind === 'text') {
        const n = new MarkupNode();
        n.text = t.text;
        top.children.push(n);
      } else if (t.kind === 'open') {
        const n = new MarkupNode();
        n.superscript = t.control === '^';
        n.subscript = t.control === '_';
        n.overbar = t.control === '~';
        top.children.push(n);
        stack.push(n);
      } else if (stack.length > 1) {
        stack.pop();
      }
    }
  }
}
