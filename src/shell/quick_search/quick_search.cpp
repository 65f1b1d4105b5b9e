/*
 * Turns an absent state into an error result that callers can return unchanged.
 */
#include "src/shell/quick_search/quick_search.h"

namespace raz::app {

base::Result<std::shared_ptr<QuickSearch>> quick_search_state(shell::App& app) {
  auto qs = app.state<QuickSearch>();
  if (!qs) return base::fail("快捷搜索尚未就绪：应用数据目录不可用");
  return qs;
}

}  // namespace raz::app
