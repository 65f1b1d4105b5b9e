// raz: the stand-in RAZ service and its command lines.
//   raz --build-info
//   raz service serve                       (data directory from RAZ_DATA_DIR)
//   raz service recover --directory D
//   raz service migrate --source A --destination B
// and the tool's own commands (standin/tool_commands.h): status, list,
// check, add, remove, the search, help, --version, service status|stop|restart.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/codec.h"
#include "standin/build_record.h"
#include "standin/data_dir.h"
#include "standin/knobs.h"
#include "standin/maintenance.h"
#include "standin/pdf_page.h"
#include "standin/server.h"
#include "standin/tool_commands.h"

namespace {

int report(const raz::base::Result<void>& r) {
  if (r) return 0;
  std::fprintf(stderr, "%s\n", r.error().to_string().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace raz::standin;
  std::vector<std::string_view> args(argv + 1, argv + argc);
  Knobs knobs = read_knobs();

  if (args.size() == 1 && args[0] == "--build-info") {
    auto text = raz::protocol::write_json(build_record(knobs));
    if (!text) return report(raz::base::fail(text.error()));
    std::printf("%s\n", text->c_str());
    return 0;
  }
  if (args.size() < 2 || args[0] != "service") return run_tool(args, knobs);
  if (args[1] == "serve" && args.size() == 2) {
    auto dir = service_data_dir();
    if (!dir) return report(raz::base::fail(dir.error()));
    return serve(*dir, knobs);
  }
  // The service's own child that draws one PDF page (not for people).
  if (args[1] == "pdf-page" && args.size() == 4) return pdf_page_main(std::string(args[2]), args[3]);
  if (args[1] == "recover" && args.size() == 4 && args[2] == "--directory") return report(recover(args[3]));
  if (args[1] == "migrate" && args.size() == 6 && args[2] == "--source" && args[4] == "--destination")
    return report(migrate(args[3], args[5], knobs));
  return run_tool(args, knobs);
}
