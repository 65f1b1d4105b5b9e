// A PDF file as the stand-in reads it to draw its first page: drawing never
// crashes, and a page drawn is a picture of the bounded size with the
// document's page count.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "standin/pdf_page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace raz::standin;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto page = render_pdf_page(bytes, 0);
  if (!page) return 0;
  if (page->pages == 0 || page->png.empty() || page->width < 1 || page->height < 1 || page->width > kLargestPageSide ||
      page->height > kLargestPageSide)
    std::abort();
  return 0;
}
