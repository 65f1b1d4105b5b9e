# The library commands: files, documents, search, queries, conversations,
# notes, drafts, exploration, roots and indexing.
target_sources(raz_app PRIVATE)
list(APPEND RAZ_APP_TESTS)
