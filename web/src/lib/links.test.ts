import { describe, expect, it } from 'vitest';
import { datasheetLink, digikeyLink, lastSegment, tierText } from './links';

describe('outside links', () => {
  it.each([
    ['https://example.com/ds.pdf', 'https://example.com/ds.pdf'],
    ['http://example.com/ds.pdf', 'http://example.com/ds.pdf'],
    ['httpx://example.com/ds.pdf', null],
    ['javascript:alert(1)', null],
    ['JavaScript:alert(1)', null],
    ['/relative/ds.pdf', null],
    ['', null],
    [null, null],
  ])('datasheet %s → %s', (url, want) => {
    expect(datasheetLink(url)).toBe(want);
  });

  it.each([
    ['/en/products/detail/x/123', 'https://www.digikey.com/en/products/detail/x/123'],
    ['en/products/y', 'https://www.digikey.com/en/products/y'],
    ['https://www.digikey.com/p/1', 'https://www.digikey.com/p/1'],
    ['https://evil.example/p/1', null],
    ['//evil.example/p/1', null],
    ['http://www.digikey.com/p/1', null],
    ['javascript:alert(1)', null],
    ['https://www.digikey.com.evil.example/p', null],
    ['', null],
    [null, null],
  ])('Digi-Key %s → %s', (url, want) => {
    expect(digikeyLink(url)).toBe(want);
  });

  it('formats tiers and path segments', () => {
    expect(tierText({ qty: 10, price: 0.0123 })).toBe('10+: $0.0123');
    expect(tierText({ qty: 1, price: 2 })).toBe('1+: $2.0000');
    expect(lastSegment('/home/u/proj')).toBe('proj');
    expect(lastSegment('/home/u/proj/')).toBe('/home/u/proj/');
    expect(lastSegment('proj')).toBe('proj');
  });
});
