// Whether a frame of another origin than the page's holds one of
// `features` (permission-policy names separated by spaces, e.g.
// " camera microphone") through its allow attribute. The engine does not say which frame asked for a permission, so
// a request made while such a frame is on the page may be that frame's.
// Runs in a world of its own in the top-level document, where the page's
// script cannot change what the DOM's methods do.
const wanted = new Set(features.split(' ').filter((name) => name !== ''));
const holds = (allow) =>
  String(allow || '').split(';').some((directive) => {
    const [name, ...allowlist] = directive.trim().split(/\s+/);
    return wanted.has(name) && !(allowlist.length === 1 && allowlist[0] === "'none'");
  });
const originOf = (src, base) => {
  try {
    return new URL(src, base).origin;
  } catch (e) {
    return 'null';
  }
};
const visit = (doc) => {
  for (const frame of doc.querySelectorAll('iframe')) {
    let inner = null;
    try {
      inner = frame.contentDocument;
    } catch (e) {
      inner = null;
    }
    const src = frame.getAttribute('src');
    const srcOrigin = src ? originOf(src, doc.baseURI) : 'null';
    const foreign = inner === null || (srcOrigin !== 'null' && srcOrigin !== location.origin);
    if (foreign && holds(frame.getAttribute('allow'))) return true;
    if (inner !== null && visit(inner)) return true;
  }
  return false;
};
return visit(document);
