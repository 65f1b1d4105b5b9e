// What both channel views share: the channel service's address, the site
// records kept by the application and their list on the page, and the
// service's small HTTP interface (a site's feed, its documents, publishing
// a note with its images). Management keys and read credentials travel
// only in the Authorization header to the channel service; they are never
// shown or written to a status line.
import { el, replaceChildren } from '../dom.js';

export const CHANNEL_SERVICE = 'https://www.razzodu.com';

export function siteId(kind, code) {
  return `${kind === 'published' ? 'pub' : 'sub'}-${code}`;
}

export async function listSites(ctx, kind) {
  const sites = await ctx.invoke('list_sites', {});
  return Array.isArray(sites) ? sites.filter((site) => site.kind === kind) : [];
}

// The card listing the sites of one kind: `draw(site)` gives what a site's
// entry holds, and the status line says when there are none (t.empty) or
// the list could not be read. `sites` is what was read last; render()
// draws it again, refresh() reads it again.
export function siteList(ctx, kind, { t, title, draw }) {
  const list = el('ul', { class: 'channel-sites', id: `${kind}-sites` });
  const status = el('p', { class: 'muted', id: `${kind}-status` });
  const view = {
    sites: [],
    card: el('section', { class: 'card card-wide', id: `${kind}-card` }, title, status, list),
    render() {
      status.textContent = view.sites.length ? '' : t.empty;
      replaceChildren(list, view.sites.map((site) => el('li', { 'data-code': site.code, class: 'channel-site' }, draw(site))));
    },
    async refresh() {
      try {
        view.sites = await listSites(ctx, kind);
      } catch (error) {
        status.textContent = ctx.errorText(error);
        return;
      }
      view.render();
    },
  };
  return view;
}

// The first line of a site's entry: its code, its folder and `actions`.
export function siteHeading(site, folder, ...actions) {
  return el('div', { class: 'inline-form' },
    el('strong', { class: 'share-code', text: site.code }),
    el('span', { class: 'muted', text: folder }), ...actions);
}

export function saveSite(ctx, record) {
  return ctx.invoke('save_site', { record });
}

export function deleteSite(ctx, record) {
  return ctx.invoke('delete_site', { id: record.id, published: record.kind === 'published' });
}

function headers(secret) {
  const h = { Accept: 'application/json' };
  if (secret) h.Authorization = `Bearer ${secret}`;
  return h;
}

async function checked(response) {
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  return response;
}

// The feed of a site: { title, documents: [{ name, path }] }.
export async function fetchFeed(url, credential) {
  const response = await checked(await fetch(url, { headers: headers(credential), cache: 'no-store' }));
  const feed = await response.json();
  const documents = Array.isArray(feed.documents) ? feed.documents.filter((d) => d && typeof d.name === 'string'
    && typeof d.path === 'string') : [];
  return { title: typeof feed.title === 'string' ? feed.title : '', documents };
}

export async function fetchDocument(origin, path, credential) {
  const response = await checked(await fetch(origin + path, { headers: headers(credential), cache: 'no-store' }));
  return response.text();
}

export async function publishDocument(origin, code, owner, document) {
  const response = await checked(await fetch(`${origin}/api/sites/${encodeURIComponent(code)}/documents`, {
    method: 'POST',
    headers: { ...headers(owner), 'Content-Type': 'application/json' },
    body: JSON.stringify(document),
  }));
  return response.json().catch(() => ({}));
}
