// A page of a PDF file as a picture for the reader, drawn by poppler.
//
// A PDF is outside input: the page is drawn in a child process of our own
// (`raz service pdf-page PATH INDEX`) with limits on its time and memory,
// so that a damaged or hostile file can neither hang the service nor take
// it down; the service only waits for the child's answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "protocol/settings/shared_records.h"

namespace raz::standin {

// The largest PDF file drawn at all.
inline constexpr std::uintmax_t kLargestPdf = std::uintmax_t{256} << 20;
// The longest side of a drawn page, in pixels; a small page is drawn at
// most at twice its size in points.
inline constexpr int kLargestPageSide = 1800;

struct PdfPage {
  std::string png;          // the page as a PNG file
  std::uint64_t pages = 0;  // how many pages the document has
  int width = 0;            // the picture's size in pixels
  int height = 0;
};

// Draws page `index` (from 0) of the PDF in `bytes`, in this process.
base::Result<PdfPage> render_pdf_page(std::string_view bytes, std::uint64_t index);

// The answer for the reader: "data:image/png;pages=N;base64,…", the page
// count as a parameter of the picture's type.
std::string pdf_page_url(const PdfPage& page);

// The service's answer to preview_pdf_page: the path must lie inside a
// root; the page is drawn in a child process, this same program (`raz`)
// unless another is named.
base::Result<std::string> preview_pdf_page(const std::string& path, std::uint64_t index,
                                           const std::vector<protocol::Root>& roots,
                                           const std::string& program = "/proc/self/exe");

// The child's side: limits itself, reads and draws the page, writes the
// answer on standard output (exit 0) or the failure on standard error
// (exit 1).
int pdf_page_main(const std::string& path, std::string_view index);

}  // namespace raz::standin
