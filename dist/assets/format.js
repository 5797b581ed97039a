// Pure helpers that turn the core's records into what the views show.

// "2026/12/17 14:05" in local time for Unix milliseconds.
export function dateTimeText(ms, zoneOffsetMinutes = new Date(ms).getTimezoneOffset()) {
  const local = new Date(ms - zoneOffsetMinutes * 60000);
  const pad = (n) => String(n).padStart(2, '0');
  return `${local.getUTCFullYear()}/${pad(local.getUTCMonth() + 1)}/${pad(local.getUTCDate())} `
    + `${pad(local.getUTCHours())}:${pad(local.getUTCMinutes())}`;
}

// "m:ss" for a duration in milliseconds (negative counts as 0).
export function elapsedText(ms) {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

// The text a history entry stands for: the formatted one, or the earliest
// stage that has text when formatting left nothing.
export function entryText(entry) {
  for (const text of [entry.formattedTranscript, entry.dictionaryAppliedTranscript, entry.rawTranscript]) {
    if (typeof text === 'string' && text !== '') return text;
  }
  return '';
}

// Splits `text` into [{text, removed}] pieces by half-open ranges counted in
// code points. Ranges out of order, overlapping or past the end are clipped.
export function splitByRanges(text, ranges) {
  const chars = Array.from(text);
  const marks = new Array(chars.length).fill(false);
  for (const range of ranges ?? []) {
    if (!Array.isArray(range) || range.length !== 2) continue;
    const start = Math.max(0, range[0]);
    const end = Math.min(chars.length, range[1]);
    for (let i = start; i < end; i += 1) marks[i] = true;
  }
  const pieces = [];
  for (let i = 0; i < chars.length; i += 1) {
    const last = pieces[pieces.length - 1];
    if (last && last.removed === marks[i]) last.text += chars[i];
    else pieces.push({ text: chars[i], removed: marks[i] });
  }
  return pieces;
}

// Variants typed into one field: separated by line breaks, commas or the
// ideographic comma; blanks trimmed, empty and repeated ones dropped.
export function parseVariants(text) {
  const seen = new Set();
  const out = [];
  for (const part of String(text ?? '').split(/[\n\r,，、]/u)) {
    const variant = part.trim();
    if (variant === '' || seen.has(variant)) continue;
    seen.add(variant);
    out.push(variant);
  }
  return out;
}

export function variantsText(variants) {
  return (variants ?? []).join('、');
}

// "12.3 MB" style sizes.
export function bytesText(bytes) {
  if (bytes >= 1024 ** 3) return `${(bytes / 1024 ** 3).toFixed(2)} GB`;
  if (bytes >= 1024 ** 2) return `${(bytes / 1024 ** 2).toFixed(1)} MB`;
  if (bytes >= 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${bytes} B`;
}

// The model download's progress event as {fraction (0..1 or null), text}.
export function progressView(progress) {
  const downloaded = Number(progress?.downloaded ?? 0);
  const total = progress?.total;
  if (typeof total === 'number' && total > 0) {
    const fraction = Math.min(1, downloaded / total);
    return {
      fraction,
      text: `${bytesText(downloaded)} / ${bytesText(total)}（${Math.floor(fraction * 100)}%）`,
    };
  }
  return { fraction: null, text: `${bytesText(downloaded)} 取得済み` };
}

// The summary lines of an import, each {text, tone}: what was added reads as
// done, skipped rows as a warning with the reason they were skipped. The core
// gives line numbers only; a row is unreadable for the reasons listed.
export function importSummary(result) {
  // A file with nothing new (a re-import) did nothing: said plainly, not as a success.
  const lines = [result.added > 0
    ? { text: `${result.added} 件を追加しました`, tone: 'ok' }
    : { text: '追加する新しい項目はありませんでした', tone: '' }];
  if (result.skippedDuplicate > 0) {
    lines.push({
      text: `もう辞書にある言葉なので ${result.skippedDuplicate} 行を飛ばしました（${result.duplicateLines.join(', ')} 行目）`,
      tone: 'warning',
    });
  }
  if (result.skippedInvalid > 0) {
    lines.push({
      text: `読めない ${result.skippedInvalid} 行を飛ばしました（${result.invalidLines.join(', ')} 行目）。`
        + '列の数が見出しと違うか、正式表記が空か、enabled が true でも false でもないか、引用符（"）が閉じていません',
      tone: 'warning',
    });
  }
  return lines;
}

export function exportSummary(result) {
  const lines = [{ text: `${result.count} 件を書き出しました`, tone: 'ok' }];
  if (result.variantsUnreadable > 0) {
    lines.push({
      text: `別表記を読めなかった ${result.variantsUnreadable} 件は、別表記なしで書き出しました`, tone: 'warning',
    });
  }
  return lines;
}

// The auto-stop silence lengths the core accepts, in milliseconds.
export const SILENCE_CHOICES = [1000, 1500, 2000, 2500, 3000];

export function silenceText(ms) {
  return `${(ms / 1000).toFixed(1)} 秒`;
}
