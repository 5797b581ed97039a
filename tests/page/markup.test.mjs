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

// 「X」 in a text names a tab, button or heading the user can find; 「A」の「B」
// and Aの「B」, A a tab, name B on that tab.
test('every place a text sends the user to exists where it says', () => {
  const html = readFileSync(join(dist, 'index.html'), 'utf8');
  const labelsIn = (markup) => new Set([...markup.matchAll(/>([^<>]+)</g)].map((m) => m[1].trim()));
  const tabs = new Map([...html.matchAll(/data-tab="([a-z]+)" class="tab">([^<]+)</g)].map((m) => [m[2], m[1]]));
  const sectionOf = (tab) => html.slice(html.indexOf(`<section id="tab-${tab}"`), html.indexOf('</section>',
    html.indexOf(`<section id="tab-${tab}"`)));
  const everywhere = labelsIn(html);
  const sources = [['index.html', html], ...['texts.js', 'home.js', 'main_page.js']
    .map((name) => [name, readFileSync(join(dist, 'assets', name), 'utf8')])];
  let places = 0;
  for (const [name, source] of sources) {
    // "「辞書」の「登録候補」", "ホームの「もう一度貼る」": the words before の end in a tab's name.
    for (const [, quoted, words, place] of source.matchAll(/(?:「([^」$]+)」|([\u3040-\u30ff\u4e00-\u9fff]+))の「([^」$]+)」/gu)) {
      const tab = quoted ?? [...tabs.keys()].find((label) => words.endsWith(label));
      if (quoted) assert.ok(tabs.has(tab), `${name}: no tab 「${tab}」`);
      if (tab === undefined) continue;
      assert.ok(labelsIn(sectionOf(tabs.get(tab))).has(place), `${name}: 「${place}」 is not on 「${tab}」`);
      places += 1;
    }
    for (const [, place] of source.matchAll(/「([^」$]+)」/g)) {
      assert.ok(everywhere.has(place), `${name}: 「${place}」 is nowhere on the page`);
      places += 1;
    }
  }
  assert.ok(places > 3, 'the check found the texts');
});
