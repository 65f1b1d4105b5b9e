// The library of the main window: folders and their contents, search,
// questions, conversations, notes and drafts, each a view of its own that
// calls the application's commands.
import { listen } from '../bridge.js';
import { rootsView } from './roots-view.js';
import { entriesView } from './entries-view.js';
import { searchView } from './search-view.js';
import { documentView } from './document-view.js';
import { askView } from './ask-view.js';
import { conversationsView } from './conversations-view.js';
import { notesView } from './notes-view.js';
import { draftsView } from './drafts-view.js';

export function mountLibrary(container, { report }) {
  const documents = documentView({ report });
  const entries = entriesView({ report, onRead: (path) => documents.show(path) });
  const conversations = conversationsView({ report });
  const notes = notesView({ report });
  const drafts = draftsView({ report });
  const roots = rootsView({
    report,
    onOpen: (path) => entries.show(path, path),
    onChange: () => entries.refresh(),
  });
  const scope = () => roots.roots();
  const search = searchView({ report, scope, onRead: (path) => documents.show(path) });
  const ask = askView({
    report,
    scope,
    onAnswered: () => {
      conversations.refresh();
      notes.refresh();
    },
  });

  search.node.classList.add('card-wide');
  ask.node.classList.add('card-wide');
  container.append(roots.node, entries.node, search.node, ask.node, documents.node, conversations.node,
    notes.node, drafts.node);

  function refreshAll() {
    roots.refresh();
    conversations.refresh();
    notes.refresh();
    drafts.refresh();
  }
  listen('data-changed', refreshAll);
  refreshAll();
}
