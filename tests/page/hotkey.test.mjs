import test from 'node:test';
import assert from 'node:assert/strict';
import {
  acceleratorKeys, afterSetHotkey, classifyKeyDown, keyPressOf, pressLabel,
} from '../../dist/assets/hotkey.js';

const key = (code, mods = {}) => ({
  code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, repeat: false, ...mods,
});

test('key-downs while listening: what is taken, refused, cancelled, ignored or awaited', () => {
  const cases = [
    [key('KeyA', { ctrlKey: true }), 'take'],
    [key('Space', { altKey: true, shiftKey: true }), 'take'],
    [key('Escape', { ctrlKey: true }), 'take'], // the core answers "unsupported"
    [key('KeyA', { ctrlKey: true, metaKey: true }), 'take'], // the core answers "unsupported"
    [key('Escape'), 'cancel'],
    [key('Escape', { metaKey: true }), 'cancel'],
    [key('Escape', { shiftKey: true }), 'refuse'],
    [key('KeyA', { ctrlKey: true, repeat: true }), 'ignore'],
    [key('ControlLeft', { ctrlKey: true }), 'wait'],
    [key('AltRight', { altKey: true }), 'wait'],
    [key('MetaLeft', { ctrlKey: true, metaKey: true }), 'wait'],
    [key('KeyA', { shiftKey: true }), 'refuse'],
    [key('F5'), 'refuse'],
    [key('KeyA', { metaKey: true }), 'refuse'],
    [key(''), 'wait'],
  ];
  for (const [event, expected] of cases) {
    assert.equal(classifyKeyDown(event), expected, JSON.stringify(event));
  }
});

test('the press sent to set_hotkey has exactly the five keys, as booleans and a code', () => {
  const event = { ...key('Digit1', { ctrlKey: true, shiftKey: 1 }), key: '!' };
  assert.deepEqual(keyPressOf(event), { ctrl: true, alt: false, shift: true, meta: false, code: 'Digit1' });
});

test('the pressed combination is labelled like an accelerator', () => {
  const cases = [
    [{ ctrl: true, alt: false, shift: true, meta: false, code: 'Digit1' }, 'Ctrl+Shift+1'],
    [{ ctrl: false, alt: true, shift: false, meta: false, code: 'Space' }, 'Alt+Space'],
    [{ ctrl: true, alt: true, shift: false, meta: false, code: 'KeyC' }, 'Ctrl+Alt+C'],
    [{ ctrl: true, alt: false, shift: false, meta: false, code: 'Numpad1' }, 'Ctrl+Numpad1'],
    [{ ctrl: true, alt: false, shift: false, meta: false, code: 'KeyAB' }, 'Ctrl+KeyAB'],
    [{ ctrl: true, alt: false, shift: true, meta: false, code: 'ShiftLeft' }, 'Ctrl+Shift'],
  ];
  for (const [press, label] of cases) assert.equal(pressLabel(press), label);
  assert.deepEqual(acceleratorKeys('Ctrl+Shift+Space'), ['Ctrl', 'Shift', 'Space']);
});

test('listening after each answer of set_hotkey', () => {
  const cases = [
    [null, 'done'],
    ['unsupported', 'keep'], ['needs-modifier', 'keep'], ['reserved', 'keep'],
    ['conflict', 'end'], ['settings', 'end'],
    ['unavailable', 'end-resume'], ['modifier-only', 'end-resume'], ['a shell error', 'end-resume'],
  ];
  for (const [error, next] of cases) assert.equal(afterSetHotkey(error), next, String(error));
});
