// Capturing a new hotkey from key presses. Pure functions: the settings view
// feeds them keyboard events and call answers.

export const MODIFIER_CODES = new Set([
  'ControlLeft', 'ControlRight', 'ShiftLeft', 'ShiftRight', 'AltLeft', 'AltRight',
  'MetaLeft', 'MetaRight', 'OSLeft', 'OSRight',
]);

// What to do with a key-down while listening:
//   'ignore' an auto-repeat;
//   'cancel' Esc without Ctrl, Alt or Shift: stop listening;
//   'take'   a non-modifier key with Ctrl or Alt held: send it to the core;
//   'refuse' a non-modifier key without Ctrl or Alt: say why it cannot be used;
//   'wait'   a modifier alone.
export function classifyKeyDown(event) {
  if (event.repeat) return 'ignore';
  if (event.code === 'Escape' && !event.ctrlKey && !event.altKey && !event.shiftKey) return 'cancel';
  if (event.code === '' || MODIFIER_CODES.has(event.code)) return 'wait';
  return event.ctrlKey || event.altKey ? 'take' : 'refuse';
}

// The `press` argument of set_hotkey for a keyboard event.
export function keyPressOf(event) {
  return {
    ctrl: Boolean(event.ctrlKey),
    alt: Boolean(event.altKey),
    shift: Boolean(event.shiftKey),
    meta: Boolean(event.metaKey),
    code: String(event.code ?? ''),
  };
}

// The key's name in an accelerator: "KeyA" → "A", "Digit5" → "5", others as is.
export function keyName(code) {
  if (code.length === 4 && code.startsWith('Key')) return code.slice(3);
  if (code.length === 6 && code.startsWith('Digit')) return code.slice(5);
  return code;
}

// The combination as the user sees it while pressing; the core decides
// whether it is accepted. A modifier code adds no key name.
export function pressLabel(press) {
  const parts = [];
  if (press.ctrl) parts.push('Ctrl');
  if (press.alt) parts.push('Alt');
  if (press.shift) parts.push('Shift');
  if (press.meta) parts.push('Super');
  if (press.code && !MODIFIER_CODES.has(press.code)) parts.push(keyName(press.code));
  return parts.join('+');
}

// How listening goes on after set_hotkey answered. `error` is null on success.
//   'done'        the new hotkey is registered;
//   'keep'        show the reason and keep listening (the hotkey stays off);
//   'end'         stop; the core already put the old hotkey back;
//   'end-resume'  stop and call resume_hotkey.
export function afterSetHotkey(error) {
  if (error === null || error === undefined) return 'done';
  if (error === 'unsupported' || error === 'needs-modifier' || error === 'reserved') return 'keep';
  if (error === 'conflict' || error === 'settings') return 'end';
  return 'end-resume';
}

// An accelerator text split into its keys, for showing it as key caps.
export function acceleratorKeys(accelerator) {
  return String(accelerator ?? '').split('+').filter((part) => part !== '');
}
