import { describe, expect, it } from 'vitest';
import { fallbackDocument } from './fallback';
import { errorMessage, resolveRoute } from './router';

describe('the one route', () => {
  it.each([
    ['/', 'page'],
    ['/index.html', 'page'],
    ['/other', 'error'],
    ['/index.html/', 'error'],
    ['/_app/immutable/x.js', 'error'],
  ])('%s is the %s', (path, kind) => {
    expect(resolveRoute(path).kind).toBe(kind);
  });

  it('an unknown path is a 404 that names it', () => {
    expect(resolveRoute('/nope')).toEqual({ kind: 'error', status: 404, message: 'Not found: /nope' });
  });

  it('error messages of errors and of thrown values', () => {
    expect(errorMessage(new Error('broken'))).toBe('broken');
    expect(errorMessage('plain text')).toBe('plain text');
    expect(errorMessage(42)).toBe('42');
  });
});

describe('the fallback error document', () => {
  it('shows the status and the message, escaped, in title and body', () => {
    const doc = fallbackDocument(500, '<img src=x onerror="alert(1)"> & more');
    expect(doc.startsWith('<!doctype html>')).toBe(true);
    expect(doc).not.toContain('<img');
    expect(doc).toContain('<title>&#60;img src=x onerror=&#34;alert(1)&#34;&#62; &#38; more</title>');
    expect(doc).toContain('<span class="status">500</span>');
    expect(doc).toContain('prefers-color-scheme: dark');
  });
});
