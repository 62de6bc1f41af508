// Page-side scripts for measuring how long the page's main thread is held: a frame
// monitor (every gap between two animation frames is kept; a stall shows as one long
// gap) and a feeder that streams a text as "token" agent events at a given rate, each
// timer tick sending what is due as one batch, as the shell flushes its queue.

// Installs window.__frames: { gaps, longest, reset() }. Safe to run twice. A reset
// starts the next gap at once, so a stall that begins right after it is counted.
export const FRAME_MONITOR = `
  if (!window.__frames) {
    const frames = { gaps: [], longest: 0, last: 0, reset() { this.gaps = []; this.longest = 0; this.last = performance.now(); } };
    const tick = (t) => {
      if (frames.last) {
        const gap = t - frames.last;
        frames.gaps.push(gap);
        if (gap > frames.longest) frames.longest = gap;
      }
      frames.last = t;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    window.__frames = frames;
  }
  return true;`;

// arguments[0]: { text (or { head, line, times }), chunk (characters per event), perSecond
// (events), dispatch }
// where dispatch names a global function (event name, [payloads]) or is null for the
// reference page, whose function is window.__append. Sets window.__fed when done.
export const FEEDER = `
  const { chunk, perSecond, dispatch } = arguments[0];
  const given = arguments[0].text;
  const text = typeof given === 'string' ? given : (given.head ?? '') + given.line.repeat(given.times);
  const count = Math.ceil(text.length / chunk);
  const send = dispatch
    ? (pieces) => window[dispatch]('agent-event', pieces.map((t) => ({ type: 'token', text: t })))
    : (pieces) => window.__append(pieces.join(''));
  window.__fed = false;
  let sent = 0;
  const start = performance.now();
  const step = () => {
    const due = Math.min(count, Math.floor(((performance.now() - start) * perSecond) / 1000) + 1);
    const pieces = [];
    for (; sent < due; sent++) pieces.push(text.slice(sent * chunk, (sent + 1) * chunk));
    if (pieces.length) send(pieces);
    if (sent < count) setTimeout(step, 4);
    else window.__fed = true;
  };
  step();
  return count;`;

// A page of the engine alone: a text node in a pre-wrapped box of the chat column's
// width, appended to.
export const APPEND_PAGE = `<!doctype html><html><head><meta charset="utf-8"><style>
  body { margin: 0; font: 14.7px/1.6 sans-serif; }
  #log { height: 100vh; overflow-y: auto; }
  #box { max-width: 48rem; margin: 0 auto; padding: 1rem; white-space: pre-wrap; overflow-wrap: anywhere; }
</style></head><body><div id="log"><div id="box"></div></div><script>
  const node = document.createTextNode('');
  document.getElementById('box').appendChild(node);
  const log = document.getElementById('log');
  let follow = 0;
  window.__append = (text) => {
    node.appendData(text);
    if (!follow) follow = requestAnimationFrame(() => { follow = 0; log.scrollTop = log.scrollHeight; });
  };
</script></body></html>`;
