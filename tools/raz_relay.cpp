// raz-relay [--cli PATH] OPERATION_JSON
//
// Relays one operation through the desktop's own relay: the data directory
// comes from RAZ_DATA_DIR, the tool from --cli or the staged
// ../share/raz-zodu/bin/raz beside this program, and the service is started
// when none runs. Prints every interface event as "event NAME PAYLOAD", then
// "ok: JSON" or "error: MESSAGE"; exits 0 or 1.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "base/runtime.h"
#include "base/shutdown.h"
#include "client/service_client.h"
#include "protocol/codec.h"
#include "protocol/wire/operation.h"

namespace {

class PrintingSink : public raz::client::InterfaceSink {
 public:
  void emit(std::string_view name, std::string payload_json) override {
    std::lock_guard lock(mu_);
    std::printf("event %.*s %s\n", static_cast<int>(name.size()), name.data(), payload_json.c_str());
    std::fflush(stdout);
  }
  void interface_language(const std::string&) override {}

 private:
  std::mutex mu_;
};

std::filesystem::path staged_cli() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "raz";
  return self.parent_path().parent_path() / "share" / "raz-zodu" / "bin" / "raz";
}

int usage() {
  std::fprintf(stderr, "usage: raz-relay [--cli PATH] OPERATION_JSON\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path cli = staged_cli();
  std::string op_text;
  bool have_op = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--cli" && i + 1 < argc) {
      cli = argv[++i];
    } else if (!have_op) {
      op_text = a;
      have_op = true;
    } else {
      return usage();
    }
  }
  if (!have_op) return usage();
  const char* dir = std::getenv("RAZ_DATA_DIR");
  if (!dir || !*dir) {
    std::printf("error: RAZ_DATA_DIR is not set\n");
    return 1;
  }
  auto op = raz::protocol::read_json<raz::protocol::Operation>(op_text, raz::protocol::ReadPath::wire);
  if (!op) {
    std::printf("error: %s\n", op.error().to_string().c_str());
    return 1;
  }
  int code = 1;
  {
    raz::base::Runtime rt(2, 2);
    rt.start();
    // Declared after the runtime so that the connection goes first.
    raz::client::ServiceClient state(dir, cli, std::make_shared<PrintingSink>());
    auto r = rt.block_on(state.relay(std::move(*op)));
    if (r) {
      std::printf("ok: %s\n", r->c_str());
      code = 0;
    } else {
      std::printf("error: %s\n", r.error().to_string().c_str());
    }
    std::fflush(stdout);
    rt.stop();
  }
  raz::base::shutdown();
  return code;
}
