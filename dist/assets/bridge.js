// The page's side of the shell bridge. The shell injects window.__parlowen
// before any page script runs; these wrappers are what the views use.

const shell = window.__parlowen;

// Calls a core command; resolves with its result, rejects with its error
// (a short code, or an object for the few commands that answer one).
export function invoke(command, args = {}) {
  if (!shell) return Promise.reject('no-shell');
  return shell.invoke(command, args);
}

// Calls `handler(payload)` for every event `name` sent to this window.
export function listen(name, handler) {
  if (shell) shell.listen(name, handler);
}
