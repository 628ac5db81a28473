import { describe, expect, it } from 'vitest';
import theme from './kicad-default';
import { defaultBoardRenderSettings, defaultSchRenderSettings } from '../../v2/view/render-settings';

describe('default theme', () => {
  it('gives the board and schematic backgrounds through the render settings', () => {
    expect(defaultBoardRenderSettings().theme.background.to_css()).toBe('rgba(0, 16, 35, 1)');
    expect(defaultSchRenderSettings().theme.background.to_css()).toBe('rgba(245, 244, 239, 1)');
    expect(defaultSchRenderSettings().default_line_width).toBe(0.1524);
    expect(defaultBoardRenderSettings()).not.toBe(defaultBoardRenderSettings());
  });

  it('repeats the In10 to In16 colours from In17 on', () => {
    const cu = theme.board.copper;
    const css = (k: string) => cu[k]!.to_css();
    expect(css('in17')).toBe(css('in10'));
    expect(css('in24')).toBe(css('in10'));
    expect(css('in30')).toBe(css('in16'));
    for (const k of ['in7', 'in15', 'in22']) expect(css(k)).toBe('rgba(232, 178, 167, 1)');
    expect(Object.keys(cu)).toHaveLength(32);
  });

  it('keeps the mask alpha and cannot be changed', () => {
    expect(theme.board.f_mask.a).toBeCloseTo(0.4);
    expect(() => {
      (theme.board as { background: unknown }).background = null;
    }).toThrow();
    expect(() => {
      theme.board.f_silks.r = 0;
    }).toThrow();
  });
});
