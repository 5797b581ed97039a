// The home screen's list of speech-model files to put in place by hand, the
// README's table and the download script name the same archives and files.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { MODEL_ARCHIVES, MODEL_ARCHIVE_URL } from '../../dist/assets/speech_models.js';

const root = new URL('../../', import.meta.url).pathname;

// "archive: models/folder/file" for every file the page names.
const fromPage = MODEL_ARCHIVES.flatMap(({ archive, folder, files }) => (
  files.map((file) => `${archive}: models/${folder}/${file}`))).sort();

test('the README table names the archives and files the page shows', () => {
  const readme = readFileSync(`${root}README.md`, 'utf8');
  const table = readme.slice(readme.indexOf('| file | from |')).split('\n\n')[0];
  const rows = table.split('\n').slice(2);
  assert.ok(rows.length >= 3, 'the table was found');
  const named = [];
  let archive = null;
  for (const row of rows) {
    const [files, from] = row.split('|').slice(1, 3);
    const own = from.match(/archive `([^`]+)`/);
    if (own) archive = own[1];
    else if (!from.includes('the same archive')) continue; // not from an archive
    for (const [, path] of files.matchAll(/`([^`]+)`/g)) named.push(`${archive}: ${path}`);
  }
  assert.deepEqual(named.sort(), fromPage);
});

test('the download script takes the files the page names from the same place', () => {
  const script = readFileSync(`${root}scripts/fetch-models`, 'utf8');
  assert.ok(script.includes(`base_url=\${PARLOWEN_MODELS_URL:-${MODEL_ARCHIVE_URL}}`), 'the same download folder');
  const block = script.slice(script.indexOf('archives=('), script.indexOf('\n)', script.indexOf('archives=(')));
  const named = [...block.matchAll(/"([^|"]+)\|([^|"]+)\|([^"]+)"/g)].flatMap(([, archive, folder, members]) => (
    members.split(' ').map((file) => `${archive}: ${folder}/${file}`)));
  assert.deepEqual(named.sort(), fromPage);
});
