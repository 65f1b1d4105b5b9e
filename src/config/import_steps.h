// The steps of a settings import that compare what the backup brings with
// what this installation has: which sites are new, and which roots still
// need adding. Each is linear in its input (sets of what is known, looked
// up once per item), so a backup of thousands of roots or sites costs no
// more per item than a small one.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "protocol/wire/operation.h"
#include "src/config/import_journal.h"
#include "src/config/sites.h"

namespace raz::app::config {

// The sites of `sites` that `local` does not hold: none with the same id,
// nor one of the same kind with the same code. In the order given.
std::vector<SiteRecord> new_sites(const std::vector<SiteRecord>& local, std::vector<SiteRecord> sites);

// The same against the sites stored now.
base::Result<std::vector<SiteRecord>> filter_new_sites(SiteStore& store, std::vector<SiteRecord> sites);

// Inserts the sites that are still new, all or none, in one transaction.
base::Result<void> insert_new_sites(SiteStore& store, std::vector<SiteRecord> kept);

// The requests that add `planned` (in its order) to the `registered`
// roots: a root that is a registered one or lies inside one is skipped,
// and each root added counts as registered for the roots after it. A root
// with no options, or whose folder holds a ".razignore", is added without
// options. Blocking (it looks into the folders).
std::vector<protocol::Operation> roots_to_register(const std::vector<PlannedRoot>& planned,
                                                   const std::vector<std::string>& registered);

}  // namespace raz::app::config
