// Colours with components from 0 to 1 and their CSS text forms.

export class Color {
  constructor(
    public r = 0,
    public g = 0,
    public b = 0,
    public a = 1,
  ) {}

  static get transparent_black(): Color {
    return new Color(0, 0, 0, 0);
  }

  static get black(): Color {
    return new Color(0, 0, 0, 1);
  }

  static get white(): Color {
    return new Color(1, 1, 1, 1);
  }

  static from_css(text: string): Color {
    if (text.startsWith('#')) {
      let hex = text.slice(1);
      if (/^[0-9a-fA-F]+$/.test(hex) && [3, 6, 8].includes(hex.length)) {
        if (hex.length === 3) hex = hex.replace(/./g, (c) => c + c);
        if (hex.length === 6) hex += 'FF';
        const part = (i: number): number => parseInt(hex.slice(i * 2, i * 2 + 2), 16) / 255;
        return new Color(part(0), part(1), part(2), part(3));
      }
    } else if (text.startsWith('rgb')) {
      const inner = text.startsWith('rgba') ? text.slice(5, -1) : text.slice(4, -1);
      const parts = inner.split(',');
      if (!text.startsWith('rgba') && parts.length === 3) parts.push('1');
      if (parts.length !== 4) {
        throw new Error(`Invalid color ${inner}`);
      }
      const [r, g, b, a] = parts.map((p) => parseFloat(p));
      return new Color(r! / 255, g! / 255, b! / 255, a ?? 1);
    }
    throw new Error(`Unable to parse CSS color string ${text}`);
  }

  to_css(): string {
    return `rgba(${this.r_255}, ${this.g_255}, ${this.b_255}, ${this.a})`;
  }

  get r_255(): number {
    return Math.round(this.r * 255);
  }

  set r_255(v: number) {
    this.r = v / 255;
  }

  get g_255(): number {
    return Math.round(this.g * 255);
  }

  set g_255(v: number) {
    this.g = v / 255;
  }

  get b_255(): number {
    return Math.round(this.b * 255);
  }

  set b_255(v: number) {
    this.b = v / 255;
  }

  copy(): Color {
    return new Color(this.r, this.g, this.b, this.a);
  }

  with_alpha(a: number): Color {
    const c = this.copy();
    c.a = a;
    return c;
  }

  get is_transparent_black(): boolean {
    return this.r === 0 && this.g === 0 && this.b === 0 && this.a === 0;
  }

  to_array(): [number, number, number, number] {
    return [this.r, this.g, this.b, this.a];
  }

  desaturate(): Color {
    if (this.r === this.g && this.r === this.b) return this;
    const [h, , l] = rgb_to_hsl(this.r, this.g, this.b);
    const [r, g, b] = hsl_to_rgb(h, 0, l);
    return new Color(r, g, b, 1);
  }

  mix(other: Color, amount: number): Color {
    return new Color(
      other.r * (1 - amount) + this.r * amount,
      other.g * (1 - amount) + this.g * amount,
      other.b * (1 - amount) + this.b * amount,
      this.a,
    );
  }
}

/** Hue in degrees (not-a-number for greys), saturation and lightness in percent. */
export function rgb_to_hsl(r: number, g: number, b: number): [number, number, number] {
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  if (max === min) return [NaN, 0, l * 100];
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  let h: number;
  if (max === r) h = (g - b) / d + (g < b ? 6 : 0);
  else if (max === g) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  return [h * 60, s * 100, l * 100];
}

export function hsl_to_rgb(h: number, s: number, l: number): [number, number, number] {
  s /= 100;
  l /= 100;
  if (s === 0 || Number.isNaN(h)) return [l, l, l];
  const hue = (p: number, q: number, t: number): number => {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1 / 6) return p + (q - p) * 6 * t;
    if (t < 1 / 2) return q;
    if (t < 2 / 3) return p + (q - p) * (2 / 3 - t) * 6;
    return p;
  };
  const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const p = 2 * l - q;
  const t = h / 360;
  return [hue(p, q, t + 1 / 3), hue(p, q, t), hue(p, q, t - 1 / 3)];
}
