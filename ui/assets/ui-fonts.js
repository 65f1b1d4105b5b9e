// The interface's own fonts (index.css): "RAZ UI Sans", Noto Sans CJK SC cut
// down at build time to the characters of the interface's texts, and
// "RAZ UI Symbols", the controls' symbols that face lacks. A view is
// mounted once both weights of each are there, so that the first layout is
// made with them: a layout made while they load would use the system's
// full font instead, whose files the window then maps for nothing. A font
// that does not come within a moment is not waited for.
const WAIT_MS = 3000;
const FACES = ['15px "RAZ UI Sans"', 'bold 15px "RAZ UI Sans"', '15px "RAZ UI Symbols"', 'bold 15px "RAZ UI Symbols"'];

// The style sheet names the system's fonts after these only once they
// are in (the attribute "data-fonts" on the root): while a face loads, the
// engine lays out with the next family of the list, and would open the
// system's full CJK font for a page with nothing to draw yet.
export function interfaceFontReady() {
  const ready = () => { document.documentElement.dataset.fonts = ''; };
  if (!document.fonts || typeof document.fonts.load !== 'function') return Promise.resolve().then(ready);
  const loads = FACES.map((face) => document.fonts.load(face).catch(() => []));
  return Promise.race([Promise.all(loads), new Promise((resolve) => { setTimeout(resolve, WAIT_MS); })]).then(ready);
}
