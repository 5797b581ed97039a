// The page renders text only through textContent and text nodes, and keeps
// its content-security policy.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';

const dist = new URL('../../dist/', import.meta.url).pathname;

test('no script parses markup or evaluates text', () => {
  const assets = join(dist, 'assets');
  for (const name of readdirSync(assets).filter((n) => n.endsWith('.js'))) {
    const source = readFileSync(join(assets, name), 'utf8');
    for (const sink of ['innerHTML', 'outerHTML', 'insertAdjacentHTML', 'document.write', 'eval(', 'new Function']) {
      assert.ok(!source.includes(sink), `${name} uses ${sink}`);
    }
  }
});

test('index.html keeps the strict policy and has no inline script or style', () => {
  const html = readFileSync(join(dist, 'index.html'), 'utf8');
  assert.match(html, /default-src 'none'; script-src 'self'; style-src 'self'/);
  assert.match(html, /base-uri 'none'; form-action 'none'/);
  assert.doesNotMatch(html, /<script(?![^>]*\bsrc=)[^>]*>/);
  assert.doesNotMatch(html, /\sstyle=|<style/);
  assert.doesNotMatch(html, /\son[a-z]+=/);
});
