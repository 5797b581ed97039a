import test from 'node:test';
import assert from 'node:assert/strict';
import {
  dateTimeText, elapsedText, exportSummary, importSummary, parseVariants, progressView, splitByRanges,
} from '../../dist/assets/format.js';

test('removed ranges count code points, not UTF-16 units', () => {
  assert.deepEqual(splitByRanges('😀えーと、明日', [[1, 4]]), [
    { text: '😀', removed: false }, { text: 'えーと', removed: true }, { text: '、明日', removed: false },
  ]);
  // Overlapping, unordered and out-of-range ranges are clipped, never thrown on.
  assert.deepEqual(splitByRanges('abcdef', [[4, 99], [0, 1], [0, 2], [-3, 0]]), [
    { text: 'ab', removed: true }, { text: 'cd', removed: false }, { text: 'ef', removed: true },
  ]);
  assert.deepEqual(splitByRanges('', [[0, 1]]), []);
  assert.deepEqual(splitByRanges('abc', undefined), [{ text: 'abc', removed: false }]);
});

test('variants typed in one field', () => {
  assert.deepEqual(parseVariants(' あした, 明日、 アシタ\nあした\n\n，x '), ['あした', '明日', 'アシタ', 'x']);
  assert.deepEqual(parseVariants(''), []);
});

test('times and durations', () => {
  assert.equal(dateTimeText(Date.UTC(2026, 11, 17, 5, 4), -540), '2026/12/17 14:04');
  assert.equal(dateTimeText(Date.UTC(2026, 0, 1, 0, 0), 60), '2025/12/31 23:00');
  assert.equal(elapsedText(300000), '5:00');
  assert.equal(elapsedText(61999), '1:01');
  assert.equal(elapsedText(-5), '0:00');
});

test('download progress with and without a known total', () => {
  assert.deepEqual(progressView({ downloaded: 512 * 1024 ** 2, total: 1024 ** 3 }),
    { fraction: 0.5, text: '512.0 MB / 1.00 GB（50%）' });
  assert.deepEqual(progressView({ downloaded: 2048, total: null }), { fraction: null, text: '2 KB 取得済み' });
  assert.equal(progressView({ downloaded: 10, total: 0 }).fraction, null);
});

test('CSV summaries name the skipped lines and why, apart from what was done', () => {
  const skipped = importSummary({
    added: 3, skippedDuplicate: 2, skippedInvalid: 1, duplicateLines: [4, 9], invalidLines: [2],
  });
  assert.deepEqual(skipped.map((line) => line.tone), ['ok', 'warning', 'warning']);
  assert.equal(skipped[0].text, '3 件を追加しました');
  assert.equal(skipped[1].text, 'もう辞書にある言葉なので 2 行を飛ばしました（4, 9 行目）');
  assert.match(skipped[2].text, /^読めない 1 行を飛ばしました（2 行目）。列の数が見出しと違うか、正式表記が空か/);
  // Nothing new, as when the same file is read again: no success, the skipped rows as ever.
  assert.deepEqual(importSummary({
    added: 0, skippedDuplicate: 0, skippedInvalid: 0, duplicateLines: [], invalidLines: [],
  }), [{ text: '追加する新しい項目はありませんでした', tone: '' }]);
  assert.deepEqual(importSummary({
    added: 0, skippedDuplicate: 2, skippedInvalid: 0, duplicateLines: [2, 3], invalidLines: [],
  }), [
    { text: '追加する新しい項目はありませんでした', tone: '' },
    { text: 'もう辞書にある言葉なので 2 行を飛ばしました（2, 3 行目）', tone: 'warning' },
  ]);
  assert.deepEqual(exportSummary({ count: 5, variantsUnreadable: 1 }), [
    { text: '5 件を書き出しました', tone: 'ok' },
    { text: '別表記を読めなかった 1 件は、別表記なしで書き出しました', tone: 'warning' },
  ]);
});
