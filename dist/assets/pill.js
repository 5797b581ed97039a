// The pill overlay's view state, from the "pill-state" event. Pure.
import { noticeText } from './texts.js';

// mode: 'recording' | 'processing' | 'notice' | 'prompt' | 'registered' | 'hidden'.
export function pillView(state) {
  switch (state?.kind) {
    case 'recording':
      return {
        mode: 'recording',
        recordingId: state.recordingId,
        startedAtMs: state.startedAtMs,
        limitMs: state.limitMs,
        text: '録音中',
      };
    case 'processing':
      return { mode: 'processing', text: '文字にしています…' };
    case 'notice': {
      const [text, hint] = noticeText(state.reason);
      return { mode: 'notice', text, hint, reason: state.reason };
    }
    case 'prompt':
      return {
        mode: 'prompt', promptId: state.promptId, before: state.before, after: state.after,
        text: '辞書に登録しますか？',
      };
    case 'registered':
      return { mode: 'registered', before: state.before, after: state.after, text: '辞書に登録しました' };
    case 'registered-disabled':
      return {
        mode: 'registered', before: state.before, after: state.after,
        text: '無効の辞書項目に加えました',
      };
    default:
      return { mode: 'hidden', text: '' };
  }
}

// The level bar heights (0..1) for the last levels, newest last, padded with
// zeros at the front to `count` bars.
export function levelBars(levels, count) {
  const recent = levels.slice(-count).map((v) => Math.max(0, Math.min(1, Number(v) || 0)));
  return new Array(count - recent.length).fill(0).concat(recent);
}
